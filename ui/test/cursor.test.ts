import { describe, expect, it } from "vitest";
import { CursorModel, type DrawnRow, type DrawnRows } from "../src/core/cursor";
import type { PanelView } from "../src/core/view";
import { makeView } from "./fixtures";

function cursorAt(index: number, name: string): CursorModel {
  const c = new CursorModel();
  c.index = index;
  c.name = name;
  return c;
}

/**
 * Rows drawn from display row `from`, each a file unless its name ends in "/";
 * `current`: they are of the listing shown.
 */
function drawnFrom(from: number, names: string[], current = true): DrawnRows & { rows: DrawnRow[] } {
  const rows = names.map((n) =>
    n.endsWith("/")
      ? { name: n.slice(0, -1), kind: "dir" as const, flags: 0 }
      : { name: n, kind: "file" as const, flags: 4 },
  );
  const at = (name: string) => rows.findIndex((r) => r.name === name);
  return {
    rows,
    at: (i) => rows[i - from] ?? null,
    named: (name) => rows[at(name)] ?? null,
    rowOf: (name) => (at(name) < 0 ? null : from + at(name)),
    current: () => current,
  };
}

const shown = makeView({ path: "/work", gen: 3, total: 10, focus_name: "focus" });

describe("a new view under the cursor", () => {
  it.each<[string, Partial<PanelView> | null, Partial<PanelView>, number, boolean, number, string]>([
    // case, the view shown (null: none), the new view, wanted row, keepCursor, row, name
    ["same listing, same row asked: keeps its entry", {}, {}, 4, false, 4, "b.txt"],
    ["same listing, another row asked: goes there", {}, {}, 6, false, 6, "focus"],
    ["a re-listing of the same folder kept by the caller", {}, { gen: 4, focus_index: 0 }, 0, true, 4, "b.txt"],
    ["a re-listing that shrank: the row is limited, the name kept", {}, { gen: 4, total: 3 }, 0, true, 2, "b.txt"],
    [
      "a re-listing without its entry, the focus on its row: that row",
      {},
      { gen: 4, focus_index: 4 },
      0,
      true,
      4,
      "focus",
    ],
    ["the same past the end: the new last row", {}, { gen: 4, total: 3, focus_index: 2 }, 0, true, 2, "focus"],
    ["a new generation not kept: the answer's focus", {}, { gen: 4 }, 4, false, 4, "focus"],
    ["another folder: the answer's focus, even when kept", {}, { path: "/other" }, 1, true, 1, "focus"],
    ["no view before: the answer's focus", null, {}, 4, true, 4, "focus"],
    ["a wanted row beyond the listing is limited", {}, { path: "/other", total: 5 }, 9, false, 4, "focus"],
    ["an empty listing puts the cursor on row 0", {}, { path: "/other", total: 0 }, 3, false, 0, "focus"],
  ])("%s", (_case, old, next, wanted, keep, row, name) => {
    const c = cursorAt(4, "b.txt");
    c.apply(old === null ? null : { ...shown, ...old }, { ...shown, ...next }, wanted, keep);
    expect([c.index, c.name]).toEqual([row, name]);
  });

  it("takes the answer's focus while it has no name, even for the same listing", () => {
    const c = cursorAt(4, "");
    c.apply(shown, shown, 4, true);
    expect([c.index, c.name]).toEqual([4, "focus"]);
  });
});

