// The operations behind the panel actions: Quick Look, selection (one row,
// a span, all, by mask, inverted), quick search, layout, hidden files,
// reread, history, sorting, tabs, folder sizes, the refresh hold and the
// command line. Each sends one command for a panel and lays its snapshot
// onto the panes; the page keeps only the cursor, the command-line history
// and two flags. The keys, the panes and the menus all reach them here.

import { CommandHistory, parseCommandLine } from "../core/cmdline";
import type { CommandCall, SortColumn } from "../core/contract.gen";
import type { PaneActionInput } from "../core/cursor";
import { isLastTabRefusal, isStaleGen } from "../core/errors";
import { errorText, withoutCounting, type Side, type Snapshot } from "../core/view";
import type { ActionDeps } from "./action_deps";
import type { PaneLike, ViewState } from "./state";

/** What the actions need of a pane beyond the state's view of it. */
export interface ActionPane extends PaneLike {
  move(delta: number): void;
  jump(index: number): void;
  reveal(): void;
  targetName(): string;
  actionInput(): PaneActionInput;
  cursorIsFolder(): boolean;
  cursorIsParent(): boolean;
}

export interface PromptSpec {
  title: string;
  body: string;
  value: string;
  ok: string;
}

/** The submit of a prompt answers an error text to show, or null to close it. */
export type PromptSubmit = (text: string) => Promise<string | null>;

export interface PanelActionDeps extends ActionDeps<ActionPane> {
  text(key: string): string;
  syncCursor(side: Side): Promise<void>;
  /** The one question box; absent until the dialogs exist, and then the mask does nothing. */
  openPrompt?(spec: PromptSpec, submit: PromptSubmit): void;
  showShellOutput(text: string): void;
}

/**
 * One row's selection toggled: the row (the cursor's unless named), whether a
 * folder that becomes selected has its size counted, and where the cursor goes
 * after: "next" to the row the host names (the one below), "up" to the row above.
 */
export interface SelectToggle {
  row?: number;
  countFolder?: boolean;
  cursorAfter?: "next" | "up";
}

export class PanelActions {
  quickLookFollow = false;
  readonly history = new CommandHistory();

  constructor(private readonly d: PanelActionDeps) {}

  private get state(): ViewState {
    return this.d.state;
  }

  private pane(side: Side): ActionPane {
    return this.d.panes[side];
  }

  private notice(e: unknown): void {
    this.d.toast(errorText(e, this.d.text("toast.listFailed")));
  }

  private async forSide(side: Side, call: CommandCall, scroll: boolean): Promise<Snapshot> {
    const answer = await this.d.invoke<Snapshot>(...call);
    this.state.applyAnswer(answer, side, scroll);
    return answer;
  }

  // --- Quick Look ------------------------------------------------------------

  async quickLook(follow: boolean): Promise<void> {
    const side = this.state.activeSide;
    const pane = this.pane(side);
    if (!pane.view) return;
    if (!follow) this.quickLookFollow = true;
    try {
      await this.d.invoke("quick_look", {
        side,
        gen: pane.view.gen,
        name: pane.targetName(),
        index: pane.cursor,
        follow,
      });
    } catch (e) {
      if (!follow) this.state.toastLookup(e);
    }
  }

  // --- Selection -------------------------------------------------------------

  async toggleSelect({ row: index, countFolder = false, cursorAfter = "next" }: SelectToggle = {}): Promise<void> {
    const side = this.state.activeSide;
    const pane = this.pane(side);
    if (!pane.view) return;
    const row = index ?? pane.cursor;
    const moveUp = cursorAfter === "up";
    // The repeat names its row, so the cursor follows only when it still rests there.
    const attempt = async (repeat: boolean) => {
      const view = pane.view;
      if (!view) return;
      const answer = await this.d.invoke<{ snapshot: Snapshot; focus_index: number }>("panel_select", {
        side,
        index: row,
        gen: view.gen,
        calcDir: countFolder,
      });
      const snapshot = this.state.countCancelling ? withoutCounting(answer.snapshot) : answer.snapshot;
      const follows = (index === undefined && !repeat) || pane.cursor === row;
      const keep = pane.cursor;
      this.state.applyAnswer(snapshot, side, false);
      if (!follows) pane.jump(keep);
      else if (moveUp) pane.jump(Math.max(0, row - 1));
      else pane.jump(answer.focus_index);
      if (moveUp) await this.d.syncCursor(side);
      this.state.escapeStopsCount = !this.state.countCancelling && snapshot[side].counting;
      if (this.state.anyCounting()) this.state.startCountPoll();
    };
    await this.state.retryOrReport(side, attempt, true, (e) => {
      this.state.escapeStopsCount = false;
      this.state.handleError(e);
    });
  }

