// The renderer inside the viewer's PDF frame. The frame is sandboxed with
// scripts only: its origin is opaque, it holds no bridge to the back end and
// the row scheme refuses it. It serves one file. It starts its parser's
// worker as soon as the page sends the parser, which the page does before
// any file is chosen; it then receives the file's bytes by message, draws
// the pages in view on canvases with a text layer each, and tells the page
// only the fixed states of core/pdfmsg.
import {
  getDocument,
  PDFWorker,
  TextLayer,
  type PDFDocumentLoadingTask,
  type PDFDocumentProxy,
  type PDFPageProxy,
  type RenderTask,
} from "pdfjs-dist";
import {
  columnHeight,
  fill,
  PAGE_GAP,
  pageColumn,
  readHostMessage,
  slotTop,
  slotsInView,
  type FrameMessage,
  type PageColumn,
  type PdfTexts,
  withDeadline,
} from "../core/pdfmsg";
import { selectFirstMatch } from "../dom/textselect";
import { chordChar } from "../core/keymap";
import { samplePdf } from "./sample";

interface Slot {
  div: HTMLDivElement;
  page: PDFPageProxy | null;
  task: RenderTask | null;
  done: Promise<void>;
}

const pagesEl = document.getElementById("pages") as HTMLDivElement;
const statusEl = document.getElementById("status") as HTMLDivElement;

let doc: PDFDocumentProxy | null = null;
let texts: PdfTexts = { failed: "{reason}", pageFailed: "{reason}", pages: "", timedOut: "" };
let worker: Worker | null = null;
// The parser, once started; null inside it when it runs in the frame itself.
let parser: Promise<PDFWorker | null> | null = null;
let opened = false;

// A file that keeps the parser busy this long is given up, worker and all.
const OPEN_DEADLINE_MS = 30000;
let column: PageColumn | null = null;
const slots = new Map<number, Slot>();
const pageText = new Map<number, string>();
let drawnSent = false;
// The frame's width when the column was last laid out.
let lastWidth = document.documentElement.clientWidth;
let queued = false;

function tell(message: FrameMessage): void {
  // The page's origin cannot be named from an opaque one; the messages carry
  // nothing but these fixed states.
  window.parent.postMessage(message, "*");
}

function reasonOf(e: unknown): string {
  const text = e instanceof Error ? e.message : String(e);
  return text.length > 200 ? `${text.slice(0, 200)}…` : text;
}

function showStatus(text: string, isError: boolean): void {
  statusEl.textContent = text;
  statusEl.hidden = false;
  statusEl.classList.toggle("error", isError);
  if (isError) tell({ type: "state", state: "error" });
}

function dropSlot(index: number): void {
  const slot = slots.get(index);
  if (!slot) return;
  slot.task?.cancel();
  // Frees the page's parsed drawing commands and images as well as its canvas.
  slot.page?.cleanup();
  slot.div.remove();
  slots.delete(index);
}

async function drawSlot(
  index: number,
  slot: Slot,
  col: PageColumn,
  d: PDFDocumentProxy,
  after: Promise<unknown> | null,
): Promise<void> {
  try {
    if (after) {
      await after;
      if (slots.get(index) !== slot) return;
    }
    const page = await d.getPage(index + 1);
    if (slots.get(index) !== slot) return;
    slot.page = page;
    const natural = page.getViewport({ scale: 1 });
    const scale = Math.min(col.width / natural.width, col.height / natural.height);
    const viewport = page.getViewport({ scale });
    const ratio = Math.min(2, window.devicePixelRatio || 1);
    const canvas = document.createElement("canvas");
    canvas.width = Math.max(1, Math.floor(viewport.width * ratio));
    canvas.height = Math.max(1, Math.floor(viewport.height * ratio));
    canvas.style.width = `${Math.floor(viewport.width)}px`;
    canvas.style.height = `${Math.floor(viewport.height)}px`;
    const box = document.createElement("div");
    box.className = "box";
    box.style.width = canvas.style.width;
    box.style.height = canvas.style.height;
    box.style.setProperty("--total-scale-factor", String(scale));
    box.append(canvas);
    slot.div.append(box);
    slot.task = page.render({
      canvas,
      canvasContext: canvas.getContext("2d")!,
      viewport,
      transform: ratio !== 1 ? [ratio, 0, 0, ratio, 0, 0] : undefined,
    });
    await slot.task.promise;
    slot.task = null;
    if (slots.get(index) !== slot) return;
    if (!drawnSent) {
      drawnSent = true;
      tell({ type: "state", state: "drawn" });
    }
    const layer = document.createElement("div");
    layer.className = "textLayer";
    box.append(layer);
    await new TextLayer({ textContentSource: await page.getTextContent(), container: layer, viewport }).render();
  } catch (e) {
    if (slots.get(index) !== slot || (e instanceof Error && e.name === "RenderingCancelledException")) return;
    const line = document.createElement("p");
    line.className = "error";
    line.textContent = fill(texts.pageFailed, { page: index + 1, reason: reasonOf(e) });
    slot.div.replaceChildren(line);
    tell({ type: "state", state: "error" });
  }
}

