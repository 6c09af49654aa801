// Builds the two panes and wires their callbacks to the page's operations;
// holds the pane operations that talk to the back end: the cursor sync, the
// file URLs for dragging, and drops from a pane or from another program.

import { reportCursor } from "../core/cursor_report";
import { retryOnStale } from "../core/errors";
import { isSide, parseUriList, type Side, type Snapshot } from "../core/view";
import { translate } from "../core/i18n";
import { PanelPane, type DraggedRow } from "../dom/pane";
import type { PanelActions } from "./panel_actions";
import type { ViewState } from "./state";
import type { CommandArgs, Invoke } from "../core/contract.gen";

export interface PaneDeps {
  state(): ViewState;
  /** The panel actions; asked for when a pane's control is used, after start-up built them. */
  actions(): PanelActions;
  /** Recomputes which actions are enabled; does nothing before start-up built the dispatcher. */
  refreshActions(): void;
  invoke: Invoke;
  toast(text: string, ms?: number): void;
  showDriveMenu(side: Side, anchor: HTMLElement): void;
  showHotMenu(side: Side, anchor: HTMLElement): void;
  openContextMenu(x: number, y: number): void;
  quickLookFollow(): boolean;
  quickLook(): void;
}

export class PaneOps {
  /** The row of the last native drag a pane started: what the host's "pane" drop names. */
  private nativeDrag: DraggedRow | null = null;

  constructor(private readonly deps: PaneDeps) {}

  createPane(id: string): PanelPane {
    const root = document.getElementById(id);
    if (!root) throw new Error(`missing ${id}`);
    const side: Side = id.endsWith("right") ? "right" : "left";
    root.dataset.side = side;
    const d = this.deps;
    const q = (task: () => Promise<unknown>) => void d.state().enqueue(task);
    const refreshActions = () => d.refreshActions();
    const pane: PanelPane = new PanelPane(root, {
      onSort: (column) =>
        q(async () => {
          if (d.state().activeSide !== side) await d.state().focusSide(side);
          await d.actions().sortPanel(side, column);
        }),
      onActivate: () => {
        const state = d.state();
        const changed = state.activeSide !== side;
        if (changed) state.setActiveSide(side);
        refreshActions();
        if (pane.view?.qs_open) q(() => d.actions().qsClose());
        if (changed) q(() => state.focusSide(side));
      },
      onEnter: () => q(() => d.state().enterRow()),
      onError: (text) => d.state().handleError(text),
      onTab: (index) => q(() => d.actions().selectTab(side, index)),
      onTabClose: (index) => q(() => d.actions().closeTab(side, index)),
      onTabAdd: () => q(() => d.actions().openNewTab(side)),
      onCursor: () => {
        refreshActions();
        q(() => this.syncCursor(side));
      },
      onDrive: () => d.showDriveMenu(side, root.querySelector<HTMLElement>("[data-role=volume]") ?? root),
      onUp: () => q(() => d.state().goUp(true, side)),
      onHotlist: () => d.showHotMenu(side, root.querySelector<HTMLElement>("[data-role=pathline]") ?? root),
      onDrop: (fromSide, name, text, from) =>
        q(() => d.actions().withRefreshHold(() => this.dropInto(side, fromSide, name, text, true, from))),
      onDragOut: (name, gen, index) => {
        this.nativeDrag = { side, name, gen, index };
        void d.invoke("panel_drag_out", { side, gen, name, index }).catch(() => undefined);
      },
      onContext: (x, y) => d.openContextMenu(x, y),
      onPainted: () => refreshActions(),
    });
    return pane;
  }

  private pane(side: Side): PanelPane {
    return this.deps.state().panes[side] as PanelPane;
  }

  /** Tells the back end where the cursor is: the row's name, with its display row in the listing drawn. */
  async syncCursor(side: Side): Promise<void> {
    const pane = this.pane(side);
    const state = this.deps.state();
    try {
      pane.setDragUrls(pane.targetName(), pane.cursor, []);
      const told = await reportCursor({
        side,
        cursor: pane.cur,
        view: () => pane.view,
        invoke: this.deps.invoke,
        note: (snapshot) => state.noteSnapshot(snapshot),
        repaint: () => void pane.paint(),
      });
      if (!told) return;
      const { name, gen, index } = told;
      const urls = await this.fetchDragUrls(side, gen, name, index);
      if (pane.targetName() === name && pane.cursor === index) pane.setDragUrls(name, index, urls);
      if (this.deps.quickLookFollow() && side === state.activeSide) this.deps.quickLook();
    } catch {
      // The drag then carries no URL list; nothing else depends on it.
    }
  }

