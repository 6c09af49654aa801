// The find-files search without the document: every change of a field starts
// the search again, a poll loop refreshes the hits every FIND_POLL_MS until
// the search is done, and a generation counter drops the answers of an older
// search or of a closed dialog. At most one poll timer is pending, and none
// once the dialog is closed.

import { errorText, type Side, type Snapshot } from "./view";
import type { Invoke } from "./contract.gen";

export const FIND_POLL_MS = 80;

export interface FindQuery {
  mask: string;
  content: string;
  root: string;
  caseSensitive: boolean;
  subfolders: boolean;
  regex: boolean;
}

interface FindPollAnswer {
  hits?: Array<{ path?: string }>;
  done?: boolean;
  error?: string;
  scanned?: number;
}

/** What the dialog draws and reads; the flow decides when. */
export interface FindView {
  shown(): boolean;
  /** Rebuilds the list: one entry per path, `highlighted` marked ("" marks none). */
  render(paths: readonly string[], highlighted: string): void;
  /** Moves the highlight without rebuilding the list, so a double click meets the same entry twice. */
  mark(highlighted: string): void;
  status(text: string): void;
  hide(): void;
}

export interface FindDeps {
  invoke: Invoke;
  view: FindView;
  text(key: string, values?: Record<string, string>): string;
  toast(text: string): void;
  activeSide(): Side;
  /** Applies a snapshot answered for `side`, its cursor scrolled into view. */
  applyAnswer(snapshot: Snapshot, side: Side): void;
  /** Opens the new cursor row: a file in the viewer, a folder's size count. */
  viewItem(): Promise<void>;
}

/**
 * The hit that stays highlighted after a redraw: the one highlighted before
 * while it is still among the hits; the first hit when none was highlighted;
 * none when the highlighted one is gone.
 */
export function keptHighlight(paths: readonly string[], before: string): string {
  if (before === "") return paths[0] ?? "";
  return paths.includes(before) ? before : "";
}

export class FindFlow {
  generation = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private paths: string[] = [];
  private highlighted = "";

  constructor(private readonly d: FindDeps) {}

  private listFailed(): string {
    return this.d.text("toast.listFailed");
  }

  private stopTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  /**
   * Starts the search again with `query`; the older search's answers are
   * dropped. Nothing starts while the dialog is hidden: closing it blurs an
   * edited field, whose late "change" would otherwise start a search that
   * nothing polls or cancels.
   */
  async restart(query: FindQuery): Promise<void> {
    if (!this.d.view.shown()) return;
    const gen = ++this.generation;
    this.stopTimer();
    try {
      await this.d.invoke("find_start", {
        side: this.d.activeSide(),
        mask: query.mask === "" ? "*" : query.mask,
        content: query.content,
        root: query.root,
        caseSensitive: query.caseSensitive,
        subfolders: query.subfolders,
        regex: query.regex,
      });
    } catch (e) {
      if (gen === this.generation) this.d.toast(errorText(e, this.listFailed()));
      return;
    }
    if (gen !== this.generation) return;
    await this.poll(gen);
  }

  async poll(gen: number): Promise<void> {
    if (gen !== this.generation || !this.d.view.shown()) return;
    let answer: FindPollAnswer;
    try {
      answer = (await this.d.invoke<FindPollAnswer>("find_poll")) ?? {};
    } catch (e) {
      if (gen === this.generation) this.d.toast(errorText(e, this.listFailed()));
      return;
    }
    if (gen !== this.generation) return;
    const paths = (answer.hits ?? []).map((h) => String(h?.path ?? ""));
    this.renderHits(paths);
    const count = String(paths.length);
    const done = answer.done === true;
    this.d.view.status(
      done
        ? this.d.text("find.status", { count })
        : this.d.text("find.scanning", { count, scanned: String(answer.scanned ?? 0) }),
    );
    if (answer.error) this.d.toast(answer.error);
    if (!done && this.d.view.shown()) {
      this.stopTimer();
      this.timer = setTimeout(() => {
        this.timer = null;
        void this.poll(gen);
      }, FIND_POLL_MS);
    }
  }

  private renderHits(paths: string[]): void {
    this.paths = paths;
    this.highlighted = keptHighlight(paths, this.highlighted);
    this.d.view.render(paths, this.highlighted);
  }

  /** A click on a hit: it alone is highlighted. */
  highlight(path: string): void {
    this.highlighted = path;
    this.d.view.mark(path);
  }

  chosenHitPath(): string {
    if (this.highlighted !== "" && this.paths.includes(this.highlighted)) return this.highlighted;
    return this.paths[0] ?? "";
  }

  /** Go to (open false), Open or a double click (open true). Runs as a queued task. */
  async goToHit(open: boolean): Promise<void> {
    const path = this.chosenHitPath();
    if (path === "") return;
    const side = this.d.activeSide();
    let answer: Snapshot;
    try {
      answer = await this.d.invoke<Snapshot>("find_goto", { side, path });
    } catch (e) {
      this.d.toast(errorText(e, this.listFailed()));
      return;
    }
    this.close();
    this.d.applyAnswer(answer, side);
    if (open) await this.d.viewItem();
  }

  /** Closes the dialog: its search is cancelled and no poll runs any more. */
  close(): void {
    this.generation++;
    this.stopTimer();
    this.d.view.hide();
    this.d.invoke("find_cancel").catch(() => undefined);
  }
}
