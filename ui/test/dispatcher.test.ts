import { beforeEach, describe, expect, it } from "vitest";
import { Dispatcher, type DialogHooks } from "../src/app/dispatcher";
import { PanelActions, type ActionPane } from "../src/app/panel_actions";
import type { ActionId } from "../src/core/actions";
import { ViewState, type StateHooks } from "../src/app/state";
import type { PaneActionInput } from "../src/core/cursor";
import type { PanelView, Side, Snapshot } from "../src/core/view";
import { makeSnapshot, makeView } from "./fixtures";

class FakePane implements ActionPane {
  view: PanelView | null = null;
  cursor = 0;
  kind: PaneActionInput["focusKind"] = "file";
  constructor(readonly side: Side) {}
  apply(view: PanelView, index: number): void {
    this.view = view;
    this.cursor = index;
  }
  setActive(): void {}
  move(delta: number): void {
    this.jump(this.cursor + delta);
  }
  jump(index: number): void {
    if (this.view) this.cursor = Math.max(0, Math.min(index, this.view.total - 1));
  }
  reveal(): void {}
  targetName(): string {
    return `row${this.cursor}`;
  }
  actionInput(): PaneActionInput {
    return { focusKind: this.kind, focusFlags: 0, selectedCount: this.view?.selected_count ?? 0, panelError: false };
  }
  cursorIsFolder(): boolean {
    return this.kind === "dir";
  }
  cursorIsParent(): boolean {
    return this.kind === "parent";
  }
}

type Reply = (args: Record<string, unknown>) => unknown;

function setup(replies: Record<string, Reply> = {}, dialogs: Partial<DialogHooks> = {}) {
  const panes = { left: new FakePane("left"), right: new FakePane("right") };
  const sent: Array<[string, Record<string, unknown>]> = [];
  const toasts: string[] = [];
  const invoke = async <T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> => {
    sent.push([cmd, args]);
    const r = replies[cmd];
    if (!r) throw new Error(`unexpected ${cmd}`);
    return (await r(args)) as T;
  };
  let dispatcher!: Dispatcher;
  const hooks: StateHooks = {
    invoke,
    toast: (t) => void toasts.push(t),
    text: (k) => k,
    refreshActions: () => dispatcher.refreshActions(),
    setPromptText: () => undefined,
    overlayOpen: () => false,
    filterField: () => null,
    showGrant: () => undefined,
    openFolderIn: async () => undefined,
    quickLookFollow: () => false,
    quickLook: () => undefined,
    setTimer: () => 1,
    clearTimer: () => undefined,
  };
  const state = new ViewState(panes, hooks);
  const syncs: Side[] = [];
  const syncCursor = async (side: Side) => void syncs.push(side);
  const actions = new PanelActions({
    state,
    panes,
    invoke,
    toast: hooks.toast,
    text: (k) => k,
    syncCursor,
    showShellOutput: () => undefined,
  });
  const painted: Array<Map<string, boolean>> = [];
  dispatcher = new Dispatcher({
    state,
    panes,
    actions,
    invoke,
    toast: hooks.toast,
    text: (k) => k,
    syncCursor,
    listHeight: () => 0,
    paintButtons: (m) => void painted.push(m),
    dialogs,
  });
  const show = (over: Partial<PanelView> = {}) => {
    state.applySnapshot(makeSnapshot({ seq: 0, left: { total: 10, ...over } }));
    sent.length = 0;
  };
  return { state, panes, sent, toasts, dispatcher, actions, syncs, painted, show };
}

const snap = (over: Partial<PanelView> = {}): Snapshot => makeSnapshot({ seq: 0, left: { total: 10, ...over } });
const names = (sent: Array<[string, unknown]>) => sent.map(([c]) => c);