  async fetchDragUrls(side: Side, gen: number, name: string, index: number): Promise<string[]> {
    // The repeat only needs the current generation: the snapshot is recorded,
    // not drawn. The display row belongs to the listing first asked about, so
    // the repeat names the row by its name alone.
    let args: CommandArgs["panel_file_urls"] = { side, gen, name, index };
    return retryOnStale(
      () => this.deps.invoke<string[]>("panel_file_urls", args),
      async () => {
        const snapshot = await this.deps.invoke<Snapshot>("snapshot");
        this.deps.state().noteSnapshot(snapshot);
        args = { side, gen: snapshot[side].gen, name };
      },
    );
  }

  async dropInto(
    toSide: Side,
    fromSide: string,
    name: string,
    text: string,
    retry = true,
    from: DraggedRow | null = null,
  ): Promise<void> {
    const state = this.deps.state();
    if (!this.pane(toSide).view) return;
    const sides = isSide(fromSide) ? [toSide, fromSide] : [toSide];
    await state.retryOrReport(
      sides,
      async () => {
        const target = this.pane(toSide).view;
        if (!target) return;
        let answer: Snapshot;
        if (isSide(fromSide) && name !== "") {
          const source = this.pane(fromSide).view;
          if (!source) return;
          // The dragged row's display row counts only in the listing it was drawn in.
          const fromIndex = from && from.gen === source.gen ? from.index : undefined;
          answer = await this.deps.invoke<Snapshot>("panel_drop", {
            fromSide,
            fromGen: source.gen,
            name,
            toSide,
            toGen: target.gen,
            ...(fromIndex === undefined ? {} : { fromIndex }),
          });
        } else {
          const paths = parseUriList(text);
          if (paths.length === 0) return;
          answer = await this.deps.invoke<Snapshot>("panel_import", { side: toSide, gen: target.gen, paths });
        }
        state.applyAnswer(answer, toSide, false);
        this.deps.toast(translate("toast.pasted"));
      },
      retry,
      (e) => {
        if (!state.toastReadOnly(e)) state.handleError(e);
      },
    );
  }

  /** The side under a page point: the nearest pane root there, else the active side. */
  dropSideAt(x: number, y: number): Side {
    const hit = document.elementFromPoint(x, y);
    const side = hit?.closest<HTMLElement>("[data-side]")?.dataset.side;
    return isSide(side) ? side : this.deps.state().activeSide;
  }

  /**
   * A drop the host reports: files from another program ("drop"), or a
   * pane's own native drag let go over the window ("pane"), which is copied
   * as a drop from that pane, and does nothing over the pane it came from.
   */
  onHostDrop(payload: unknown): void {
    if (!payload || typeof payload !== "object") return;
    const p = payload as {
      type?: unknown;
      paths?: unknown;
      position?: { x?: unknown; y?: unknown };
      x?: unknown;
      y?: unknown;
    };
    const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
    const x = num(p.position?.x ?? p.x);
    const y = num(p.position?.y ?? p.y);
    if (p.type === "pane") {
      const from = this.nativeDrag;
      this.nativeDrag = null;
      const side = this.dropSideAt(x, y);
      if (!from || side === from.side) return;
      void this.deps
        .state()
        .enqueue(() =>
          this.deps.actions().withRefreshHold(() => this.dropInto(side, from.side, from.name, "", true, from)),
        );
      return;
    }
    if (p.type !== undefined && p.type !== "drop") return;
    const paths = Array.isArray(p.paths) ? p.paths.filter((x): x is string => typeof x === "string") : [];
    if (paths.length === 0) return;
    const side = this.dropSideAt(x, y);
    void this.deps.state().enqueue(() => this.dropInto(side, "", "", paths.join("\n")));
  }
}
