// The chords the window shows do what they show. On Linux one Ctrl key stands
// for both the Mac's Cmd and Ctrl, so a chord that the key map and the menu
// bar both name must mean one thing there. The page's key map is checked
// against the native menu table (the table the menu bar and the command
// palette are built from, as the build writes it into contract.gen.ts) and
// against the help and tooltips in every language.
import { describe, expect, it } from "vitest";
import { MENU_ROWS, MENU_SHORTCUTS } from "../src/core/contract.gen";
import { languageCodes, tables } from "../src/core/i18n/tables";
import type { Texts } from "../src/core/i18n/types";
import { parseKeyCaps } from "../src/core/keycaps";
import { isFilterChord, lookupKey, type KeyLike } from "../src/core/keymap";
import { keyValue, press } from "./layouts";

/** What a toolkit item of the menu does in the page's terms: Quit is the page's "quit". */
const SYSTEM_IDS: Record<string, string> = { Quit: "quit" };

const KEY_NAMES: Record<string, string> = {
  Up: "ArrowUp",
  "↑": "ArrowUp",
  "↓": "ArrowDown",
  "↩": "Enter",
  "[": "BracketLeft",
  "]": "BracketRight",
  ",": "Comma",
  "`": "Backquote",
  "−": "Minus",
  "-": "Minus",
  "=": "Equal",
};

/** A chord as the menu table or a key cap writes it ("Ctrl+Shift+Equal", "Ctrl++", "Alt+Ctrl+1"). */
function chord(text: string): KeyLike {
  const parts = text.endsWith("++") ? [...text.slice(0, -2).split("+"), "+"] : text.split("+");
  let key = parts.pop() ?? "";
  const mods = new Set(parts);
  if (key === "+") {
    key = "Equal";
    mods.add("Shift");
  }
  const code =
    KEY_NAMES[key] ?? (/^[A-Za-z]$/.test(key) ? `Key${key.toUpperCase()}` : /^[0-9]$/.test(key) ? `Digit${key}` : key);
  return press("us", code, { ctrlKey: mods.has("Ctrl"), altKey: mods.has("Alt"), shiftKey: mods.has("Shift") });
}

const action = (text: string) => lookupKey(chord(text), false)?.id ?? null;

/** The key caps of the help paragraphs of one language. */
function helpCaps(texts: Texts): Map<string, string[]> {
  const out = new Map<string, string[]>();
  for (const [key, text] of Object.entries(texts)) {
    if (!key.startsWith("help.p")) continue;
    out.set(
      key,
      parseKeyCaps(text)
        .filter((p) => p.kbd)
        .map((p) => p.text),
    );
  }
  return out;
}

