import { describe, expect, it } from "vitest";
import {
  KEY_ROWS,
  isFilterChord,
  isPaletteChord,
  keyCodeOf,
  lookupKey,
  quickSearchChar,
  type KeyLike,
  type KeyRow,
} from "../src/core/keymap";
import { CommandHistory, parseCommandLine } from "../src/core/cmdline";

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
function chordOf(r: KeyRow, code: string, linux: boolean): KeyLike {
  const ctrl = r.primary === "ctrl" || (linux && r.primary !== "none");
  const meta = !linux && (r.primary === "cmd" || r.primary === "cmdOrCtrl");
  return key(code, { altKey: r.alt, ctrlKey: ctrl, metaKey: meta, shiftKey: r.shift === "yes" });
}

const expected = (r: KeyRow, code: string) => (typeof r.id === "function" ? r.id(code) : r.id);
const mapped = KEY_ROWS.filter((r) => r.codes[0] !== "*" && r.id !== null);

describe("the key map", () => {
  it.each([true, false])("gives every row its own action (linux %s): no earlier row takes it", (linux) => {
    for (const r of mapped) {
      for (const code of r.codes) {
        // A row for either state may be meant to yield to a row for one state (Alt+5 is F5 only while quick search is closed).
        const states = r.qs === "open" ? [true] : r.qs === "closed" ? [false] : [false, true];
        const ids = states.map((qs) => lookupKey(chordOf(r, code, linux), qs, linux ? "linux" : "mac")?.id);
        expect(ids, `row ${r.n} ${code}`).toContain(expected(r, code));
      }
    }
  });

  it("answers Ctrl, not Super, for the rows written for Cmd on Linux", () => {
    for (const r of mapped.filter((x) => x.primary === "cmd" || x.primary === "cmdOrCtrl")) {
      const code = r.codes[0]!;
      const shift = r.shift === "yes";
      expect(lookupKey(key(code, { ctrlKey: true, altKey: r.alt, shiftKey: shift }), false)?.id).toBe(
        expected(r, code),
      );
      expect(lookupKey(key(code, { metaKey: true, altKey: r.alt, shiftKey: shift }), false)).toBeNull();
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
    expect(lookupKey(key(code, mods), qs)?.id ?? null).toBe(id);
  });

  it("passes the code and Shift on for quick-search typing", () => {
    expect(lookupKey(key("KeyB", { altKey: true, shiftKey: true }), true)).toEqual({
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

  it("keeps chords on the key's position whatever the layout gives", () => {
    // French: Ctrl with the key marked A is the US Q position, and quits.
    expect(lookupKey(key("KeyQ", { ctrlKey: true }, "a"), false)?.id).toBe("quit");
    expect(lookupKey(key("KeyA", { ctrlKey: true }, "q"), false)?.id).toBe("select-all");
    // German: Ctrl with the key marked Z is the US Y position (Quick Look).
    expect(lookupKey(key("KeyY", { ctrlKey: true }, "z"), false)?.id).toBe("quick-look");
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
    expect(isPaletteChord(key("KeyK", { ctrlKey: true }))).toBe(true);
    expect(isPaletteChord(key("KeyK", { ctrlKey: true, shiftKey: true }))).toBe(false);
    expect(isPaletteChord(key("KeyK", { metaKey: true }))).toBe(false);
    expect(isPaletteChord(key("KeyK", { metaKey: true }), "mac")).toBe(true);
    expect(isFilterChord(key("KeyF", { ctrlKey: true }))).toBe(true);
    expect(isFilterChord(key("KeyF", { ctrlKey: true, altKey: true }))).toBe(false);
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
