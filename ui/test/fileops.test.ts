import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FileOps, PROGRESS_SHOW_MS } from "../src/app/fileops";
import { ViewState, type PaneLike } from "../src/app/state";
import { installPrompt, openPrompt, promptIsOpen, promptKey, submitPrompt, viewerIsOpen } from "../src/dom/prompt";
import { closeViewer, showViewer } from "../src/dom/viewer";
import type { PanelView, Side } from "../src/core/view";
import { installFakePage, type FakeDoc } from "./fakedom";
import { makeSnapshot, makeView } from "./fixtures";

class Pane implements PaneLike {
  view: PanelView | null = null;
  cursor = 0;
  name = "a.txt";
  constructor(readonly side: Side) {}
  apply(view: PanelView, index: number): void {
    this.view = view;
    this.cursor = index;
  }
  setActive(): void {}
  targetName(): string {
    return this.name;
  }
}

type Reply = (args: Record<string, unknown>) => unknown;

let doc: FakeDoc;
const flush = async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
};

function setup(replies: Record<string, Reply>) {
  const panes = { left: new Pane("left"), right: new Pane("right") };
  panes.left.view = makeView({ gen: 7 }, "left");
  panes.right.view = makeView({ gen: 3, path: "/b" }, "right");
  const sent: Array<[string, Record<string, unknown>]> = [];
  const toasts: string[] = [];
  const invoke = async <T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> => {
    sent.push([cmd, args]);
    const r = replies[cmd];
    if (!r) throw new Error(`unexpected ${cmd}`);
    return (await r(args)) as T;
  };
  const state = new ViewState(panes, {
    invoke,
    toast: (t) => void toasts.push(t),
    text: (k, v) => `${k}${v ? JSON.stringify(v) : ""}`,
    refreshActions: () => undefined,
    setPromptText: () => undefined,
    overlayOpen: () => promptIsOpen() || viewerIsOpen(),
    filterField: () => null,
    showGrant: () => undefined,
    openFolderIn: async () => undefined,
    quickLookFollow: () => false,
    quickLook: () => undefined,
    setTimer: () => 0,
    clearTimer: () => undefined,
  });
  const ops = new FileOps({
    state,
    panes,
    invoke,
    toast: (t) => void toasts.push(t),
    setPasteboardCount: () => undefined,
    refreshActions: () => undefined,
  });
  const cmds = () => sent.map(([c]) => c).filter((c) => c !== "panel_transfer_phase");
  return { state, panes, sent, toasts, ops, cmds };
}

const el = (id: string) => doc.getElementById(id)!;

beforeEach(() => {
  doc = installFakePage();
  installPrompt();
});

describe("the prompt", () => {
  it("submits the trimmed text, keeps an error in the dialog and closes on success", async () => {
    const got: string[] = [];
    const done = openPrompt({
      title: "New Folder",
      body: "in /a",
      value: "x",
      ok: "Create",
      field: true,
      submit: async (text) => {
        got.push(text);
        return got.length === 1 ? "Io: That name already exists" : undefined;
      },
    });
    el("promptInput").value = "  photos  ";
    await submitPrompt();
    expect(got).toEqual(["photos"]);
    expect(el("promptErr").textContent).toBe("Io: That name already exists");
    expect(promptIsOpen()).toBe(true);
    expect(doc.selected).toBe(el("promptInput"));
    el("promptOk").click();
    await done;
    expect(promptIsOpen()).toBe(false);
    expect(el("promptErr").textContent).toBe("");
  });

  it("runs one submit at a time and answers a confirmation with empty text", async () => {
    let release!: () => void;
    const got: string[] = [];
    void openPrompt({
      title: "t",
      body: "b",
      ok: "Delete",
      danger: true,
      submit: (text) => {
        got.push(text);
        return new Promise<undefined>((r) => (release = () => r(undefined)));
      },
    });
    expect(el("promptOk").classes.has("danger")).toBe(true);
    el("promptInput").value = "ignored";
    const first = submitPrompt();
    await submitPrompt();
    release();
    await first;
    expect(got).toEqual([""]);
  });

  it("shows a name as text, never as markup", async () => {
    void openPrompt({ title: "<img src=x onerror=alert(1)>", body: "", ok: "OK", submit: async () => undefined });
    expect(el("promptTitle").textContent).toBe("<img src=x onerror=alert(1)>");
    promptKey("qs-close");
  });
});

