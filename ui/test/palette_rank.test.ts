import { describe, expect, it } from "vitest";
import {
  buildGroups,
  commandGlyph,
  rankGroups,
  scoreTitle,
  type PaletteCommand,
  type PaletteFolder,
  type PaletteSources,
} from "../src/core/palette_rank";

const cmd = (id: string, title: string, over: Partial<PaletteCommand> = {}): PaletteCommand => ({
  id,
  title,
  shortcut: "",
  enabled: true,
  top: false,
  ...over,
});
const folder = (title: string, over: Partial<PaletteFolder> = {}): PaletteFolder => ({
  title,
  subtitle: `/p/${title}`,
  path: `/p/${title}`,
  id: "",
  side: "",
  kind: "hotlist",
  ...over,
});
const sources = (over: Partial<PaletteSources> = {}): PaletteSources => ({
  commands: [],
  hotlist: [],
  places: [],
  recent: [],
  tabs: [],
  ...over,
});
const summary = (q: string, s: PaletteSources) => rankGroups(q, s).map((g) => [g.key, g.items.map((i) => i.title)]);

describe("scoreTitle", () => {
  it.each([
    ["at the start of a title", "cop", "Copy Files", 150, [0, 1, 2]],
    ["at the start of a later word", "vie", "Brief View", 144, [6, 7, 8]],
    ["inside a word", "py", "Copy Files", 98, [2, 3]],
    ["scattered, in order", "cpy", "Copy", 17, [0, 2, 3]],
    ["scattered over a wide span", "cf", "Calculate Folder", 10, [0, 10]],
    ["compared in lower case", "COPY", "copy it", 150, [0, 1, 2, 3]],
    ["a space in the query must match a space", "a b", "a-b a b", 146, [4, 5, 6]],
    ["an empty query", "", "Anything", 0, []],
  ])("%s", (_what, q, title, score, marks) => {
    expect(scoreTitle(q, title)).toEqual({ score, marks });
  });

  it("answers no match when a letter is missing or out of order", () => {
    expect(scoreTitle("xyz", "Copy Files")).toBeNull();
    expect(scoreTitle("yc", "Copy")).toBeNull();
    expect(scoreTitle("a b", "ab")).toBeNull();
  });

  it("counts marks in characters, not UTF-16 units", () => {
    expect(scoreTitle("b", "😀 b")).toEqual({ score: 148, marks: [2] });
  });
});

describe("rankGroups", () => {
  it("shows only Recent Folders (6) then Top Commands in their fixed order for an empty or blank query", () => {
    const s = sources({
      commands: [cmd("calc-dirs", "Calculate"), cmd("f5", "Copy"), cmd("x", "Other"), cmd("search", "Find")],
      recent: Array.from({ length: 7 }, (_, i) => folder(`r${i}`, { kind: "recent" })),
      hotlist: [folder("Home")],
    });
    const want = [
      ["recent", ["r0", "r1", "r2", "r3", "r4", "r5"]],
      ["topCommands", ["Copy", "Find", "Calculate"]],
    ];
    expect(summary("", s)).toEqual(want);
    expect(summary("   ", s)).toEqual(want);
    const top = rankGroups("", s)[1]!.items;
    expect(top.every((i) => i.top && i.kind === "command")).toBe(true);
  });

  it("keeps the best five by score, then top commands, then source order", () => {
    const s = sources({
      commands: [
        cmd("a", "xx ab"), // 144
        cmd("b", "ab one"), // 150
        cmd("c", "ab two", { top: true }), // 150, top
        cmd("d", "cab"), // 99
        cmd("e", "ab three"), // 150
        cmd("f", "a_b"), // subsequence 18
        cmd("g", "ab four"), // 150
        cmd("h", "zzz"), // no match
      ],
    });
    expect(summary("ab", s)).toEqual([["commands", ["ab two", "ab one", "ab three", "ab four", "xx ab"]]]);
  });

  it("puts a group before another only when its best score is strictly higher", () => {
    const hot = [folder("Projects")];
    // No command begins with the query: the Hotlist group (150) moves first.
    expect(summary("pro", sources({ commands: [cmd("p", "Open Properties")], hotlist: hot }))).toEqual([
      ["hotlist", ["Projects"]],
      ["commands", ["Open Properties"]],
    ]);
    // A tie keeps the group considered earlier first.
    expect(summary("pro", sources({ commands: [cmd("p", "Properties")], hotlist: hot }))).toEqual([
      ["commands", ["Properties"]],
      ["hotlist", ["Projects"]],
    ]);
  });

  it("answers no groups when nothing matches", () => {
    expect(buildGroups("qqq", sources({ commands: [cmd("a", "Copy")], hotlist: [folder("Home")] }))).toEqual([]);
  });

  it("builds folder rows with the icon of their group and the free space of a volume", () => {
    const s = sources({
      places: [
        folder("Disk", { kind: "volume", free: 1536 }),
        folder("Dusk", { kind: "volume" }),
        folder("Desktop", { kind: "place", subtitle: "~/Desktop" }),
      ],
      tabs: [folder("Docs", { kind: "tab", side: "right" })],
    });
    const [drives, tabs] = rankGroups("d", s);
    expect(drives!.items.map((i) => [i.icon, i.subtitle])).toEqual([
      ["⛁", "1.5 KB free"],
      ["⛁", "0 B free"],
      ["📁", "~/Desktop"],
    ]);
    expect(tabs!.items.map((i) => [i.icon, i.side, i.path])).toEqual([["⊞", "right", "/p/Docs"]]);
  });
});

describe("buildGroups", () => {
  it("answers each group's name and its rows' shown fields only, in that order", () => {
    const s = sources({ commands: [cmd("f5", "Copy", { shortcut: "F5", top: true })], hotlist: [folder("Cops")] });
    expect(buildGroups("cop", s)).toEqual([
      {
        name: "Commands",
        items: [
          {
            title: "Copy",
            subtitle: "",
            shortcut: "F5",
            id: "f5",
            path: "",
            side: "",
            enabled: true,
            icon: "❐",
            kind: "command",
            marks: [0, 1, 2],
          },
        ],
      },
      {
        name: "Hotlist",
        items: [
          {
            title: "Cops",
            subtitle: "/p/Cops",
            shortcut: "",
            id: "",
            path: "/p/Cops",
            side: "",
            enabled: true,
            icon: "★",
            kind: "folder",
            marks: [0, 1, 2],
          },
        ],
      },
    ]);
    const [group] = buildGroups("cop", s);
    expect(Object.keys(group!)).toEqual(["name", "items"]);
    expect(Object.keys(group!.items[0]!)).toEqual([
      "title",
      "subtitle",
      "shortcut",
      "id",
      "path",
      "side",
      "enabled",
      "icon",
      "kind",
      "marks",
    ]);
  });
});

describe("command signs", () => {
  it("name no Mac key, also for a command without a sign of its own", () => {
    const ids = ["f5", "f8-delete", "help-keys", "toggle-hidden", "quit", "no-such-command"];
    for (const id of ids) {
      const sign = commandGlyph(id);
      expect(sign, id).not.toBe("");
      expect(sign, id).not.toMatch(/[⌘⌥⇧⌃]/);
    }
  });
});