describe("the dispatcher", () => {
  let t: ReturnType<typeof setup>;
  beforeEach(() => {
    t = setup({ sync_actions: () => null, panel_hold_refresh: () => null });
  });

  it("mirrors EnabledActions to the buttons and to the native menu only when it changes", async () => {
    t.show();
    t.dispatcher.refreshActions();
    t.panes.left.kind = "parent";
    t.dispatcher.refreshActions();
    await t.state.queue.idle();
    const syncs = t.sent.filter(([c]) => c === "sync_actions");
    expect(syncs).toHaveLength(1);
    const enabled = syncs[0]![1].enabled as Record<string, boolean>;
    expect(Object.keys(enabled)).toHaveLength(21);
    expect(enabled.f5).toBe(false);
    expect(t.painted.at(-1)?.get("f5")).toBe(false);
  });

  it("drops a disabled file action when its task starts, as the earlier task left the map", async () => {
    const copied: string[] = [];
    t = setup(
      {
        sync_actions: () => null,
        panel_hold_refresh: () => null,
        // The reread answers a listing whose cursor row is "..": nothing to copy any more.
        panel_reread: () => snap({ focus_kind: "parent", focus_index: 0 }),
      },
      { copyOrMove: async (move) => void copied.push(move ? "move" : "copy") },
    );
    t.show();
    t.panes.left.kind = "file";
    t.dispatcher.refreshActions();
    t.dispatcher.runAction("reread");
    t.panes.left.kind = "parent";
    t.dispatcher.runAction("f5");
    await t.state.queue.idle();
    expect(copied).toEqual([]);
    expect(names(t.sent)).not.toContain("panel_hold_refresh");

    t.panes.left.kind = "file";
    t.dispatcher.refreshActions();
    t.dispatcher.runAction("f6");
    await t.state.queue.idle();
    expect(copied).toEqual(["move"]);
    expect(t.sent.filter(([c]) => c === "panel_hold_refresh").map(([, a]) => a.on)).toEqual([true, false]);
  });

  it("reads the clipboard's file count again before a paste is tested", async () => {
    let count = 0;
    const pasted: string[] = [];
    t = setup(
      { sync_actions: () => null, clipboard_count: () => count },
      { pasteFiles: async () => void pasted.push("paste") },
    );
    t.show();
    t.dispatcher.refreshActions();
    // Another program copied files after start-up; the start-up count was 0.
    count = 2;
    t.dispatcher.runAction("paste-files");
    await t.state.queue.idle();
    expect(pasted).toEqual(["paste"]);
    expect(t.dispatcher.pasteboardCount).toBe(2);
    // Its files were replaced by plain text: nothing is pasted.
    count = 0;
    t.dispatcher.runAction("paste-files");
    await t.state.queue.idle();
    expect(pasted).toEqual(["paste"]);
    expect(t.dispatcher.isEnabled("paste-files")).toBe(false);
  });

  it("keeps the refresh hold's release when the held task fails", async () => {
    t = setup(
      { sync_actions: () => null, panel_hold_refresh: () => null },
      {
        makeFolder: async () => {
          throw new Error("boom");
        },
      },
    );
    t.show();
    t.dispatcher.runAction("f7");
    await t.state.queue.idle();
    expect(t.sent.filter(([c]) => c === "panel_hold_refresh").map(([, a]) => a.on)).toEqual([true, false]);
  });

  it("moves the cursor at once and queues only the cursor sync", async () => {
    t.show();
    t.dispatcher.runAction("cursor-down");
    t.dispatcher.runAction("page-down");
    expect(t.panes.left.cursor).toBe(9);
    t.dispatcher.runAction("home");
    expect(t.panes.left.cursor).toBe(0);
    t.dispatcher.runAction("end");
    expect(t.panes.left.cursor).toBe(9);
    await t.state.queue.idle();
    expect(t.syncs).toEqual(["left", "left", "left", "left"]);
  });

  it.each<[ActionId, string, object]>([
    ["switch-pane", "panel_focus", { side: "right" }],
    ["tab-next", "panel_tab_cycle", { side: "left", dir: 1 }],
    ["tab-prev", "panel_tab_cycle", { side: "left", dir: -1 }],
    ["tab-new", "panel_tab_new", { side: "left" }],
    ["tab-close", "panel_tab_close", { side: "left", index: 0 }],
    ["history-back", "panel_history", { side: "left", forward: false }],
    ["toggle-hidden", "panel_toggle_hidden", {}],
    ["brief-view", "panel_set_layout", { side: "left", layout: "brief" }],
    ["sort-size", "panel_set_sort", { side: "left", column: "size", gen: 1, focusIndex: 0 }],
    ["select-all", "panel_select_all", { side: "left", gen: 1, on: true }],
    ["invert-select", "panel_invert_selection", { side: "left", gen: 1 }],
    ["calc-dirs", "panel_calc_dirs", { side: "left", gen: 1 }],
    ["back", "panel_up", { side: "left", gen: 1 }],
    ["go-home", "panel_open_volume", { side: "left", id: "local" }],
  ])("%s sends %s", async (id, cmd, args) => {
    t = setup({ sync_actions: () => null, [cmd]: () => snap() });
    t.show();
    t.dispatcher.runAction(id);
    await t.state.queue.idle();
    expect(t.sent.filter(([c]) => c !== "sync_actions")).toEqual([[cmd, args]]);
  });

  it("opens a folder row and edits a file row from the context menu; info and reveal run at once", async () => {
    const ran: string[] = [];
    t = setup(
      { sync_actions: () => null, panel_enter: () => ({ snapshot: snap({ path: "/in" }) }) },
      {
        editItem: async () => void ran.push("edit"),
        showItemInfo: () => void ran.push("info"),
        revealItem: () => void ran.push("reveal"),
      },
    );
    t.show();
    t.panes.left.kind = "dir";
    t.dispatcher.runAction("open-item");
    t.panes.left.kind = "file";
    t.dispatcher.runAction("open-item");
    t.dispatcher.runAction("item-info");
    t.dispatcher.runAction("reveal-item");
    expect(ran).toEqual(["info", "reveal"]);
    await t.state.queue.idle();
    expect(names(t.sent).filter((c) => c !== "sync_actions")).toEqual(["panel_enter"]);
    expect(ran).toEqual(["info", "reveal", "edit"]);
  });

  it("Space captures its row at dispatch and keeps the cursor where the user moved it", async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    t = setup({
      sync_actions: () => null,
      panel_select: async (a) => {
        await gate;
        return {
          snapshot: snap({ selected_count: 1, focus_index: (a.index as number) + 1 }),
          focus_index: (a.index as number) + 1,
        };
      },
    });
    t.show();
    t.panes.left.jump(2);
    t.panes.left.kind = "dir";
    t.dispatcher.runAction("select-space");
    expect(t.state.escapeStopsCount).toBe(true);
    t.panes.left.jump(6);
    release();
    await t.state.queue.idle();
    expect(t.sent.find(([c]) => c === "panel_select")?.[1]).toEqual({ side: "left", index: 2, gen: 1, calcDir: true });
    expect(t.panes.left.cursor).toBe(6);
    expect(t.state.escapeStopsCount).toBe(false);
  });

  it("Insert follows the answer's next row; Shift+ArrowDown on '..' only moves down", async () => {
    t = setup({
      sync_actions: () => null,
      panel_select: () => ({ snapshot: snap({ focus_index: 4 }), focus_index: 4 }),
    });
    t.show();
    t.panes.left.jump(3);
    t.dispatcher.runAction("select-insert");
    await t.state.queue.idle();
    expect(t.panes.left.cursor).toBe(4);
    t.panes.left.jump(0);
    t.panes.left.kind = "parent";
    t.sent.length = 0;
    t.dispatcher.runAction("select-down");
    await t.state.queue.idle();
    expect(t.panes.left.cursor).toBe(1);
    expect(names(t.sent)).not.toContain("panel_select");
  });

  it("Escape stops a running count before it closes quick search", async () => {
    t = setup({
      sync_actions: () => null,
      panel_count_cancel: () => snap({ qs_open: true }),
      panel_qs_close: () => snap(),
    });
    t.show({ counting: true, qs_open: true });
    t.dispatcher.runAction("qs-close");
    await t.state.queue.idle();
    await new Promise((r) => setTimeout(r, 0));
    expect(names(t.sent)).toEqual(["panel_count_cancel"]);
    t.dispatcher.runAction("qs-close");
    await t.state.queue.idle();
    expect(names(t.sent)).toEqual(["panel_count_cancel", "panel_qs_close"]);
  });

  it("shows the last-tab notice for the back end's refusal and any other failure as it stands", async () => {
    const refusals = ["Io: The last tab stays open", "Io: /home/u/The last tab stays open: gone"];
    t = setup({ sync_actions: () => null, panel_tab_close: () => Promise.reject(refusals.shift()) });
    t.show();
    t.dispatcher.runAction("tab-close");
    t.dispatcher.runAction("tab-close");
    await t.state.queue.idle();
    expect(t.toasts).toEqual(["toast.lastTab", "Io: /home/u/The last tab stays open: gone"]);
  });

  it("tries a selection once more after a stale generation", async () => {
    let calls = 0;
    t = setup({
      sync_actions: () => null,
      snapshot: () => snap({ gen: 2 }),
      panel_select_all: () => {
        calls += 1;
        if (calls === 1) throw new Error("StaleGen");
        return snap({ gen: 2 });
      },
    });
    t.show();
    t.dispatcher.runAction("select-all");
    await t.state.queue.idle();
    expect(t.sent.filter(([c]) => c !== "sync_actions")).toEqual([
      ["panel_select_all", { side: "left", gen: 1, on: true }],
      ["snapshot", {}],
      ["panel_select_all", { side: "left", gen: 2, on: true }],
    ]);
    expect(t.toasts).toEqual([]);
  });
});

