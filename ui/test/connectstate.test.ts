import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ConnectFlow, invokeWithTimeout, readAddress } from "../src/core/connectstate";
import { translate } from "../src/core/i18n";
import { scriptedBackend, type Scripted } from "./fixtures";

function rig(script: Record<string, Scripted | Scripted[]>) {
  const backend = scriptedBackend(script);
  const screen = { shown: false, busy: false, body: "", error: "", address: "" };
  const opened: Array<[string, string]> = [];
  const toasts: string[] = [];
  const flow = new ConnectFlow({
    invoke: backend.invoke,
    view: {
      show: (busy, address, body) => Object.assign(screen, { shown: true, busy, address, body, error: "" }),
      showError: (body, error) => Object.assign(screen, { busy: false, body, error }),
      hide: () => Object.assign(screen, { shown: false, busy: false }),
    },
    text: (key, values) => translate(key, values),
    openFolderIn: async (side, path) => void opened.push([side, path]),
    toast: (text) => void toasts.push(text),
  });
  return { ...backend, flow, screen, opened, toasts };
}

const never = () => new Promise(() => undefined);

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("the typed address", () => {
  it.each([
    ["", null],
    ["  \t ", null],
    ["  smb://srv/share  ", "smb://srv/share"],
  ])("%j reads as %j", (typed, want) => {
    expect(readAddress(typed)).toBe(want);
  });

  it("an empty one is refused in the error line without asking the back end", () => {
    const r = rig({});
    r.flow.openConnect("right");
    r.flow.submit("   ");
    expect(r.sent).toEqual([]);
    expect(r.screen).toMatchObject({
      shown: true,
      busy: false,
      error: "Enter a server address",
      body: "Server address",
    });
  });

  it("the back end's refusal text is shown as it stands", async () => {
    const r = rig({ network_connect: () => Promise.reject("Use an smb, afp, or nfs address") });
    r.flow.openConnect("left");
    r.flow.submit("ftp://x");
    expect(r.screen).toMatchObject({ busy: true, body: "Connecting to ftp://x" });
    await vi.advanceTimersByTimeAsync(0);
    expect(r.screen).toMatchObject({ busy: false, body: "Server address", error: "Use an smb, afp, or nfs address" });
  });
});