describe("a chord does one thing", () => {
  // The chords the Mac form gives to Ctrl in the key map and to Cmd in the
  // menus (or to both in the key map), which meet on Linux's one Ctrl: the
  // action each does now everywhere, the menu item that shows it, and the
  // key cap the help shows it with.
  it.each([
    ["Ctrl+Q", "quit", "system:Quit", "help.p7", "Ctrl+Q"],
    ["Ctrl+H", "toggle-hidden", "toggle-hidden", "help.p12", "Ctrl+H"],
    ["Ctrl+Shift+Equal", "ui-larger", "ui-larger", "help.p14", "Ctrl++"],
    ["Ctrl+Equal", "ui-larger", "ui-larger", "help.p14", "Ctrl++"],
    ["Ctrl+Minus", "ui-smaller", "ui-smaller", "help.p14", "Ctrl+−"],
    ["Ctrl+0", "ui-reset", "ui-reset", "help.p14", "Ctrl+0"],
    ["Ctrl+Up", "back", "back", "help.p2", "Ctrl+↑"],
    ["Ctrl+1", "brief-view", "brief-view", "help.p8", "Ctrl+1"],
    ["Ctrl+2", "full-view", "full-view", "help.p8", "Ctrl+2"],
  ])("%s: %s in the key map, the menu item %s and the help", (text, id, item, paragraph, cap) => {
    expect(action(text)).toBe(id);
    const shown = MENU_ROWS.filter((r) => r.id === item && r.accelerator !== "");
    expect(shown.length, item).toBeGreaterThan(0);
    for (const r of shown) expect(action(r.accelerator), r.accelerator).toBe(id);
    for (const code of languageCodes) expect(helpCaps(tables[code]).get(paragraph), code).toContain(cap);
  });

  it("leaves the losers their other keys: F3 and Alt+3 view, the menu's Hide has no chord", () => {
    expect([action("F3"), lookupKey(chord("Alt+3"), false)?.id]).toEqual(["f3", "f3"]);
    expect(MENU_ROWS.find((r) => r.id === "f3")?.accelerator).toBe("F3");
    expect(MENU_ROWS.find((r) => r.id === "system:Hide")?.accelerator).toBe("");
  });

  it("gives every chord of the menu bar its item's action in the page, or leaves it to the menu", () => {
    const rows = MENU_ROWS.filter((r) => r.accelerator !== "");
    expect(rows.length).toBeGreaterThan(40);
    for (const r of rows) {
      const page = action(r.accelerator);
      const what = `${r.id} ${r.accelerator} gives ${page}`;
      if (r.id.startsWith("system:")) {
        // A toolkit item's chord is the page's action of the same meaning, or left to the item.
        expect(page, what).toBe(SYSTEM_IDS[r.id.slice("system:".length)] ?? null);
      } else {
        // The page runs the item's own action, or lets the key through to the menu.
        expect(page === null || page === r.id, what).toBe(true);
      }
    }
  });

  // GTK finds a menu chord's key by the character the layout gives it (the
  // host takes a key's US place where the layout has no Latin letters); the
  // page must take that same key for the same item, or leave it to the menu.
  it.each(["us", "fr", "de", "ru"] as const)(
    "%s: a menu chord with a letter is one key for the menu and the page",
    (layout) => {
      const rows = MENU_ROWS.filter((r) => /^((Ctrl|Alt|Shift)\+)+[A-Z]$/.test(r.accelerator));
      expect(rows.length).toBeGreaterThan(10);
      const positions = [
        ...Array.from({ length: 26 }, (_, i) => `Key${String.fromCharCode(65 + i)}`),
        ...["Semicolon", "Quote", "Comma", "Period", "Slash", "BracketLeft", "BracketRight", "Backquote"],
      ];
      for (const r of rows) {
        const letter = r.accelerator.slice(-1).toLowerCase();
        const code = positions.find((c) => keyValue(layout, c, false) === letter) ?? `Key${letter.toUpperCase()}`;
        const parts = r.accelerator.split("+");
        const e = press(layout, code, {
          ctrlKey: parts.includes("Ctrl"),
          altKey: parts.includes("Alt"),
          shiftKey: parts.includes("Shift"),
        });
        const page = lookupKey(e, false)?.id ?? null;
        const item = r.id.startsWith("system:") ? (SYSTEM_IDS[r.id.slice("system:".length)] ?? null) : r.id;
        expect(page === null || page === item, `${r.accelerator} at ${code} gives ${page}`).toBe(true);
      }
    },
  );

  it.each(languageCodes)("%s: every Ctrl key cap of the help does something", (code) => {
    for (const [paragraph, caps] of helpCaps(tables[code])) {
      for (const cap of caps.filter((c) => c.includes("Ctrl+"))) {
        const known = action(cap) !== null || isFilterChord(chord(cap));
        expect(known, `${paragraph} ${cap}`).toBe(true);
      }
    }
  });

  // The hotlist menu, the drive menu and the palette show these beside their entries.
  it.each(["hotlist-add", "connect-server", "command-palette"] as const)("the chord shown for %s runs it", (id) => {
    expect(action(MENU_SHORTCUTS[id])).toBe(id);
  });

  it.each(languageCodes)("%s: the toolbar's chords run their buttons' actions", (code) => {
    const titles: Array<[keyof Texts, string]> = [
      ["toolbar.backTitle", "history-back"],
      ["toolbar.forwardTitle", "history-forward"],
      ["toolbar.homeTitle", "go-home"],
      ["toolbar.refreshTitle", "reread"],
      ["toolbar.newTabTitle", "tab-new"],
      ["toolbar.hiddenTitle", "toggle-hidden"],
      ["toolbar.settingsTitle", "settings"],
      ["hotlist.hotTitle", "hotlist"],
    ];
    for (const [key, id] of titles) {
      const shown = /\(([^()]*Ctrl\+[^()]*)\)/.exec(tables[code][key])?.[1];
      expect(shown, key).toBeDefined();
      expect(action(shown ?? ""), `${key} ${shown}`).toBe(id);
    }
  });
});
