// Row windows: the binary answer of the "ks" scheme for a range of a panel's
// shown rows. Little-endian: a 16-byte header (gen, total, from, count), then
// per row kind u8, flags u8, size u64, mtime i64, name length u16, the name in
// UTF-8 and the extension offset u16.

import { ROW_NAME_AT, ROW_WINDOW_HEADER_BYTES } from "./contract.gen";

export interface WindowRow {
  kind: number;
  flags: number;
  size: bigint;
  mtimeMs: bigint;
  name: string;
  extOff: number;
}

export interface RowWindow {
  gen: number;
  total: number;
  from: number;
  rows: WindowRow[];
}

export class RowWindowError extends Error {}

/** Reads a whole window, or throws a `RowWindowError`; never a half-read window. */
export function decodeRowWindow(buffer: ArrayBuffer | Uint8Array): RowWindow {
  const bytes = buffer instanceof Uint8Array ? buffer : new Uint8Array(buffer);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (bytes.byteLength < ROW_WINDOW_HEADER_BYTES) throw new RowWindowError("truncated header");
  const gen = view.getUint32(0, true);
  const total = view.getUint32(4, true);
  const from = view.getUint32(8, true);
  const count = view.getUint32(12, true);
  const decoder = new TextDecoder("utf-8", { fatal: true });
  const rows: WindowRow[] = [];
  let at = ROW_WINDOW_HEADER_BYTES;
  for (let i = 0; i < count; i++) {
    if (bytes.byteLength - at < ROW_NAME_AT) throw new RowWindowError("truncated row");
    const kind = view.getUint8(at);
    const flags = view.getUint8(at + 1);
    const size = view.getBigUint64(at + 2, true);
    const mtimeMs = view.getBigInt64(at + 10, true);
    const nameLen = view.getUint16(at + 18, true);
    // The fixed part of a row stands before its name but for the extension
    // offset, which follows the name.
    const nameAt = at + ROW_NAME_AT;
    if (bytes.byteLength - nameAt < nameLen + 2) throw new RowWindowError("truncated name");
    let name: string;
    try {
      name = decoder.decode(bytes.subarray(nameAt, nameAt + nameLen));
    } catch (e) {
      throw new RowWindowError(e instanceof Error ? e.message : String(e));
    }
    const extOff = view.getUint16(nameAt + nameLen, true);
    rows.push({ kind, flags, size, mtimeMs, name, extOff });
    at = nameAt + nameLen + 2;
  }
  return { gen, total, from, rows };
}

/** The address of one window. "n" is new for every request so no cache can answer it. */
export function rowWindowUrl(side: string, gen: number, from: number, to: number, nonce: string): string {
  const query = `from=${from}&to=${to}&n=${nonce}`;
  return `ks://localhost/rows/${encodeURIComponent(side)}/${gen}?${query}`;
}

export function freshNonce(now: number = Date.now(), random: number = Math.random()): string {
  return now.toString(36) + random.toString(36).slice(2);
}

export type Fetcher = (url: string, init: RequestInit) => Promise<Response>;

/**
 * Fetches one window's bytes. A stale generation fails with "StaleGen"; any
 * other refusal with the answer's text; a transport failure with its message.
 * Only the "ks" scheme itself is asked: there is no plain-HTTP form here.
 */
export async function fetchRowWindow(
  side: string,
  gen: number,
  from: number,
  to: number,
  fetcher: Fetcher = (url, init) => fetch(url, init),
): Promise<ArrayBuffer> {
  const url = rowWindowUrl(side, gen, from, to, freshNonce());
  let response: Response;
  try {
    response = await fetcher(url, { method: "GET", cache: "no-store" });
  } catch (e) {
    throw new RowWindowError(e instanceof Error ? e.message : String(e));
  }
  if (response.status === 409) throw new RowWindowError("StaleGen");
  if (!response.ok) {
    let text = "";
    try {
      text = await response.text();
    } catch {
      text = "";
    }
    throw new RowWindowError(text);
  }
  return response.arrayBuffer();
}
