import { describe, expect, it } from "vitest";
import { pageRows, rowsForRange, setRowHeight, visibleRange, scrollToShow, lineCount } from "../src/core/geometry";
import { errorText, parseUriList, selectionCounts, withoutCounting } from "../src/core/view";
import { makeView, makeSnapshot } from "./fixtures";

describe("virtual scrolling", () => {
  it.each([
    // total, columns, offset, height, from, to
    [1000, 1, 0, 400, 0, 28],
    [1000, 1, 2000, 400, 92, 128],
    [1000, 3, 0, 400, 0, 84],
    [0, 1, 0, 400, 0, 0],
    [5, 1, 0, 400, 0, 5],
  ])("%i rows in %i columns at offset %i asks for [%i, %i)", (total, cols, offset, height, from, to) => {
    setRowHeight(1);
    const range = visibleRange(offset, height, lineCount(total, cols));
    expect(range.last > range.first ? rowsForRange(range, cols, total) : { from: 0, to: 0 }).toEqual({ from, to });
  });

  it("counts 334 brief lines for 1000 rows", () => {
    expect(lineCount(1000, 3)).toBe(334);
  });

  it("scales the row height and the page step", () => {
    expect(setRowHeight(1.3)).toBe(26);
    expect(setRowHeight(0.01)).toBe(1);
    expect(setRowHeight(1.5)).toBe(30);
    expect(setRowHeight(0.8)).toBe(16);
    setRowHeight(1);
    expect(pageRows(400)).toBe(19);
    expect(pageRows(10)).toBe(1);
    expect(pageRows(0)).toBe(19);
  });

  it("scrolls only when the cursor line leaves the view", () => {
    setRowHeight(1);
    expect(scrollToShow(5, 1, 0, 400)).toBeNull();
    expect(scrollToShow(30, 1, 0, 400)).toBe(220);
    expect(scrollToShow(2, 1, 100, 400)).toBe(40);
    expect(scrollToShow(7, 3, 0, 40)).toBe(20);
  });
});

describe("small helpers", () => {
  it("takes a failure's text, else the fallback", () => {
    expect(errorText("StaleGen", "x")).toBe("StaleGen");
    expect(errorText(new Error("boom"), "x")).toBe("boom");
    expect(errorText("", "x")).toBe("x");
    expect(errorText(null, "x")).toBe("x");
    expect(errorText({ message: "" }, "x")).toBe("x");
  });

  it("keeps only real lines of a URI list", () => {
    expect(parseUriList("# comment\r\nfile:///tmp/a%20b\r\n\r\n  \n/plain/path\n")).toEqual([
      "file:///tmp/a%20b",
      "/plain/path",
    ]);
  });

  it("strips counting marks and the number from a snapshot copy", () => {
    const s = makeSnapshot({ seq: 8, left: { counting: true, count_skipped: 2 } });
    const copy = withoutCounting(s);
    expect(copy.seq).toBeUndefined();
    expect(copy.left.counting).toBe(false);
    expect(copy.left.count_skipped).toBe(0);
    expect(s.left.counting).toBe(true);
  });

  it("counts the selection over the same set as its total", () => {
    // 3 files and 2 folders listed, ".." shown too, a filter hides some rows:
    // the shown total (4) is not the set the selection is counted over.
    const v = makeView({
      total: 4,
      file_count: 3,
      dir_count: 2,
      selected_count: 5,
      selected_files: 3,
      selected_dirs: 2,
    });
    expect(selectionCounts(v)).toEqual({ count: 5, total: 5, files: 3, folders: 2 });
  });
});
