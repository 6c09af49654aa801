// What the command palette offers and in which order: the candidates built
// from one `palette_sources` answer, the small fuzzy score of a title, and
// the groups with their caps. Pure; the palette's popup draws what this
// answers.

import { formatSize } from "./format";
import { translate } from "./i18n";

export interface PaletteCommand {
  id: string;
  title: string;
  shortcut: string;
  enabled: boolean;
  top: boolean;
}

export interface PaletteFolder {
  title: string;
  subtitle: string;
  path: string;
  id: string;
  side: string;
  free?: number | null;
  kind: string;
}

export interface PaletteSources {
  commands: PaletteCommand[];
  hotlist: PaletteFolder[];
  places: PaletteFolder[];
  recent: PaletteFolder[];
  tabs: PaletteFolder[];
}

export interface PaletteItem {
  title: string;
  subtitle: string;
  shortcut: string;
  id: string;
  path: string;
  side: string;
  enabled: boolean;
  top: boolean;
  icon: string;
  kind: "command" | "folder";
  order: number;
  score: number;
  /** Ascending positions in `title`, counted in characters (code points). */
  marks: number[];
}

export type GroupKey = "commands" | "hotlist" | "drives" | "recent" | "tabs" | "topCommands";

/** A group as the palette draws it: which source it came from, and its ranked candidates. */
export interface RankedGroup {
  key: GroupKey;
  name: string;
  items: PaletteItem[];
}

/** What a row shows, without the ranking's working fields. */
export type PaletteEntry = Pick<
  PaletteItem,
  "title" | "subtitle" | "shortcut" | "id" | "path" | "side" | "enabled" | "icon" | "kind" | "marks"
>;

export interface PaletteGroup {
  name: string;
  items: PaletteEntry[];
}

export interface TitleScore {
  score: number;
  marks: number[];
}

export const TOP_COMMAND_IDS = ["f5", "f6", "f7", "search", "hotlist", "calc-dirs"] as const;

const GLYPHS: Record<string, string> = {
  f5: "❐",
  "copy-files": "❐",
  f6: "➜",
  rename: "✎",
  f4: "✎",
  "multi-rename": "✎",
  f7: "＋",
  f8: "🗑",
  "f8-delete": "⌫",
  f3: "👁",
  "quick-look": "👁",
  search: "⌕",
  "calc-dirs": "Σ",
  "compare-dirs": "⇄",
  "brief-view": "☰",
  "full-view": "☰",
  hotlist: "★",
  "hotlist-add": "★",
  "drive-left": "⛁",
  "drive-right": "⛁",
  "connect-server": "🌐",
  "tab-new": "⊞",
  "tab-close": "⊟",
  reread: "↻",
  settings: "⚙",
  "help-keys": "?",
};

/** A command's sign; one without a sign of its own takes a plain pointer, which names no key. */
export function commandGlyph(id: string): string {
  return GLYPHS[id] ?? "▸";
}

/** Each character lower-cased by itself, so positions stay those of the title. */
function lowerChars(text: string): string[] {
  return Array.from(text, (ch) => ch.toLowerCase());
}

function substringAt(hay: string[], needle: string[]): number {
  for (let o = 0; o + needle.length <= hay.length; o++) {
    let k = 0;
    while (k < needle.length && hay[o + k] === needle[k]) k++;
    if (k === needle.length) return o;
  }
  return -1;
}

export function scoreTitle(query: string, title: string): TitleScore | null {
  if (query === "") return { score: 0, marks: [] };
  const q = lowerChars(query);
  const t = lowerChars(title);
  const o = substringAt(t, q);
  if (o >= 0) {
    const marks = q.map((_, k) => o + k);
    const wordStart = o === 0 || t[o - 1] === " ";
    return { score: 100 - o + (wordStart ? 50 : 0), marks };
  }
  const marks: number[] = [];
  let at = 0;
  for (const ch of q) {
    while (at < t.length && t[at] !== ch) at++;
    if (at >= t.length) return null;
    marks.push(at++);
  }
  return { score: 20 - (marks[marks.length - 1]! - marks[0]!), marks };
}

function commandItem(c: PaletteCommand, order: number, top: boolean): PaletteItem {
  return {
    title: c.title,
    subtitle: "",
    shortcut: c.shortcut ?? "",
    id: c.id,
    path: "",
    side: "",
    enabled: c.enabled !== false,
    top,
    icon: commandGlyph(c.id),
    kind: "command",
    order,
    score: 0,
    marks: [],
  };
}