describe("following rows", () => {
  it("follows its name to the row it moved to, and keeps the row when the window lacks it", () => {
    const c = cursorAt(2, "b.txt");
    c.follow(drawnFrom(5, ["a.txt", "b.txt"]).rows, 5);
    expect(c.index).toBe(6);
    c.follow(drawnFrom(0, ["x", "y"]).rows, 0);
    expect(c.index).toBe(6);
  });

  it("takes the name of its row from the first window that holds it, and only without a name", () => {
    const c = cursorAt(6, "");
    c.pin(drawnFrom(0, ["a", "b"]).rows, 0);
    expect(c.name).toBe("");
    c.pin(drawnFrom(5, ["a", "b"]).rows, 5);
    expect(c.name).toBe("b");
    c.pin(drawnFrom(6, ["z"]).rows, 6);
    expect(c.name).toBe("b");
  });

  it("moves within the listing and knows the name only of a drawn row", () => {
    const drawn = drawnFrom(0, ["..", "a.txt", "b.txt"]);
    const c = cursorAt(0, "..");
    c.moveTo(2, 10, drawn);
    expect([c.index, c.name]).toEqual([2, "b.txt"]);
    c.moveTo(7, 10, drawn);
    expect([c.index, c.name]).toEqual([7, ""]);
    c.moveTo(-3, 10, drawn);
    expect([c.index, c.name]).toEqual([0, ".."]);
    c.moveTo(50, 10, drawn);
    expect(c.index).toBe(9);
  });
});

describe("the cursor row for EnabledActions", () => {
  const view = makeView({ total: 10, focus_index: 3, focus_kind: "link", focus_flags: 8, selected_count: 2 });
  it.each<[string, number, string, string[], string, number]>([
    // case, cursor row, cursor name, rows drawn from 0, kind, flags
    ["the drawn row of its name wins over its index", 1, "sub", ["..", "a.txt", "sub/"], "dir", 0],
    ["the view's focus when the cursor is on the focus row", 3, "gone", ["..", "a.txt"], "link", 8],
    ["the drawn row at its index when the name is unknown", 1, "", ["..", "a.txt"], "file", 4],
    ["nothing when no row is known", 7, "", ["..", "a.txt"], "", 0],
  ])("%s", (_case, index, name, names, kind, flags) => {
    const input = cursorAt(index, name).actionInput(view, drawnFrom(0, names));
    expect(input).toEqual({ focusKind: kind, focusFlags: flags, selectedCount: 2, panelError: false });
  });

  it("reports a panel error and no selection without a view", () => {
    const c = cursorAt(0, "");
    expect(c.actionInput(makeView({ error: "Io: gone", focus_index: 5 }), drawnFrom(0, [])).panelError).toBe(true);
    expect(c.actionInput(null, drawnFrom(0, []))).toEqual({
      focusKind: "",
      focusFlags: 0,
      selectedCount: 0,
      panelError: false,
    });
  });
});

describe("rows whose names look alike", () => {
  // "x\ufffd" stands for names that are not UTF-8: three rows may show it.
  const alike = "x\ufffd";

  it("keeps to its own row when a window holds the name elsewhere too", () => {
    const c = cursorAt(3, alike);
    c.follow(drawnFrom(0, ["..", "a", alike, alike]).rows, 0);
    expect(c.index).toBe(3);
  });

  it("takes the back end's row for its name after a re-listing", () => {
    const c = cursorAt(2, alike);
    const old = { ...shown, focus_name: alike, focus_index: 2 };
    c.apply(old, { ...old, gen: 4, focus_index: 3 }, 3, true);
    expect([c.index, c.name]).toEqual([3, alike]);
  });

  it("reads the kind of its own row, not of a look-alike before it", () => {
    const input = cursorAt(2, alike).actionInput(makeView({ total: 3 }), drawnFrom(0, ["..", `${alike}/`, alike]));
    expect(input.focusKind).toBe("file");
  });
});

