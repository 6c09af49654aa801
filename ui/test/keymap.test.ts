import { describe, expect, it } from "vitest";
import {
  KEY_ROWS,
  chordChar,
  isCharEntry,
  isFilterChord,
  isPaletteChord,
  isQuitChord,
  keyCodeOf,
  lookupKey,
  quickSearchChar,
  type KeyLike,
  type KeyRow,
} from "../src/core/keymap";
import { CommandHistory, parseCommandLine } from "../src/core/cmdline";
import { press } from "./layouts";

type Mods = Partial<Pick<KeyLike, "altKey" | "ctrlKey" | "metaKey" | "shiftKey">>;
const key = (code: string, mods: Mods = {}, k = ""): KeyLike => ({
  code,
  key: k,
  altKey: false,
  ctrlKey: false,
  metaKey: false,
  shiftKey: false,
  ...mods,
});

/** The chord a row is written for, on Linux (Cmd answers Ctrl) or on the Mac. */
function chordOf(r: KeyRow, entry: string, linux: boolean): KeyLike {
  const ctrl = r.primary === "ctrl" || (linux && r.primary !== "none");
  const meta = !linux && (r.primary === "cmd" || r.primary === "cmdOrCtrl");
  const shiftKey = r.shift === "yes";
  const mods = { altKey: r.alt, ctrlKey: ctrl, metaKey: meta, shiftKey };
  // A character entry is any key that gives it; the typing row is shown by "x".
  if (entry === "<typed>") return key("KeyX", mods, "x");
  if (isCharEntry(entry)) return key("", mods, shiftKey ? entry.toUpperCase() : entry);
  return key(entry, mods);
}

const expected = (r: KeyRow, entry: string) =>
  typeof r.id === "function" ? r.id(entry) : entry === "<typed>" ? "qs-type" : r.id;
const mapped = KEY_ROWS.filter((r) => r.keys[0] !== "<any>" && r.id !== null);

