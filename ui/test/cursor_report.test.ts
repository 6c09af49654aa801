import { describe, expect, it } from "vitest";
import { CursorModel } from "../src/core/cursor";
import { reportCursor } from "../src/core/cursor_report";
import type { PanelView, Snapshot } from "../src/core/view";
import { makeSnapshot, makeView, scriptedBackend } from "./fixtures";

const row = (name: string) => ({ name, kind: "file" as const, flags: 0 });
const rowsOf = (names: Record<number, string>) => ({
  at: (i: number) => (names[i] ? row(names[i]) : null),
  named: (n: string) => (Object.values(names).includes(n) ? row(n) : null),
  rowOf: () => null,
  current: () => true,
});

// Listing 3 shows x3.txt on row 9; the back end's cursor is on x2.txt, row 8.
const listed = makeView({ gen: 3, total: 20, focus_index: 8, focus_name: "x2.txt" });

/** A pane that moved its cursor to x3.txt, and lays a newer listing from an answer on as a listing event would. */
function movedPane() {
  const cursor = new CursorModel();
  cursor.apply(null, listed, listed.focus_index, false);
  cursor.moveTo(9, listed.total, rowsOf({ 8: "x2.txt", 9: "x3.txt" }));
  const pane = { view: listed as PanelView, repaints: 0 };
  const note = (s: Snapshot) => {
    if (s.left.gen === pane.view.gen) return;
    cursor.apply(pane.view, s.left, cursor.index, true);
    pane.view = s.left;
  };
  return { cursor, pane, note };
}

const answer = (view: Partial<PanelView>) => makeSnapshot({ left: { ...listed, ...view } });

describe("telling the back end where the cursor went", () => {
  it("reports again against the listing the answer carries when the name was not placed in it", async () => {
    const { cursor, pane, note } = movedPane();
    const be = scriptedBackend({
      panel_set_cursor: [
        answer({ gen: 4, focus_index: 8, focus_name: "x2.txt" }),
        answer({ gen: 4, focus_index: 10, focus_name: "x3.txt" }),
      ],
    });
    const told = await reportCursor({
      side: "left",
      cursor,
      view: () => pane.view,
      invoke: be.invoke,
      note,
      repaint: () => void pane.repaints++,
    });
    expect(be.calls("panel_set_cursor")).toEqual([
      { side: "left", name: "x3.txt", gen: 3, index: 9 },
      { side: "left", name: "x3.txt", gen: 4, index: 9 },
    ]);
    expect(told).toMatchObject({ name: "x3.txt", gen: 4, index: 10 });
    expect([cursor.index, cursor.name, cursor.ahead]).toEqual([10, "x3.txt", false]);
  });

  it("keeps its row when its entry went, and reports the row now there once it is drawn; once a move", async () => {
    const { cursor, pane, note } = movedPane();
    const gone = answer({ gen: 4, total: 19, focus_index: 8, focus_name: "x2.txt" });
    const be = scriptedBackend({
      panel_set_cursor: [gone, gone, answer({ gen: 4, total: 19, focus_index: 9, focus_name: "x4.txt" })],
    });
    const deps = {
      side: "left" as const,
      cursor,
      view: () => pane.view,
      invoke: be.invoke,
      note,
      repaint: () => void pane.repaints++,
    };
    expect(await reportCursor(deps)).toBeNull();
    expect([cursor.index, cursor.name, pane.repaints]).toEqual([9, "", 1]);
    expect(cursor.pin([row("x2.txt"), row("x4.txt")], 8)).toBe(true);
    expect(await reportCursor(deps)).toMatchObject({ name: "x4.txt", gen: 4, index: 9 });
    expect(cursor.ahead).toBe(false);
  });

  it("leaves the row of a move made while the report was on its way", async () => {
    const { cursor, pane, note } = movedPane();
    const be = scriptedBackend({
      panel_set_cursor: () => {
        cursor.moveTo(12, listed.total, rowsOf({ 12: "x5.txt" }));
        return answer({ focus_index: 9, focus_name: "x3.txt" });
      },
    });
    await reportCursor({
      side: "left",
      cursor,
      view: () => pane.view,
      invoke: be.invoke,
      note,
      repaint: () => undefined,
    });
    expect(be.calls("panel_set_cursor")).toHaveLength(1);
    expect([cursor.index, cursor.name, cursor.ahead]).toEqual([12, "x5.txt", true]);
  });
});