describe("the mount job", () => {
  it("is polled every 100 ms until done, then the share opens in the dialog's side", async () => {
    const r = rig({
      network_connect: { id: 7 },
      network_poll: [{ phase: "pending" }, { phase: "pending" }, { phase: "done", path: "/run/gvfs/share" }],
    });
    r.flow.openConnect("right");
    r.flow.submit(" smb://srv/share ");
    expect(r.calls("network_connect")).toEqual([{ url: "smb://srv/share" }]);
    await vi.advanceTimersByTimeAsync(0);
    expect(r.calls("network_poll")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(200);
    expect(r.calls("network_poll")).toEqual([{ id: 7 }, { id: 7 }, { id: 7 }]);
    expect(r.screen.shown).toBe(false);
    expect(r.opened).toEqual([["right", "/run/gvfs/share"]]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(r.calls("network_poll")).toHaveLength(3);
  });

  it("still pending after 8 s is cancelled and reported, and polling ends", async () => {
    const r = rig({ network_connect: { id: 3 }, network_poll: { phase: "pending" }, network_cancel: null });
    r.flow.openConnect("left");
    r.flow.submit("smb://127.0.0.1:9/x");
    await vi.advanceTimersByTimeAsync(7900);
    expect(r.screen.busy).toBe(true);
    expect(r.calls("network_cancel")).toEqual([]);
    await vi.advanceTimersByTimeAsync(300);
    expect(r.screen).toMatchObject({ shown: true, busy: false, error: "Could not connect to the share" });
    expect(r.calls("network_cancel")).toEqual([{ id: 3 }]);
    const polls = r.calls("network_poll").length;
    await vi.advanceTimersByTimeAsync(2000);
    expect(r.calls("network_poll")).toHaveLength(polls);
  });

  it("a poll that never answers fails after 8 s with its own text; ticks meanwhile send nothing", async () => {
    const r = rig({ network_connect: { id: 5 }, network_poll: never, network_cancel: null });
    r.flow.openConnect("left");
    r.flow.submit("smb://srv/x");
    await vi.advanceTimersByTimeAsync(5000);
    expect(r.calls("network_poll")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(3100);
    expect(r.screen.error).toBe("network_poll timed out");
    expect(r.flow.job).toBe(0);
  });

  it.each([
    [
      { phase: "failed", error: "Could not connect (Connection refused)" },
      true,
      "Could not connect (Connection refused)",
    ],
    [{ phase: "failed", error: "" }, true, "Could not connect to the share"],
    [{ phase: "done", path: "" }, true, "Could not connect to the share"],
    [{ phase: "cancelled" }, false, ""],
  ])("an answer %j leaves the dialog shown=%s with error %j", async (status, shown, error) => {
    const r = rig({ network_connect: { id: 1 }, network_poll: status });
    r.flow.openConnect("left");
    r.flow.submit("smb://srv/x");
    await vi.advanceTimersByTimeAsync(0);
    expect(r.screen.shown).toBe(shown);
    expect(r.screen.error).toBe(error);
    expect(r.opened).toEqual([]);
  });

  it("a share that mounted but cannot be opened gives a notice after the dialog closed", async () => {
    const r = rig({ network_connect: { id: 1 }, network_poll: { phase: "done", path: "/m" } });
    const flow = new ConnectFlow({
      invoke: r.invoke,
      view: { show: () => undefined, showError: () => undefined, hide: () => undefined },
      text: (key, values) => translate(key, values),
      openFolderIn: () => Promise.reject(new Error("")),
      toast: (text) => void r.toasts.push(text),
    });
    flow.openConnect("left");
    flow.submit("smb://srv/x");
    await vi.advanceTimersByTimeAsync(0);
    expect(r.toasts).toEqual(["Could not open the share"]);
    expect(flow.isOpen()).toBe(false);
  });
});

describe("a question to the user", () => {
  const failed = { busy: false, error: "Could not connect to the share" };
  // An attempt on job 3, which stays pending, `ms` after Connect.
  const pending = async (ms: number) => {
    const r = rig({ network_connect: { id: 3 }, network_poll: { phase: "pending" }, network_cancel: null });
    r.flow.openConnect("left");
    r.flow.submit("smb://srv");
    await vi.advanceTimersByTimeAsync(ms);
    return r;
  };

  it("open at 7 s keeps the attempt alive past 8 s; once closed the job has 8 s from then", async () => {
    const r = await pending(7000);
    r.flow.onQuestion({ id: 3, open: true });
    await vi.advanceTimersByTimeAsync(20_000);
    expect(r.screen).toMatchObject({ shown: true, busy: true, error: "" });
    expect(r.calls("network_cancel")).toEqual([]);
    // Polling went on meanwhile: the answer may come while the question is open.
    expect(r.calls("network_poll").length).toBeGreaterThan(200);
    r.flow.onQuestion({ id: 3, open: false });
    await vi.advanceTimersByTimeAsync(7900);
    expect(r.screen.busy).toBe(true);
    await vi.advanceTimersByTimeAsync(300);
    expect(r.screen).toMatchObject(failed);
    expect(r.calls("network_cancel")).toEqual([{ id: 3 }]);
  });

  it("that opened before the job's id arrived counts once it does", async () => {
    let answer: (v: unknown) => void = () => undefined;
    const r = rig({
      network_connect: () => new Promise((res) => (answer = res)),
      network_poll: { phase: "pending" },
      network_cancel: null,
    });
    r.flow.openConnect("left");
    r.flow.submit("smb://srv");
    await vi.advanceTimersByTimeAsync(1000);
    r.flow.onQuestion({ id: 3, open: true });
    answer({ id: 3 });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(r.screen.busy).toBe(true);
    r.flow.onQuestion({ id: 3, open: false });
    await vi.advanceTimersByTimeAsync(7900);
    expect(r.screen.busy).toBe(true);
    await vi.advanceTimersByTimeAsync(300);
    expect(r.screen).toMatchObject(failed);
  });

  it.each([
    ["another job's question", [{ id: 4, open: true }]],
    ["a close without an open", [{ id: 3, open: false }]],
    ["malformed events", [{ open: true }, { id: -3, open: true }, null, { id: 3 }]],
  ])("%s changes nothing", async (_name, events) => {
    const r = await pending(5000);
    for (const e of events) r.flow.onQuestion(e as Parameters<typeof r.flow.onQuestion>[0]);
    await vi.advanceTimersByTimeAsync(3200);
    expect(r.screen).toMatchObject(failed);
    expect(r.calls("network_cancel")).toEqual([{ id: 3 }]);
  });

  it("closing the dialog stops everything; question events afterwards start nothing", async () => {
    const r = await pending(500);
    r.flow.onQuestion({ id: 3, open: true });
    r.flow.cancel();
    expect(r.calls("network_cancel")).toEqual([{ id: 3 }]);
    r.flow.onQuestion({ id: 3, open: false });
    r.flow.onQuestion({ id: 3, open: true });
    await vi.advanceTimersByTimeAsync(0);
    expect(vi.getTimerCount()).toBe(0);
    expect(r.screen.shown).toBe(false);
    // A later attempt is timed as usual, even when its job reuses nothing.
    r.flow.openConnect("left");
    r.flow.submit("smb://srv");
    await vi.advanceTimersByTimeAsync(8200);
    expect(r.screen).toMatchObject(failed);
  });
});

describe("cancelling", () => {
  it("while the job is on its way closes at once and cancels the id that arrives later", async () => {
    let answer: (v: unknown) => void = () => undefined;
    const r = rig({ network_connect: () => new Promise((res) => (answer = res)), network_cancel: null });
    r.flow.openConnect("left");
    r.flow.submit("smb://srv/x");
    r.flow.cancel();
    expect(r.screen.shown).toBe(false);
    answer({ id: 9 });
    await vi.advanceTimersByTimeAsync(500);
    expect(r.calls("network_cancel")).toEqual([{ id: 9 }]);
    expect(r.sent.filter(([c]) => c === "network_poll")).toEqual([]);
  });

  it("a job answered after Cancel is cancelled even when a new attempt is under way", async () => {
    const answers: Array<(v: unknown) => void> = [];
    const r = rig({
      network_connect: () => new Promise((res) => answers.push(res)),
      network_poll: { phase: "pending" },
      network_cancel: null,
    });
    r.flow.openConnect("left");
    r.flow.submit("smb://old/x");
    r.flow.cancel();
    r.flow.openConnect("left");
    r.flow.submit("smb://new/x");
    answers[0]!({ id: 1 });
    answers[1]!({ id: 2 });
    await vi.advanceTimersByTimeAsync(0);
    expect(r.calls("network_cancel")).toEqual([{ id: 1 }]);
    expect(r.calls("network_poll")).toEqual([{ id: 2 }]);
  });

  it("a pending job is cancelled and no timer keeps running", async () => {
    const r = rig({ network_connect: { id: 4 }, network_poll: { phase: "pending" }, network_cancel: null });
    r.flow.openConnect("left");
    r.flow.submit("smb://srv/x");
    await vi.advanceTimersByTimeAsync(250);
    r.flow.cancel();
    expect(r.calls("network_cancel")).toEqual([{ id: 4 }]);
    await vi.advanceTimersByTimeAsync(0);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("Return while busy does nothing", async () => {
    const r = rig({ network_connect: never });
    r.flow.openConnect("left");
    r.flow.submit("smb://a/x");
    r.flow.submit("smb://b/x");
    expect(r.calls("network_connect")).toEqual([{ url: "smb://a/x" }]);
  });
});

describe("invokeWithTimeout", () => {
  it("ignores an answer that comes after the time-out", async () => {
    let answer: (v: unknown) => void = () => undefined;
    const invoke = <T>() => new Promise<T>((res) => (answer = res as (v: unknown) => void));
    const result = invokeWithTimeout(invoke, ["network_eject", { id: "srv:1" }], 8000).then(
      (v) => ["answer", v],
      (e: Error) => ["failure", e.message],
    );
    await vi.advanceTimersByTimeAsync(8000);
    answer("late");
    expect(await result).toEqual(["failure", "network_eject timed out"]);
  });
});