describe("new folder", () => {
  it("names the panel's whole folder path, not its shortened form, and creates under the shown generation", async () => {
    const { ops, panes, sent } = setup({ panel_mkdir: () => makeSnapshot({ seq: 70 }) });
    panes.left.view = makeView({ gen: 7, path: "/home/ann/Documents", display_path: "~/Documents" }, "left");
    const done = ops.makeFolder();
    await flush();
    expect(el("promptBody").textContent).toBe("in /home/ann/Documents");
    expect(el("promptInput").value).toBe("New Folder");
    el("promptInput").value = "photos";
    await submitPrompt();
    await done;
    expect(sent.find(([c]) => c === "panel_mkdir")?.[1]).toEqual({ side: "left", gen: 7, name: "photos" });
  });
});

describe("naming the cursor row", () => {
  it.each([
    ["rename", "panel_rename", (ops: FileOps) => ops.renameItem(), { newName: "b.txt" }],
    ["trash", "panel_trash", (ops: FileOps) => ops.deleteOrTrash(true), {}],
  ] as const)(
    "sends the row with its name for %s, and a stale repeat by its name alone",
    async (_, cmd, start, more) => {
      let calls = 0;
      const { ops, panes, sent } = setup({
        panel_target_label: () => "“a.txt”",
        [cmd]: () => {
          if (calls++ === 0) throw "StaleGen";
          return makeSnapshot({ seq: 61, left: { gen: 9 } });
        },
        snapshot: () => makeSnapshot({ seq: 60, left: { gen: 9 } }),
      });
      panes.left.cursor = 3;
      const done = start(ops);
      await flush();
      el("promptInput").value = "b.txt";
      await submitPrompt();
      await done;
      const asked = sent.filter(([c]) => c === cmd).map(([, a]) => a);
      // A name that several rows show is told apart by the row drawn; in the
      // repeat's newer listing that row may hold another item.
      expect(asked).toEqual([
        { side: "left", gen: 7, name: "a.txt", ...more, index: 3 },
        { side: "left", gen: 9, name: "a.txt", ...more },
      ]);
    },
  );
});

