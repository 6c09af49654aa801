// The cursor of one pane: a display row and the name of the entry on it.
// A re-listing of the same folder may move that entry to another row, so the
// cursor keeps its name and follows it once a window of rows holds it; the
// row number alone is only a guess until then. Without a name (a fresh
// folder, or a row not drawn when the cursor got there) the first window
// that holds the row names it. Names that are not UTF-8 may show alike, so a
// name can stand on several rows: the cursor then keeps to its own row, and
// after a re-listing takes the row where the back end (told of the row, not
// only its name) kept its cursor.
//
// The cursor runs ahead of the back end: a key moves it at once and the
// report of the move reaches the back end later. Until the back end has it,
// every view the pane is given (a listing event, a snapshot asked for after a
// failed row fetch) carries the back end's older cursor, so a moved cursor
// keeps its own entry over the view's focus; the report's answer settles it.
// Everything here runs on the page's one thread.

import type { RowKind } from "./contract.gen";
import type { ActionInput } from "./enabled";
import type { PanelView } from "./view";

/** What a pane tells EnabledActions; the pasteboard count is the dispatcher's to add. */
export type PaneActionInput = Omit<ActionInput, "clipboard">;

/** A row on screen as the cursor reads it. */
export interface DrawnRow {
  name: string;
  kind: RowKind | "";
  flags: number;
}

/** The rows on screen, found by display row or by name; null when not drawn. */
export interface DrawnRows {
  at(index: number): DrawnRow | null;
  named(name: string): DrawnRow | null;
  /** The display row the first drawn row of the name is drawn at. */
  rowOf(name: string): number | null;
  /** The rows drawn are of the listing shown: false while a re-listing's rows are on their way. */
  current(): boolean;
}

function clamp(value: number, low: number, high: number): number {
  return Math.min(Math.max(value, low), high);
}

function lastRow(total: number): number {
  return Math.max(0, total - 1);
}

/** What a report of the cursor told the back end. */
export interface CursorReport {
  name: string;
  index: number;
  /** The generation of the listing the row was chosen in. */
  gen: number;
  /** The count of moves when the report was made. */
  moves: number;
}

/**
 * What the answer to a report leaves to do: "placed", the back end's cursor
 * is on the reported entry (or a newer report follows); "again", the back end
 * read the name against a listing the report was not made in and did not
 * find it, so the report is made again against that listing; "unplaced", the
 * listing has no row of the name (the entry went), so the cursor keeps its
 * place and has lost its name until its row is drawn and reported in turn;
 * a move gets one such turn, after which the back end keeps its own cursor.
 */
export type Reported = "placed" | "again" | "unplaced";

/**
 * How a pane takes a new view: `scroll` brings the cursor's row into sight;
 * `keepCursor` keeps the cursor on its entry for the same folder (see
 * `CursorModel.apply`). Both are off when left out.
 */
export interface ApplyHow {
  scroll?: boolean;
  keepCursor?: boolean;
}

export class CursorModel {
  /** The display row of the cursor. */
  index = 0;
  /** The name of the entry under the cursor; "" while not known. */
  name = "";
  /** The back end's cursor as last learnt: the focus of the view applied last, or a report's answer. */
  private backEnd = { index: 0, name: "" };
  /** A move put the cursor where the back end does not know it yet. */
  private movedAhead = false;
  /** Moves made so far, so an answer can tell whether the cursor moved after its report. */
  private moves = 0;
  /** The count of moves when a report last found its entry gone, so that is looked for once a move. */
  private unplacedAt = -1;

  /** The cursor is where the back end does not know it yet. */
  get ahead(): boolean {
    return this.movedAhead;
  }

  /**
   * Takes a new view of the pane that showed `old`. The cursor stays on its
   * entry (its row limited to the new listing) for the same folder when the
   * caller keeps it, when it moved ahead of the back end, or when neither the
   * listing nor the row asked for changed; a re-listing that puts the view's
   * focus on that row instead names the row by it (its entry went), unless
   * the focus is the back end's cursor from before the move. Otherwise it
   * goes to row `wanted` and the view's focus name.
   */
  apply(old: PanelView | null, view: PanelView, wanted: number, keepCursor: boolean): void {
    const last = lastRow(view.total);
    const at = clamp(wanted, 0, last);
    const sameFolder = old !== null && view.path === old.path;
    const ahead = this.movedAhead && sameFolder;
    const keep =
      ahead || (this.name !== "" && sameFolder && (keepCursor || (view.gen === old.gen && this.index === at)));
    if (keep && old !== null) {
      const relisted = view.gen !== old.gen;
      const place = clamp(this.index, 0, last);
      if (relisted && this.name !== "" && view.focus_name === this.name) {
        this.index = clamp(view.focus_index, 0, last);
      } else {
        this.index = place;
        // The back end keeps the cursor on its place when its row went (a
        // delete, a move, another program): the row there now is another.
        if (relisted && !ahead && view.focus_index === place) this.name = view.focus_name ?? "";
      }
    } else {
      this.index = at;
      this.name = view.focus_name ?? "";
    }
    if (!sameFolder) this.movedAhead = false;
    this.learn(view.focus_index, view.focus_name ?? "");
  }

