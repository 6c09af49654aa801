// Selecting the first match of a query among the text nodes below an
// element, case ignored, as the window's only selection.
import { findRange } from "../core/viewtext";

/** Selects the first match; answers the text node where it starts, or null when there is none. */
export function selectFirstMatch(root: Node, query: string): Text | null {
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const nodes: Text[] = [];
  let text = "";
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    nodes.push(n as Text);
    text += (n as Text).data;
  }
  const found = findRange(text, query);
  if (!found) return null;
  const locate = (offset: number): [Text, number] | null => {
    let at = 0;
    for (const node of nodes) {
      if (offset <= at + node.data.length) return [node, offset - at];
      at += node.data.length;
    }
    return null;
  };
  const start = locate(found[0]);
  const end = locate(found[1]);
  const selection = window.getSelection();
  if (!start || !end || !selection) return null;
  const range = document.createRange();
  range.setStart(start[0], start[1]);
  range.setEnd(end[0], end[1]);
  selection.removeAllRanges();
  selection.addRange(range);
  return start[0];
}