describe("the key map", () => {
  it.each([true, false])("gives every row its own action (linux %s): no earlier row takes it", (linux) => {
    for (const r of mapped) {
      for (const code of r.keys) {
        // A row for either state may be meant to yield to a row for one state (Alt+5 is F5 only while quick search is closed).
        const states = r.qs === "open" ? [true] : r.qs === "closed" ? [false] : [false, true];
        const ids = states.map((qs) => lookupKey(chordOf(r, code, linux), qs, linux ? "linux" : "mac")?.id);
        expect(ids, `row ${r.n} ${code}`).toContain(expected(r, code));
      }
    }
  });

  it("answers Ctrl, not Super, for the rows written for Cmd on Linux", () => {
    for (const r of mapped.filter((x) => x.primary === "cmd" || x.primary === "cmdOrCtrl")) {
      const entry = r.keys[0]!;
      const chord = chordOf(r, entry, true);
      expect(lookupKey(chord, false)?.id).toBe(expected(r, entry));
      expect(lookupKey({ ...chord, ctrlKey: false, metaKey: true }, false)).toBeNull();
    }
  });

  it.each([
    ["Tab", {}, false, "switch-pane"],
    ["Tab", { shiftKey: true }, false, "switch-pane"],
    ["Tab", { ctrlKey: true }, false, "tab-next"],
    ["Tab", { ctrlKey: true, shiftKey: true }, false, "tab-prev"],
    ["Space", {}, false, "select-space"],
    ["Insert", { shiftKey: true }, false, "select-insert"],
    ["Backspace", {}, false, "back"],
    ["Backspace", {}, true, "qs-back"],
    ["KeyA", { altKey: true }, false, "qs-type"],
    ["KeyA", {}, false, null],
    ["KeyA", { ctrlKey: true }, false, "select-all"],
    ["KeyA", { ctrlKey: true, shiftKey: true }, false, "select-none"],
    ["Digit5", { altKey: true }, false, "f5"],
    ["Digit5", { altKey: true }, true, "qs-type"],
    ["Digit5", { altKey: true, shiftKey: true }, false, "qs-type"],
    ["Digit1", { altKey: true }, false, "qs-type"],
    ["Numpad1", { altKey: true }, false, null],
    ["Numpad5", { altKey: true }, false, "f5"],
    ["F2", {}, false, null],
    ["F6", { shiftKey: true }, false, "rename"],
    ["F8", { shiftKey: true }, false, "f8-delete"],
    ["KeyH", { ctrlKey: true }, false, "toggle-hidden"],
    ["KeyH", { ctrlKey: true, shiftKey: true }, false, "go-home"],
    ["Equal", { ctrlKey: true, shiftKey: true }, false, "ui-larger"],
    ["ArrowDown", {}, true, "qs-next"],
    ["ArrowDown", {}, false, "cursor-down"],
    ["Enter", { altKey: true, shiftKey: true }, false, "calc-dirs"],
    ["Digit1", { altKey: true, ctrlKey: true }, false, "drive-left"],
    ["KeyO", { ctrlKey: true }, false, null],
    ["Escape", { shiftKey: true }, false, "qs-close"],
  ] as const)("%s %o with quick search open %s gives %s", (code, mods, qs, id) => {
    expect(lookupKey(press("us", code, mods), qs)?.id ?? null).toBe(id);
  });

  it("passes the code and Shift on for quick-search typing", () => {
    expect(lookupKey(press("us", "KeyB", { altKey: true, shiftKey: true }), true)).toEqual({
      id: "qs-type",
      code: "KeyB",
      shift: true,
    });
  });

  // What the layout's key event carries with Alt held (it does not change the
  // character on Linux): the quick-search row is found by position, the
  // character it types comes from the layout.
  it.each([
    ["US", "KeyM", "m", false, "m"],
    ["US", "KeyM", "M", true, "M"],
    ["French, the key marked M", "Semicolon", "m", false, "m"],
    ["French, the key marked W", "KeyZ", "w", false, "w"],
    ["French, the key marked Z", "KeyW", "z", false, "z"],
    ["French, Shift on the key marked A", "KeyQ", "A", true, "A"],
    ["French, the digit row without Shift", "Digit2", "é", false, "é"],
    ["French, the digit row with Shift", "Digit2", "2", true, "2"],
    ["German, the key marked Z", "KeyY", "z", false, "z"],
    ["German, the key marked Y", "KeyZ", "y", false, "y"],
    ["German, ß with Shift held keeps one character", "Minus", "ß", true, "ß"],
    ["Caps Lock without Shift folds to lower case", "KeyD", "D", false, "d"],
    ["a dead key gives none", "BracketLeft", "Dead", false, null],
    ["an unknown key gives none", "KeyQ", "Unidentified", false, null],
    ["a control character gives none", "KeyQ", "\u0011", false, null],
  ] as const)("quick search on the %s types %s", (_layout, code, k, shift, want) => {
    const e = key(code, { altKey: true, shiftKey: shift }, k);
    expect(lookupKey(e, true)?.id).toBe("qs-type");
    expect(quickSearchChar(e)).toBe(want);
  });

  // A chord named with a letter or a symbol is the key that gives it on the
  // layout; the digit row keeps its positions under Ctrl; Alt with a digit
  // is the key that types it; letters of another script than Latin take the
  // key's US position.
  it.each([
    ["us", "KeyA", { ctrlKey: true }, "select-all"],
    ["us", "KeyQ", { ctrlKey: true }, "quit"],
    ["us", "KeyY", { ctrlKey: true }, "quick-look"],
    ["us", "Equal", { ctrlKey: true }, "ui-larger"],
    ["us", "Equal", { ctrlKey: true, shiftKey: true }, "ui-larger"],
    ["us", "Minus", { ctrlKey: true }, "ui-smaller"],
    ["us", "BracketLeft", { ctrlKey: true }, "history-back"],
    ["us", "Comma", { ctrlKey: true }, "settings"],
    ["us", "Backquote", { ctrlKey: true }, "go-home"],
    ["us", "Digit1", { ctrlKey: true }, "brief-view"],
    ["us", "Equal", { shiftKey: true }, "select-mask"],
    ["us", "Minus", {}, "unselect-mask"],
    ["us", "Digit8", { altKey: true }, "f8"],
    ["us", "Digit8", { altKey: true, shiftKey: true }, "qs-type"],
    ["us", "Minus", { altKey: true }, "qs-type"],
    ["fr", "KeyQ", { ctrlKey: true }, "select-all"],
    ["fr", "KeyQ", { ctrlKey: true, shiftKey: true }, "select-none"],
    ["fr", "KeyA", { ctrlKey: true }, "quit"],
    ["fr", "KeyW", { ctrlKey: true }, null],
    ["fr", "KeyZ", { ctrlKey: true }, "tab-close"],
    ["fr", "Semicolon", { ctrlKey: true }, null],
    ["fr", "KeyM", { ctrlKey: true }, "settings"],
    ["fr", "Digit1", { ctrlKey: true }, "brief-view"],
    ["fr", "Digit0", { ctrlKey: true }, "ui-reset"],
    ["fr", "Digit6", { ctrlKey: true }, "ui-smaller"],
    ["fr", "Equal", { ctrlKey: true, shiftKey: true }, "ui-larger"],
    ["fr", "Digit1", { altKey: true, ctrlKey: true }, "drive-left"],
    ["fr", "Digit8", { altKey: true }, "qs-type"],
    ["fr", "Digit7", { altKey: true }, "qs-type"],
    ["fr", "Digit6", { altKey: true }, "qs-type"],
    ["fr", "Digit8", { altKey: true, shiftKey: true }, "f8"],
    ["fr", "Digit5", { altKey: true, shiftKey: true }, "f5"],
    ["fr", "Digit6", {}, "unselect-mask"],
    ["de", "BracketRight", { ctrlKey: true }, "ui-larger"],
    ["de", "Digit0", { ctrlKey: true, shiftKey: true }, "ui-larger"],
    ["de", "Digit0", { ctrlKey: true }, "ui-reset"],
    ["de", "Slash", { ctrlKey: true }, "ui-smaller"],
    ["de", "KeyZ", { ctrlKey: true }, "quick-look"],
    ["de", "KeyY", { ctrlKey: true }, null],
    ["de", "BracketRight", {}, "select-mask"],
    ["de", "Slash", {}, "unselect-mask"],
    ["de", "BracketLeft", { ctrlKey: true }, null],
    ["de", "Slash", { altKey: true }, "qs-type"],
    ["de", "Slash", { altKey: true, shiftKey: true }, "qs-type"],
    ["ru", "KeyA", { ctrlKey: true }, "select-all"],
    ["ru", "KeyA", { ctrlKey: true, shiftKey: true }, "select-none"],
    ["ru", "KeyQ", { ctrlKey: true }, "quit"],
    ["ru", "KeyY", { ctrlKey: true }, "quick-look"],
    ["ru", "BracketLeft", { ctrlKey: true }, "history-back"],
    ["ru", "Comma", { ctrlKey: true }, "settings"],
    ["ru", "Slash", { ctrlKey: true, shiftKey: true }, "settings"],
    ["ru", "Backquote", { ctrlKey: true }, "go-home"],
    ["ru", "Equal", { ctrlKey: true }, "ui-larger"],
    ["ru", "Digit5", { altKey: true }, "f5"],
    ["ru", "KeyA", { altKey: true }, "qs-type"],
  ] as const)("%s: %s %o gives %s", (layout, code, mods, id) => {
    expect(lookupKey(press(layout, code, mods), false)?.id ?? null).toBe(id);
  });

  it.each([
    ["fr", "Digit8", {}, "_"],
    ["fr", "Digit7", {}, "è"],
    ["fr", "Digit6", {}, "-"],
    ["de", "Slash", {}, "-"],
    ["de", "Slash", { shiftKey: true }, "_"],
    ["ru", "KeyA", {}, "ф"],
  ] as const)("%s: Alt with %s %o types %s into quick search", (layout, code, mods: Mods, want) => {
    const e = press(layout, code, { altKey: true, ...mods });
    expect(lookupKey(e, false)).toEqual({ id: "qs-type", code, shift: mods.shiftKey === true });
    expect(quickSearchChar(e)).toBe(want);
  });

  it.each([
    ["a letter in lower case", { code: "KeyQ", key: "A" }, "a"],
    ["a symbol as given", { code: "Equal", key: "+" }, "+"],
    ["a Cyrillic letter at its US place", { code: "KeyA", key: "ф" }, "a"],
    ["a Greek letter at its US place", { code: "BracketLeft", key: "ς" }, "["],
    ["a Latin letter of another alphabet as given", { code: "BracketLeft", key: "ü" }, "ü"],
    ["a numpad key by its place only", { code: "NumpadAdd", key: "+" }, null],
    ["a dead key none", { code: "BracketLeft", key: "Dead" }, null],
    ["a key with no character none", { code: "Enter", key: "Enter" }, null],
  ] as const)("names a chord by %s", (_what, e, want) => {
    expect(chordChar(e)).toBe(want);
  });

  it("recovers the code from the key value only where the code is missing", () => {
    expect(keyCodeOf({ code: "Unidentified", key: " " })).toBe("Space");
    expect(keyCodeOf({ code: "", key: "Esc" })).toBe("Escape");
    expect(keyCodeOf({ code: "", key: "F10" })).toBe("F10");
    expect(keyCodeOf({ code: "", key: "F11" })).toBe("");
    expect(keyCodeOf({ code: "KeyQ", key: "a" })).toBe("KeyQ");
    expect(lookupKey(key("", {}, "q"), false)).toBeNull();
  });

  it("tells the palette and filter chords: Ctrl alone with K or F", () => {
    expect(isPaletteChord(press("us", "KeyK", { ctrlKey: true }))).toBe(true);
    expect(isPaletteChord(press("us", "KeyK", { ctrlKey: true, shiftKey: true }))).toBe(false);
    expect(isPaletteChord(press("us", "KeyK", { metaKey: true }))).toBe(false);
    expect(isPaletteChord(press("us", "KeyK", { metaKey: true }), "mac")).toBe(true);
    expect(isFilterChord(press("us", "KeyF", { ctrlKey: true }))).toBe(true);
    expect(isFilterChord(press("us", "KeyF", { ctrlKey: true, altKey: true }))).toBe(false);
    expect(isQuitChord(press("fr", "KeyA", { ctrlKey: true }))).toBe(true);
    expect(isQuitChord(press("fr", "KeyQ", { ctrlKey: true }))).toBe(false);
    expect(isFilterChord(press("ru", "KeyF", { ctrlKey: true }))).toBe(true);
  });
});

describe("the command line", () => {
  it.each([
    ["cd", { kind: "cd", path: "" }],
    ["  cd ~/Documents  ", { kind: "cd", path: "~/Documents" }],
    ["cd\tfolder with space", { kind: "cd", path: "folder with space" }],
    ["cdx", { kind: "shell", command: "cdx" }],
    ["CD x", { kind: "shell", command: "CD x" }],
    ["ls -l", { kind: "shell", command: "ls -l" }],
    ["   ", null],
  ] as const)("%j is %j", (text, want) => {
    expect(parseCommandLine(text)).toEqual(want);
  });

  it("walks the history up to the oldest line and down to an empty field", () => {
    const h = new CommandHistory();
    expect(h.up()).toBeNull();
    h.add("one ");
    h.add("two");
    expect([h.up(), h.up(), h.up()]).toEqual(["two", "one ", null]);
    expect([h.down(), h.down(), h.down()]).toEqual(["two", "", ""]);
    h.add("three");
    expect(h.cursor).toBe(3);
  });
});
