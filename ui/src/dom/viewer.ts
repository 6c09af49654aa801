// The viewer inside the overlay: numbered text, a hex dump, an image as a
// data: address, and for a PDF a plain note with the open-in-default-app
// button (the page's policy lets no frame load, so the web view cannot show
// one). Names and texts go in with textContent.

import { translate } from "../core/i18n";
import { formatSize } from "../core/format";
import { dataUrl, findRange, numberLines } from "../core/viewtext";
import { closePrompt, overlayShown, viewerIsOpen } from "./prompt";

export interface ViewOutcome {
  folder: boolean;
  name: string;
  path?: string;
  size: number | bigint;
  encoding: string;
  text: string;
  kind: string;
}

export interface ViewerPrefs {
  viewer_large?: boolean;
  viewer_width?: number;
  viewer_height?: number;
}

export interface ViewerHooks {
  prefs(): ViewerPrefs;
  setPrefs(next: ViewerPrefs): void;
  savePrefs(): void;
  /** Opens the shown item with the default application. */
  openDefault(): void;
}

let hooks: ViewerHooks | null = null;

const byId = (id: string): HTMLElement | null => document.getElementById(id);

function toBig(size: number | bigint): bigint {
  try {
    return typeof size === "bigint" ? size : BigInt(Math.max(0, Math.trunc(Number(size) || 0)));
  } catch {
    return 0n;
  }
}

function noteEl(): HTMLElement | null {
  return byId("viewerNote");
}

/** The note with the open-in-default-app button, made once inside the viewer. */
function ensureNote(): HTMLElement | null {
  const existing = noteEl();
  if (existing) return existing;
  const viewer = byId("viewer");
  const body = byId("viewerBody");
  if (!viewer || !body) return null;
  const note = document.createElement("div");
  note.id = "viewerNote";
  note.className = "viewer-note";
  note.hidden = true;
  const text = document.createElement("p");
  text.id = "viewerNoteText";
  const open = document.createElement("button");
  open.type = "button";
  open.id = "viewerOpenDefault";
  open.addEventListener("click", () => {
    closeViewer();
    hooks?.openDefault();
  });
  note.append(text, open);
  body.after(note);
  return note;
}

export function showViewer(outcome: ViewOutcome): void {
  const title = byId("viewerTitle");
  const meta = byId("viewerMeta");
  const body = byId("viewerBody");
  if (!title || !meta || !body) return;
  title.textContent = translate("viewer.title", { name: outcome.name });
  meta.textContent = translate("viewer.meta", {
    size: formatSize(toBig(outcome.size)),
    encoding: outcome.encoding || outcome.kind,
  });
  const image = byId("viewerImage") as HTMLImageElement | null;
  const frame = byId("viewerFrame") as HTMLIFrameElement | null;
  const find = byId("viewerFind");
  const note = ensureNote();
  body.hidden = true;
  if (image) image.hidden = true;
  if (frame) frame.hidden = true;
  if (find) find.hidden = true;
  if (note) note.hidden = true;

  const address = outcome.text !== "" ? dataUrl(outcome.encoding, outcome.text) : null;
  if (outcome.kind === "image" && address && image) {
    image.alt = outcome.name;
    image.src = address;
    image.hidden = false;
  } else if (outcome.kind === "pdf" && outcome.text !== "" && note) {
    byId("viewerNoteText")!.textContent = translate("viewer.pdfNoPreview");
    byId("viewerOpenDefault")!.textContent = translate("viewer.openDefault");
    note.hidden = false;
  } else {
    if (outcome.kind === "image" || outcome.kind === "pdf") body.textContent = translate("viewer.tooLarge");
    else if (outcome.kind === "hex") body.textContent = outcome.text;
    else body.textContent = numberLines(outcome.text);
    body.hidden = false;
  }
  overlayShown("viewer");
}

export function closeViewer(): void {
  const image = byId("viewerImage") as HTMLImageElement | null;
  if (image) {
    image.removeAttribute("src");
    image.hidden = true;
  }
  const frame = byId("viewerFrame") as HTMLIFrameElement | null;
  if (frame) {
    frame.removeAttribute("src");
    frame.hidden = true;
  }
  const find = byId("viewerFind") as HTMLInputElement | null;
  if (find) {
    find.value = "";
    find.hidden = true;
  }
  const body = byId("viewerBody");
  if (body) body.textContent = "";
  closePrompt();
}

