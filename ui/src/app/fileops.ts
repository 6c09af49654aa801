// Copy, move, rename, make folder, Trash, Delete and the file pasteboard. The
// page only asks and shows; the back end does the file work and answers the
// snapshot to show. A background transfer's box ends on the outcome the back
// end reports, with its error text.

import { translate } from "../core/i18n";
import {
  deletedNotice,
  phaseEnds,
  progressLine,
  resolveConflicts,
  tickOutcome,
  TransferWait,
  type NameCheck,
  type NameState,
  type PlannedItem,
  type XferResult,
  type XferTick,
} from "../core/transfer";
import type { CommandCall } from "../core/contract.gen";
import { isStaleGen, retryOnStale } from "../core/errors";
import { errorText, type PanelView, type Side, type Snapshot } from "../core/view";
import {
  askChoice,
  closeProgress,
  openProgress,
  openPrompt,
  preserveChecked,
  type PromptSpec,
  progressIsOpen,
  setProgress,
} from "../dom/prompt";
import { activeTarget, type ActionDeps, type Target, type TargetPane } from "./action_deps";

export interface FileOpsDeps extends ActionDeps<TargetPane> {
  setPasteboardCount(count: number): void;
  refreshActions(): void;
}

const PHASE_POLL_MS = 50;

/**
 * How long a transfer runs before its progress box shows. Its end reaches the
 * page with the transfer pump's next tick (every 40 ms) after the back end
 * finished, so a box opened when a short transfer starts would show, for that
 * lag, a transfer that is already over. The box opens on a phase answer of
 * "run" given this long after the start.
 */
export const PROGRESS_SHOW_MS = 200;

/** A command that names its row and carries the generation it was read in. */
type NamedCall = Extract<CommandCall, ["panel_rename" | "panel_mkdir" | "panel_trash" | "panel_delete", unknown]>;

/** The rename dialog: the old name shown and offered for editing; `submit` takes the new one. */
function openRenamePrompt(name: string, submit: PromptSpec["submit"]): Promise<void> {
  return openPrompt({
    title: translate("rename"),
    body: name,
    value: name,
    ok: translate("rename"),
    field: true,
    submit,
  });
}

export class FileOps {
  readonly wait = new TransferWait();
  /** What the end of the transfer named as deleted for good, not trashed. */
  private deleted: unknown = undefined;
  private poll: ReturnType<typeof setInterval> | null = null;
  /** The progress box still to open, and since when its transfer runs. */
  private pendingBox: { title: string; since: number } | null = null;

  constructor(private readonly d: FileOpsDeps) {}

  private listFailed(): string {
    return translate("toast.listFailed");
  }

  private active(): { side: Side; pane: TargetPane; view: PanelView } | null {
    const side = this.d.state.activeSide;
    const pane = this.d.panes[side];
    return pane.view ? { side, pane, view: pane.view } : null;
  }

  private resultNotice(text: string): void {
    if (!this.d.state.toastReadOnly(text)) this.d.toast(text);
  }

  /**
   * The active pane's cursor row with the label its dialog names it by and,
   * where `dest` is asked, the folder the dialog offers (else ""). Null when
   * the pane shows no listing or a lookup failed (the failure is shown);
   * while `mayRetry`, a stale generation is thrown instead, so that the
   * caller runs once more.
   */
  private async lookUpTarget({ mayRetry = false, dest = false } = {}): Promise<
    (Target & { label: string; dest: string }) | null
  > {
    const t = activeTarget(this.d);
    if (!t) return null;
    try {
      const label = await this.d.invoke<string>("panel_target_label", t);
      return { ...t, label, dest: dest ? await this.d.invoke<string>("panel_dest", { side: t.side }) : "" };
    } catch (e) {
      if (mayRetry && isStaleGen(e)) throw e;
      this.d.state.toastLookup(e);
      return null;
    }
  }

  // --- Copy and move ---------------------------------------------------------

  /**
   * Asks where to, then copies or moves. A stale generation before or after
   * the dialogs runs the whole of it once more, dialogs included; a second
   * one is shown like any other failure.
   */
  async copyOrMove(move: boolean, retry = true): Promise<void> {
    const side = this.d.state.activeSide;
    await this.d.state.retryStale(side, (repeat) => this.copyOrMoveOnce({ move, mayRetry: retry && !repeat }), retry);
  }