function addSlot(index: number, col: PageColumn, d: PDFDocumentProxy, after: Promise<unknown> | null): Slot {
  const div = document.createElement("div");
  div.className = "page";
  div.dataset.page = String(index + 1);
  div.style.top = `${slotTop(col, index)}px`;
  div.style.width = `${col.width}px`;
  div.style.height = `${col.height}px`;
  pagesEl.append(div);
  const slot: Slot = { div, page: null, task: null, done: Promise.resolve() };
  slots.set(index, slot);
  slot.done = drawSlot(index, slot, col, d, after);
  return slot;
}

/**
 * Draws the slots in view and frees the others, so memory stays bounded.
 * The pages that meet the view go first; the one beside them on each side
 * waits until those are drawn, so it takes none of the parser's time from
 * what the user sees.
 */
function update(): void {
  queued = false;
  const d = doc;
  const col = column;
  if (!d || !col) return;
  const top = document.scrollingElement!.scrollTop;
  const range = slotsInView(col, top, window.innerHeight);
  for (const index of [...slots.keys()]) {
    if (!range || index < range[0] || index > range[1]) dropSlot(index);
  }
  const seen = slotsInView(col, top, window.innerHeight, 0);
  if (!range || !seen) return;
  const first: Promise<void>[] = [];
  for (let index = seen[0]; index <= seen[1]; index++)
    first.push((slots.get(index) ?? addSlot(index, col, d, null)).done);
  const after = Promise.all(first);
  for (let index = range[0]; index <= range[1]; index++) if (!slots.has(index)) addSlot(index, col, d, after);
}

function schedule(): void {
  if (queued) return;
  queued = true;
  requestAnimationFrame(update);
}

/** Lays the column out again at the frame's width, dropping every drawn page. */
async function layOut(): Promise<void> {
  const d = doc;
  if (!d) return;
  let aspect = Math.SQRT2;
  try {
    const first = (await d.getPage(1)).getViewport({ scale: 1 });
    aspect = first.height / first.width;
  } catch {
    // The first page's own slot reports the failure.
  }
  for (const index of [...slots.keys()]) dropSlot(index);
  lastWidth = document.documentElement.clientWidth;
  const col = pageColumn(d.numPages, aspect, lastWidth - 16);
  column = col;
  pagesEl.style.height = `${columnHeight(col)}px`;
  pagesEl.style.width = `${col.width}px`;
  if (col.shown < col.count) showStatus(fill(texts.pages, { shown: col.shown, count: col.count }), false);
  update();
}

/** A loading task for `data` with the frame's fixed options: no script, no fetching, no forms. */
function load(data: Uint8Array, port: PDFWorker | null): PDFDocumentLoadingTask {
  return getDocument({
    data,
    worker: port ?? undefined,
    isEvalSupported: false,
    enableXfa: false,
    disableAutoFetch: true,
    disableStream: true,
    disableRange: true,
    isOffscreenCanvasSupported: false,
    useWasm: false,
    useWorkerFetch: false,
    stopAtErrors: false,
    verbosity: 0,
  } as Parameters<typeof getDocument>[0]);
}

/**
 * Parses and draws the frame's own sample page once, off screen, with its
 * text layer, and throws it away: the first run of that code is the slow
 * one, and it is done before any file comes. Its failure changes nothing.
 */
async function rehearse(port: PDFWorker | null): Promise<void> {
  const task = load(samplePdf(), port);
  try {
    const page = await (await task.promise).getPage(1);
    const viewport = page.getViewport({ scale: 1 });
    const canvas = document.createElement("canvas");
    canvas.width = Math.ceil(viewport.width);
    canvas.height = Math.ceil(viewport.height);
    await page.render({ canvas, canvasContext: canvas.getContext("2d")!, viewport }).promise;
    const layer = document.createElement("div");
    await new TextLayer({ textContentSource: await page.getTextContent(), container: layer, viewport }).render();
  } catch {
    // The file's own opening reports what is wrong.
  } finally {
    await task.destroy();
  }
}

/**
 * Starts the parser, once: in a worker made from the script text the page
 * sent (a blob worker keeps the frame's opaque origin and its policy), else,
 * when that cannot be had, in the frame itself from the embedded script.
 * Then the sample page is drawn when asked, and the page is told "warm".
 */