describe("the menu entry", () => {
  it("runs menu ids through the dispatcher and ignores the rest", async () => {
    const t = setup({ sync_actions: () => null, panel_reread: () => snap(), open_link: () => null });
    t.show();
    t.dispatcher.runMenuCommand("reread");
    t.dispatcher.runMenuCommand("cursor-down");
    t.dispatcher.runMenuCommand("no-such-item");
    t.dispatcher.runMenuCommand(7);
    t.dispatcher.runMenuCommand("documentation");
    await t.state.queue.idle();
    // The link opens at once; the reread waits its turn on the queue.
    expect(t.sent.filter(([c]) => c !== "sync_actions")).toEqual([
      ["open_link", { id: "documentation" }],
      ["panel_reread", { side: "left" }],
    ]);
    expect(t.panes.left.cursor).toBe(0);
  });

  it("copies a field's text, not files, while a text field has the focus", () => {
    const clip: boolean[] = [];
    const copied: number[] = [];
    const t = setup(
      { sync_actions: () => null },
      {
        focusInField: () => true,
        fieldClipboard: (copy) => void clip.push(copy),
        copyFilesToPasteboard: async () => void copied.push(1),
      },
    );
    t.dispatcher.runMenuCommand("copy-files");
    expect(clip).toEqual([true]);
    expect(copied).toEqual([]);
  });
});

describe("the command line", () => {
  it("changes folder for cd and shows a shell command's output, also when empty", async () => {
    const shown: string[] = [];
    const sent: string[] = [];
    const t = setup({ panel_cd: () => snap(), run_shell_cmd: () => "", sync_actions: () => null });
    const actions = new PanelActions({
      state: t.state,
      panes: t.panes,
      invoke: async <T>(cmd: string, args: Record<string, unknown> = {}) => {
        sent.push(`${cmd} ${JSON.stringify(args)}`);
        return (cmd === "panel_cd" ? snap() : "") as T;
      },
      toast: () => undefined,
      text: (k) => k,
      syncCursor: async () => undefined,
      showShellOutput: (text) => void shown.push(text),
    });
    await actions.runCommandLine("cd");
    await actions.runCommandLine(" cd ~/Documents ");
    await actions.runCommandLine("cdx");
    expect(sent).toEqual([
      'panel_cd {"side":"left","path":""}',
      'panel_cd {"side":"left","path":"~/Documents"}',
      'run_shell_cmd {"side":"left","command":"cdx"}',
    ]);
    expect(shown).toEqual([""]);
  });
});
