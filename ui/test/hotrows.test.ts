import { describe, expect, it } from "vitest";
import {
  buildDriveRows,
  buildHotRows,
  driveHighlight,
  groupPathAfterRemoval,
  hotStartRow,
  lastComponent,
  letterPick,
  normalizeHotList,
  shareProtocol,
  stepHotRow,
  usedPercent,
  type VolumeChoice,
} from "../src/core/hotrows";

const entries = (spec: string) =>
  normalizeHotList(
    spec
      .split(",")
      .map((n) =>
        n === "-" ? { type: "separator" } : n.startsWith("G") ? { type: "group", name: n } : { name: n, path: `/${n}` },
      ),
  );

describe("hot menu rows", () => {
  it("numbers the first nine entries that are not separators, groups included", () => {
    const rows = buildHotRows(entries("a,b,-,G1,c,d,e,f,g,h,i,j"));
    const keys = rows.map((r) => (r.kind === "item" ? r.digit || "·" : r.kind));
    expect(keys).toEqual(["1", "2", "sep", "3", "4", "5", "6", "7", "8", "9", "·", "·", "sep", "add", "config"]);
  });

  it("normalises answer rows: kind stands in for type, missing texts are empty, only false is unavailable", () => {
    const [a, b] = normalizeHotList([
      { kind: "group", children: [{ name: "x", available: false }] },
      { type: "folder" },
    ]);
    expect(a).toMatchObject({ type: "group", kind: "group", name: "", path: "" });
    expect(a!.children[0]).toMatchObject({ type: "folder", available: false });
    expect(b!.available).toBe(true);
  });

  it("opens on the panel's own folder, else the first row that is not a rule", () => {
    const rows = buildHotRows(entries("-,a,b"));
    expect(hotStartRow(rows, "/b")).toBe(2);
    expect(hotStartRow(rows, "/elsewhere")).toBe(1);
    // An empty hotlist: a rule, then "Add current folder".
    expect(hotStartRow(buildHotRows([]), "/x")).toBe(1);
  });

  it("steps over rules and wraps", () => {
    const rows = buildHotRows(entries("a,b")); // a, b, sep, add, config
    expect(stepHotRow(rows, 1, 1)).toBe(3); // past the closing rule onto "add"
    expect(stepHotRow(rows, 4, 1)).toBe(0); // "Configure…" wraps to the first row
    expect(stepHotRow(rows, 0, -1)).toBe(4);
    expect(stepHotRow(buildHotRows(entries("-")), 2, 1)).toBe(3);
  });

  it("letters: one match opens, several cycle after the highlight, none does nothing", () => {
    const names = ["Docs", "Music", "Downloads", "desk"];
    expect(letterPick(names, "d", 0)).toEqual({ highlight: 2 });
    expect(letterPick(names, "d", 2)).toEqual({ highlight: 3 });
    expect(letterPick(names, "d", 3)).toEqual({ highlight: 0 });
    expect(letterPick(names, "m", 0)).toEqual({ activate: 1 });
    expect(letterPick(names, "z", 0)).toBeNull();
  });

  it("finds the open submenu's group again after a removal, which takes every entry with the path", () => {
    const f = (name: string, path = `/${name}`) => ({ name, path });
    const tree = normalizeHotList([
      f("gone", "/gone"),
      {
        type: "group",
        name: "G",
        children: [f("x"), f("gone again", "/gone"), { type: "group", name: "H", children: [] }],
      },
      f("gone", "/gone"),
    ]);
    expect(groupPathAfterRemoval(tree, [1], "/gone")).toEqual([0]);
    expect(groupPathAfterRemoval(tree, [1, 2], "/gone")).toEqual([0, 1]);
    expect(groupPathAfterRemoval(tree, [1, 2], "/x")).toEqual([1, 1]);
    expect(groupPathAfterRemoval(tree, [0], "/gone")).toBeNull();
    expect(groupPathAfterRemoval(tree, [5], "/gone")).toBeNull();
  });

  it.each([
    ["/home/u/Projects", "Projects"],
    ["/home/u/Projects/", "Projects"],
    ["C:\\work\\x", "x"],
    ["/", "/"],
    ["", ""],
  ])("the last component of %j is %j", (path, want) => {
    expect(lastComponent(path)).toBe(want);
  });
});

describe("drive rows", () => {
  const vol = (id: string, over: Partial<VolumeChoice> = {}): VolumeChoice => ({
    id,
    label: id,
    path: `/${id}`,
    ...over,
  });

  it("skips separators and rows without id, numbers nine, and fills sections and kinds", () => {
    const rows = buildDriveRows(
      [
        vol("h"),
        { separator: true, id: "s" },
        vol(""),
        vol("d"),
        vol("o"),
        vol("w"),
        vol("r"),
        vol("x", { section: "network", kind: "network" }),
      ],
      "r",
    );
    expect(rows.map((r) => [r.digit, r.id, r.section, r.kind, r.current])).toEqual([
      ["1", "h", "place", "internal", false],
      ["2", "d", "place", "internal", false],
      ["3", "o", "place", "internal", false],
      ["4", "w", "place", "internal", false],
      ["5", "r", "volume", "internal", true],
      ["6", "x", "network", "network", false],
    ]);
    expect(
      buildDriveRows(
        Array.from({ length: 11 }, (_, i) => vol(`v${i}`)),
        "",
      )
        .map((r) => r.digit)
        .slice(8),
    ).toEqual(["9", "", ""]);
  });

  it("keeps the highlight on the same row id across a refresh, else its place, else the current volume", () => {
    const before = ["home", "root", "usb", "net"];
    const make = (ids: string[], current = "root") =>
      buildDriveRows(
        ids.map((id) => vol(id, { section: id === "home" ? "place" : "volume" })),
        current,
      );
    expect(driveHighlight(make(before), null, null)).toBe(1); // first opening: the current volume
    expect(driveHighlight(make(["usb", "home", "root", "net"]), 2, "usb")).toBe(0); // followed by id
    expect(driveHighlight(make(["home", "root", "net"]), 2, "usb")).toBe(2); // gone: keeps its place
    expect(driveHighlight(make(["home", "root"]), 3, "net")).toBe(1); // past the end: the current volume
    // The home place is current (the panel shows home) but has no check mark.
    expect(driveHighlight(make(["root", "home"], "home"), null, null)).toBe(1);
    expect(driveHighlight(make(["a", "b"], "none"), 5, null)).toBe(0);
  });

  it.each([
    [5, 100, 95],
    [0, 100, 100],
    [100, 100, 0],
    [1, 200, 100], // 99.5 rounds up
    [150, 100, 0], // free above total is limited to 0
    [0, 0, 0],
  ])("free %d of %d is %d %% used", (free, total, want) => {
    expect(usedPercent(free, total)).toBe(want);
  });

  it.each([
    ["afp://srv/share", "AFP"],
    ["NFS://srv/x", "NFS"],
    ["smb://srv/x", "SMB"],
    ["", "SMB"],
  ])("the protocol of %j is %s", (url, want) => {
    expect(shareProtocol(url)).toBe(want);
  });
});