function startParser(script: string, withSample: boolean): Promise<PDFWorker | null> {
  parser ??= (async () => {
    let port: PDFWorker | null = null;
    if (script !== "") {
      try {
        const url = URL.createObjectURL(new Blob([script], { type: "text/javascript" }));
        worker = new Worker(url);
        URL.revokeObjectURL(url);
        port = PDFWorker.create({ port: worker, verbosity: 0 });
      } catch {
        worker = null;
      }
    }
    if (!port) {
      await new Promise<void>((resolve, reject) => {
        const tag = document.createElement("script");
        tag.src = "/pdf/worker.js";
        tag.onload = () => resolve();
        tag.onerror = () => reject(new Error("no parser"));
        document.head.append(tag);
      });
    }
    if (withSample) await rehearse(port);
    tell({ type: "state", state: "warm" });
    return port;
  })();
  return parser;
}

async function open(bytes: ArrayBuffer): Promise<void> {
  try {
    // Started already when the page sent the parser; here only if it never did.
    const task = load(new Uint8Array(bytes), await startParser("", false));
    doc = await withDeadline(task.promise, OPEN_DEADLINE_MS, texts.timedOut).catch((e: unknown) => {
      void task.destroy();
      worker?.terminate();
      throw e;
    });
    if (doc.numPages < 1) throw new Error("no pages");
    await layOut();
  } catch (e) {
    showStatus(fill(texts.failed, { reason: reasonOf(e) }), true);
  }
}

async function textOf(index: number): Promise<string> {
  const known = pageText.get(index);
  if (known !== undefined) return known;
  let text = "";
  try {
    const content = await doc!.getPage(index + 1).then((p) => p.getTextContent());
    for (const item of content.items) if ("str" in item) text += item.str;
  } catch {
    // A page that cannot be read has no text to find.
  }
  pageText.set(index, text);
  return text;
}

/** Room kept between a hit brought into view and the frame's edge. */
const HIT_MARGIN = 16;

/**
 * Selects the first match of `query` in the text layer of the given page and
 * scrolls just far enough to show it, as the viewer does for a text file.
 */
function selectIn(slot: Slot, query: string): boolean {
  const layer = slot.div.querySelector(".textLayer");
  if (!layer || !selectFirstMatch(layer, query)) return false;
  const at = window.getSelection()!.getRangeAt(0).getBoundingClientRect();
  const view = document.scrollingElement!;
  if (at.top < HIT_MARGIN) view.scrollTop -= HIT_MARGIN - at.top;
  else if (at.bottom > window.innerHeight - HIT_MARGIN) view.scrollTop += at.bottom - (window.innerHeight - HIT_MARGIN);
  return true;
}

let findRun = 0;

/** The first match, on the first page whose text holds the query, is selected and scrolled into view. */
async function find(query: string): Promise<void> {
  const run = ++findRun;
  const col = column;
  if (!doc || !col || query === "") return;
  const wanted = query.toLowerCase();
  for (let index = 0; index < col.shown; index++) {
    const text = await textOf(index);
    if (run !== findRun) return;
    if (!text.toLowerCase().includes(wanted)) continue;
    // A page not laid out is brought to the top of the view first, so it is drawn.
    if (!slots.has(index)) {
      document.scrollingElement!.scrollTop = slotTop(col, index) - PAGE_GAP;
      update();
    }
    const slot = slots.get(index);
    await slot?.done;
    if (run !== findRun) return;
    tell({ type: "found", ok: slot ? selectIn(slot, query) : false });
    return;
  }
  tell({ type: "found", ok: false });
}

window.addEventListener("message", (event) => {
  if (event.source !== window.parent) return;
  const message = readHostMessage(event.data);
  if (!message) return;
  if (message.type === "parser") {
    void startParser(message.worker, message.rehearse).catch(() => undefined);
  } else if (message.type === "open" && !opened) {
    opened = true;
    texts = message.texts;
    void open(message.bytes);
  } else if (message.type === "find") {
    void find(message.query);
  }
});

// The viewer's own keys still work while the frame has the focus.
window.addEventListener("keydown", (e) => {
  const ctrl = e.ctrlKey || e.metaKey;
  if (e.key === "Escape" || e.key === "F3" || e.key === "Enter") {
    e.preventDefault();
    tell({ type: "key", action: "close" });
  } else if ((ctrl && !e.altKey && chordChar(e) === "f") || e.key === "F7") {
    e.preventDefault();
    tell({ type: "key", action: "find" });
  }
});

window.addEventListener("scroll", schedule, { passive: true });
new ResizeObserver(() => {
  const width = document.documentElement.clientWidth;
  if (width === lastWidth) return;
  lastWidth = width;
  void layOut();
}).observe(document.documentElement);

tell({ type: "ready" });
