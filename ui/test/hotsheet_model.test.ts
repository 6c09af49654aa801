import { describe, expect, it } from "vitest";
import type { HotItem } from "../src/core/hotrows";
import { newFolder, newGroup, newSeparator } from "../src/core/hottree";
import { SheetModel } from "../src/core/hotsheet_model";

const group = (name: string, ...children: HotItem[]) => ({ ...newGroup(name), children });
const f = (name: string) => newFolder(name, `/${name}`);

function sheet(...entries: HotItem[]): SheetModel {
  const m = new SheetModel();
  m.reset(entries);
  return m;
}
const names = (m: SheetModel) => m.rows().map((r) => "  ".repeat(r.depth) + (r.item.name || "-"));
const highlighted = (m: SheetModel) => m.current()?.item.name;

describe("the sheet's edits", () => {
  it("indenting keeps the highlight on the moved folder and opens a collapsed group", () => {
    const m = sheet(group("G", f("x")), f("a"), f("b"));
    m.toggle("0");
    m.highlight = 1; // "a", the row below the collapsed group
    expect(m.indent()).toBe(true);
    expect(names(m)).toEqual(["G", "  x", "  a", "b"]);
    expect(highlighted(m)).toBe("a");
    expect(m.collapsed.has("0")).toBe(false);
  });

  it("outdenting keeps the highlight on the moved entry, now right after its group", () => {
    const m = sheet(group("G", f("x"), f("y")), f("b"));
    m.highlight = 1; // "x"
    expect(m.outdent()).toBe(true);
    expect(names(m)).toEqual(["G", "  y", "x", "b"]);
    expect(highlighted(m)).toBe("x");
  });

  it("moves with the highlight; at either end nothing changes and no undo step is left", () => {
    const m = sheet(f("a"), group("G", f("x")), f("b"));
    m.highlight = 1;
    expect(m.move(1)).toBe(true);
    expect(names(m)).toEqual(["a", "b", "G", "  x"]);
    expect(highlighted(m)).toBe("G");
    m.highlight = 0;
    expect(m.move(-1)).toBe(false);
    expect(m.undoDepth).toBe(1);
  });

  it("adds after the highlighted entry at its depth and highlights the new entry", () => {
    const m = sheet(f("a"), group("G", f("x")), f("b"));
    m.highlight = 2; // the child "x"
    m.add(newGroup("New"));
    expect(names(m)).toEqual(["a", "G", "  x", "  New", "b"]);
    expect(highlighted(m)).toBe("New");
    // After an open group with children the new entry follows the group, and so does the highlight.
    m.highlight = 1;
    m.add(newSeparator());
    expect(names(m)).toEqual(["a", "G", "  x", "  New", "-", "b"]);
    expect(m.highlight).toBe(4);
    // An empty list takes the entry at its end.
    const empty = sheet();
    empty.add(f("only"));
    expect([names(empty), empty.highlight]).toEqual([["only"], 0]);
  });

  it("deletes a group with its children and keeps the highlight on a row; undo brings both back", () => {
    const m = sheet(f("a"), group("G", f("x")));
    m.highlight = 1;
    m.remove();
    expect([names(m), m.highlight]).toEqual([["a"], 0]);
    m.undoLast();
    expect(names(m)).toEqual(["a", "G", "  x"]);
    expect(m.highlight).toBe(0);
  });

  it("drops a row onto another and highlights the drop row; onto its own child nothing happens", () => {
    const m = sheet(f("a"), group("G", f("x"), f("y")));
    expect(m.drop(0, 3)).toBe(true); // "a" onto "y": into the group, before "y"
    expect(names(m)).toEqual(["G", "  x", "  a", "  y"]);
    expect(m.highlight).toBe(3);
    expect(m.drop(0, 2)).toBe(false);
    expect(m.drop(1, 1)).toBe(false);
    expect(m.undoDepth).toBe(1);
  });

  it("collapsed groups hide their children from the rows and from the arrow keys", () => {
    const m = sheet(group("G", f("x")), f("b"));
    expect(m.expand(false)).toBe(true);
    expect(m.expand(false)).toBe(false);
    m.step(1);
    expect(highlighted(m)).toBe("b");
    m.step(1);
    expect(highlighted(m)).toBe("b");
    // A click on a twisty keeps the highlight on a visible row.
    const n = sheet(group("G", f("x"), f("y")));
    n.highlight = 2;
    n.toggle("0");
    expect(n.highlight).toBe(0);
  });
});

describe("the sheet's undo", () => {
  it("undoes the last forty of forty-one changes; the first stays", () => {
    const m = sheet();
    for (let i = 0; i < 41; i++) m.add(f(`f${i}`));
    let undone = 0;
    while (m.undoLast()) undone++;
    expect(undone).toBe(40);
    expect(names(m)).toEqual(["f0"]);
  });

  it("does nothing before a change of the tree, and a rename after the last change is lost with it", () => {
    const m = sheet(f("a"), f("b"));
    m.current()!.item.name = "renamed";
    expect(m.undoLast()).toBe(false);
    expect(names(m)).toEqual(["renamed", "b"]);
    m.move(1);
    m.current()!.item.name = "again";
    m.undoLast();
    expect(names(m)).toEqual(["renamed", "b"]);
  });

  it("restoring defaults replaces the list and can be undone", () => {
    const m = sheet(f("mine"));
    m.restoreDefaults([f("Home"), f("Desktop")]);
    expect([names(m), m.highlight]).toEqual([["Home", "Desktop"], 0]);
    m.undoLast();
    expect(names(m)).toEqual(["mine"]);
  });

  it("a chosen path goes only to a folder, and names a folder that has no name", () => {
    const m = sheet({ ...newFolder("", "") }, newSeparator());
    expect(m.setChosenPath("/srv/media")).toBe(true);
    expect(m.current()!.item).toMatchObject({ name: "media", path: "/srv/media" });
    m.highlight = 1;
    expect(m.setChosenPath("/x")).toBe(false);
  });
});
