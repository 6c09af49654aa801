// The key map: from a chord (a key, modifiers, quick-search state) to an
// action id. A chord named with a letter or a symbol is the key that gives
// that character on the user's layout, as in desktop programs, so the page
// and the native menus (which GTK matches by the layout's character) agree:
// on a French keyboard Ctrl+A is the key marked A. Three kinds of key keep
// their position ("Digit1", "Numpad5", "F7", "ArrowUp"): keys that type no
// character, the numpad, and the digit row under Ctrl, as browsers keep
// Ctrl+1 where the digit needs Shift. Alt with a digit is the key that types
// the digit, so what the French digit row types without Shift ("_", "è")
// reaches quick search. On a layout whose letters are not Latin (Russian,
// Greek) a key is taken at its place on a US keyboard, so every chord works.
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
  /** The key's position, which quick search falls back to where the layout gives no character. */
  code: string;
  shift: boolean;
}

type Primary = "none" | "ctrl" | "cmd" | "cmdOrCtrl";
type ShiftRule = "no" | "yes" | "either";
type QsRule = "open" | "closed" | "any";

export interface KeyRow {
  /** The row's number in the order of matching; rows with one number are one row. */
  n: number;
  /**
   * The keys of the row: one character stands for the key that gives it
   * (letters in lower case), a longer name for a position ("Digit1", "F7"),
   * and two marks for "a key that types" and "any key" (`TYPED`, `ANY`).
   */
  keys: readonly string[];
  primary: Primary;
  alt: boolean;
  shift: ShiftRule;
  qs: QsRule;
  /** The action, or null for the rows that stop the search with nothing. */
  id: ActionId | null | ((key: string) => ActionId | null);
}

function row(
  n: number,
  keys: string | readonly string[],
  primary: Primary,
  alt: boolean,
  shift: ShiftRule,
  id: KeyRow["id"],
  qs: QsRule = "any",
): KeyRow {
  return { n, keys: typeof keys === "string" ? [keys] : keys, primary, alt, shift, qs, id };
}

/** A row entry of one character names the key that gives it, not a position. */
export function isCharEntry(entry: string): boolean {
  return Array.from(entry).length === 1;
}

const letters = Array.from({ length: 26 }, (_, i) => `Key${String.fromCharCode(65 + i)}`);
const digits = Array.from({ length: 10 }, (_, i) => `Digit${i}`);

/**
 * The positions that type into quick search with Alt held where the layout
 * gives no character (a dead key): the back end then takes the character
 * the position has on a US keyboard.
 */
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

/** The character of each position on a US keyboard, for layouts whose letters are not Latin. */
const US_CHARS: Readonly<Record<string, string>> = {
  ...Object.fromEntries(letters.map((c) => [c, c.slice(3).toLowerCase()])),
  ...Object.fromEntries(digits.map((c) => [c, c.slice(5)])),
  Backquote: "`",
  Minus: "-",
  Equal: "=",
  BracketLeft: "[",
  BracketRight: "]",
  Backslash: "\\",
  Semicolon: ";",
  Quote: "'",
  Comma: ",",
  Period: ".",
  Slash: "/",
};

const ALT_DIGIT_CHARS = ["3", "4", "5", "6", "7", "8"];
const ALT_DIGIT_PADS = ALT_DIGIT_CHARS.map((d) => `Numpad${d}`);

const ALT_DIGIT_ACTIONS: Readonly<Record<string, ActionId>> = {
  "3": "f3",
  "4": "f4",
  "5": "f5",
  "6": "f6",
  "7": "f7",
  "8": "f8",
};

/** Alt with a digit from 3 to 8 (typed, or on the numpad) stands for the function key of that number. */
export function altDigitAction(key: string): ActionId | null {
  return ALT_DIGIT_ACTIONS[key.slice(-1)] ?? null;
}

/** Marks the rows of any other chord with Alt, Cmd or Ctrl, and of any other key. */
const ANY = "<any>";
/** Marks the row of any key that types a character (`chordChar`), or of a quick-search position that types none. */
const TYPED = "<typed>";

