// Text forms of sizes, times and names shared by the panes, the status line
// and the dialogs. Sizes are bigints so every 64-bit value keeps its digits.

import { KIND_DIR, KIND_PARENT, UNKNOWN_SIZE } from "./contract.gen";

const UNITS: ReadonlyArray<readonly [bigint, number, string]> = [
  [1024n ** 4n, 2, "TB"],
  [1024n ** 3n, 2, "GB"],
  [1024n ** 2n, 1, "MB"],
  [1024n, 1, "KB"],
];

/** A byte count in powers of 1024, cut (never rounded up), with a point. */
export function formatSize(value: bigint): string {
  const v = value < 0n ? 0n : value;
  for (const [unit, decimals, name] of UNITS) {
    if (v >= unit) {
      const scale = 10n ** BigInt(decimals);
      const q = (v * scale) / unit;
      const frac = (q % scale).toString().padStart(decimals, "0");
      return `${q / scale}.${frac} ${name}`;
    }
  }
  return `${v} B`;
}

/** A byte count that arrived as a plain JSON number. */
export function formatBytes(n: number): string {
  if (typeof n !== "number" || !Number.isFinite(n) || n < 0) return "0 B";
  return formatSize(BigInt(Math.trunc(n)));
}

/** The text of a size column. "Folder" and "—" are the same in every language. */
export function sizeText(size: bigint, kind: number): string {
  if (kind === KIND_PARENT) return "";
  if (size === UNKNOWN_SIZE) return kind === KIND_DIR ? "Folder" : "—";
  return formatSize(size);
}

const DAY_MS = 86_400_000;

function two(n: number): string {
  return n < 10 ? `0${n}` : String(n);
}

/** DD.MM.YYYY HH:MM in local time; empty for a time within a day of the epoch. */
export function formatDate(t: bigint | number): string {
  const ms = typeof t === "bigint" ? Number(t) : t;
  if (!Number.isFinite(ms) || (ms > -DAY_MS && ms < DAY_MS)) return "";
  const d = new Date(ms);
  if (Number.isNaN(d.getTime())) return "";
  return `${two(d.getDate())}.${two(d.getMonth() + 1)}.${d.getFullYear()} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

const encoder = new TextEncoder();
const lenientDecoder = new TextDecoder("utf-8");

/** The name column: the name without its extension (folders keep the whole name). */
export function baseName(name: string, extOff: number, kind: number): string {
  if (kind === KIND_DIR || kind === KIND_PARENT) return name;
  const bytes = encoder.encode(name);
  if (extOff === 0 || extOff > bytes.length) return name;
  let end = extOff;
  if (bytes[end - 1] === 0x2e) end -= 1;
  return lenientDecoder.decode(bytes.subarray(0, end));
}

/** The extension column: the bytes from the extension offset on. */
export function extensionText(name: string, extOff: number, kind: number): string {
  if (kind === KIND_DIR || kind === KIND_PARENT) return "";
  const bytes = encoder.encode(name);
  if (extOff >= bytes.length) return "";
  return lenientDecoder.decode(bytes.subarray(extOff));
}
