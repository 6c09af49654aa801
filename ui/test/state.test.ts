import { describe, expect, it } from "vitest";
import { ViewState, type PaneLike, type StateHooks } from "../src/app/state";
import type { ApplyHow } from "../src/core/cursor";
import type { PanelView, Side, Snapshot } from "../src/core/view";
import { makeSnapshot } from "./fixtures";

class FakePane implements PaneLike {
  view: PanelView | null = null;
  cursor = 0;
  active = false;
  applied: Array<{ view: PanelView; index: number; scroll: boolean; keep: boolean }> = [];
  constructor(readonly side: Side) {}
  apply(view: PanelView, index: number, { scroll = false, keepCursor = false }: ApplyHow = {}): void {
    this.view = view;
    this.cursor = index;
    this.applied.push({ view, index, scroll, keep: keepCursor });
  }
  setActive(on: boolean): void {
    this.active = on;
  }
}

type Reply = (args: Record<string, unknown>) => Promise<unknown>;

function setup(replies: Record<string, Reply | Reply[]> = {}) {
  const panes = { left: new FakePane("left"), right: new FakePane("right") };
  const sent: Array<[string, Record<string, unknown>]> = [];
  const toasts: Array<[string, number | undefined]> = [];
  const timers: Array<() => void> = [];
  let overlay = false;
  const hooks: StateHooks = {
    invoke: async <T>(cmd: string, args: Record<string, unknown> = {}) => {
      sent.push([cmd, args]);
      const r = replies[cmd];
      const fn = Array.isArray(r) ? r.shift() : r;
      if (!fn) throw new Error(`unexpected ${cmd}`);
      return (await fn(args)) as T;
    },
    toast: (text, ms) => void toasts.push([text, ms]),
    text: (key, values) => `${key}${values ? JSON.stringify(values) : ""}`,
    refreshActions: () => undefined,
    setPromptText: () => undefined,
    overlayOpen: () => overlay,
    filterField: () => null,
    showGrant: (side, id) => void toasts.push([`grant ${side} ${id}`, undefined]),
    openFolderIn: async () => undefined,
    quickLookFollow: () => false,
    quickLook: () => undefined,
    setTimer: (fn) => {
      timers.push(fn);
      return timers.length;
    },
    clearTimer: () => void timers.splice(0),
  };
  const state = new ViewState(panes, hooks);
  return { state, panes, sent, toasts, timers, setOverlay: (on: boolean) => (overlay = on) };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe("applying snapshots", () => {
  it("drops a late snapshot whole, active side included", () => {
    const { state, panes } = setup();
    state.applySnapshot(makeSnapshot({ seq: 5, left: { gen: 2 } }));
    state.applySnapshot(makeSnapshot({ seq: 5, active: "right", left: { gen: 3 } }));
    state.applySnapshot(makeSnapshot({ seq: 4, active: "right", left: { gen: 4 } }));
    expect(panes.left.view?.gen).toBe(2);
    expect(state.activeSide).toBe("left");
  });

  it("leaves a pane that shows a newer listing and still takes the other side and the active side", () => {
    const { state, panes } = setup();
    state.applySnapshot(makeSnapshot({ seq: 1, left: { gen: 9 }, right: { gen: 1 } }));
    state.applyListing(makeSnapshot({ seq: 2, active: "right", left: { gen: 8 }, right: { gen: 2 } }));
    expect(panes.left.view?.gen).toBe(9);
    expect(panes.right.view?.gen).toBe(2);
    expect(state.activeSide).toBe("right");
    expect(panes.right.active).toBe(true);
    expect(panes.left.active).toBe(false);
  });

  it("keeps the pane's cursor for a re-listing of the folder it shows", () => {
    const { state, panes } = setup();
    state.applySnapshot(makeSnapshot({ seq: 1, left: { gen: 1, focus_index: 0 } }));
    panes.left.cursor = 2;
    state.applyListing(makeSnapshot({ seq: 2, left: { gen: 1, focus_index: 0 } }));
    expect(panes.left.applied.at(-1)).toMatchObject({ index: 2, keep: true, scroll: false });
    state.applyListing(makeSnapshot({ seq: 3, left: { gen: 2, focus_index: 1 } }));
    expect(panes.left.applied.at(-1)).toMatchObject({ index: 1, keep: true });
    state.applyListing(makeSnapshot({ seq: 4, left: { gen: 3, path: "/elsewhere", focus_index: 0 } }));
    expect(panes.left.applied.at(-1)).toMatchObject({ index: 0, keep: false });
  });

  it("holds listings while a dialog covers the panes and applies only the newest", () => {
    const { state, panes, setOverlay } = setup();
    setOverlay(true);
    state.onListing(makeSnapshot({ seq: 1, left: { gen: 4 } }));
    state.onListing(makeSnapshot({ seq: 2, left: { gen: 5 } }));
    state.flushPendingListing();
    expect(panes.left.view).toBeNull();
    setOverlay(false);
    state.flushPendingListing();
    expect(panes.left.applied.map((a) => a.view.gen)).toEqual([5]);
  });

  it("draws a cursor report's answer that outran the listing it shows, whose event the guard then drops", () => {
    const { state, panes, setOverlay } = setup();
    state.applySnapshot(makeSnapshot({ seq: 1, left: { gen: 3 }, right: { gen: 7 } }));
    state.noteSnapshot(makeSnapshot({ seq: 3, left: { gen: 4 }, right: { gen: 7 } }));
    state.onListing(makeSnapshot({ seq: 2, left: { gen: 4 }, right: { gen: 7 } }));
    expect(panes.left.applied.slice(1).map((a) => [a.view.gen, a.keep])).toEqual([[4, true]]);
    // An answer that shows what is drawn already is only recorded.
    state.noteSnapshot(makeSnapshot({ seq: 4, left: { gen: 4 }, right: { gen: 7 } }));
    expect(panes.left.applied).toHaveLength(2);

    // Under a dialog it is held; a late listing event does not take its place.
    setOverlay(true);
    state.noteSnapshot(makeSnapshot({ seq: 6, left: { gen: 5 }, right: { gen: 7 } }));
    state.onListing(makeSnapshot({ seq: 5, left: { gen: 5 }, right: { gen: 7 } }));
    setOverlay(false);
    state.flushPendingListing();
    expect(panes.left.view?.gen).toBe(5);
  });

  it("runs a timer only while a listing is held, and applies it once the panes are uncovered", () => {
    const { state, panes, timers, setOverlay } = setup();
    state.onListing(makeSnapshot({ seq: 1, left: { gen: 3 } }));
    expect(timers).toHaveLength(0);
    setOverlay(true);
    state.onListing(makeSnapshot({ seq: 2, left: { gen: 4 } }));
    state.onListing(makeSnapshot({ seq: 3, left: { gen: 5 } }));
    expect(timers).toHaveLength(1);
    timers[0]?.();
    expect(panes.left.view?.gen).toBe(3);
    setOverlay(false);
    timers[0]?.();
    expect(panes.left.applied.map((a) => a.view.gen)).toEqual([3, 5]);
    expect(timers).toHaveLength(0);
  });
});

describe("stopping a count", () => {
  it("shows listings without counting marks, but a late one stays dropped", async () => {
    let answerCancel!: (s: Snapshot) => void;
    const { state, panes } = setup({
      panel_count_cancel: () => new Promise((r) => (answerCancel = r)),
    });
    state.applySnapshot(makeSnapshot({ seq: 10, left: { counting: true, gen: 3 } }));
    state.stopCount();
    expect(panes.left.view?.counting).toBe(false);

    state.onListing(makeSnapshot({ seq: 7, left: { counting: true, gen: 3, file_count: 99 } }));
    expect(panes.left.view?.file_count).not.toBe(99);

    state.onListing(makeSnapshot({ seq: 11, left: { counting: true, gen: 3, file_count: 42 } }));
    expect(panes.left.view).toMatchObject({ counting: false, file_count: 42 });

    answerCancel(makeSnapshot({ seq: 9, left: { counting: false, gen: 4, file_count: 1 } }));
    await flush();
    expect(panes.left.view?.file_count).toBe(42);
    expect(state.countCancelling).toBe(false);
  });
});

describe("the counting poll", () => {
  it("sends no new request while the previous answer is awaited, and stops when counting ends", async () => {
    let answer!: (s: Snapshot) => void;
    const { state, sent, timers } = setup({
      snapshot: [() => new Promise((r) => (answer = r))],
    });
    state.applySnapshot(makeSnapshot({ seq: 1, left: { counting: true } }));
    state.startCountPoll();
    expect(timers).toHaveLength(1);
    void state.countTick();
    void state.countTick();
    void state.countTick();
    expect(sent.filter(([c]) => c === "snapshot")).toHaveLength(1);
    answer(makeSnapshot({ seq: 2, left: { counting: false } }));
    await flush();
    expect(state.countPollRunning()).toBe(false);
  });
});

describe("navigation and failures", () => {
  it("reloads and retries once on StaleGen, then gives up quietly", async () => {
    const { state, sent, toasts } = setup({
      panel_enter: [async () => Promise.reject("StaleGen"), async () => Promise.reject("StaleGen")],
      snapshot: [
        async () => makeSnapshot({ seq: 2, left: { gen: 6, focus_index: 1 } }),
        async () => makeSnapshot({ seq: 3, left: { gen: 7 } }),
      ],
    });
    state.applySnapshot(makeSnapshot({ seq: 1, left: { gen: 5 } }));
    await state.enterRow();
    await flush();
    const enters = sent.filter(([c]) => c === "panel_enter").map(([, a]) => a);
    expect(enters).toEqual([
      { side: "left", index: 0, gen: 5 },
      { side: "left", index: 1, gen: 6 },
    ]);
    expect(sent.filter(([c]) => c === "snapshot")).toHaveLength(2);
    expect(toasts).toEqual([]);
  });

  it("shows a notice instead of applying when a file was opened", async () => {
    const { state, panes, toasts } = setup({
      panel_enter: async () => ({
        snapshot: makeSnapshot({ seq: 9, left: { gen: 99 } }),
        opened_path: "/a/x.txt",
        opened_name: "x.txt",
      }),
    });
    state.applySnapshot(makeSnapshot({ seq: 1 }));
    await state.enterRow();
    expect(toasts).toEqual([['toast.opened{"name":"x.txt"}', undefined]]);
    expect(panes.left.view?.gen).toBe(1);
  });

  it("opens the grant dialog for a refused place and shows other failures", async () => {
    const { state, toasts } = setup({
      panel_open_volume: [async () => Promise.reject("PermissionDenied"), async () => Promise.reject(new Error(""))],
    });
    await state.openVolume("right", "desktop");
    await state.openVolume("left", "home");
    expect(toasts).toEqual([
      ["grant right desktop", undefined],
      ["toast.listFailed", undefined],
    ]);
  });

  it("turns a ReadOnly refusal into the five-second no-permission notice", () => {
    const { state, toasts } = setup();
    expect(state.toastReadOnly("ReadOnly: Docs")).toBe(true);
    expect(state.toastReadOnly("Io: x ReadOnly: Docs")).toBe(false);
    expect(state.toastReadOnly("NotFound")).toBe(false);
    expect(toasts).toEqual([['toast.noWrite{"folder":"Docs"}', 5000]]);
  });

  it("takes a path that merely holds StaleGen for an ordinary failure: no reload, no repeat", async () => {
    const text = "Io: /home/u/StaleGen: Permission denied";
    const { state, sent, toasts } = setup({
      panel_enter: async () => Promise.reject(text),
      panel_open_volume: async () => Promise.reject("Io: /PermissionDenied"),
    });
    state.applySnapshot(makeSnapshot({ seq: 1 }));
    await state.enterRow();
    state.handleError(new Error("Could not open /tmp/StaleGen"));
    await state.openVolume("left", "home");
    await flush();
    expect(sent.map(([c]) => c)).toEqual(["panel_enter", "panel_open_volume"]);
    expect(toasts).toEqual([
      [text, undefined],
      ["Could not open /tmp/StaleGen", undefined],
      ["Io: /PermissionDenied", undefined],
    ]);
  });

  it("applies only the answer of the newest filter change", async () => {
    const answers: Array<(s: Snapshot) => void> = [];
    const { state, panes, sent } = setup({
      panel_set_filter: [1, 2, 3].map(() => () => new Promise<unknown>((r) => answers.push(r))),
    });
    state.applySnapshot(makeSnapshot({ seq: 1 }));
    state.setFilter("left", "a");
    state.setFilter("left", "ab");
    state.setFilter("left", "abc");
    for (let i = 0; i < 3; i++) {
      await flush();
      answers[i]!(makeSnapshot({ seq: 2 + i, left: { name_filter: ["a", "ab", "abc"][i]! } }));
    }
    await state.queue.idle();
    expect(sent.filter(([c]) => c === "panel_set_filter").map(([, a]) => a.text)).toEqual(["a", "ab", "abc"]);
    expect(panes.left.applied.map((a) => a.view.name_filter)).toEqual(["", "abc"]);
  });
});
