// The small state the page keeps between back-end snapshots: which side is
// active, which snapshot is the newest seen, the serial action queue, the
// listing held back while a dialog covers the panes, and the counting poll.
// Its reach into the page and the back end is the `StateHooks` record, so the
// logic runs in tests with fakes.

import type { ApplyHow } from "../core/cursor";
import { isNotFound, isPermissionDenied, isStaleGen, readOnlyFolderOf, retryOnStale } from "../core/errors";
import { ActionQueue } from "../core/queue";
import { SequenceGuard } from "../core/seq";
import { errorText, withoutCounting, type EnterOutcome, type PanelView, type Side, type Snapshot } from "../core/view";
import type { Invoke } from "../core/contract.gen";

export interface PaneLike {
  readonly side: Side;
  view: PanelView | null;
  cursor: number;
  apply(view: PanelView, index: number, how?: ApplyHow): void;
  setActive(on: boolean): void;
}

export interface FilterField {
  value: string;
  focused: boolean;
}

export interface StateHooks {
  invoke: Invoke;
  toast(text: string, ms?: number): void;
  text(key: string, values?: Record<string, string | number>): string;
  refreshActions(): void;
  setPromptText(text: string): void;
  /** A prompt or the viewer covers the panes. */
  overlayOpen(): boolean;
  filterField(): FilterField | null;
  showGrant(side: Side, id: string): void;
  openFolderIn(side: Side, path: string): Promise<void>;
  quickLookFollow(): boolean;
  quickLook(): void;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(timer: unknown): void;
}

const COUNT_POLL_MS = 40;
/** How often a held listing looks whether the panes are uncovered again. */
const HELD_LISTING_POLL_MS = 40;

export class ViewState {
  readonly queue = new ActionQueue();
  readonly guard = new SequenceGuard();
  activeSide: Side = "left";
  pendingListing: Snapshot | null = null;
  private pendingSeen = false;
  countCancelling = false;
  escapeStopsCount = false;
  filterSeq = 0;
  private countPoll: unknown = null;
  private countPollBusy = false;
  private heldPoll: unknown = null;

  constructor(
    readonly panes: Readonly<Record<Side, PaneLike>>,
    private readonly hooks: StateHooks,
  ) {}

  enqueue(task: () => Promise<unknown> | unknown): Promise<void> {
    return this.queue.enqueue(task);
  }

  activePane(): PaneLike {
    return this.panes[this.activeSide];
  }

  private listFailed(): string {
    return this.hooks.text("toast.listFailed");
  }

  // --- Applying snapshots ----------------------------------------------------

  acceptSnapshot(snapshot: Snapshot | null | undefined): boolean {
    return this.guard.accept(snapshot);
  }

  setActiveSide(side: Side): void {
    this.activeSide = side;
    for (const pane of Object.values(this.panes)) pane.setActive(pane.side === side);
    const view = this.panes[side].view;
    if (view) this.hooks.setPromptText(`${view.display_path || view.path} >`);
  }

  applySnapshot(snapshot: Snapshot): void {
    if (!this.acceptSnapshot(snapshot)) return;
    for (const side of ["left", "right"] as const) {
      const view = snapshot[side];
      this.panes[side].apply(view, view.focus_index, { scroll: side === snapshot.active });
    }
    this.setActiveSide(snapshot.active);
    this.hooks.refreshActions();
  }

  applyAnswer(snapshot: Snapshot, side: Side, scroll: boolean): void {
    if (!this.acceptSnapshot(snapshot)) return;
    for (const s of ["left", "right"] as const) {
      const pane = this.panes[s];
      const view = snapshot[s];
      if (s === side) pane.apply(view, view.focus_index, { scroll });
      else pane.apply(view, pane.view ? pane.cursor : view.focus_index);
    }
    this.setActiveSide(snapshot.active);
    this.hooks.refreshActions();
    this.resyncFilter(snapshot);
    if (this.hooks.quickLookFollow() && scroll && side === this.activeSide) this.hooks.quickLook();
  }