  async selectSpan(delta: number): Promise<void> {
    const side = this.state.activeSide;
    const pane = this.pane(side);
    if (!pane.view) return;
    const from = pane.cursor;
    // Both ends are rows of the listing shown, whatever rows are drawn yet.
    pane.jump(from + delta);
    const to = pane.cursor;
    try {
      await this.forSide(side, ["panel_select_span", { side, gen: pane.view.gen, from, to }], false);
      pane.reveal();
    } catch (e) {
      this.state.handleError(e);
    }
  }

  async selectAll(on: boolean): Promise<void> {
    const side = this.state.activeSide;
    await this.state.retryOrReport(side, async () => {
      const view = this.pane(side).view;
      if (view) await this.forSide(side, ["panel_select_all", { side, gen: view.gen, on }], false);
    });
  }

  async invertSelection(): Promise<void> {
    const side = this.state.activeSide;
    const view = this.pane(side).view;
    if (!view) return;
    try {
      await this.forSide(side, ["panel_invert_selection", { side, gen: view.gen }], false);
    } catch (e) {
      this.state.handleError(e);
    }
  }

  /** Opens the mask prompt; the side and generation are the ones shown when it opens. */
  selectByMask(select: boolean): void {
    const side = this.state.activeSide;
    const view = this.pane(side).view;
    if (!view || !this.d.openPrompt) return;
    const gen = view.gen;
    const spec: PromptSpec = {
      title: this.d.text(select ? "dialog.maskSelect" : "dialog.maskUnselect"),
      body: this.d.text("dialog.maskBody"),
      value: "*",
      ok: this.d.text("ok"),
    };
    this.d.openPrompt(spec, async (text) => {
      try {
        await this.forSide(side, ["panel_select_mask", { side, gen, mask: text.trim(), select }], false);
        return null;
      } catch (e) {
        if (isStaleGen(e)) await this.state.reloadSnapshot(side);
        return errorText(e, this.d.text("toast.listFailed"));
      }
    });
  }

  // --- Quick search ----------------------------------------------------------

  private async qsAnswer(call: (side: Side) => CommandCall, report: boolean): Promise<void> {
    const side = this.state.activeSide;
    const pane = this.pane(side);
    if (!pane.view) return;
    try {
      const answer = await this.forSide(side, call(side), true);
      pane.jump(answer[side].focus_index);
    } catch (e) {
      if (report) this.state.handleError(e);
    }
  }

  qsType(code: string, shift: boolean, key: string | null): Promise<void> {
    return this.qsAnswer((side) => ["panel_qs_type", { side, code, shift, key }], true);
  }

  qsBackspace(): Promise<void> {
    return this.qsAnswer((side) => ["panel_qs_backspace", { side }], false);
  }

  qsStep(dir: number): Promise<void> {
    return this.qsAnswer((side) => ["panel_qs_step", { side, dir }], false);
  }

  // --- Panel state -----------------------------------------------------------

  async setLayout(layout: "brief" | "full"): Promise<void> {
    const side = this.state.activeSide;
    try {
      await this.forSide(side, ["panel_set_layout", { side, layout }], false);
    } catch (e) {
      this.notice(e);
    }
  }

  async toggleHidden(): Promise<void> {
    try {
      this.state.applySnapshot(await this.d.invoke<Snapshot>("panel_toggle_hidden"));
    } catch (e) {
      this.state.handleError(e);
    }
  }

