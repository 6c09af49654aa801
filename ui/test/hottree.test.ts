import { describe, expect, it } from "vitest";
import type { HotItem } from "../src/core/hotrows";
import {
  UndoStack,
  cloneTree,
  dropEntry,
  indentEntry,
  insertAfter,
  moveEntry,
  newFolder,
  newGroup,
  newSeparator,
  outdentEntry,
  removeEntry,
  visibleRows,
} from "../src/core/hottree";

// A small tree written as text: "a" a folder, "-" a separator, "G(x,y)" a group.
function tree(spec: string): HotItem[] {
  let at = 0;
  const list = (): HotItem[] => {
    const out: HotItem[] = [];
    while (at < spec.length && spec[at] !== ")") {
      if (spec[at] === ",") {
        at++;
        continue;
      }
      let name = "";
      while (at < spec.length && !",()".includes(spec[at]!)) name += spec[at++];
      if (spec[at] === "(") {
        at++;
        const g = newGroup(name);
        g.children = list();
        at++;
        out.push(g);
      } else out.push(name === "-" ? newSeparator() : newFolder(name, `/${name}`));
    }
    return out;
  };
  return list();
}

function text(items: HotItem[]): string {
  return items
    .map((i) => (i.kind === "group" ? `${i.name}(${text(i.children)})` : i.kind === "separator" ? "-" : i.name))
    .join(",");
}

describe("sheet tree operations", () => {
  it.each([
    ["up inside a list", "a,b,c", [1], -1, "b,a,c", [0]],
    ["down inside a group", "a,G(x,y),c", [1, 0], 1, "a,G(y,x),c", [1, 1]],
    ["a group moves with its children", "a,G(x),c", [1], -1, "G(x),a,c", [0]],
    ["up on the first entry changes nothing", "a,b", [0], -1, "a,b", null],
    ["down on the last child changes nothing", "G(x,y)", [0, 1], 1, "G(x,y)", null],
  ] as const)("move %s", (_w, spec, path, delta, want, moved) => {
    const t = tree(spec);
    expect(moveEntry(t, path, delta)).toEqual(moved);
    expect(text(t)).toBe(want);
  });

  it.each([
    ["a folder into the group above, at its end", "G(x),a,b", [1], "G(x,a),b", [0, 1]],
    ["inside a group, into a nested group", "G(H(x),a)", [0, 1], "G(H(x,a))", [0, 0, 1]],
    ["not when the entry above is a folder", "a,b", [1], "a,b", null],
    ["not a group", "G(),H()", [1], "G(),H()", null],
    ["not a separator", "G(),-", [1], "G(),-", null],
    ["not the first entry", "a,G()", [0], "a,G()", null],
  ] as const)("indent %s", (_w, spec, path, want, moved) => {
    const t = tree(spec);
    expect(indentEntry(t, path)).toEqual(moved);
    expect(text(t)).toBe(want);
  });

  it.each([
    ["a child lands right after its group", "a,G(x,y),b", [1, 0], "a,G(y),x,b", [2]],
    ["from a nested group into the outer group", "G(H(x),y)", [0, 0, 0], "G(H(),x,y)", [0, 1]],
    ["a top-level entry changes nothing", "a,G(x)", [0], "a,G(x)", null],
  ] as const)("outdent %s", (_w, spec, path, want, moved) => {
    const t = tree(spec);
    expect(outdentEntry(t, path)).toEqual(moved);
    expect(text(t)).toBe(want);
  });

  it.each([
    ["down within a list lands after the drop row", "a,b,c", [0], [2], "b,c,a", true],
    ["up within a list lands before it", "a,b,c", [2], [0], "c,a,b", true],
    ["a top-level folder onto a later child goes before that child", "a,G(x,y)", [0], [1, 1], "G(x,a,y)", true],
    ["a child onto a top-level row leaves its group", "G(x,y),b", [0, 1], [1], "G(x),y,b", true],
    ["onto itself is refused", "a,b", [1], [1], "a,b", false],
    ["a group onto its own child is refused", "G(x,H(y)),b", [0], [0, 1, 0], "G(x,H(y)),b", false],
    ["a missing row is refused", "a", [0], [4], "a", false],
  ] as const)("drop %s", (_w, spec, source, target, want, changed) => {
    const t = tree(spec);
    expect(dropEntry(t, source, target)).toBe(changed);
    expect(text(t)).toBe(want);
  });

  it("inserts after the highlighted entry at its own depth, or at the end when nothing is highlighted", () => {
    const t = tree("a,G(x),b");
    expect(insertAfter(t, [1, 0], newGroup("N"))).toEqual([1, 1]);
    expect(insertAfter(t, null, newSeparator())).toEqual([3]);
    expect(text(t)).toBe("a,G(x,N()),b,-");
  });

  it("deletes a group with its children", () => {
    const t = tree("a,G(x,y),b");
    expect(removeEntry(t, [1])).toBe(true);
    expect(text(t)).toBe("a,b");
  });

  it("hides the children of a collapsed group and keys groups by their position", () => {
    const t = tree("a,G(x,H(y)),b");
    const rows = (c: string[]) => visibleRows(t, new Set(c)).map((r) => `${r.path.join(".")}:${r.depth}`);
    expect(rows([])).toEqual(["0:0", "1:0", "1.0:1", "1.1:1", "1.1.0:2", "2:0"]);
    expect(rows(["1"])).toEqual(["0:0", "1:0", "2:0"]);
    expect(rows(["1.1"])).toEqual(["0:0", "1:0", "1.0:1", "1.1:1", "2:0"]);
  });
});

describe("undo", () => {
  it("keeps the last forty trees: the forty-first undo does nothing and the first change stays", () => {
    let t = tree("");
    const undo = new UndoStack();
    for (let i = 0; i < 41; i++) {
      undo.push(t);
      t.push(newFolder(`f${i}`, `/f${i}`));
    }
    for (let i = 0; i < 40; i++) t = undo.pop() ?? t;
    expect(undo.pop()).toBeNull();
    expect(text(t)).toBe("f0");
  });

  it("holds deep copies, so later edits of the tree do not reach a saved step", () => {
    const t = tree("G(x)");
    const undo = new UndoStack();
    undo.push(t);
    t[0]!.children[0]!.name = "renamed";
    removeEntry(t, [0, 0]);
    expect(text(undo.pop()!)).toBe("G(x)");
    expect(text(cloneTree(t))).toBe("G()");
  });
});
