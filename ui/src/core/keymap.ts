// The key map: from a chord (physical key code, modifiers, quick-search
// state) to an action id. Keys are matched on the physical position the web
// view reports ("KeyQ", "Digit1", "BracketLeft"), never on the character, so
// a chord means the same key on every layout. Only what quick search types is
// a character, the one the layout gives (`quickSearchChar`).
//
// The rows are written with the modifier the Mac form uses: "cmd", "ctrl"
// or "cmdOrCtrl". On Linux the command key is Ctrl, so a "cmd" row answers
// Ctrl and a "cmdOrCtrl" row answers Ctrl alone; the Super key belongs to the
// desktop and no row answers it. With one key for two, a chord does one
// thing, the same here, in the menus, the palette and the help, and where
// the desktop has a convention it wins: Ctrl+Q quits, as the menu's Quit
// shows, and the viewer keeps F3 and Alt+3.

import type { ActionId } from "./actions";

export type Platform = "linux" | "mac";

/** What the listener reads of a key event. */
export interface KeyLike {
  code: string;
  key: string;
  altKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
}

export interface KeyResult {
  id: ActionId;
  code: string;
  shift: boolean;
}

type Primary = "none" | "ctrl" | "cmd" | "cmdOrCtrl";
type ShiftRule = "no" | "yes" | "either";
type QsRule = "open" | "closed" | "any";

export interface KeyRow {
  /** The row's number in the order of matching; rows with one number are one row. */
  n: number;
  codes: readonly string[];
  primary: Primary;
  alt: boolean;
  shift: ShiftRule;
  qs: QsRule;
  /** The action, or null for the rows that stop the search with nothing. */
  id: ActionId | null | ((code: string) => ActionId | null);
}

function row(
  n: number,
  codes: string | readonly string[],
  primary: Primary,
  alt: boolean,
  shift: ShiftRule,
  id: KeyRow["id"],
  qs: QsRule = "any",
): KeyRow {
  return { n, codes: typeof codes === "string" ? [codes] : codes, primary, alt, shift, qs, id };
}

const letters = Array.from({ length: 26 }, (_, i) => `Key${String.fromCharCode(65 + i)}`);
const digits = Array.from({ length: 10 }, (_, i) => `Digit${i}`);

/** The keys that type into quick search with Alt held. */
export const QUICK_SEARCH_CODES: readonly string[] = [
  ...letters,
  ...digits,
  "BracketLeft",
  "BracketRight",
  "Semicolon",
  "Quote",
  "Comma",
  "Period",
  "Minus",
];

export function isQuickSearchKey(code: string): boolean {
  return QUICK_SEARCH_CODES.includes(code);
}

const ALT_DIGITS = [3, 4, 5, 6, 7, 8].flatMap((d) => [`Digit${d}`, `Numpad${d}`]);

const ALT_DIGIT_ACTIONS: Readonly<Record<string, ActionId>> = {
  "3": "f3",
  "4": "f4",
  "5": "f5",
  "6": "f6",
  "7": "f7",
  "8": "f8",
};

/** Alt with a digit from 3 to 8 stands for the function key of that number. */
export function altDigitAction(code: string): ActionId | null {
  return ALT_DIGIT_ACTIONS[code.slice(-1)] ?? null;
}

/** Marks the rows of any other chord with Alt, Cmd or Ctrl, and of any other key. */
const ANY = "*";

