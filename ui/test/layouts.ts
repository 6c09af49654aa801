// What WebKitGTK reports for a key on four keyboard layouts, as measured
// under Xvfb with setxkbmap and real X keys: `key` is the character the
// layout gives the key with Shift as held (Ctrl and Alt do not change it),
// `code` is the key's position named after a US keyboard. AltGr is not a
// modifier of the event; it only changes `key`.
import type { KeyLike } from "../src/core/keymap";

export type Layout = "us" | "fr" | "de" | "ru";

/** Position -> [without Shift, with Shift]; letters not listed give themselves in the position's name. */
type Table = Readonly<Record<string, readonly [string, string]>>;

const US_DIGITS = "!@#$%^&*()";

const us: Table = {
  ...Object.fromEntries(
    Array.from({ length: 10 }, (_, i) => [`Digit${(i + 1) % 10}`, [String((i + 1) % 10), US_DIGITS[i]!]]),
  ),
  Backquote: ["`", "~"],
  Minus: ["-", "_"],
  Equal: ["=", "+"],
  BracketLeft: ["[", "{"],
  BracketRight: ["]", "}"],
  Backslash: ["\\", "|"],
  Semicolon: [";", ":"],
  Quote: ["'", '"'],
  Comma: [",", "<"],
  Period: [".", ">"],
  Slash: ["/", "?"],
};

const fr: Table = {
  KeyQ: ["a", "A"],
  KeyA: ["q", "Q"],
  KeyW: ["z", "Z"],
  KeyZ: ["w", "W"],
  Semicolon: ["m", "M"],
  KeyM: [",", "?"],
  Comma: [";", "."],
  Period: [":", "/"],
  Slash: ["!", "§"],
  Digit1: ["&", "1"],
  Digit2: ["é", "2"],
  Digit3: ['"', "3"],
  Digit4: ["'", "4"],
  Digit5: ["(", "5"],
  Digit6: ["-", "6"],
  Digit7: ["è", "7"],
  Digit8: ["_", "8"],
  Digit9: ["ç", "9"],
  Digit0: ["à", "0"],
  Minus: [")", "°"],
  Equal: ["=", "+"],
  BracketLeft: ["Dead", "Dead"],
  BracketRight: ["$", "£"],
  Quote: ["ù", "%"],
  Backslash: ["*", "µ"],
  Backquote: ["²", "Unidentified"],
};

const de: Table = {
  KeyY: ["z", "Z"],
  KeyZ: ["y", "Y"],
  Digit1: ["1", "!"],
  Digit2: ["2", '"'],
  Digit3: ["3", "§"],
  Digit4: ["4", "$"],
  Digit5: ["5", "%"],
  Digit6: ["6", "&"],
  Digit7: ["7", "/"],
  Digit8: ["8", "("],
  Digit9: ["9", ")"],
  Digit0: ["0", "="],
  Minus: ["ß", "?"],
  Equal: ["Dead", "Dead"],
  BracketLeft: ["ü", "Ü"],
  BracketRight: ["+", "*"],
  Semicolon: ["ö", "Ö"],
  Quote: ["ä", "Ä"],
  Backslash: ["#", "'"],
  Comma: [",", ";"],
  Period: [".", ":"],
  Slash: ["-", "_"],
  Backquote: ["Dead", "°"],
};

const RU_ROWS: ReadonlyArray<[string, string]> = [
  ["QWERTYUIOP", "йцукенгшщз"],
  ["ASDFGHJKL", "фывапролд"],
  ["ZXCVBNM", "ячсмить"],
];

const ru: Table = {
  ...Object.fromEntries(
    RU_ROWS.flatMap(([latin, cyr]) =>
      Array.from(latin, (l, i) => [`Key${l}`, [cyr[i]!, cyr[i]!.toUpperCase()] as const]),
    ),
  ),
  ...Object.fromEntries(
    Array.from({ length: 10 }, (_, i) => [`Digit${(i + 1) % 10}`, [String((i + 1) % 10), '!"№;%:?*()'[i]!]]),
  ),
  BracketLeft: ["х", "Х"],
  BracketRight: ["ъ", "Ъ"],
  Semicolon: ["ж", "Ж"],
  Quote: ["э", "Э"],
  Comma: ["б", "Б"],
  Period: ["ю", "Ю"],
  Slash: [".", ","],
  Backquote: ["ё", "Ё"],
  Minus: ["-", "_"],
  Equal: ["=", "+"],
};

const TABLES: Record<Layout, Table> = { us, fr: { ...us, ...fr }, de: { ...us, ...de }, ru: { ...us, ...ru } };

const NUMPAD: Readonly<Record<string, string>> = {
  NumpadAdd: "+",
  NumpadSubtract: "-",
  NumpadMultiply: "*",
};

/** The key value the layout gives a position with Shift as held. */
export function keyValue(layout: Layout, code: string, shift: boolean): string {
  const pair = TABLES[layout][code];
  if (pair) return pair[shift ? 1 : 0];
  const letter = /^Key([A-Z])$/.exec(code)?.[1];
  if (letter) return shift ? letter : letter.toLowerCase();
  const pad = /^Numpad(\d)$/.exec(code)?.[1];
  if (pad) return pad;
  if (code === "Space") return " ";
  return NUMPAD[code] ?? code;
}

export type Mods = Partial<Pick<KeyLike, "altKey" | "ctrlKey" | "metaKey" | "shiftKey">>;

/** The key event of a position pressed with these modifiers on a layout. */
export function press(layout: Layout, code: string, mods: Mods = {}): KeyLike {
  return {
    code,
    key: keyValue(layout, code, mods.shiftKey === true),
    altKey: false,
    ctrlKey: false,
    metaKey: false,
    shiftKey: false,
    ...mods,
  };
}