  applyListing(snapshot: Snapshot): void {
    if (this.acceptSnapshot(snapshot)) this.layListing(snapshot);
  }

  /**
   * A snapshot the page asked for only to read (the answer to a cursor
   * report, the snapshot taken again for drag URLs): the guard records it,
   * and when it shows a pane another listing than the one drawn it is laid on
   * as a listing, since a listing event that it outran is refused by the
   * guard and would never be drawn. While a dialog covers the panes it is
   * held as a listing event would be.
   */
  noteSnapshot(snapshot: Snapshot): void {
    if (!this.acceptSnapshot(snapshot) || this.countCancelling) return;
    const behind = (["left", "right"] as const).some((s) => {
      const shown = this.panes[s].view;
      return shown === null || shown.path !== snapshot[s].path || shown.gen !== snapshot[s].gen;
    });
    if (!behind) return;
    if (this.hooks.overlayOpen()) {
      this.hold(snapshot, true);
      return;
    }
    this.layListing(snapshot);
  }

  private layListing(snapshot: Snapshot): void {
    for (const s of ["left", "right"] as const) {
      const pane = this.panes[s];
      const view = snapshot[s];
      const shown = pane.view;
      if (shown && shown.gen > view.gen) continue;
      const same = shown !== null && shown.path === view.path;
      const index = same && shown.gen === view.gen ? pane.cursor : view.focus_index;
      pane.apply(view, index, { keepCursor: same });
    }
    this.setActiveSide(snapshot.active);
    this.escapeStopsCount = this.anyCounting();
    this.hooks.refreshActions();
    this.resyncFilter(snapshot);
  }

  /** Asks for the snapshot (or takes `asked`, one asked for already) and applies it. */
  async reloadSnapshot(side: Side, asked?: Promise<Snapshot>): Promise<void> {
    try {
      const snapshot = await (asked ?? this.hooks.invoke<Snapshot>("snapshot"));
      this.applyAnswer(snapshot, side, true);
    } catch (e) {
      this.hooks.toast(errorText(e, this.listFailed()));
    }
  }

  // --- Failures --------------------------------------------------------------

  handleError(failure: unknown): void {
    if (isStaleGen(failure)) {
      void this.reloadSnapshot(this.activeSide);
      return;
    }
    this.hooks.toast(errorText(failure, this.listFailed()));
  }

  /** Shows the no-permission notice for a "ReadOnly: " refusal and answers whether it did. */
  toastReadOnly(failure: unknown): boolean {
    const folder = readOnlyFolderOf(failure);
    if (folder === null) return false;
    this.hooks.toast(this.hooks.text("toast.noWrite", { folder }), 5000);
    return true;
  }

  /** The notice of a lookup: "Nothing to view" for "NotFound", else the failure's text. */
  toastLookup(failure: unknown): void {
    this.hooks.toast(isNotFound(failure) ? this.hooks.text("toast.nothing") : errorText(failure, this.listFailed()));
  }

  /**
   * Runs `attempt`; when it fails with "StaleGen" and `retry` holds, reloads
   * the snapshot for each of `sides` and runs it once more, telling it that
   * this is the repeat. A failure left over is thrown to the caller.
   */
  async retryStale<T>(
    sides: Side | readonly Side[],
    attempt: (repeat: boolean) => Promise<T>,
    retry = true,
  ): Promise<T> {
    if (!retry) return attempt(false);
    let repeat = false;
    return retryOnStale(
      () => attempt(repeat),
      async () => {
        for (const side of typeof sides === "string" ? [sides] : sides) await this.reloadSnapshot(side);
        repeat = true;
      },
    );
  }

  /** `retryStale`, with a failure left over handed to `report` (`handleError` unless given). */
  async retryOrReport(
    sides: Side | readonly Side[],
    attempt: (repeat: boolean) => Promise<unknown>,
    retry = true,
    report: (failure: unknown) => void = (e) => this.handleError(e),
  ): Promise<void> {
    try {
      await this.retryStale(sides, attempt, retry);
    } catch (e) {
      report(e);
    }
  }