export const KEY_ROWS: readonly KeyRow[] = [
  row(1, "KeyQ", "ctrl", false, "no", "quit"),
  row(2, "KeyR", "ctrl", false, "no", "reread"),
  row(3, "KeyH", "ctrl", false, "no", "toggle-hidden"),
  row(4, "Backquote", "ctrl", false, "no", "go-home"),
  row(5, "KeyK", "cmdOrCtrl", false, "no", "command-palette"),
  row(6, "KeyK", "cmdOrCtrl", false, "yes", "connect-server"),
  row(7, "KeyD", "ctrl", false, "yes", "hotlist-add"),
  row(8, "KeyD", "ctrl", false, "no", "hotlist"),
  row(9, "F1", "ctrl", false, "no", "brief-view"),
  row(10, "F2", "ctrl", false, "no", "full-view"),
  row(11, ["Digit1", "Numpad1"], "ctrl", false, "no", "brief-view"),
  row(12, ["Digit2", "Numpad2"], "ctrl", false, "no", "full-view"),
  row(13, "F3", "ctrl", false, "no", "sort-name"),
  row(14, "F4", "ctrl", false, "no", "sort-ext"),
  row(15, "F5", "ctrl", false, "no", "sort-date"),
  row(16, "F6", "ctrl", false, "no", "sort-size"),
  row(17, "Equal", "ctrl", false, "either", "ui-larger"),
  row(17, "NumpadAdd", "ctrl", false, "no", "ui-larger"),
  row(18, ["Minus", "NumpadSubtract"], "ctrl", false, "no", "ui-smaller"),
  row(19, ["Digit0", "Numpad0"], "ctrl", false, "no", "ui-reset"),
  row(20, "ArrowUp", "ctrl", false, "no", "back"),
  row(21, "Tab", "ctrl", false, "no", "tab-next"),
  row(22, "Tab", "ctrl", false, "yes", "tab-prev"),
  row(23, "KeyT", "cmd", false, "either", "tab-new"),
  row(24, "KeyW", "cmd", false, "either", "tab-close"),
  row(25, "Equal", "cmd", false, "either", "ui-larger"),
  row(26, "Minus", "cmd", false, "no", "ui-smaller"),
  row(27, "ArrowUp", "cmd", false, "no", "back"),
  row(28, ["Digit0", "Numpad0"], "cmd", false, "no", "ui-reset"),
  row(29, ["Digit1", "Numpad1"], "cmd", false, "no", "brief-view"),
  row(30, ["Digit2", "Numpad2"], "cmd", false, "no", "full-view"),
  row(31, "KeyA", "cmd", false, "no", "select-all"),
  row(32, "BracketLeft", "cmd", false, "no", "history-back"),
  row(33, "BracketRight", "cmd", false, "no", "history-forward"),
  row(34, "KeyA", "cmd", false, "yes", "select-none"),
  row(35, "KeyY", "cmd", false, "no", "quick-look"),
  row(36, "Comma", "cmdOrCtrl", false, "no", "settings"),
  row(37, "KeyC", "cmdOrCtrl", false, "no", "copy-files"),
  row(38, "KeyV", "cmdOrCtrl", false, "no", "paste-files"),
  row(39, "KeyH", "cmd", false, "yes", "go-home"),
  row(40, ["Enter", "NumpadEnter"], "none", true, "yes", "calc-dirs"),
  row(41, "F1", "none", true, "no", "drive-left"),
  row(42, "F2", "none", true, "no", "drive-right"),
  row(43, ["Digit1", "Numpad1"], "cmd", true, "no", "drive-left"),
  row(44, ["Digit2", "Numpad2"], "cmd", true, "no", "drive-right"),
  row(45, "F7", "none", true, "no", "search"),
  row(46, "Backspace", "none", true, "either", "qs-back"),
  row(47, "ArrowDown", "none", true, "either", "qs-next"),
  row(48, "ArrowUp", "none", true, "either", "qs-prev"),
  row(49, ALT_DIGITS, "none", true, "no", altDigitAction, "closed"),
  row(50, QUICK_SEARCH_CODES, "none", true, "either", "qs-type"),
  row(51, "Equal", "none", false, "yes", "select-mask"),
  row(52, "Minus", "none", false, "yes", "unselect-mask"),
  row(53, "Backspace", "none", false, "either", "qs-back", "open"),
  row(54, "ArrowDown", "none", false, "either", "qs-next", "open"),
  row(55, "ArrowUp", "none", false, "either", "qs-prev", "open"),
  row(56, ["Enter", "NumpadEnter"], "none", false, "either", "enter", "open"),
  // 57: any other key with Alt, Cmd or Ctrl held (tested in `lookupKey`).
  row(57, ANY, "none", false, "either", null),
  row(58, "ArrowUp", "none", false, "yes", "select-up"),
  row(59, "ArrowDown", "none", false, "yes", "select-down"),
  row(60, "PageUp", "none", false, "yes", "select-page-up"),
  row(61, "PageDown", "none", false, "yes", "select-page-down"),
  row(62, "ArrowUp", "none", false, "no", "cursor-up"),
  row(62, "ArrowDown", "none", false, "no", "cursor-down"),
  row(63, "PageUp", "none", false, "no", "page-up"),
  row(63, "PageDown", "none", false, "no", "page-down"),
  row(64, "Home", "none", false, "either", "home"),
  row(64, "End", "none", false, "either", "end"),
  row(65, ["Enter", "NumpadEnter"], "none", false, "either", "enter"),
  row(66, "Backspace", "none", false, "either", "back"),
  row(67, "Tab", "none", false, "either", "switch-pane"),
  row(68, "Space", "none", false, "either", "select-space"),
  row(69, "Insert", "none", false, "either", "select-insert"),
  row(70, "F1", "none", false, "either", "help"),
  row(71, "F3", "none", false, "either", "f3"),
  row(71, "F4", "none", false, "either", "f4"),
  row(71, "F5", "none", false, "either", "f5"),
  row(72, "F6", "none", false, "no", "f6"),
  row(72, "F6", "none", false, "yes", "rename"),
  row(73, "F7", "none", false, "either", "f7"),
  row(74, "F8", "none", false, "no", "f8"),
  row(74, "F8", "none", false, "yes", "f8-delete"),
  row(75, "F9", "none", false, "either", "search"),
  row(75, "F10", "none", false, "either", "quit"),
  row(76, "NumpadAdd", "none", false, "either", "select-mask"),
  row(76, "NumpadSubtract", "none", false, "either", "unselect-mask"),
  row(76, "NumpadMultiply", "none", false, "either", "invert-select"),
  row(77, "Escape", "none", false, "either", "qs-close"),
  // 78: any other key gives nothing.
];