describe("copy with a conflict", () => {
  function copyReplies(extra: Record<string, Reply> = {}) {
    return {
      panel_target_label: () => "“a.txt”",
      panel_dest: () => "/b/",
      panel_transfer_plan: () => [
        { name: "a.txt", exists: true },
        { name: "c.txt", exists: false },
      ],
      panel_transfer_start: () => null,
      panel_transfer_phase: () => ({ phase: "run", error: "" }),
      panel_hold_refresh: () => null,
      snapshot: () => makeSnapshot({ seq: 50 }),
      ...extra,
    };
  }

  // The phase poll's interval and the clock are the test's: the poll runs
  // when `pollFor` moves the clock on.
  beforeEach(() => void vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "Date"] }));
  afterEach(() => void vi.useRealTimers());
  async function pollFor(ms: number) {
    for (let t = 0; t < ms; t += 10) {
      vi.advanceTimersByTime(10);
      await flush();
    }
  }

  it("never shows the box of a transfer the back end ended before the box was due", async () => {
    let phase = "run";
    const { ops, toasts } = setup(copyReplies({ panel_transfer_phase: () => ({ phase, error: "" }) }));
    const { run } = await overwriting(ops);
    await pollFor(PROGRESS_SHOW_MS - 60);
    expect(promptIsOpen()).toBe(false);
    // Over in the back end; its end is on its way with the pump's next tick.
    phase = "done";
    await pollFor(200);
    expect(promptIsOpen()).toBe(false);
    ops.onTransferTick({ phase: "done", error: "", snapshot: null });
    await run;
    await pollFor(200);
    expect(promptIsOpen()).toBe(false);
    expect(toasts).toEqual([]);
  });

  // Starts a copy and answers its conflict with "Overwrite"; `run` ends with it.
  async function overwriting(ops: { copyOrMove(move: boolean): Promise<void> }) {
    const run = ops.copyOrMove(false);
    await flush();
    el("promptOk").click();
    await flush();
    el("choice-overwrite").click();
    await flush();
    return { run };
  }

  it("sends the skip choice and ends on the transfer's real error", async () => {
    const { ops, sent, toasts } = setup(copyReplies());
    const run = ops.copyOrMove(false);
    await flush();
    expect(el("promptTitle").textContent).toBe("Copy “a.txt”");
    expect((el("promptInput") as { value: string }).value).toBe("/b/");
    el("promptOk").click();
    await flush();
    expect(el("promptChoices").hidden).toBe(false);
    el("choice-skip").click();
    await flush();
    const start = sent.find(([c]) => c === "panel_transfer_start")![1];
    expect(start).toMatchObject({ side: "left", gen: 7, dest: "/b/", moveItems: false, preserve: true, name: "a.txt" });
    expect(start.choices).toEqual([
      { name: "a.txt", action: "skip", newName: "" },
      { name: "c.txt", action: "copy", newName: "" },
    ]);
    // The box shows once the back end still runs the transfer after a while.
    expect(promptIsOpen()).toBe(false);
    await pollFor(PROGRESS_SHOW_MS + 60);
    expect(promptIsOpen()).toBe(true);
    expect(el("promptTitle").textContent).toBe("Copying");
    ops.onTransferTick({ phase: "run", done: 1, total: 2, current: "c.txt" });
    expect(el("promptBody").textContent).toBe("1 / 2  c.txt");
    expect(el("promptBar").style.width).toBe("50%");
    ops.onTransferTick({ phase: "done", error: "Io: No space left on device", snapshot: null });
    await run;
    expect(promptIsOpen()).toBe(false);
    expect(toasts).toEqual(["Io: No space left on device"]);
  });

  it("says which old folders were deleted for good, after the error if there is one", async () => {
    for (const [error, deleted, shown] of [
      ["", ["a.txt"], ["The old folder “a.txt” was deleted for good: no Trash could take it"]],
      [
        "Io: disk full",
        ["a.txt", "d"],
        ["Io: disk full\n2 old folders were deleted for good: no Trash could take them"],
      ],
      ["", undefined, []],
    ] as const) {
      const { ops, toasts } = setup(copyReplies());
      const { run } = await overwriting(ops);
      ops.onTransferTick({ phase: "done", error, snapshot: null, deleted: deleted ? [...deleted] : undefined });
      await run;
      expect(toasts).toEqual(shown);
    }
  });

  it("shows no progress box for a transfer that ended before its start answered", async () => {
    let ops!: FileOps;
    const s = setup(
      copyReplies({
        panel_transfer_plan: () => [{ name: "a.txt", exists: false }],
        panel_transfer_start: () => {
          ops.onTransferTick({ phase: "done", error: "ReadOnly: /b", snapshot: null });
          return null;
        },
      }),
    );
    ops = s.ops;
    const run = ops.copyOrMove(true);
    await flush();
    el("promptOk").click();
    await run;
    expect(promptIsOpen()).toBe(false);
    expect(s.toasts).toEqual(['toast.noWrite{"folder":"/b"}']);
  });

  it("opens no box for a transfer whose end came while its start answer was on its way", async () => {
    let ops!: FileOps;
    let release!: () => void;
    const reread = new Promise<void>((r) => (release = r));
    const s = setup(
      copyReplies({
        panel_transfer_plan: () => [{ name: "a.txt", exists: false }],
        panel_transfer_start: () => {
          ops.onTransferTick({ phase: "done", error: "", snapshot: null });
          return null;
        },
        // The panels are read again for the end while the start answer arrives.
        snapshot: async () => (await reread, makeSnapshot({ seq: 50 })),
      }),
    );
    ops = s.ops;
    const run = ops.copyOrMove(false);
    await flush();
    el("promptOk").click();
    await flush();
    expect(promptIsOpen()).toBe(false);
    release();
    await run;
    expect(promptIsOpen()).toBe(false);
    expect(s.toasts).toEqual([]);
  });

  it("leaves the next dialog alone when a tick of an ended transfer comes late", async () => {
    const { ops } = setup(copyReplies({ panel_transfer_plan: () => [{ name: "a.txt", exists: false }] }));
    const run = ops.copyOrMove(false);
    await flush();
    el("promptOk").click();
    await flush();
    ops.onTransferTick({ phase: "done", error: "", snapshot: null });
    await run;
    void openPrompt({ title: "Rename", body: "b.txt", ok: "Rename", field: true, submit: async () => undefined });
    ops.onTransferTick({ phase: "run", done: 1, total: 2, current: "a.txt" });
    expect([el("promptTitle").textContent, el("promptBody").textContent]).toEqual(["Rename", "b.txt"]);
  });

  it.each([
    ["Cancel", () => el("promptCancel").click()],
    ["an empty destination", () => ((el("promptInput").value = "  "), el("promptOk").click())],
  ])("sends nothing past the lookups after %s", async (_, act) => {
    const { ops, cmds } = setup(copyReplies());
    const run = ops.copyOrMove(false);
    await flush();
    act();
    await run;
    expect(cmds()).toEqual(["panel_target_label", "panel_dest"]);
  });

  it("abandons the copy when the conflict question is closed with Return", async () => {
    const { ops, cmds } = setup(copyReplies());
    const run = ops.copyOrMove(false);
    await flush();
    el("promptOk").click();
    await flush();
    promptKey("enter");
    await run;
    expect(cmds()).not.toContain("panel_transfer_start");
  });

  it("keeps the box open on cancel until the end arrives, and a cancelled end shows nothing", async () => {
    const { ops, cmds, toasts } = setup({ ...copyReplies(), panel_transfer_cancel: () => null });
    const { run } = await overwriting(ops);
    await pollFor(PROGRESS_SHOW_MS + 60);
    promptKey("qs-close");
    promptKey("enter");
    await flush();
    expect(cmds()).toContain("panel_transfer_cancel");
    expect(promptIsOpen()).toBe(true);
    await ops.finishTransfer(null);
    await ops.finishTransfer("late repeat");
    await run;
    expect(promptIsOpen()).toBe(false);
    expect(toasts).toEqual([]);
  });
});