const FOLDER_ICONS: Record<string, string> = { hotlist: "★", recent: "🕘", tabs: "⊞" };

function folderItem(f: PaletteFolder, order: number, group: "hotlist" | "drives" | "recent" | "tabs"): PaletteItem {
  const volume = f.kind === "volume";
  const free = typeof f.free === "number" && Number.isFinite(f.free) && f.free > 0 ? Math.trunc(f.free) : 0;
  const icon = group === "drives" ? (volume ? "⛁" : "📁") : FOLDER_ICONS[group]!;
  return {
    title: f.title ?? "",
    subtitle: volume ? translate("palette.subtitle.free", { free: formatSize(BigInt(free)) }) : (f.subtitle ?? ""),
    shortcut: "",
    id: f.id ?? "",
    path: f.path ?? "",
    side: f.side ?? "",
    enabled: true,
    top: false,
    icon,
    kind: "folder",
    order,
    score: 0,
    marks: [],
  };
}

/** True when `a` ranks before `b`: higher score, then a top command, then earlier in its list. */
function ranksBefore(a: PaletteItem, b: PaletteItem): boolean {
  if (a.score !== b.score) return a.score > b.score;
  if (a.top !== b.top) return a.top;
  return a.order < b.order;
}

function pickGroup(query: string, candidates: PaletteItem[], limit: number): PaletteItem[] {
  const kept: PaletteItem[] = [];
  for (const c of candidates) {
    const s = scoreTitle(query, c.title);
    if (!s) continue;
    const item = { ...c, score: s.score, marks: s.marks };
    if (query === "") {
      if (kept.length < limit) kept.push(item);
      continue;
    }
    let at = kept.findIndex((k) => ranksBefore(item, k));
    if (at < 0) at = kept.length;
    if (at >= limit) continue;
    kept.splice(at, 0, item);
    if (kept.length > limit) kept.length = limit;
  }
  return kept;
}

const GROUP_TEXT: Record<GroupKey, string> = {
  commands: "palette.group.commands",
  hotlist: "palette.group.hotlist",
  drives: "palette.group.drives",
  recent: "palette.group.recent",
  tabs: "palette.group.tabs",
  topCommands: "palette.group.topCommands",
};

function list<T>(value: T[] | undefined | null): T[] {
  return Array.isArray(value) ? value : [];
}

export function rankGroups(rawQuery: string, sources: PaletteSources): RankedGroup[] {
  const query = rawQuery.trim();
  const commands = list(sources.commands);
  const folders = (group: "hotlist" | "drives" | "recent" | "tabs", rows: PaletteFolder[] | undefined) =>
    list(rows).map((f, i) => folderItem(f, i, group));
  const recent = folders("recent", sources.recent);
  const considered: Array<[GroupKey, PaletteItem[], number]> = [];
  if (query === "") {
    const top: PaletteItem[] = [];
    TOP_COMMAND_IDS.forEach((id, i) => {
      const c = commands.find((x) => x.id === id);
      if (c) top.push(commandItem(c, i, true));
    });
    considered.push(["recent", recent, 6], ["topCommands", top, 6]);
  } else {
    considered.push(
      ["commands", commands.map((c, i) => commandItem(c, i, c.top === true)), 5],
      ["hotlist", folders("hotlist", sources.hotlist), 5],
      ["drives", folders("drives", sources.places), 5],
      ["recent", recent, 5],
      ["tabs", folders("tabs", sources.tabs), 5],
    );
  }
  const groups: RankedGroup[] = [];
  for (const [key, candidates, limit] of considered) {
    const items = pickGroup(query, candidates, limit);
    if (items.length === 0) continue;
    const group = { key, name: translate(GROUP_TEXT[key]), items };
    const best = items[0]!.score;
    const at = query === "" ? -1 : groups.findIndex((g) => g.items[0]!.score < best);
    if (at < 0) groups.push(group);
    else groups.splice(at, 0, group);
  }
  return groups;
}

function entryOf(i: PaletteItem): PaletteEntry {
  return {
    title: i.title,
    subtitle: i.subtitle,
    shortcut: i.shortcut,
    id: i.id,
    path: i.path,
    side: i.side,
    enabled: i.enabled,
    icon: i.icon,
    kind: i.kind,
    marks: i.marks,
  };
}

/** The groups for a query as the page's window offers them: names and shown fields only. */
export function buildGroups(rawQuery: string, sources: PaletteSources): PaletteGroup[] {
  return rankGroups(rawQuery, sources).map((g) => ({ name: g.name, items: g.items.map(entryOf) }));
}