/** The physical key code of an event; a few keys are recovered from the key value. */
export function keyCodeOf(e: Pick<KeyLike, "code" | "key">): string {
  if (e.code !== "" && e.code !== "Unidentified") return e.code;
  const k = e.key;
  if (/^F([1-9]|10)$/.test(k)) return k;
  if (k === " " || k === "Spacebar") return "Space";
  if (k === "Insert") return "Insert";
  if (k === "Escape" || k === "Esc") return "Escape";
  return e.code;
}

/**
 * The character quick search types for a key, as the user's keyboard layout
 * gives it: the key value where it is one printable character (Alt does not
 * change it on Linux), in lower case unless Shift is held. Null where the
 * layout gives none (a dead key, a name such as "Unidentified"): the back end
 * then takes the key's position on a US keyboard.
 */
export function quickSearchChar(e: Pick<KeyLike, "key" | "shiftKey">): string | null {
  const chars = Array.from(e.key);
  if (chars.length !== 1 || /[\p{C}\p{Z}]/u.test(e.key)) return null;
  const folded = e.shiftKey ? e.key.toUpperCase() : e.key.toLowerCase();
  return Array.from(folded).length === 1 ? folded : e.key;
}

/** The modifiers as the rows name them. */
interface Mods {
  cmd: boolean;
  ctrl: boolean;
  alt: boolean;
  shift: boolean;
  /** A modifier no row answers (Super on Linux). */
  foreign: boolean;
}

function modsOf(e: KeyLike, platform: Platform): Mods {
  if (platform === "mac") {
    return { cmd: e.metaKey, ctrl: e.ctrlKey, alt: e.altKey, shift: e.shiftKey, foreign: false };
  }
  return { cmd: false, ctrl: e.ctrlKey, alt: e.altKey, shift: e.shiftKey, foreign: e.metaKey };
}

function primaryMatches(p: Primary, m: Mods, platform: Platform): boolean {
  if (platform === "linux") {
    // Cmd is Ctrl here: every primary form asks for Ctrl alone.
    return p === "none" ? !m.ctrl : m.ctrl;
  }
  switch (p) {
    case "none":
      return !m.cmd && !m.ctrl;
    case "ctrl":
      return m.ctrl && !m.cmd;
    case "cmd":
      return m.cmd && !m.ctrl;
    case "cmdOrCtrl":
      return m.cmd !== m.ctrl;
  }
}

function shiftMatches(rule: ShiftRule, shift: boolean): boolean {
  return rule === "either" || (rule === "yes") === shift;
}

/** The action of a key press, or null when the key map gives none. */
export function lookupKey(e: KeyLike, qsOpen: boolean, platform: Platform = "linux"): KeyResult | null {
  const code = keyCodeOf(e);
  const m = modsOf(e, platform);
  if (m.foreign || code === "" || code === "Unidentified") return null;
  for (const r of KEY_ROWS) {
    if (r.codes[0] === ANY) {
      // Row 57: with Alt, Cmd or Ctrl held nothing further matches.
      if (m.alt || m.cmd || m.ctrl) return null;
      continue;
    }
    if (!r.codes.includes(code)) continue;
    if (r.alt !== m.alt) continue;
    if (!primaryMatches(r.primary, m, platform)) continue;
    if (!shiftMatches(r.shift, m.shift)) continue;
    if (r.qs === "open" && !qsOpen) continue;
    if (r.qs === "closed" && qsOpen) continue;
    const id = typeof r.id === "function" ? r.id(code) : r.id;
    if (id === null) return null;
    return { id, code, shift: m.shift };
  }
  return null;
}

/** The single primary modifier with no Alt and no Shift, on the given key. */
function primaryChord(e: KeyLike, code: string, platform: Platform): boolean {
  if (e.altKey || e.shiftKey || keyCodeOf(e) !== code) return false;
  return platform === "linux" ? e.ctrlKey && !e.metaKey : e.ctrlKey !== e.metaKey;
}

export function isPaletteChord(e: KeyLike, platform: Platform = "linux"): boolean {
  return primaryChord(e, "KeyK", platform);
}

/** The quit chord, which quits whatever is open, as in every desktop program. */
export function isQuitChord(e: KeyLike, platform: Platform = "linux"): boolean {
  return primaryChord(e, "KeyQ", platform);
}

export function isFilterChord(e: KeyLike, platform: Platform = "linux"): boolean {
  return primaryChord(e, "KeyF", platform);
}

/** Cmd (Ctrl on Linux) held, Super not, Alt not; Shift free. */
export function primaryHeld(e: KeyLike, platform: Platform = "linux"): boolean {
  if (e.altKey) return false;
  return platform === "linux" ? e.ctrlKey && !e.metaKey : e.ctrlKey || e.metaKey;
}
