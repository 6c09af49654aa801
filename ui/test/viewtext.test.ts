import { describe, expect, it } from "vitest";
import { dataUrl, findOutsideGutter, findRange, NUMBER_GUTTER, numberLines, OFFSET_GUTTER } from "../src/core/viewtext";

describe("numbered lines", () => {
  it.each([
    ["", "   1  "],
    ["a\n", "   1  a"],
    ["a\n\nb", "   1  a\n   2  \n   3  b"],
    ["a\n\n", "   1  a\n   2  "],
  ])("%j", (text, want) => {
    expect(numberLines(text)).toBe(want);
  });

  it("widens past 9999 lines", () => {
    const lines = (n: number) => Array.from({ length: n }, () => "x").join("\n");
    expect(numberLines(lines(9999)).split("\n").at(-1)).toBe("9999  x");
    expect(numberLines(lines(10000)).split("\n")[0]).toBe("    1  x");
  });
});

describe("image addresses", () => {
  it("builds a data address only from a clean type and Base64", () => {
    expect(dataUrl("image/png", "iVBORw0KGgo=")).toBe("data:image/png;base64,iVBORw0KGgo=");
    expect(dataUrl("", "AAAA")).toBe("data:application/octet-stream;base64,AAAA");
    expect(dataUrl('image/png"><x', "AAAA")).toBeNull();
    expect(dataUrl("image/png", 'AA"AA')).toBeNull();
  });
});

describe("find in the viewer", () => {
  it.each([
    ["a digit in a file of none", numberLines("one\ntwo\nthree"), "2", NUMBER_GUTTER, null],
    ["the number column's spaces", numberLines("a\nb"), "  ", NUMBER_GUTTER, null],
    ["a number and its separator", numberLines("a\nb"), "2  b", NUMBER_GUTTER, null],
    ["a digit of the file past the number", numberLines("x\nrow 2"), "2", NUMBER_GUTTER, [18, 19]],
    ["spaces that start the file's line", numberLines("x\n  y"), " y", NUMBER_GUTTER, [15, 17]],
    ["a dump's offset", "00000000  61 62  ab\n00000010  63  c", "10", OFFSET_GUTTER, null],
    ["a dump's bytes", "00000000  61 62  ab\n00000010  63  c", "63", OFFSET_GUTTER, [30, 32]],
  ] as const)("passes over the gutter: %s", (_what, shown, query, gutter, want) => {
    expect(findOutsideGutter(shown, query, gutter)).toEqual(want);
  });

  it("finds the first match, case ignored", () => {
    expect(findRange("xx abc ABC", "ABC")).toEqual([3, 6]);
    expect(findRange("abc", "zz")).toBeNull();
    expect(findRange("abc", "")).toBeNull();
  });

  it("answers the text's own offsets after a character that lower-cases longer", () => {
    // "İ" lower-cases to two code units; the match after it starts at 3.
    expect(findRange("İx abc", "ABC")).toEqual([3, 6]);
    expect(findRange("aİb", "İB")).toEqual([1, 3]);
    expect(findRange("İİ", "zz")).toBeNull();
  });
});

describe("Get Info lines", () => {
  it("names an unsized folder and leaves out a date near the epoch", async () => {
    const { infoLines } = await import("../src/app/iteminfo");
    expect(
      infoLines({ name: "d", path: "/a/d", kind: "Folder", size: 0, size_known: false, mtime_ms: 3_600_000 }),
    ).toEqual(["Folder", "/a/d", "Folder"]);
    expect(infoLines({ name: "l", path: "/a/l", kind: "Link", size: 0, size_known: false, mtime_ms: 0 })[2]).toBe("—");
    const file = infoLines({
      name: "f",
      path: "/a/f",
      kind: "File",
      size: 2048,
      size_known: true,
      mtime_ms: Date.UTC(2024, 2, 5, 14, 7),
    });
    expect(file).toHaveLength(4);
    expect(file[3]).toBe("05.03.2024 14:07");
  });
});