  /** A window of rows from display row `from` arrived: the cursor goes to its name's row there, unless its own row has the name. */
  follow(rows: readonly { name: string }[], from: number): void {
    if (this.name === "" || rows[this.index - from]?.name === this.name) return;
    const at = rows.findIndex((r) => r.name === this.name);
    if (at < 0) return;
    this.index = from + at;
    // Its entry's new row may be where the back end has put its cursor already.
    if (this.agrees()) this.movedAhead = false;
  }

  /**
   * After a window is drawn: a cursor without a name takes the name of its
   * row when the window holds it. Answers whether it did while the cursor is
   * ahead of the back end, which then wants a report.
   */
  pin(rows: readonly { name: string }[], from: number): boolean {
    if (this.name !== "") return false;
    const at = this.index - from;
    if (at < 0 || at >= rows.length) return false;
    this.name = rows[at]!.name;
    return this.movedAhead;
  }

  /** Moves to a row (limited to the listing); the name is that row's when it is drawn for the listing shown, else unknown. */
  moveTo(index: number, total: number, drawn: DrawnRows): void {
    this.index = clamp(index, 0, lastRow(total));
    this.nameFrom(drawn.current() ? drawn.at(this.index) : null);
    this.moved();
  }

  /**
   * Moves `delta` rows from the cursor's row as the user sees it. While the
   * rows on screen are still an older listing's (a re-listing's rows are on
   * their way) the cursor's row there is the one drawn with its name, not its
   * row number in the new listing, and the row `delta` from it names the
   * entry moved to; the new listing's rows then find that entry by its name.
   */
  step(delta: number, total: number, drawn: DrawnRows): void {
    const seen =
      drawn.current() || this.name === ""
        ? null
        : drawn.at(this.index)?.name === this.name
          ? this.index
          : drawn.rowOf(this.name);
    if (seen === null) {
      this.moveTo(this.index + delta, total, drawn);
      return;
    }
    this.index = clamp(seen + delta, 0, lastRow(total));
    this.nameFrom(drawn.at(seen + delta));
    this.moved();
  }

  /** The row the mouse chose, with the name it shows (an empty name keeps the one known). */
  press(index: number, name: string): void {
    this.index = index;
    if (name !== "") this.name = name;
    this.moved();
  }

  /** What a report of the cursor sends now, in the listing of `view`; null while there is no name to send. */
  report(view: PanelView): CursorReport | null {
    if (this.name === "") return null;
    return { name: this.name, index: this.index, gen: view.gen, moves: this.moves };
  }

  /**
   * The back end answered `sent` with `answer`, its view of the side; `shown`
   * is the view the pane shows now (the answer laid onto the pane first when
   * it carried a newer listing). `repeat` tells the second report of a move.
   */
  answered(sent: CursorReport, answer: PanelView, shown: PanelView | null, repeat: boolean): Reported {
    const superseded = this.moves !== sent.moves;
    if (shown === null || shown.path !== answer.path || shown.gen !== answer.gen) {
      // Another listing is shown than the one answered: it is told of the cursor again.
      return superseded || repeat ? "placed" : "again";
    }
    if (!superseded && answer.focus_name === sent.name) {
      // The back end found the entry; a row kept across a re-listing was a guess.
      this.index = clamp(answer.focus_index, 0, lastRow(answer.total));
    }
    this.learn(answer.focus_index, answer.focus_name);
    if (superseded || answer.focus_name === sent.name) return "placed";
    if (answer.gen !== sent.gen && !repeat) return "again";
    if (this.unplacedAt === this.moves) {
      // The row the cursor was given after its entry went cannot be placed
      // either: the back end keeps its own cursor and the pane its row.
      this.movedAhead = false;
      return "unplaced";
    }
    this.unplacedAt = this.moves;
    this.name = "";
    return "unplaced";
  }

  /** The back end will not hear of the cursor's place: it no longer outweighs the views the pane is given. */
  unreported(): void {
    this.movedAhead = false;
  }

  /**
   * The cursor row's kind and flags: the drawn row of its name first (its
   * own row when that has the name), then the view's focus when the cursor
   * is on the focus row, then the drawn row at its index; nothing when none
   * of them is known.
   */
  actionInput(view: PanelView | null, drawn: DrawnRows): PaneActionInput {
    const own = drawn.at(this.index);
    let row: DrawnRow | null = this.name === "" ? null : own?.name === this.name ? own : drawn.named(this.name);
    if (!row && view && this.index === view.focus_index) {
      row = { name: view.focus_name, kind: view.focus_kind, flags: view.focus_flags };
    }
    row ??= own;
    return {
      focusKind: row?.kind ?? "",
      focusFlags: row?.flags ?? 0,
      selectedCount: view?.selected_count ?? 0,
      panelError: (view?.error ?? "") !== "",
    };
  }

  private nameFrom(row: DrawnRow | null): void {
    if (!row) this.name = "";
    else if (row.name !== "") this.name = row.name;
  }

  private moved(): void {
    this.moves++;
    this.movedAhead = !this.agrees();
  }

  private learn(index: number, name: string): void {
    this.backEnd = { index, name };
    if (this.agrees()) this.movedAhead = false;
  }

  /** The cursor is on the back end's cursor (a cursor without a name, on its row). */
  private agrees(): boolean {
    const b = this.backEnd;
    return this.index === b.index && (this.name === "" || this.name === b.name);
  }
}
