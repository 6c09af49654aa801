import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FindFlow, keptHighlight, type FindQuery } from "../src/core/findstate";
import { translate } from "../src/core/i18n";
import { makeSnapshot, scriptedBackend, type Scripted } from "./fixtures";

const query = (over: Partial<FindQuery> = {}): FindQuery => ({
  mask: "*",
  content: "",
  root: "/work",
  caseSensitive: false,
  subfolders: true,
  regex: false,
  ...over,
});

const hits = (...paths: string[]) => paths.map((path) => ({ path, name: path, parent: "/" }));

function rig(script: Record<string, Scripted | Scripted[]>) {
  const backend = scriptedBackend({ find_cancel: null, ...script });
  const screen = { shown: true, paths: [] as readonly string[], highlighted: "", status: "" };
  const toasts: string[] = [];
  const applied: string[] = [];
  let viewed = 0;
  const flow = new FindFlow({
    invoke: backend.invoke,
    view: {
      shown: () => screen.shown,
      render: (paths, highlighted) => Object.assign(screen, { paths, highlighted }),
      mark: (highlighted) => void (screen.highlighted = highlighted),
      status: (text) => void (screen.status = text),
      hide: () => void (screen.shown = false),
    },
    text: (key, values) => translate(key, values),
    toast: (text) => void toasts.push(text),
    activeSide: () => "right",
    applyAnswer: (_snapshot, side) => void applied.push(side),
    viewItem: async () => void viewed++,
  });
  return { ...backend, flow, screen, toasts, applied, viewed: () => viewed };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("a search", () => {
  it("polls every 80 ms while it runs and stops when done", async () => {
    const r = rig({
      find_start: null,
      find_poll: [
        { hits: hits("/a"), done: false, error: "", scanned: 10 },
        { hits: hits("/a", "/b"), done: false, error: "", scanned: 90 },
        { hits: hits("/a", "/b", "/c"), done: true, error: "", scanned: 120 },
      ],
    });
    await r.flow.restart(query({ mask: "" }));
    expect(r.calls("find_start")).toEqual([
      { side: "right", mask: "*", content: "", root: "/work", caseSensitive: false, subfolders: true, regex: false },
    ]);
    expect(r.screen.status).toBe("1 found · scanning 10");
    await vi.advanceTimersByTimeAsync(80);
    expect(r.screen.status).toBe("2 found · scanning 90");
    await vi.advanceTimersByTimeAsync(80);
    expect(r.screen.status).toBe("3 found");
    await vi.advanceTimersByTimeAsync(800);
    expect(r.calls("find_poll")).toHaveLength(3);
  });

  it("draws only the answers of the newest of several quick starts", async () => {
    const starts: Array<() => void> = [];
    const r = rig({
      find_start: () => new Promise<void>((res) => starts.push(res)),
      find_poll: { hits: hits("/new"), done: true, error: "", scanned: 1 },
    });
    const runs = ["a", "ab", "abc"].map((mask) => r.flow.restart(query({ mask })));
    starts.forEach((answer) => answer());
    await Promise.all(runs);
    expect(r.calls("find_poll")).toHaveLength(1);
    expect(r.screen.paths).toEqual(["/new"]);
  });

  it("shows an error inside a poll answer as a notice", async () => {
    const r = rig({
      find_start: null,
      find_poll: { hits: [], done: true, error: "missing ): (", scanned: 0 },
    });
    await r.flow.restart(query({ mask: "(", regex: true }));
    expect(r.toasts).toEqual(["missing ): ("]);
    expect(r.screen.status).toBe("0 found");
  });

  it("closing stops the polling and cancels the search; a late answer draws nothing", async () => {
    let pollAnswer: (v: unknown) => void = () => undefined;
    const r = rig({
      find_start: null,
      find_poll: [{ hits: hits("/a"), done: false, scanned: 1 }, () => new Promise((res) => (pollAnswer = res))],
    });
    await r.flow.restart(query());
    await vi.advanceTimersByTimeAsync(80);
    r.flow.close();
    pollAnswer({ hits: hits("/a", "/b"), done: false, scanned: 2 });
    await vi.advanceTimersByTimeAsync(1000);
    expect(r.calls("find_cancel")).toHaveLength(1);
    expect(r.calls("find_poll")).toHaveLength(2);
    expect(r.screen.paths).toEqual(["/a"]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("a field change reported while the dialog closes starts no search", async () => {
    const r = rig({ find_start: null, find_poll: { hits: [], done: false, scanned: 0 } });
    await r.flow.restart(query());
    r.flow.close();
    await r.flow.restart(query({ root: "/edited" }));
    await vi.advanceTimersByTimeAsync(1000);
    expect(r.calls("find_start")).toHaveLength(1);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("the highlighted hit", () => {
  it.each([
    [["/a", "/b"], "", "/a"],
    [["/a", "/b"], "/b", "/b"],
    [["/a", "/c"], "/b", ""],
    [[], "", ""],
  ])("among %j, highlighted %j before, is %j after", (paths, before, after) => {
    expect(keptHighlight(paths, before)).toBe(after);
  });

  it("Go to takes the highlighted hit, else the first; without hits it does nothing", async () => {
    const r = rig({
      find_start: null,
      find_poll: [
        { hits: hits("/x/a", "/x/b"), done: true },
        { hits: hits("/x/a"), done: true },
        { hits: [], done: true },
      ],
      find_goto: makeSnapshot(),
    });
    await r.flow.restart(query());
    r.flow.highlight("/x/b");
    await r.flow.goToHit(false);
    expect(r.calls("find_goto")).toEqual([{ side: "right", path: "/x/b" }]);
    expect(r.screen.shown).toBe(false);
    expect(r.applied).toEqual(["right"]);
    expect(r.viewed()).toBe(0);

    r.screen.shown = true;
    await r.flow.restart(query());
    await r.flow.goToHit(true);
    expect(r.calls("find_goto")[1]).toEqual({ side: "right", path: "/x/a" });
    expect(r.viewed()).toBe(1);

    r.screen.shown = true;
    await r.flow.restart(query());
    await r.flow.goToHit(true);
    expect(r.calls("find_goto")).toHaveLength(2);
  });

  it("a failed jump keeps the dialog open with a notice", async () => {
    const r = rig({
      find_start: null,
      find_poll: { hits: hits("/gone"), done: true },
      find_goto: () => Promise.reject("NotFound"),
    });
    await r.flow.restart(query());
    await r.flow.goToHit(false);
    expect(r.screen.shown).toBe(true);
    expect(r.toasts).toEqual(["NotFound"]);
  });
});
