// The page's side of the viewer's PDF frame. The frame is sandboxed with
// scripts only (an opaque origin, so no bridge, no row scheme, no access to
// this document) and is loaded afresh for every file; the file's bytes go in
// by message once the new frame says it is ready, and only the fixed states
// of core/pdfmsg come back, from that frame's window alone.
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

let frame: HTMLIFrameElement | null = null;
let hooks: PdfHooks | null = null;
let pending: Uint8Array | null = null;
let workerText: Promise<string> | null = null;
// Counts the frames loaded, so a late answer never goes to a newer one.
let opening = 0;

/** The parser's script, read once from the embedded files; "" when it cannot be read. */
function parserScript(): Promise<string> {
  workerText ??= fetch(WORKER_SCRIPT)
    .then((r) => (r.ok ? r.text() : ""))
    .catch(() => "");
  return workerText;
}

function post(message: HostMessage, transfer: Transferable[] = []): void {
  // An opaque origin cannot be named as the target; the window is our own frame.
  frame?.contentWindow?.postMessage(message, "*", transfer);
}

/** Sends the bytes to the frame that asked for them, if it is still the one shown. */
async function hand(bytes: Uint8Array, which: number): Promise<void> {
  const worker = await parserScript();
  if (which !== opening || !frame) return;
  post(
    {
      type: "open",
      bytes: bytes.buffer as ArrayBuffer,
      worker,
      texts: {
        failed: translate("viewer.pdfFailed"),
        pageFailed: translate("viewer.pdfPageFailed"),
        pages: translate("viewer.pdfPages"),
        timedOut: translate("viewer.pdfTimedOut"),
      },
    },
    [bytes.buffer as ArrayBuffer],
  );
}

function onMessage(event: MessageEvent): void {
  if (!frame || !frame.contentWindow || event.source !== frame.contentWindow) return;
  const message: FrameMessage | null = readFrameMessage(event.data);
  if (!message) return;
  switch (message.type) {
    case "ready":
      if (pending) void hand(pending, opening);
      pending = null;
      break;
    case "state":
      frame.dataset.state = message.state;
      break;
    case "found":
      frame.dataset.found = String(message.ok);
      break;
    case "key":
      if (message.action === "close") hooks?.close();
      else hooks?.find();
      break;
  }
}

/** Loads a new frame for the Base64 payload; false when the payload is not Base64. */
export function showPdf(element: HTMLIFrameElement, base64: string): boolean {
  const bytes = base64Bytes(base64);
  if (!bytes) return false;
  frame = element;
  pending = bytes;
  opening++;
  void parserScript();
  element.setAttribute("sandbox", "allow-scripts");
  element.title = translate("viewer.pdfTitle");
  delete element.dataset.state;
  delete element.dataset.found;
  element.src = FRAME_PAGE;
  element.hidden = false;
  return true;
}

/** Asks the frame to select the first match of the query. */
export function findInPdf(query: string): void {
  if (frame && !frame.hidden && query !== "") post({ type: "find", query });
}

/** Frees the frame and its document. */
export function closePdf(): void {
  pending = null;
  opening++;
  if (!frame) return;
  // Navigating away is what unloads the document and its canvases.
  frame.src = "about:blank";
  frame.removeAttribute("src");
  frame.hidden = true;
  frame = null;
}

export function installPdf(h: PdfHooks): void {
  hooks = h;
  window.addEventListener("message", onMessage);
}