describe("listings behind the overlay", () => {
  it("holds listings while a prompt or the viewer is open and applies the latest after both close", async () => {
    const { state, panes } = setup({});
    void openPrompt({ title: "t", body: "", ok: "OK", submit: async () => undefined });
    state.onListing(makeSnapshot({ seq: 100, left: { gen: 8 } }));
    expect(panes.left.view?.gen).toBe(7);
    promptKey("qs-close");
    showViewer({ folder: false, name: "a.txt", size: 3, encoding: "UTF-8", text: "abc", kind: "text" });
    state.onListing(makeSnapshot({ seq: 101, left: { gen: 9 } }));
    state.flushPendingListing();
    expect(panes.left.view?.gen).toBe(7);
    closeViewer();
    state.flushPendingListing();
    expect(panes.left.view?.gen).toBe(9);
  });
});

describe("the viewer", () => {
  it("numbers text, shows hex as it is and an image as a data address", () => {
    showViewer({ folder: false, name: "a.txt", size: 4, encoding: "UTF-8", text: "x\ny\n", kind: "text" });
    expect(el("viewerBody").textContent).toBe("   1  x\n   2  y");
    showViewer({ folder: false, name: "b.bin", size: 2, encoding: "hex", text: "00000000  00 01", kind: "hex" });
    expect(el("viewerBody").textContent).toBe("00000000  00 01");
    showViewer({ folder: false, name: "p.png", size: 4, encoding: "image/png", text: "AAAA", kind: "image" });
    expect(el("viewerImage").hidden).toBe(false);
    expect(el("viewerImage").src).toBe("data:image/png;base64,AAAA");
    expect(el("viewerImage").alt).toBe("p.png");
    showViewer({ folder: false, name: "big.png", size: 9 << 20, encoding: "image/png", text: "", kind: "image" });
    expect(el("viewerImage").hidden).toBe(true);
    expect(el("viewerBody").textContent).toBe("This file is too large to preview.");
    showViewer({ folder: false, name: "d.pdf", size: 4, encoding: "application/pdf", text: "AAAA", kind: "pdf" });
    expect(el("viewerFrame").hidden).toBe(false);
    expect(el("viewerFrame").src).toBe("/pdf.html");
    expect(el("viewerFrame").attributes.get("sandbox")).toBe("allow-scripts");
    expect(el("viewerBody").hidden).toBe(true);
    closeViewer();
    expect(viewerIsOpen()).toBe(false);
    expect(el("viewerFrame").hidden).toBe(true);
    expect(el("viewerFrame").src).toBe("");
    // A PDF the back end did not send keeps the too-large text.
    showViewer({ folder: false, name: "big.pdf", size: 9 << 20, encoding: "application/pdf", text: "", kind: "pdf" });
    expect(el("viewerFrame").hidden).toBe(true);
    expect(el("viewerBody").textContent).toBe("This file is too large to preview.");
  });
});

