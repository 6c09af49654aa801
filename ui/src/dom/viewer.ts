// The viewer inside the overlay: numbered text, a hex dump, an image as a
// data: address, and a PDF drawn in a sandboxed frame (dom/pdfview). Names
// and texts go in with textContent.

import type { UiPrefs, ViewKind } from "../core/contract.gen";
import { translate } from "../core/i18n";
import { formatSize } from "../core/format";
import { dataUrl, findOutsideGutter, NUMBER_GUTTER, numberLines, OFFSET_GUTTER } from "../core/viewtext";
import { matchRange } from "./textselect";
import { writeName } from "./nametext";
import { closePdf, findInPdf, installPdf, showPdf } from "./pdfview";
import { closePrompt, overlayShown, viewerIsOpen } from "./prompt";

export interface ViewOutcome {
  folder: boolean;
  name: string;
  path?: string;
  size: number | bigint;
  encoding: string;
  text: string;
  kind: ViewKind;
}

/** The preferences the viewer reads and keeps: its size mode and its box's size. */
export type ViewerPrefs = Partial<Pick<UiPrefs, "viewer_large" | "viewer_width" | "viewer_height">>;

export interface ViewerHooks {
  prefs(): ViewerPrefs;
  setPrefs(next: ViewerPrefs): void;
  savePrefs(): void;
}

let hooks: ViewerHooks | null = null;

/**
 * The column before each line of the text area that is the viewer's own
 * (line numbers, a dump's offsets), which find passes over; null while the
 * area shows a message of the viewer's instead of the file.
 */
let gutter: RegExp | null = null;

const byId = (id: string): HTMLElement | null => document.getElementById(id);

function toBig(size: number | bigint): bigint {
  try {
    return typeof size === "bigint" ? size : BigInt(Math.max(0, Math.trunc(Number(size) || 0)));
  } catch {
    return 0n;
  }
}

export function showViewer(outcome: ViewOutcome): void {
  const title = byId("viewerTitle");
  const meta = byId("viewerMeta");
  const body = byId("viewerBody");
  if (!title || !meta || !body) return;
  writeName(title, translate("viewer.title", { name: outcome.name }));
  meta.textContent = translate("viewer.meta", {
    size: formatSize(toBig(outcome.size)),
    encoding: outcome.encoding || outcome.kind,
  });
  const image = byId("viewerImage") as HTMLImageElement | null;
  const frame = byId("viewerFrame") as HTMLIFrameElement | null;
  const find = byId("viewerFind");
  markFound(null);
  body.hidden = true;
  if (image) image.hidden = true;
  if (frame) frame.hidden = true;
  if (find) find.hidden = true;
  closePdf();

  const address = outcome.text !== "" ? dataUrl(outcome.encoding, outcome.text) : null;
  if (outcome.kind === "image" && address && image) {
    image.alt = outcome.name;
    image.src = address;
    image.hidden = false;
  } else if (outcome.kind === "pdf" && address && frame && showPdf(frame, outcome.text)) {
    // Drawn by the frame.
  } else {
    if (outcome.kind === "image" || outcome.kind === "pdf") {
      body.textContent = translate("viewer.tooLarge");
      gutter = null;
    } else if (outcome.kind === "hex") {
      body.textContent = outcome.text;
      gutter = OFFSET_GUTTER;
    } else {
      body.textContent = numberLines(outcome.text);
      gutter = NUMBER_GUTTER;
    }
    body.hidden = false;
  }
  overlayShown("viewer");
  // The engine keeps a box's scroll offset while it is hidden and puts it
  // back when it shows again, so without this the last file's place would
  // come back with the next file. Set once the box is shown, when it has a
  // layout to scroll.
  for (const box of [body, byId("viewer")]) {
    if (!box) continue;
    box.scrollTop = 0;
    box.scrollLeft = 0;
  }
}

export function closeViewer(): void {
  const image = byId("viewerImage") as HTMLImageElement | null;
  if (image) {
    image.removeAttribute("src");
    image.hidden = true;
  }
  closePdf();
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
  gutter = null;
  markFound(null);
  closePrompt();
}

/** The name of the highlight that marks the match of the find box. */
export const FOUND_HIGHLIGHT = "viewer-find";

interface HighlightRegistry {
  set(name: string, highlight: unknown): unknown;
  delete(name: string): unknown;
}

function highlights(): { registry: HighlightRegistry; make: (range: Range) => unknown } | null {
  const g = globalThis as {
    CSS?: { highlights?: HighlightRegistry };
    Highlight?: new (...ranges: Range[]) => unknown;
  };
  const registry = g.CSS?.highlights;
  const Made = g.Highlight;
  return registry && Made ? { registry, make: (range) => new Made(range) } : null;
}

/** Marks the match, or clears the mark with null. */
function markFound(range: Range | null): void {
  const h = highlights();
  if (!h) return;
  if (range) h.registry.set(FOUND_HIGHLIGHT, h.make(range));
  else h.registry.delete(FOUND_HIGHLIGHT);
}

/** Scrolls the text area just far enough to show the match. */
function scrollToMatch(body: HTMLElement, range: Range): void {
  const at = range.getBoundingClientRect?.();
  const box = body.getBoundingClientRect?.();
  if (!at || !box) return;
  if (at.top < box.top) body.scrollTop -= box.top - at.top;
  else if (at.bottom > box.bottom) body.scrollTop += at.bottom - box.bottom;
  if (at.left < box.left) body.scrollLeft -= box.left - at.left;
  else if (at.right > box.right) body.scrollLeft += at.right - box.right;
}

/**
 * Marks the first match of the query in the file's text, case ignored (never
 * in the line numbers or a dump's offsets), and answers whether there was one. The match is painted as a highlight, not
 * made the window's selection: a selection outside the find box would take
 * the focus from it, and the keys typed next would go nowhere. A query
 * without a match leaves the last mark as it was. A PDF is searched in its
 * frame, which answers later.
 */
export function findInViewer(query: string): boolean {
  findInPdf(query);
  const body = byId("viewerBody");
  const skip = gutter;
  if (!body || body.hidden || query === "" || !skip) return false;
  const r = matchRange(body, (text) => findOutsideGutter(text, query, skip));
  if (!r) return false;
  markFound(r);
  scrollToMatch(body, r);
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
  find?.addEventListener("input", () => {
    findInViewer(find.value);
    requestAnimationFrame(() => findInViewer(find.value));
  });
  installPdf({ close: () => closeViewer(), find: () => showViewerFind() });
}
