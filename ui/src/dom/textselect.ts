// Finding the first match of a query among the text nodes below an element,
// case ignored, as a DOM range over those nodes.
import { findRange } from "../core/viewtext";

/** The range of the first match, or null when there is none. */
export function firstMatchRange(root: Node, query: string): Range | null {
  return matchRange(root, (text) => findRange(text, query));
}

/**
 * The range over the text nodes below `root` of what `find` answers (offsets
 * in their text joined), or null when it answers none.
 */
export function matchRange(root: Node, find: (text: string) => [number, number] | null): Range | null {
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const nodes: Text[] = [];
  let text = "";
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    nodes.push(n as Text);
    text += (n as Text).data;
  }
  const found = find(text);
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
  if (!start || !end) return null;
  const range = document.createRange();
  range.setStart(start[0], start[1]);
  range.setEnd(end[0], end[1]);
  return range;
}

/** Makes the first match the window's only selection; answers whether there was one. */
export function selectFirstMatch(root: Node, query: string): boolean {
  const range = firstMatchRange(root, query);
  const selection = window.getSelection();
  if (!range || !selection) return false;
  selection.removeAllRanges();
  selection.addRange(range);
  return true;
}
