// The messages between the page and the PDF frame, and the pure arithmetic
// of the frame's page column. The frame is sandboxed into an opaque origin,
// so neither side trusts the other's data: every message is read through the
// readers below, which answer null for anything malformed.

/** Texts the page hands the frame, already in the current language. */
export interface PdfTexts {
  /** Template with "{reason}". */
  failed: string;
  /** Template with "{page}" and "{reason}". */
  pageFailed: string;
  /** Template with "{shown}" and "{count}". */
  pages: string;
  /** Shown when the parser does not answer in time. */
  timedOut: string;
}

/**
 * Page to frame. "parser" comes first, before any file is chosen: `worker` is
 * the parser's script text, which the frame starts in a worker of its own
 * (it cannot load one from the embedded files); when it is empty the frame
 * runs the parser itself. `rehearse` asks for the sample page to be drawn
 * first, which a frame made ahead does and one that a file waits for skips.
 * "open" then brings the one file the frame shows.
 */
export type HostMessage =
  | { type: "parser"; worker: string; rehearse: boolean }
  | { type: "open"; bytes: ArrayBuffer; texts: PdfTexts }
  | { type: "find"; query: string };

/**
 * Frame to page. States: "warm", the parser has started and no file is
 * there yet; "drawn", the first page is drawn; "error".
 */
export type FrameMessage =
  | { type: "ready" }
  | { type: "state"; state: FrameState }
  | { type: "found"; ok: boolean }
  | { type: "key"; action: "close" | "find" };

const FRAME_STATES = ["warm", "drawn", "error"] as const;
export type FrameState = (typeof FRAME_STATES)[number];

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null;
const MAX_QUERY = 1000;

export function readHostMessage(data: unknown): HostMessage | null {
  if (!isObject(data)) return null;
  if (data.type === "parser") {
    if (typeof data.worker !== "string" || typeof data.rehearse !== "boolean") return null;
    return { type: "parser", worker: data.worker, rehearse: data.rehearse };
  }
  if (data.type === "open") {
    const t = data.texts;
    if (!(data.bytes instanceof ArrayBuffer) || !isObject(t)) return null;
    const keys = ["failed", "pageFailed", "pages", "timedOut"] as const;
    if (!keys.every((k) => typeof t[k] === "string")) return null;
    const texts = Object.fromEntries(keys.map((k) => [k, t[k]])) as unknown as PdfTexts;
    return { type: "open", bytes: data.bytes, texts };
  }
  if (data.type === "find" && typeof data.query === "string" && data.query.length <= MAX_QUERY) {
    return { type: "find", query: data.query };
  }
  return null;
}

/** The one fixed set of things the frame may tell the page; anything else is dropped. */
export function readFrameMessage(data: unknown): FrameMessage | null {
  if (!isObject(data)) return null;
  switch (data.type) {
    case "ready":
      return { type: "ready" };
    case "state":
      return FRAME_STATES.includes(data.state as FrameState)
        ? { type: "state", state: data.state as FrameState }
        : null;
    case "found":
      return typeof data.ok === "boolean" ? { type: "found", ok: data.ok } : null;
    case "key":
      return data.action === "close" || data.action === "find" ? { type: "key", action: data.action } : null;
    default:
      return null;
  }
}

/** The promise's outcome, or a rejection with `reason` when it takes longer than `ms`. */
export function withDeadline<T>(promise: Promise<T>, ms: number, reason: string): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(reason)), ms);
    promise.then(
      (v) => {
        clearTimeout(timer);
        resolve(v);
      },
      (e: unknown) => {
        clearTimeout(timer);
        reject(e);
      },
    );
  });
}

/** A template with each "{name}" replaced. */
export function fill(template: string, values: Readonly<Record<string, string | number>>): string {
  let text = template;
  for (const [name, value] of Object.entries(values)) text = text.split(`{${name}}`).join(String(value));
  return text;
}

/** The bytes of a standard Base64 text; null when it is not one. */
export function base64Bytes(text: string): Uint8Array | null {
  if (text.length % 4 !== 0 || !/^[A-Za-z0-9+/]*={0,2}$/.test(text)) return null;
  const raw = atob(text);
  const out = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
  return out;
}

// The column of pages. Every page gets a slot of the first page's shape at
// the frame's width, so the column's height is known without reading every
// page and a page of another shape is fitted inside its slot. A file may
// claim any page count, so the column stops at a fixed number of slots.
export const MAX_SHOWN_PAGES = 10000;
export const PAGE_GAP = 8;
const MIN_ASPECT = 0.1;
const MAX_ASPECT = 10;

export interface PageColumn {
  count: number;
  shown: number;
  width: number;
  height: number;
}

/** The column for `count` pages whose first page is `aspect` (height / width) at `width` pixels. */
export function pageColumn(count: number, aspect: number, width: number): PageColumn {
  const a = Number.isFinite(aspect) && aspect > 0 ? Math.min(MAX_ASPECT, Math.max(MIN_ASPECT, aspect)) : Math.SQRT2;
  const w = Math.max(40, Math.floor(width));
  const n = Number.isInteger(count) && count > 0 ? count : 0;
  return { count: n, shown: Math.min(n, MAX_SHOWN_PAGES), width: w, height: Math.round(w * a) };
}

export function slotTop(column: PageColumn, index: number): number {
  return PAGE_GAP + index * (column.height + PAGE_GAP);
}

export function columnHeight(column: PageColumn): number {
  return slotTop(column, column.shown);
}

/**
 * The first and last slot (inclusive) that meet the view, `around` more on
 * each side (one unless given); null when none.
 */
export function slotsInView(
  column: PageColumn,
  scrollTop: number,
  viewHeight: number,
  around = 1,
): [number, number] | null {
  if (column.shown === 0) return null;
  const step = column.height + PAGE_GAP;
  const top = Math.max(0, scrollTop);
  const first = Math.floor((top - PAGE_GAP) / step);
  const last = Math.ceil((top + Math.max(0, viewHeight) - PAGE_GAP) / step) - 1;
  const lo = Math.max(0, first - around);
  const hi = Math.min(column.shown - 1, last + around);
  return lo > hi ? null : [lo, hi];
}