/** Selects the first match of the query in the text area; answers whether there was one. */
export function findInViewer(query: string): boolean {
  const body = byId("viewerBody");
  if (!body || body.hidden || query === "") return false;
  const walker = document.createTreeWalker(body, NodeFilter.SHOW_TEXT);
  const nodes: Text[] = [];
  let text = "";
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    nodes.push(n as Text);
    text += (n as Text).data;
  }
  const range = findRange(text, query);
  if (!range) return false;
  const locate = (offset: number): [Text, number] | null => {
    let at = 0;
    for (const node of nodes) {
      if (offset <= at + node.data.length) return [node, offset - at];
      at += node.data.length;
    }
    return null;
  };
  const start = locate(range[0]);
  const end = locate(range[1]);
  const selection = window.getSelection();
  if (!start || !end || !selection) return false;
  const r = document.createRange();
  r.setStart(start[0], start[1]);
  r.setEnd(end[0], end[1]);
  selection.removeAllRanges();
  selection.addRange(r);
  start[0].parentElement?.scrollIntoView?.({ block: "nearest" });
  return true;
}

/** Shows the find box, focused with its text selected. */
export function showViewerFind(): void {
  const find = byId("viewerFind") as HTMLInputElement | null;
  if (!find) return;
  find.hidden = false;
  find.focus();
  find.select();
}

export function applyViewerSize(): void {
  const viewer = byId("viewer");
  const button = byId("viewerSize");
  if (!viewer || !hooks) return;
  const prefs = hooks.prefs();
  const large = prefs.viewer_large === true;
  viewer.classList.toggle("large", large);
  if (button) {
    button.textContent = translate(large ? "viewer.normal" : "viewer.large");
    button.title = translate("viewer.largeTitle");
  }
  const width = Number(prefs.viewer_width ?? 0);
  const height = Number(prefs.viewer_height ?? 0);
  if (width > 200) viewer.style.width = `${Math.round(width)}px`;
  else viewer.style.removeProperty("width");
  if (height > 120) viewer.style.height = `${Math.round(height)}px`;
  else viewer.style.removeProperty("height");
}

export function toggleViewerSize(): void {
  if (!hooks) return;
  const prefs = hooks.prefs();
  hooks.setPrefs({ ...prefs, viewer_large: prefs.viewer_large !== true, viewer_width: 0, viewer_height: 0 });
  applyViewerSize();
  hooks.savePrefs();
}

export function rememberViewerSize(): void {
  const viewer = byId("viewer");
  if (!viewer || !hooks) return;
  hooks.setPrefs({
    ...hooks.prefs(),
    viewer_width: Math.round(viewer.offsetWidth),
    viewer_height: Math.round(viewer.offsetHeight),
  });
  hooks.savePrefs();
}

export { viewerIsOpen };

/** Start-up wiring of the viewer's buttons, find box and resize corner. */
export function installViewer(h: ViewerHooks): void {
  hooks = h;
  byId("viewerClose")?.addEventListener("click", () => closeViewer());
  byId("viewerSize")?.addEventListener("click", () => toggleViewerSize());
  byId("viewer")?.addEventListener("mouseup", (e) => {
    if (e.target instanceof Element && e.target.closest("button")) return;
    rememberViewerSize();
  });
  const find = byId("viewerFind") as HTMLInputElement | null;
  // A match is the window's selection, in the text area; WebKit edits at the
  // window's selection, not in the focused box, so the next key would be
  // lost. Before each key the box gets its own caret back (as it was when the
  // match was selected); the input that follows selects a match again, or
  // puts the earlier one back when the new text matches nothing.
  let caret: [number, number] = [0, 0];
  let shownMatch: Range | null = null;
  find?.addEventListener("keydown", () => {
    const selection = window.getSelection();
    const body = byId("viewerBody");
    shownMatch = null;
    if (!selection || selection.rangeCount === 0 || !body?.contains(selection.anchorNode)) return;
    shownMatch = selection.getRangeAt(0).cloneRange();
    find.setSelectionRange(caret[0], caret[1]);
  });
  const findNow = () => {
    if (findInViewer(find!.value) || !shownMatch) return;
    const selection = window.getSelection();
    selection?.removeAllRanges();
    selection?.addRange(shownMatch);
  };
  find?.addEventListener("input", () => {
    caret = [find.selectionStart ?? find.value.length, find.selectionEnd ?? find.value.length];
    findNow();
    requestAnimationFrame(findNow);
  });
  ensureNote();
}
