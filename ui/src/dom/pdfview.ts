// The page's side of the viewer's PDF frame. Each file is shown in a frame
// of its own, sandboxed with scripts only (an opaque origin, so no bridge, no
// row scheme, no access to this document); the file's bytes go in by message
// once that frame has said it is ready, and only the fixed states of
// core/pdfmsg come back, from that frame's window alone.
//
// Starting the parser is most of the wait for a first page, so the frame for
// the next file is made while the viewer is idle (after start-up, and after a
// close): it loads the frame page and starts the parser in its worker before
// any file's bytes exist, and the next PDF is handed to it. A frame serves
// one file; the one a file was shown in is emptied when the file closes.
import { translate } from "../core/i18n";
import { base64Bytes, readFrameMessage, type FrameMessage, type HostMessage } from "../core/pdfmsg";

export interface PdfHooks {
  /** The frame asked for the viewer to close (Escape or F3 inside it). */
  close(): void;
  /** The frame asked for the find box. */
  find(): void;
}

const FRAME_PAGE = "/pdf.html";
const WORKER_SCRIPT = "/pdf/worker.js";
// How long the page waits after it is marked ready, and after a close,
// before it makes the next frame: long enough to leave the start-up and the
// keys that follow a close their time.
const WARM_AFTER_START_MS = 2000;
const WARM_AFTER_CLOSE_MS = 100;

interface PdfFrame {
  el: HTMLIFrameElement;
  /** Sent once the frame says it is ready: the parser's script, then the file. */
  primed: Promise<void> | null;
  /** The file's bytes until they are posted. */
  bytes: Uint8Array | null;
}

let hooks: PdfHooks | null = null;
/** The frame of the file in the viewer. */
let shown: PdfFrame | null = null;
/** The frame made ahead for the next file; it has never held one. */
let spare: PdfFrame | null = null;
let warmTimer: ReturnType<typeof setTimeout> | null = null;
let workerText: Promise<string> | null = null;

/** The parser's script, read once from the embedded files; "" when it cannot be read. */
function parserScript(): Promise<string> {
  workerText ??= fetch(WORKER_SCRIPT)
    .then((r) => (r.ok ? r.text() : ""))
    .catch(() => "");
  return workerText;
}

function post(to: PdfFrame, message: HostMessage, transfer: Transferable[] = []): void {
  // An opaque origin cannot be named as the target; the window is our own frame.
  to.el.contentWindow?.postMessage(message, "*", transfer);
}

const live = (f: PdfFrame): boolean => f === shown || f === spare;

/** A new frame on the frame page, hidden, placed after `anchor` (where it will be shown). */
function makeFrame(anchor: HTMLElement): PdfFrame {
  const el = document.createElement("iframe");
  el.setAttribute("sandbox", "allow-scripts");
  el.title = translate("viewer.pdfTitle");
  el.hidden = true;
  el.src = FRAME_PAGE;
  anchor.after(el);
  return { el, primed: null, bytes: null };
}

/** Posts the file's bytes to the shown frame once its parser has been sent. */
function hand(f: PdfFrame): void {
  void f.primed?.then(() => {
    const bytes = f.bytes;
    if (f !== shown || !bytes) return;
    f.bytes = null;
    post(
      f,
      {
        type: "open",
        bytes: bytes.buffer as ArrayBuffer,
        texts: {
          failed: translate("viewer.pdfFailed"),
          pageFailed: translate("viewer.pdfPageFailed"),
          pages: translate("viewer.pdfPages"),
          timedOut: translate("viewer.pdfTimedOut"),
        },
      },
      [bytes.buffer as ArrayBuffer],
    );
  });
}

function onMessage(event: MessageEvent): void {
  const f = [shown, spare].find(
    (c) => c !== null && c.el.contentWindow !== null && event.source === c.el.contentWindow,
  );
  if (!f) return;
  const message: FrameMessage | null = readFrameMessage(event.data);
  if (!message) return;
  switch (message.type) {
    case "ready":
      // A frame that reloads itself gets nothing more.
      if (f.primed) return;
      f.primed = parserScript().then((worker) => {
        // A frame a file already waits for goes straight to it.
        if (live(f)) post(f, { type: "parser", worker, rehearse: f.bytes === null });
      });
      hand(f);
      break;
    case "state":
      f.el.dataset.state = message.state;
      break;
    case "found":
      if (f === shown) f.el.dataset.found = String(message.ok);
      break;
    case "key":
      if (f !== shown) return;
      if (message.action === "close") hooks?.close();
      else hooks?.find();
      break;
  }
}

/**
 * Shows the Base64 payload in the frame made ahead (or in a new one when
 * there is none yet), which takes the place and the id of `anchor`; false
 * when the payload is not Base64.
 */
export function showPdf(anchor: HTMLIFrameElement, base64: string): boolean {
  const bytes = base64Bytes(base64);
  if (!bytes) return false;
  if (shown) release(shown);
  cancelWarm();
  const f = spare ?? makeFrame(anchor);
  spare = null;
  shown = f;
  f.bytes = bytes;
  void parserScript();
  const id = anchor.id;
  anchor.remove();
  f.el.id = id;
  f.el.title = translate("viewer.pdfTitle");
  delete f.el.dataset.state;
  delete f.el.dataset.found;
  f.el.hidden = false;
  hand(f);
  return true;
}

/** Asks the frame to select the first match of the query. */
export function findInPdf(query: string): void {
  if (shown && !shown.el.hidden && query !== "") post(shown, { type: "find", query });
}

/** Empties a frame that showed a file; it stays, hidden, until the next file takes its place. */
function release(f: PdfFrame): void {
  if (f === shown) shown = null;
  f.bytes = null;
  // Navigating away is what unloads the document, its canvases and its worker.
  f.el.src = "about:blank";
  f.el.removeAttribute("src");
  f.el.hidden = true;
}

/** Frees the shown frame and its document, and makes the next one soon. */
export function closePdf(): void {
  if (shown) release(shown);
  warmSoon(WARM_AFTER_CLOSE_MS);
}

function cancelWarm(): void {
  if (warmTimer !== null) clearTimeout(warmTimer);
  warmTimer = null;
}

/** Makes the frame for the next file after `ms`, unless one is there or a PDF is shown by then. */
function warmSoon(ms: number): void {
  if (spare || warmTimer !== null) return;
  warmTimer = setTimeout(() => {
    warmTimer = null;
    const anchor = document.getElementById("viewerFrame");
    if (spare || shown || !anchor) return;
    spare = makeFrame(anchor);
    void parserScript();
  }, ms);
}

/** Makes the first frame ahead, a while after the page is marked ready. */
export function warmPdfAfterStart(): void {
  warmSoon(WARM_AFTER_START_MS);
}

export function installPdf(h: PdfHooks): void {
  hooks = h;
  window.addEventListener("message", onMessage);
}