  async rereadPanel(): Promise<void> {
    const side = this.state.activeSide;
    try {
      await this.forSide(side, ["panel_reread", { side }], false);
    } catch (e) {
      this.state.handleError(e);
    }
  }

  async historyStep(forward: boolean): Promise<void> {
    const side = this.state.activeSide;
    try {
      await this.forSide(side, ["panel_history", { side, forward }], true);
    } catch (e) {
      this.state.handleError(e);
    }
  }

  async calcDirs(): Promise<void> {
    const side = this.state.activeSide;
    const view = this.pane(side).view;
    if (!view) return;
    try {
      await this.forSide(side, ["panel_calc_dirs", { side, gen: view.gen }], false);
      if (this.state.anyCounting()) this.state.startCountPoll();
    } catch (e) {
      this.state.handleError(e);
    }
  }

  /** Sorts the active side, read when the task runs. */
  sort(column: SortColumn): Promise<void> {
    return this.sortPanel(this.state.activeSide, column);
  }

  async sortPanel(side: Side, column: SortColumn, retry = true): Promise<void> {
    const pane = this.pane(side);
    await this.state.retryOrReport(
      side,
      async () => {
        const view = pane.view;
        if (!view) return;
        await this.forSide(side, ["panel_set_sort", { side, column, gen: view.gen, focusIndex: pane.cursor }], false);
        pane.reveal();
      },
      retry,
    );
  }

  // --- The refresh hold ------------------------------------------------------

  async setRefreshHold(on: boolean): Promise<void> {
    try {
      await this.d.invoke("panel_hold_refresh", { on });
    } catch {
      // The watcher's hold only spares re-listings; the operation runs either way.
    }
  }

  /** Runs a task with the directory watcher's re-listing held back. */
  async withRefreshHold(task: () => Promise<unknown> | unknown): Promise<void> {
    await this.setRefreshHold(true);
    try {
      await task();
    } finally {
      await this.setRefreshHold(false);
    }
  }

  // --- Tabs ------------------------------------------------------------------

  async selectTab(side: Side, index: number): Promise<void> {
    try {
      await this.forSide(side, ["panel_tab_select", { side, index }], true);
    } catch (e) {
      this.state.handleError(e);
    }
  }

  async openNewTab(side: Side): Promise<void> {
    try {
      await this.forSide(side, ["panel_tab_new", { side }], true);
    } catch (e) {
      this.notice(e);
    }
  }

  async closeTab(side: Side, index: number): Promise<void> {
    try {
      await this.forSide(side, ["panel_tab_close", { side, index }], true);
    } catch (e) {
      if (isLastTabRefusal(e)) this.d.toast(this.d.text("toast.lastTab"));
      else this.notice(e);
    }
  }

  async qsClose(): Promise<void> {
    const side = this.state.activeSide;
    if (!this.pane(side).view?.qs_open) return;
    try {
      await this.forSide(side, ["panel_qs_close", { side }], false);
    } catch {
      // Closing quick search has nothing to report.
    }
  }

  activeTabIndex(side: Side): number {
    const index = this.pane(side).view?.tabs.findIndex((t) => t.active) ?? -1;
    return index < 0 ? 0 : index;
  }

  async cycleTab(dir: number): Promise<void> {
    const side = this.state.activeSide;
    try {
      await this.forSide(side, ["panel_tab_cycle", { side, dir }], true);
    } catch (e) {
      this.state.handleError(e);
    }
  }

  // --- The command line ------------------------------------------------------

  async runCommandLine(text: string): Promise<void> {
    const parsed = parseCommandLine(text);
    if (!parsed) return;
    const side = this.state.activeSide;
    try {
      if (parsed.kind === "cd") {
        await this.forSide(side, ["panel_cd", { side, path: parsed.path }], true);
      } else {
        this.d.showShellOutput(await this.d.invoke<string>("run_shell_cmd", { side, command: parsed.command }));
      }
    } catch (e) {
      this.notice(e);
    }
  }
}
