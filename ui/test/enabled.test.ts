import { describe, expect, it } from "vitest";
import { computeEnabledActions, ENABLED_IDS, isActionEnabled, type ActionInput } from "../src/core/enabled";

const input = (over: Partial<ActionInput> = {}): ActionInput => ({
  focusKind: "file",
  focusFlags: 0,
  selectedCount: 0,
  panelError: false,
  clipboard: false,
  ...over,
});

const on = (i: ActionInput) => [...computeEnabledActions(i)].filter(([, v]) => v).map(([k]) => k);
const always = ["open-folder", "search", "hotlist", "brief-view", "full-view", "quit", "f9", "f10"];

describe("EnabledActions", () => {
  it("always holds the 21 ids in order", () => {
    expect([...computeEnabledActions(input({ panelError: true })).keys()]).toEqual([...ENABLED_IDS]);
    expect(ENABLED_IDS).toHaveLength(21);
  });

  it.each([
    [
      "a file",
      input(),
      [
        "f3",
        "quick-look",
        "f4",
        "f5",
        "f6",
        "f8",
        "f8-delete",
        "copy-files",
        "rename",
        "f7",
        "open-terminal",
        "reread",
        ...always,
      ],
    ],
    [
      "a folder",
      input({ focusKind: "dir" }),
      [
        "f3",
        "quick-look",
        "f5",
        "f6",
        "f8",
        "f8-delete",
        "copy-files",
        "rename",
        "f7",
        "open-terminal",
        "reread",
        ...always,
      ],
    ],
    ["the parent row", input({ focusKind: "parent" }), ["f7", "open-terminal", "reread", ...always]],
    [
      "the parent row with a selection",
      input({ focusKind: "parent", selectedCount: 2 }),
      ["f5", "f6", "f8", "f8-delete", "copy-files", "f7", "open-terminal", "reread", ...always],
    ],
    ["an unreadable file", input({ focusFlags: 0x08 }), ["f7", "open-terminal", "reread", ...always]],
    ["a panel error with a selection", input({ panelError: true, selectedCount: 3, clipboard: true }), always],
    [
      "the parent row with files on the clipboard",
      input({ focusKind: "parent", clipboard: true }),
      ["f7", "open-terminal", "reread", "paste-files", ...always],
    ],
  ])("for %s", (_name, i, want) => {
    expect(on(i).sort()).toEqual([...want].sort());
  });

  it("counts an id outside the map, and every id of an empty map, as enabled", () => {
    expect(isActionEnabled(new Map(), "f5")).toBe(true);
    expect(isActionEnabled(computeEnabledActions(input({ focusKind: "parent" })), "select-all")).toBe(true);
    expect(isActionEnabled(computeEnabledActions(input({ focusKind: "parent" })), "f5")).toBe(false);
  });
});