  /** One run of `copyOrMove`; it throws only a stale generation, and only while `mayRetry`. */
  private async copyOrMoveOnce({ move, mayRetry }: { move: boolean; mayRetry: boolean }): Promise<void> {
    const t = await this.lookUpTarget({ mayRetry, dest: true });
    if (!t) return;
    const { side, gen, name, index, label, dest } = t;
    let chosen = "";
    let preserve = true;
    let confirmed = false;
    await openPrompt({
      title: translate(move ? "dialog.moveTitle" : "dialog.copyTitle", { label }),
      body: translate("dialog.toFolder"),
      value: dest,
      ok: translate(move ? "move" : "copy"),
      field: true,
      extras: true,
      submit: async (text) => {
        chosen = text;
        preserve = preserveChecked();
        confirmed = true;
      },
    });
    if (!confirmed || chosen === "") return;

    try {
      const plan = await this.d.invoke<PlannedItem[]>("panel_transfer_plan", { side, gen, dest: chosen, name, index });
      const choices = await resolveConflicts(Array.isArray(plan) ? plan : [], {
        choice: (item) =>
          askChoice(translate("dialog.conflictTitle", { name: item }), translate("dialog.conflictBody")),
        newName: (item, check) => this.askNewName(item, check),
        nameState: (newName) => this.d.invoke<NameState>("panel_transfer_name", { side, dest: chosen, newName }),
      });
      if (!choices) return;
      this.deleted = undefined;
      this.wait.begin();
      await this.d.invoke("panel_transfer_start", {
        side,
        gen,
        dest: chosen,
        moveItems: move,
        preserve,
        name,
        index,
        choices,
      });
      if (!this.wait.endedEarly()) {
        this.startPhasePoll();
        this.pendingBox = { title: translate(move ? "moving" : "copying"), since: Date.now() };
      }
    } catch (e) {
      this.wait.abandon();
      this.stopPhasePoll();
      closeProgress();
      if (mayRetry && isStaleGen(e)) throw e;
      const text = errorText(e, this.listFailed());
      this.resultNotice(text);
      try {
        this.d.state.applySnapshot(await this.d.invoke<Snapshot>("snapshot"));
      } catch {
        await this.d.state.reloadSnapshot(side);
      }
      return;
    }
    const result = await this.wait.wait();
    closeProgress();
    const gone = deletedNotice(this.deleted);
    const notice = gone === null ? result : result === null ? gone : `${result}\n${gone}`;
    if (notice !== null) this.resultNotice(notice);
  }

  /** Asks for a new name until `check` takes it; a refused one stays in the dialog with the reason. */
  private async askNewName(name: string, check: NameCheck): Promise<string | null> {
    let typed: string | null = null;
    await openRenamePrompt(name, async (text) => {
      const state = await check(text);
      if (state === "taken") return translate("dialog.conflictTitle", { name: text });
      if (state === "invalid") return translate("dialog.nameInvalid");
      typed = text;
    });
    return typed;
  }

  // --- The end of a background transfer --------------------------------------

  /** The "transfer" event, registered once at start-up. */
  onTransferTick(tick: Partial<XferTick>): void {
    const outcome = tickOutcome(tick);
    if (outcome.kind === "run") {
      // A tick that reaches the page after its transfer ended, or before its
      // box opened, would write into whatever the dialog shows then.
      if (!this.wait.active || !progressIsOpen()) return;
      const line = progressLine({
        done: Number(tick.done ?? 0),
        total: Number(tick.total ?? 0),
        current: typeof tick.current === "string" ? tick.current : "",
      });
      setProgress(line.text, line.width);
      return;
    }
    if (tick.snapshot) this.d.state.applySnapshot(tick.snapshot);
    if (this.wait.active) this.deleted = tick.deleted;
    void this.finishTransfer(outcome.result);
  }

  startPhasePoll(): void {
    this.stopPhasePoll();
    let busy = false;
    let doneStreak = 0;
    this.poll = setInterval(() => {
      if (busy) return;
      busy = true;
      this.d
        .invoke<{ phase?: string; error?: string; deleted?: string[] }>("panel_transfer_phase")
        .then((status) => {
          if (!this.wait.active) return;
          if (status?.phase === "run") this.showProgressIfLong();
          doneStreak = status?.phase === "done" ? doneStreak + 1 : 0;
          const end = phaseEnds(status ?? {}, doneStreak);
          if (end === undefined) return;
          this.deleted = status?.deleted;
          void this.finishTransfer(end);
        })
        .catch(() => undefined)
        .finally(() => {
          busy = false;
        });
    }, PHASE_POLL_MS);
  }

  private stopPhasePoll(): void {
    if (this.poll !== null) clearInterval(this.poll);
    this.poll = null;
    this.pendingBox = null;
  }

  /** Opens the progress box of a transfer the back end still runs, once it has run long enough. */
  private showProgressIfLong(): void {
    const box = this.pendingBox;
    if (!box || Date.now() - box.since < PROGRESS_SHOW_MS) return;
    this.pendingBox = null;
    openProgress(box.title, () => {
      void this.d.invoke("panel_transfer_cancel").catch(() => undefined);
    });
  }

  async finishTransfer(result: XferResult): Promise<void> {
    if (!this.wait.claim()) return;
    this.stopPhasePoll();
    try {
      this.d.state.applySnapshot(await this.d.invoke<Snapshot>("snapshot"));
    } catch {
      // The event's own snapshot, if any, is already shown.
    }
    closeProgress();
    this.wait.settle(result);
  }