export const KEY_ROWS: readonly KeyRow[] = [
  row(1, "q", "ctrl", false, "no", "quit"),
  row(2, "r", "ctrl", false, "no", "reread"),
  row(3, "h", "ctrl", false, "no", "toggle-hidden"),
  row(4, "`", "ctrl", false, "either", "go-home"),
  row(5, "k", "cmdOrCtrl", false, "no", "command-palette"),
  row(6, "k", "cmdOrCtrl", false, "yes", "connect-server"),
  row(7, "d", "ctrl", false, "yes", "hotlist-add"),
  row(8, "d", "ctrl", false, "no", "hotlist"),
  row(9, "F1", "ctrl", false, "no", "brief-view"),
  row(10, "F2", "ctrl", false, "no", "full-view"),
  row(11, ["Digit1", "Numpad1"], "ctrl", false, "no", "brief-view"),
  row(12, ["Digit2", "Numpad2"], "ctrl", false, "no", "full-view"),
  row(13, "F3", "ctrl", false, "no", "sort-name"),
  row(14, "F4", "ctrl", false, "no", "sort-ext"),
  row(15, "F5", "ctrl", false, "no", "sort-date"),
  row(16, "F6", "ctrl", false, "no", "sort-size"),
  row(17, ["=", "+"], "ctrl", false, "either", "ui-larger"),
  row(17, "NumpadAdd", "ctrl", false, "no", "ui-larger"),
  row(18, "-", "ctrl", false, "either", "ui-smaller"),
  row(18, "NumpadSubtract", "ctrl", false, "no", "ui-smaller"),
  row(19, ["Digit0", "Numpad0"], "ctrl", false, "no", "ui-reset"),
  row(20, "ArrowUp", "ctrl", false, "no", "back"),
  row(21, "Tab", "ctrl", false, "no", "tab-next"),
  row(22, "Tab", "ctrl", false, "yes", "tab-prev"),
  row(23, "t", "cmd", false, "either", "tab-new"),
  row(24, "w", "cmd", false, "either", "tab-close"),
  row(25, ["=", "+"], "cmd", false, "either", "ui-larger"),
  row(26, "-", "cmd", false, "either", "ui-smaller"),
  row(27, "ArrowUp", "cmd", false, "no", "back"),
  row(28, ["Digit0", "Numpad0"], "cmd", false, "no", "ui-reset"),
  row(29, ["Digit1", "Numpad1"], "cmd", false, "no", "brief-view"),
  row(30, ["Digit2", "Numpad2"], "cmd", false, "no", "full-view"),
  row(31, "a", "cmd", false, "no", "select-all"),
  row(32, "[", "cmd", false, "either", "history-back"),
  row(33, "]", "cmd", false, "either", "history-forward"),
  row(34, "a", "cmd", false, "yes", "select-none"),
  row(35, "y", "cmd", false, "no", "quick-look"),
  row(36, ",", "cmdOrCtrl", false, "either", "settings"),
  row(37, "c", "cmdOrCtrl", false, "no", "copy-files"),
  row(38, "v", "cmdOrCtrl", false, "no", "paste-files"),
  row(39, "h", "cmd", false, "yes", "go-home"),
  row(40, ["Enter", "NumpadEnter"], "none", true, "yes", "calc-dirs"),
  row(41, "F1", "none", true, "no", "drive-left"),
  row(42, "F2", "none", true, "no", "drive-right"),
  row(43, ["Digit1", "Numpad1"], "cmd", true, "no", "drive-left"),
  row(44, ["Digit2", "Numpad2"], "cmd", true, "no", "drive-right"),
  row(45, "F7", "none", true, "no", "search"),
  row(46, "Backspace", "none", true, "either", "qs-back"),
  row(47, "ArrowDown", "none", true, "either", "qs-next"),
  row(48, "ArrowUp", "none", true, "either", "qs-prev"),
  // The digit as typed: with Shift where the layout types digits with it.
  row(49, ALT_DIGIT_CHARS, "none", true, "either", altDigitAction, "closed"),
  row(49, ALT_DIGIT_PADS, "none", true, "no", altDigitAction, "closed"),
  row(50, TYPED, "none", true, "either", "qs-type"),
  row(51, "+", "none", false, "either", "select-mask"),
  row(52, "-", "none", false, "either", "unselect-mask"),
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

/** The key value where it is one printable character, else null. */
function printable(key: string): string | null {
  if (Array.from(key).length !== 1 || /[\p{C}\p{Z}]/u.test(key)) return null;
  return key;
}

/**
 * The character quick search types for a key, as the user's keyboard layout
 * gives it: the key value where it is one printable character (Alt does not
 * change it on Linux), in lower case unless Shift is held. Null where the
 * layout gives none (a dead key, a name such as "Unidentified"): the back end
 * then takes the key's position on a US keyboard.
 */
export function quickSearchChar(e: Pick<KeyLike, "key" | "shiftKey">): string | null {
  if (printable(e.key) === null) return null;
  const folded = e.shiftKey ? e.key.toUpperCase() : e.key.toLowerCase();
  return Array.from(folded).length === 1 ? folded : e.key;
}

/**
 * The character a chord is named by for a key: the one the layout gives
 * (letters in lower case), or, where that is a letter of another script
 * than Latin, the one the key's position has on a US keyboard. Null for the
 * numpad and for keys that give no character; those match by position.
 */
export function chordChar(e: Pick<KeyLike, "code" | "key">): string | null {
  const code = keyCodeOf(e);
  const key = printable(e.key);
  if (key === null || code.startsWith("Numpad")) return null;
  if (/\p{L}/u.test(key) && !/\p{Script=Latin}/u.test(key)) return US_CHARS[code] ?? null;
  const lower = key.toLowerCase();
  return Array.from(lower).length === 1 ? lower : key;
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

/** The entry of a row that a key with this position and chord character answers, or null. */
function entryOf(r: KeyRow, code: string, ch: string | null): string | null {
  for (const k of r.keys) {
    if (k === TYPED) {
      if (ch !== null || isQuickSearchKey(code)) return ch ?? code;
    } else if (isCharEntry(k) ? k === ch : k === code) {
      return k;
    }
  }
  return null;
}

/** The action of a key press, or null when the key map gives none. */
export function lookupKey(e: KeyLike, qsOpen: boolean, platform: Platform = "linux"): KeyResult | null {
  const code = keyCodeOf(e);
  const ch = chordChar(e);
  const m = modsOf(e, platform);
  const known = ch !== null || (code !== "" && code !== "Unidentified");
  if (m.foreign || !known) return null;
  for (const r of KEY_ROWS) {
    if (r.keys[0] === ANY) {
      // Row 57: with Alt, Cmd or Ctrl held nothing further matches.
      if (m.alt || m.cmd || m.ctrl) return null;
      continue;
    }
    const entry = entryOf(r, code, ch);
    if (entry === null) continue;
    if (r.alt !== m.alt) continue;
    if (!primaryMatches(r.primary, m, platform)) continue;
    if (!shiftMatches(r.shift, m.shift)) continue;
    if (r.qs === "open" && !qsOpen) continue;
    if (r.qs === "closed" && qsOpen) continue;
    const id = typeof r.id === "function" ? r.id(entry) : r.id;
    if (id === null) return null;
    return { id, code, shift: m.shift };
  }
  return null;
}

/** The single primary modifier with no Alt and no Shift, on the key named by `ch`. */
function primaryChord(e: KeyLike, ch: string, platform: Platform): boolean {
  if (e.altKey || e.shiftKey || chordChar(e) !== ch) return false;
  return platform === "linux" ? e.ctrlKey && !e.metaKey : e.ctrlKey !== e.metaKey;
}

export function isPaletteChord(e: KeyLike, platform: Platform = "linux"): boolean {
  return primaryChord(e, "k", platform);
}

/** The quit chord, which quits whatever is open, as in every desktop program. */
export function isQuitChord(e: KeyLike, platform: Platform = "linux"): boolean {
  return primaryChord(e, "q", platform);
}

export function isFilterChord(e: KeyLike, platform: Platform = "linux"): boolean {
  return primaryChord(e, "f", platform);
}

/** Cmd (Ctrl on Linux) held, Super not, Alt not; Shift free. */
export function primaryHeld(e: KeyLike, platform: Platform = "linux"): boolean {
  if (e.altKey) return false;
  return platform === "linux" ? e.ctrlKey && !e.metaKey : e.ctrlKey || e.metaKey;
}