describe("a cursor key racing a re-listing", () => {
  // The back end's cursor is on x2.txt, row 8 of listing 3; a key moves the
  // page's cursor, and before its report reaches the back end a view made
  // from the back end's older cursor arrives.
  const before = makeView({ path: "/work", gen: 3, total: 20, focus_index: 8, focus_name: "x2.txt" });
  const names = (from: number, to: number, at: Record<number, string>) =>
    Array.from({ length: to - from }, (_, i) => at[from + i] ?? `f${from + i}`);

  function movedTo(row: number, drawn: DrawnRows, first: PanelView = before): CursorModel {
    const c = new CursorModel();
    c.apply(null, first, first.focus_index, false);
    c.moveTo(row, first.total, drawn);
    return c;
  }

  it.each<[string, number, string[], number, Partial<PanelView>, boolean, number, string]>([
    // case, row moved to, rows drawn from 0, wanted row, the late view, keepCursor, row, name
    [
      "Home, then the listing answered to another command: Home holds",
      0,
      names(0, 20, { 0: "..", 8: "x2.txt" }),
      8,
      {},
      false,
      0,
      "..",
    ],
    ["Home in a long list (row 0 not drawn), then a re-listing: Home holds", 0, [], 8, { gen: 4 }, true, 0, ""],
    [
      "Down, then a re-listing that put the back end's old row on the cursor's: the cursor keeps its entry",
      9,
      names(0, 20, { 8: "x2.txt", 9: "x3.txt" }),
      9,
      { gen: 4, focus_index: 9 },
      true,
      9,
      "x3.txt",
    ],
  ])("%s", (_case, row, drawnNames, wanted, late, keep, endRow, endName) => {
    const c = movedTo(row, drawnFrom(0, drawnNames));
    c.apply(before, { ...before, ...late }, wanted, keep);
    expect([c.index, c.name]).toEqual([endRow, endName]);
  });

  it("follows its entry to its new row in the re-listing, and names an undrawn row once it is drawn", () => {
    const c = movedTo(9, drawnFrom(0, names(0, 20, { 9: "x3.txt" })));
    c.apply(before, { ...before, gen: 4, total: 21, focus_index: 9 }, 9, true);
    c.follow(drawnFrom(0, names(0, 21, { 10: "x3.txt" })).rows, 0);
    expect([c.index, c.name]).toEqual([10, "x3.txt"]);

    const home = movedTo(0, drawnFrom(5, names(5, 15, {})));
    home.apply(before, { ...before, gen: 4 }, 8, true);
    expect(home.pin(drawnFrom(0, names(0, 10, { 0: ".." })).rows, 0)).toBe(true);
    expect([home.index, home.name]).toEqual([0, ".."]);
  });

  it("steps from the row drawn with its name while the re-listing's rows are on their way", () => {
    // Drawn: listing 3 with a-new.txt; shown: listing 4 without it, where the back end put f01 on row 2.
    const stale = drawnFrom(0, ["..", "a-new.txt", "f00", "f01", "f02"], false);
    const c = new CursorModel();
    c.apply(null, { ...before, focus_index: 3, focus_name: "f01" }, 3, false);
    c.apply({ ...before }, { ...before, gen: 4, focus_index: 2, focus_name: "f01" }, 2, true);
    c.step(-1, 19, stale);
    expect([c.index, c.name]).toEqual([2, "f00"]);
    c.step(2, 19, stale);
    expect(c.name).toBe("f02");
    // A jump in the new listing cannot take a name from the old rows.
    c.moveTo(18, 19, stale);
    expect([c.index, c.name]).toEqual([18, ""]);
  });

  it("takes the back end's cursor again once the report is answered, and for another folder at once", () => {
    const c = movedTo(0, drawnFrom(0, names(0, 20, { 0: ".." })));
    const sent = c.report(before)!;
    expect(c.answered(sent, { ...before, focus_index: 0, focus_name: ".." }, before, false)).toBe("placed");
    expect(c.ahead).toBe(false);
    // A command moved the back end's cursor (a new folder, a rename): its answer places the pane's.
    c.apply(before, { ...before, gen: 4, focus_index: 5, focus_name: "new" }, 5, false);
    expect([c.index, c.name]).toEqual([5, "new"]);

    const away = movedTo(0, drawnFrom(0, names(0, 20, { 0: ".." })));
    away.apply(before, { ...before, path: "/other", focus_index: 3, focus_name: "o" }, 3, true);
    expect([away.index, away.name, away.ahead]).toEqual([3, "o", false]);
  });
});
