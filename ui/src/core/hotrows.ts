// The rows of the hotlist menu and the drive menu, built from the back end's
// answers, and the rules that move their highlight (arrows, digits, letters,
// a refresh of the drive list). Pure; the popups draw what this answers.

export interface HotItem {
  type: string;
  kind: string;
  name: string;
  path: string;
  bookmark: string;
  children: HotItem[];
  available: boolean;
}

export type HotRow =
  { kind: "sep" } | { kind: "add" } | { kind: "config" } | { kind: "item"; item: HotItem; at: number; digit: string };

export interface VolumeChoice {
  id?: string;
  label?: string;
  separator?: boolean;
  section?: string;
  path?: string | null;
  free?: number | null;
  total?: number | null;
  removable?: boolean;
  kind?: string;
  server?: string | null;
  url?: string | null;
}

export interface DriveRow {
  digit: string;
  id: string;
  label: string;
  path: string;
  section: string;
  free: number;
  total: number;
  removable: boolean;
  kind: string;
  server: string;
  url: string;
  current: boolean;
}

const str = (v: unknown): string => (typeof v === "string" ? v : "");
const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);

/** One answer row as the page holds it: type and kind agree, texts are never missing. */
export function normalizeHotItem(raw: unknown): HotItem {
  const r = (raw && typeof raw === "object" ? raw : {}) as Record<string, unknown>;
  const type = str(r.type) || str(r.kind) || "folder";
  return {
    type,
    kind: type,
    name: str(r.name),
    path: str(r.path),
    bookmark: str(r.bookmark),
    children: Array.isArray(r.children) ? r.children.map(normalizeHotItem) : [],
    available: r.available !== false,
  };
}

export function normalizeHotList(raw: unknown): HotItem[] {
  return Array.isArray(raw) ? raw.map(normalizeHotItem) : [];
}

export const isSeparator = (item: HotItem): boolean => item.type === "separator" || item.kind === "separator";
export const isGroup = (item: HotItem): boolean => item.type === "group";
export const isFolder = (item: HotItem): boolean => item.type === "folder";

/** Numbers the first nine entries that are not separators; three fixed rows follow. */
export function buildHotRows(items: readonly HotItem[]): HotRow[] {
  const rows: HotRow[] = [];
  let n = 0;
  items.forEach((item, at) => {
    if (isSeparator(item)) {
      rows.push({ kind: "sep" });
      return;
    }
    n += 1;
    rows.push({ kind: "item", item, at, digit: n <= 9 ? String(n) : "" });
  });
  rows.push({ kind: "sep" }, { kind: "add" }, { kind: "config" });
  return rows;
}

/**
 * Where the group at `groupPath` stands once every entry with `removed` as
 * its path is gone from the tree (the back end removes them at every depth),
 * or null when the group itself goes.
 */
export function groupPathAfterRemoval(
  items: readonly HotItem[],
  groupPath: readonly number[],
  removed: string,
): number[] | null {
  const out: number[] = [];
  let list = items;
  for (const i of groupPath) {
    const entry = list[i];
    if (!entry || entry.path === removed) return null;
    out.push(i - list.slice(0, i).filter((e) => e.path === removed).length);
    list = entry.children;
  }
  return out;
}

/** The row the menu opens on: the panel's own folder, else the first row that is not a rule. */
export function hotStartRow(rows: readonly HotRow[], currentPath: string): number {
  const own = rows.findIndex((r) => r.kind === "item" && isFolder(r.item) && r.item.path === currentPath);
  if (own >= 0) return own;
  const first = rows.findIndex((r) => r.kind !== "sep");
  return first >= 0 ? first : 0;
}

/** One step with wrap-around, passing over rules, at most one full turn. */
export function stepHotRow(rows: readonly HotRow[], from: number, delta: 1 | -1): number {
  const n = rows.length;
  if (n === 0) return from;
  let at = from;
  for (let i = 0; i < n; i++) {
    at = (((at + delta) % n) + n) % n;
    if (rows[at]!.kind !== "sep") return at;
  }
  return from;
}

export function stepWrap(count: number, from: number, delta: 1 | -1): number {
  if (count === 0) return from;
  return (((from + delta) % count) + count) % count;
}

/**
 * The letter rule over a list of names: one match is to be activated, several
 * move the highlight to the next one after it (wrapping), none does nothing.
 */
export function letterPick(
  names: readonly string[],
  letter: string,
  highlight: number,
): { activate: number } | { highlight: number } | null {
  const hits: number[] = [];
  names.forEach((name, i) => {
    if (name.toLowerCase().startsWith(letter)) hits.push(i);
  });
  if (hits.length === 0) return null;
  if (hits.length === 1) return { activate: hits[0]! };
  return { highlight: hits.find((i) => i > highlight) ?? hits[0]! };
}

/** The last part of a path split on "/" and "\" with empty parts dropped; "/" stays itself. */
export function lastComponent(path: string): string {
  const parts = path.split(/[/\\]/).filter((p) => p !== "");
  return parts.length === 0 ? path : parts[parts.length - 1]!;
}

export function buildDriveRows(volumes: readonly VolumeChoice[] | null | undefined, currentVolume: string): DriveRow[] {
  const rows: DriveRow[] = [];
  for (const v of volumes ?? []) {
    if (!v || v.separator === true || !str(v.id)) continue;
    const n = rows.length;
    rows.push({
      digit: n < 9 ? String(n + 1) : "",
      id: str(v.id),
      label: str(v.label),
      path: str(v.path),
      section: str(v.section) || (n < 4 ? "place" : "volume"),
      free: num(v.free),
      total: num(v.total),
      removable: v.removable === true,
      kind: str(v.kind) || "internal",
      server: str(v.server),
      url: str(v.url),
      current: str(v.label) === currentVolume && currentVolume !== "",
    });
  }
  return rows;
}

/** A row whose check mark shows: the current volume or network mount. */
export function showsCheck(row: DriveRow): boolean {
  return row.current && (row.section === "volume" || row.kind === "network");
}

/**
 * The highlight after the rows were loaded again: the row with the id that
 * was highlighted, else the old position while it still exists, else the
 * current volume, else the first current row, else the first row.
 */
export function driveHighlight(rows: readonly DriveRow[], oldIndex: number | null, oldId: string | null): number {
  let at = oldIndex ?? -1;
  if (oldId !== null) {
    const same = rows.findIndex((r) => r.id === oldId);
    if (same >= 0) at = same;
  }
  if (at >= 0 && at < rows.length) return at;
  const check = rows.findIndex(showsCheck);
  if (check >= 0) return check;
  const cur = rows.findIndex((r) => r.current);
  return cur >= 0 ? cur : 0;
}

/** The used share of a volume in whole percent (halves up), within 0 to 100. */
export function usedPercent(free: number, total: number): number {
  if (!(total > 0)) return 0;
  const share = Math.floor(((total - free) / total) * 100 + 0.5);
  return Math.min(100, Math.max(0, share));
}

export function shareProtocol(url: string): string {
  const u = url.toLowerCase();
  if (u.startsWith("afp:")) return "AFP";
  if (u.startsWith("nfs:")) return "NFS";
  return "SMB";
}
