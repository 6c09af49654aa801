// The panel operations the panes and the action dispatcher reach: sorting,
// tabs, quick search and the refresh hold. The key map and the dialogs build
// on these.

import { isLastTabRefusal } from "../core/errors";
import { errorText, type Side, type Snapshot } from "../core/view";
import { translate } from "../core/i18n";
import type { ViewState } from "./state";
import type { PanelPane } from "../dom/pane";

export interface ActionContext {
  state: ViewState;
  panes: Readonly<Record<Side, PanelPane>>;
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  toast(text: string, ms?: number): void;
  applyScale(text: string): void;
}

let ctx: ActionContext | null = null;

export function installActions(context: ActionContext): void {
  ctx = context;
}

function need(): ActionContext {
  if (!ctx) throw new Error("actions used before start-up");
  return ctx;
}

let refreshHook: () => void = () => undefined;

/** Where `refreshActions` goes once the dispatcher keeps the action map. */
export function setRefreshHook(fn: () => void): void {
  refreshHook = fn;
}

/** Recomputes which actions are enabled; before start-up every action counts as enabled. */
export function refreshActions(): void {
  refreshHook();
}

export async function setRefreshHold(on: boolean): Promise<void> {
  try {
    await need().invoke("panel_hold_refresh", { on });
  } catch {
    // The watcher's hold is a courtesy; the operation runs either way.
  }
}

/** Runs a task with the directory watcher's re-listing held back. */
export async function withRefreshHold(task: () => Promise<unknown>): Promise<void> {
  await setRefreshHold(true);
  try {
    await task();
  } finally {
    await setRefreshHold(false);
  }
}

async function answerFor(side: Side, cmd: string, args: Record<string, unknown>, scroll: boolean): Promise<void> {
  const c = need();
  const answer = await c.invoke<Snapshot>(cmd, args);
  c.state.applyAnswer(answer, side, scroll);
}

function notice(e: unknown): void {
  need().toast(errorText(e, translate("toast.listFailed")));
}

export async function sortPanel(side: Side, column: string, retry = true): Promise<void> {
  const c = need();
  const pane = c.panes[side];
  await c.state.retryOrReport(
    side,
    async () => {
      const view = pane.view;
      if (!view) return;
      await answerFor(side, "panel_set_sort", { side, column, gen: view.gen, focusIndex: pane.cursor }, false);
      pane.reveal();
    },
    retry,
  );
}

export async function selectTab(side: Side, index: number): Promise<void> {
  try {
    await answerFor(side, "panel_tab_select", { side, index }, true);
  } catch (e) {
    need().state.handleError(e);
  }
}

export async function closeTab(side: Side, index: number): Promise<void> {
  try {
    await answerFor(side, "panel_tab_close", { side, index }, true);
  } catch (e) {
    if (isLastTabRefusal(e)) need().toast(translate("toast.lastTab"));
    else notice(e);
  }
}

export async function openNewTab(side: Side): Promise<void> {
  try {
    await answerFor(side, "panel_tab_new", { side }, true);
  } catch (e) {
    notice(e);
  }
}

export async function qsClose(): Promise<void> {
  const c = need();
  const side = c.state.activeSide;
  if (!c.panes[side].view?.qs_open) return;
  try {
    await answerFor(side, "panel_qs_close", { side }, false);
  } catch {
    // Closing quick search has nothing to report.
  }
}