  // --- Rename and make folder ------------------------------------------------

  // The watcher may re-list the folder while a dialog is open (its snapshot is
  // held until the dialog closes), so the generation the dialog started with
  // can be stale. The item is named, so the command is sent once more under
  // the current generation, by its name alone: its display row belonged to
  // the older listing (the back end refuses a name several rows show).
  private async invokeFresh(side: Side, call: NamedCall): Promise<Snapshot> {
    let fresh = call;
    return retryOnStale(
      () => this.d.invoke<Snapshot>(...fresh),
      async () => {
        const now = await this.d.invoke<Snapshot>("snapshot");
        const [cmd, args] = call;
        const again: Record<string, unknown> = { ...args, gen: now[side].gen };
        delete again.index;
        // The same command with the same keys but the row's display index.
        fresh = [cmd, again] as NamedCall;
      },
    );
  }

  private async answerInDialog(side: Side, call: NamedCall): Promise<string | void> {
    try {
      this.d.state.applyAnswer(await this.invokeFresh(side, call), side, true);
    } catch (e) {
      if (isStaleGen(e)) await this.d.state.reloadSnapshot(side);
      return errorText(e, this.listFailed());
    }
  }

  async renameItem(): Promise<void> {
    const a = this.active();
    if (!a) return;
    const name = a.pane.targetName();
    if (name === "" || name === "..") {
      this.d.toast(translate("toast.nothing"));
      return;
    }
    const { side } = a;
    const gen = a.view.gen;
    const index = a.pane.cursor;
    await openRenamePrompt(name, (newName) =>
      this.answerInDialog(side, ["panel_rename", { side, gen, name, newName, index }]),
    );
  }

  async makeFolder(): Promise<void> {
    const a = this.active();
    if (!a) return;
    const { side } = a;
    const gen = a.view.gen;
    await openPrompt({
      title: translate("dialog.newFolder"),
      body: translate("dialog.mkdirIn", { path: a.view.path }),
      value: translate("dialog.newFolder"),
      ok: translate("create"),
      field: true,
      submit: (name) => this.answerInDialog(side, ["panel_mkdir", { side, gen, name }]),
    });
  }

  // --- Trash and Delete -------------------------------------------------------

  /**
   * Asks, then trashes or deletes. A listing re-read just before (a copy into
   * the shown folder ending) makes the look-up stale: it is asked once more
   * under the new generation, so the question always comes.
   */
  async deleteOrTrash(trash: boolean): Promise<void> {
    const t = await this.d.state.retryStale(this.d.state.activeSide, (repeat) =>
      this.lookUpTarget({ mayRetry: !repeat }),
    );
    if (!t) return;
    const { side, gen, name, index, label } = t;
    await openPrompt({
      title: translate(trash ? "dialog.trashTitle" : "dialog.deleteTitle", { label }),
      body: translate(trash ? "dialog.trashBody" : "dialog.deleteBody"),
      ok: translate(trash ? "trash" : "delete"),
      danger: !trash,
      submit: async () => {
        try {
          this.d.state.applyAnswer(
            await this.invokeFresh(side, [trash ? "panel_trash" : "panel_delete", { side, gen, name, index }]),
            side,
            true,
          );
        } catch (e) {
          // Part of the items may be gone already: show what is on disk.
          await this.d.state.reloadSnapshot(side);
          return errorText(e, this.listFailed());
        }
      },
    });
  }

  // --- The file pasteboard ----------------------------------------------------

  /** Runs `task` for the active pane; a stale generation runs it once more, other failures get the common handling. */
  private onActive(
    retry: boolean,
    task: (a: { side: Side; pane: TargetPane; view: PanelView }) => Promise<void>,
  ): Promise<void> {
    return this.d.state.retryOrReport(
      this.d.state.activeSide,
      async () => {
        const a = this.active();
        if (a) await task(a);
      },
      retry,
    );
  }

  copyFilesToPasteboard(retry = true): Promise<void> {
    return this.onActive(retry, async (a) => {
      const paths = await this.d.invoke<string[]>("copy_files", {
        side: a.side,
        gen: a.view.gen,
        name: a.pane.targetName(),
        index: a.pane.cursor,
      });
      const count = Array.isArray(paths) ? paths.length : 0;
      this.d.setPasteboardCount(count);
      this.d.refreshActions();
      this.d.toast(count === 1 ? translate("toast.copiedOne") : translate("toast.copiedMany", { count }));
    });
  }

  pasteFiles(retry = true): Promise<void> {
    return this.onActive(retry, async (a) => {
      this.d.state.applyAnswer(
        await this.d.invoke<Snapshot>("paste_files", { side: a.side, gen: a.view.gen }),
        a.side,
        false,
      );
      this.d.toast(translate("toast.pasted"));
    });
  }
}
