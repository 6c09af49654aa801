// What each group of page actions is handed (the view state, the two panes,
// the back end's commands and the toast line), and the row such an action
// works on: the cursor row of the active pane.

import type { PanelView, Side } from "../core/view";
import type { ViewState } from "./state";
import type { Invoke } from "../core/contract.gen";

export interface ActionDeps<Pane> {
  state: ViewState;
  panes: Readonly<Record<Side, Pane>>;
  invoke: Invoke;
  toast(text: string, ms?: number): void;
}

/** A pane as the commands on its cursor row see it. */
export interface TargetPane {
  readonly side: Side;
  view: PanelView | null;
  /** The cursor's display row: sent with the row's name, it tells rows whose names look alike apart. */
  readonly cursor: number;
  targetName(): string;
}

/** What a command on the cursor row is sent: the side, the listing's generation, the row's name and display row. */
export type Target = { side: Side; gen: number; name: string; index: number };

/** The cursor row of the active pane as it stands now; null while the pane shows no listing. */
export function activeTarget(d: ActionDeps<TargetPane>): Target | null {
  const side = d.state.activeSide;
  const pane = d.panes[side];
  return pane.view ? { side, gen: pane.view.gen, name: pane.targetName(), index: pane.cursor } : null;
}