describe("a folder re-listed while a dialog is open", () => {
  it("sends the command once more under the current generation", async () => {
    const { ops, sent } = setup({
      panel_target_label: () => "a.txt",
      snapshot: () => makeSnapshot({ seq: 60, left: { gen: 9 } }),
      panel_trash: (args) => {
        if (args.gen !== 9) throw new Error("StaleGen");
        return makeSnapshot({ seq: 61, left: { gen: 10 } });
      },
    });
    const done = ops.deleteOrTrash(true);
    await flush();
    expect(promptIsOpen()).toBe(true);
    submitPrompt();
    await flush();
    await done;
    const trashes = sent.filter(([c]) => c === "panel_trash").map(([, a]) => a.gen);
    expect(trashes).toEqual([7, 9]);
    expect(promptIsOpen()).toBe(false);
  });
});

describe("a stale generation before the copy dialog", () => {
  it.each([
    // A stale listing is reloaded and asked once more; the repeat's failure is shown as it stands.
    ["StaleGen", ["panel_target_label", "snapshot", "panel_target_label"], [7, 9]],
    // A path that holds the word is an ordinary failure: no reload, no repeat.
    ["Io: /home/u/StaleGen: Permission denied", ["panel_target_label"], [7]],
  ])("%j", async (failure, cmds, gens) => {
    const t = setup({
      panel_target_label: () => Promise.reject(failure),
      snapshot: () => makeSnapshot({ seq: 60, left: { gen: 9 } }),
    });
    await t.ops.copyOrMove(false);
    expect(t.cmds()).toEqual(cmds);
    expect(t.sent.filter(([c]) => c === "panel_target_label").map(([, a]) => a.gen)).toEqual(gens);
    expect(t.toasts).toEqual([failure]);
    expect(promptIsOpen()).toBe(false);
  });
});

describe("a stale generation before the trash or delete question", () => {
  it.each([true, false])("trash %s: asks under the new generation", async (trash) => {
    const t = setup({
      panel_target_label: (args) => {
        if (args.gen !== 9) throw "StaleGen";
        return "3 items";
      },
      snapshot: () => makeSnapshot({ seq: 60, left: { gen: 9 } }),
    });
    const done = t.ops.deleteOrTrash(trash);
    await flush();
    expect(t.cmds()).toEqual(["panel_target_label", "snapshot", "panel_target_label"]);
    expect(promptIsOpen()).toBe(true);
    expect(el("promptTitle").textContent).toContain("3 items");
    expect(t.toasts).toEqual([]);
    promptKey("qs-close");
    await done;
  });
});