  // --- Navigation ------------------------------------------------------------

  async enterRow(retry = true): Promise<void> {
    const side = this.activeSide;
    await this.retryOrReport(
      side,
      async () => {
        const pane = this.panes[side];
        if (!pane.view) return;
        const outcome = await this.hooks.invoke<EnterOutcome>("panel_enter", {
          side,
          index: pane.cursor,
          gen: pane.view.gen,
        });
        if (outcome.opened_name) {
          this.hooks.toast(this.hooks.text("toast.opened", { name: outcome.opened_name }));
          return;
        }
        this.applyAnswer(outcome.snapshot, side, true);
      },
      retry,
    );
  }

  async goUp(retry = true, side: Side = this.activeSide): Promise<void> {
    await this.retryOrReport(
      side,
      async () => {
        const view = this.panes[side].view;
        if (!view) return;
        const answer = await this.hooks.invoke<Snapshot>("panel_up", { side, gen: view.gen });
        this.applyAnswer(answer, side, true);
      },
      retry,
    );
  }

  async goRoot(side: Side): Promise<void> {
    try {
      this.applyAnswer(await this.hooks.invoke<Snapshot>("panel_root", { side }), side, true);
    } catch (e) {
      this.handleError(e);
    }
  }

  async openVolume(side: Side, id: string): Promise<void> {
    try {
      this.applyAnswer(await this.hooks.invoke<Snapshot>("panel_open_volume", { side, id }), side, true);
    } catch (e) {
      if (isPermissionDenied(e)) this.hooks.showGrant(side, id);
      else this.hooks.toast(errorText(e, this.listFailed()));
    }
  }

  async focusSide(side: Side): Promise<void> {
    try {
      this.applyAnswer(await this.hooks.invoke<Snapshot>("panel_focus", { side }), side, false);
      this.syncFilterField(side);
      if (this.hooks.quickLookFollow()) this.hooks.quickLook();
    } catch (e) {
      this.hooks.toast(errorText(e, this.listFailed()));
    }
  }

  async pickFolder(): Promise<void> {
    const side = this.activeSide;
    try {
      const answer = await this.hooks.invoke<Snapshot | null>("pick_folder", { side });
      if (answer) this.applyAnswer(answer, side, true);
    } catch (e) {
      this.hooks.toast(errorText(e, this.listFailed()));
    }
  }

  // --- The name filter -------------------------------------------------------

  setFilter(side: Side, text: string): void {
    const token = ++this.filterSeq;
    void this.enqueue(async () => {
      try {
        const answer = await this.hooks.invoke<Snapshot>("panel_set_filter", { side, text });
        if (this.filterSeq !== token) return;
        this.applyAnswer(answer, side, false);
      } catch (e) {
        this.hooks.toast(errorText(e, this.listFailed()));
      }
    });
  }

  syncFilterField(side: Side): void {
    const field = this.hooks.filterField();
    const view = this.panes[side].view;
    if (field && view && field.value.trim() !== view.name_filter) this.setFilter(side, field.value);
  }

  resyncFilter(snapshot: Snapshot): void {
    const field = this.hooks.filterField();
    if (!field || !field.focused) return;
    const view = snapshot[this.activeSide];
    if (view && field.value.trim() !== view.name_filter) this.setFilter(this.activeSide, field.value);
  }

  // --- Listings and the hold -------------------------------------------------

  onListing(payload: Snapshot): void {
    let snapshot = payload;
    if (this.countCancelling) {
      // The copy without counting marks carries no number, so the guard runs
      // on the original first: a late listing stays dropped during a stop.
      if (!this.acceptSnapshot(snapshot)) return;
      snapshot = withoutCounting(snapshot);
    }
    if (this.hooks.overlayOpen()) {
      this.hold(snapshot, false);
      return;
    }
    this.pendingListing = null;
    this.stopHeldPoll();
    this.applyListing(snapshot);
    if (this.anyCounting()) this.startCountPoll();
  }

