import { describe, expect, it, vi } from "vitest";
import {
  MAX_SHOWN_PAGES,
  PAGE_GAP,
  base64Bytes,
  columnHeight,
  fill,
  pageColumn,
  readFrameMessage,
  readHostMessage,
  slotTop,
  slotsInView,
  withDeadline,
} from "../src/core/pdfmsg";

const texts = { failed: "F {reason}", pageFailed: "P {page} {reason}", pages: "{shown}/{count}", timedOut: "T" };

describe("messages between the page and the PDF frame", () => {
  it("lets through only the frame's fixed states", () => {
    const cases: Array<[unknown, unknown]> = [
      [{ type: "ready" }, { type: "ready" }],
      [
        { type: "state", state: "drawn", extra: 1 },
        { type: "state", state: "drawn" },
      ],
      [
        { type: "state", state: "warm" },
        { type: "state", state: "warm" },
      ],
      [
        { type: "found", ok: false },
        { type: "found", ok: false },
      ],
      [
        { type: "key", action: "close" },
        { type: "key", action: "close" },
      ],
      [{ type: "key", action: "f8" }, null],
      [{ type: "invoke", cmd: "panel_delete" }, null],
      [{ type: "state", state: "<b>" }, null],
      [{ type: "found", ok: "yes" }, null],
      ["ready", null],
      [null, null],
    ];
    for (const [input, want] of cases) expect(readFrameMessage(input), JSON.stringify(input)).toEqual(want);
  });

  it("reads the page's parser, open and find messages and refuses malformed ones", () => {
    const bytes = new ArrayBuffer(4);
    expect(readHostMessage({ type: "parser", worker: "w", rehearse: true, x: 1 })).toEqual({
      type: "parser",
      worker: "w",
      rehearse: true,
    });
    expect(readHostMessage({ type: "open", bytes, worker: "w", texts })).toEqual({ type: "open", bytes, texts });
    expect(readHostMessage({ type: "find", query: "word" })).toEqual({ type: "find", query: "word" });
    for (const bad of [
      { type: "parser", worker: 1, rehearse: true },
      { type: "parser", worker: "w" },
      { type: "parser", worker: "w", rehearse: "yes" },
      { type: "open", bytes: "JVBE", texts },
      { type: "open", bytes },
      { type: "open", bytes, texts: { ...texts, timedOut: 1 } },
      { type: "find", query: 3 },
      { type: "find", query: "x".repeat(1001) },
      { type: "eval", code: "1" },
      undefined,
    ]) {
      expect(readHostMessage(bad), JSON.stringify(bad)).toBeNull();
    }
  });

  it("fills templates and decodes only standard Base64", () => {
    expect(fill(texts.pageFailed, { page: 2, reason: "bad {page}" })).toBe("P 2 bad {page}");
    expect([...base64Bytes("JVBERg==")!]).toEqual([0x25, 0x50, 0x44, 0x46]);
    expect(base64Bytes("")?.length).toBe(0);
    for (const bad of ["JVBER", "JV-E", "JVBE\n"]) expect(base64Bytes(bad), bad).toBeNull();
  });
});

describe("the deadline on the parser", () => {
  it("passes an answer in time through and rejects a late one", async () => {
    vi.useFakeTimers();
    try {
      await expect(withDeadline(Promise.resolve(3), 100, "late")).resolves.toBe(3);
      await expect(withDeadline(Promise.reject(new Error("bad")), 100, "late")).rejects.toThrow("bad");
      const never = withDeadline(new Promise(() => undefined), 100, "late");
      const seen = expect(never).rejects.toThrow("late");
      await vi.advanceTimersByTimeAsync(100);
      await seen;
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("the column of pages", () => {
  it("caps the page count a file claims and clamps odd page shapes", () => {
    expect(pageColumn(3, 1.5, 400.7)).toEqual({ count: 3, shown: 3, width: 400, height: 600 });
    expect(pageColumn(2_000_000_000, 1, 100).shown).toBe(MAX_SHOWN_PAGES);
    expect(pageColumn(1, 1e9, 100).height).toBe(1000);
    expect(pageColumn(1, 0, 100).height).toBe(Math.round(100 * Math.SQRT2));
    expect(pageColumn(1, Number.NaN, 100).height).toBe(Math.round(100 * Math.SQRT2));
    expect(pageColumn(-4, 1, 100).shown).toBe(0);
    expect(pageColumn(1.5, 1, 100).shown).toBe(0);
  });

  it("draws only the slots that meet the view, one more on each side unless told otherwise", () => {
    const col = pageColumn(100, 1, 100); // slots of 100 px every 108 px
    expect(slotTop(col, 0)).toBe(PAGE_GAP);
    expect(columnHeight(col)).toBe(PAGE_GAP + 100 * 108);
    expect(slotsInView(col, 0, 250)).toEqual([0, 3]);
    expect(slotsInView(col, 108 * 50 + 20, 50)).toEqual([49, 51]);
    expect(slotsInView(col, 108 * 50 + 20, 50, 0)).toEqual([50, 50]);
    expect(slotsInView(col, 0, 250, 0)).toEqual([0, 2]);
    expect(slotsInView(col, 1e9, 300)).toBeNull();
    expect(slotsInView(col, columnHeight(col) - 50, 300)).toEqual([98, 99]);
    expect(slotsInView(pageColumn(0, 1, 100), 0, 300)).toBeNull();
    // Even a column of the largest page count keeps the drawn set small.
    const huge = pageColumn(2_000_000_000, 1, 100);
    const [lo, hi] = slotsInView(huge, columnHeight(huge) / 2, 2000)!;
    expect(hi - lo).toBeLessThan(25);
  });
});
