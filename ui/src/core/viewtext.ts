// Pure helpers of the viewer: numbered lines and the data address of an
// image payload.

/** Each line with its 1-based number right-aligned in at least four places. */
export function numberLines(text: string): string {
  const lines = text.split("\n");
  if (lines.length > 1 && lines[lines.length - 1] === "") lines.pop();
  const width = Math.max(4, String(lines.length).length);
  return lines.map((line, i) => `${String(i + 1).padStart(width, " ")}  ${line}`).join("\n");
}

/** The number column of a line `numberLines` wrote, and of a hex dump's offset column. */
export const NUMBER_GUTTER = /^ *\d+ {2}/;
export const OFFSET_GUTTER = /^[0-9a-f]+ {2}/;

/**
 * The first match of the query in the shown text outside each line's gutter
 * (its number or offset column), case ignored, as offsets in the shown text;
 * null when none. The query holds no line break, so a match stays in a line.
 */
export function findOutsideGutter(shown: string, query: string, gutter: RegExp): [number, number] | null {
  if (query === "") return null;
  let at = 0;
  for (const line of shown.split("\n")) {
    const skip = gutter.exec(line)?.[0].length ?? 0;
    const found = findRange(line.slice(skip), query);
    if (found) return [at + skip + found[0], at + skip + found[1]];
    at += line.length + 1;
  }
  return null;
}

const BASE64 = /^[A-Za-z0-9+/]*={0,2}$/;
const MIME = /^[a-z]+\/[a-z0-9.+-]+$/;

/**
 * The data: address of a Base64 payload, or null when the payload or the type
 * does not look like what the back end sends, so nothing odd reaches an
 * attribute.
 */
export function dataUrl(encoding: string, base64: string): string | null {
  const type = encoding || "application/octet-stream";
  if (!MIME.test(type) || !BASE64.test(base64)) return null;
  return `data:${type};base64,${base64}`;
}

/**
 * The start and end, in the text's own offsets, of the first match of the
 * query, case ignored; null when none.
 */
export function findRange(text: string, query: string): [number, number] | null {
  if (query === "") return null;
  const wanted = query.toLowerCase();
  const lowered = text.toLowerCase();
  if (lowered.length === text.length) {
    const at = lowered.indexOf(wanted);
    return at < 0 ? null : [at, at + wanted.length];
  }
  // Some character changes its length when lower-cased ("İ" becomes two
  // code units): lower each character alone and keep, for every lowered
  // code unit, where its character starts and ends in the text.
  let low = "";
  const starts: number[] = [];
  const ends: number[] = [];
  for (const ch of text) {
    const start = ends.length > 0 ? ends[ends.length - 1]! : 0;
    const piece = ch.toLowerCase();
    low += piece;
    for (let k = 0; k < piece.length; k++) {
      starts.push(start);
      ends.push(start + ch.length);
    }
  }
  const at = low.indexOf(wanted);
  return at < 0 ? null : [starts[at]!, ends[at + wanted.length - 1]!];
}