  /** Holds a listing until the panes are uncovered; `seen`: the guard has recorded it already. */
  private hold(snapshot: Snapshot, seen: boolean): void {
    // A listing that reaches the page after a newer one is not held over it.
    const held = this.pendingListing?.seq ?? 0;
    if (held === 0 || (snapshot.seq ?? 0) === 0 || (snapshot.seq ?? 0) > held) {
      this.pendingListing = snapshot;
      this.pendingSeen = seen;
    }
    // Only while a listing is held does a timer run, so an idle page wakes
    // for nothing.
    if (this.heldPoll === null) {
      this.heldPoll = this.hooks.setTimer(() => this.flushPendingListing(), HELD_LISTING_POLL_MS);
    }
  }

  flushPendingListing(): void {
    if (this.pendingListing && this.hooks.overlayOpen()) return;
    this.stopHeldPoll();
    if (!this.pendingListing) return;
    const snapshot = this.pendingListing;
    this.pendingListing = null;
    if (!this.pendingSeen) this.applyListing(snapshot);
    // One the guard recorded is drawn unless a newer snapshot came since.
    else if (snapshot.seq === this.guard.lastSeq) this.layListing(snapshot);
  }

  /** A held listing is waiting to be drawn: the panes are uncovered, and its poll is about to draw it. */
  listingDue(): boolean {
    return this.pendingListing !== null && !this.hooks.overlayOpen();
  }

  private stopHeldPoll(): void {
    if (this.heldPoll === null) return;
    this.hooks.clearTimer(this.heldPoll);
    this.heldPoll = null;
  }

  // --- Counting folder sizes -------------------------------------------------

  anyCounting(): boolean {
    return Object.values(this.panes).some((p) => p.view?.counting === true);
  }

  countPollRunning(): boolean {
    return this.countPoll !== null;
  }

  startCountPoll(): void {
    if (this.countPoll !== null) return;
    this.countPoll = this.hooks.setTimer(() => void this.countTick(), COUNT_POLL_MS);
  }

  private stopCountPoll(): void {
    if (this.countPoll === null) return;
    this.hooks.clearTimer(this.countPoll);
    this.countPoll = null;
  }

  /** One tick of the poll; a tick sends nothing while the previous answer is awaited. */
  async countTick(): Promise<void> {
    if (this.countCancelling || this.countPollBusy) return;
    this.countPollBusy = true;
    try {
      const answer = await this.hooks.invoke<Snapshot>("snapshot");
      if (this.countCancelling) return;
      this.applyListing(answer);
      if (!this.anyCounting()) this.stopCountPoll();
    } catch {
      // The poll goes on.
    } finally {
      this.countPollBusy = false;
    }
  }

  clearCountingNow(): void {
    for (const pane of Object.values(this.panes)) {
      if (pane.view?.counting) pane.apply({ ...pane.view, counting: false, count_skipped: 0 }, pane.cursor);
    }
  }

  stopCount(): void {
    this.escapeStopsCount = false;
    this.countCancelling = true;
    this.clearCountingNow();
    void this.sendCountCancel();
  }

  async sendCountCancel(): Promise<void> {
    this.escapeStopsCount = false;
    try {
      const answer = await this.hooks.invoke<Snapshot>("panel_count_cancel");
      if (this.acceptSnapshot(answer)) this.applyListing(withoutCounting(answer));
    } catch (e) {
      this.handleError(e);
    } finally {
      this.countCancelling = false;
    }
  }

  // --- A folder handed to the program -----------------------------------------

  openHandedFolder(): Promise<void> {
    return this.enqueue(async () => {
      let path: string | null = null;
      try {
        path = await this.hooks.invoke<string | null>("take_opened_folder");
      } catch {
        path = null;
      }
      if (typeof path !== "string" || path === "") return;
      try {
        await this.hooks.openFolderIn(this.activeSide, path);
      } catch (e) {
        this.hooks.toast(errorText(e, this.listFailed()));
      }
    });
  }
}
