// The cursor of one pane: a display row and the name of the entry on it.
// A re-listing of the same folder may move that entry to another row, so the
// cursor keeps its name and follows it once a window of rows holds it; the
// row number alone is only a guess until then. Without a name (a fresh
// folder, or a row not drawn when the cursor got there) the first window
// that holds the row names it. Names that are not UTF-8 may show alike, so a
// name can stand on several rows: the cursor then keeps to its own row, and
// after a re-listing takes the row where the back end (told of the row, not
// only its name) kept its cursor.

import type { ActionInput } from "./enabled";
import type { PanelView } from "./view";

/** What a pane tells EnabledActions; the pasteboard count is the dispatcher's to add. */
export type PaneActionInput = Omit<ActionInput, "clipboard">;

/** A row on screen as the cursor reads it. */
export interface DrawnRow {
  name: string;
  kind: string;
  flags: number;
}

/** The rows on screen, found by display row or by name; null when not drawn. */
export interface DrawnRows {
  at(index: number): DrawnRow | null;
  named(name: string): DrawnRow | null;
}

function clamp(value: number, low: number, high: number): number {
  return Math.min(Math.max(value, low), high);
}

function lastRow(total: number): number {
  return Math.max(0, total - 1);
}

export class CursorModel {
  /** The display row of the cursor. */
  index = 0;
  /** The name of the entry under the cursor; "" while not known. */
  name = "";

  /**
   * Takes a new view of the pane that showed `old`. The cursor stays on its
   * entry (its row limited to the new listing) for the same folder when the
   * caller keeps it, or when neither the listing nor the row asked for
   * changed; a re-listing that puts the view's focus on that row instead
   * names the row by it (its entry went). Otherwise it goes to row `wanted`
   * and the view's focus name.
   */
  apply(old: PanelView | null, view: PanelView, wanted: number, keepCursor: boolean): void {
    const last = lastRow(view.total);
    const at = clamp(wanted, 0, last);
    const keep =
      this.name !== "" &&
      old !== null &&
      view.path === old.path &&
      (keepCursor || (view.gen === old.gen && this.index === at));
    if (keep) {
      const relisted = view.gen !== old.gen;
      const place = clamp(this.index, 0, last);
      if (relisted && view.focus_name === this.name) {
        this.index = clamp(view.focus_index, 0, last);
      } else {
        this.index = place;
        // The back end keeps the cursor on its place when its row went (a
        // delete, a move, another program): the row there now is another.
        if (relisted && view.focus_index === place) this.name = view.focus_name ?? "";
      }
    } else {
      this.index = at;
      this.name = view.focus_name ?? "";
    }
  }

  /** A window of rows from display row `from` arrived: the cursor goes to its name's row there, unless its own row has the name. */
  follow(rows: readonly { name: string }[], from: number): void {
    if (this.name === "" || rows[this.index - from]?.name === this.name) return;
    const at = rows.findIndex((r) => r.name === this.name);
    if (at >= 0) this.index = from + at;
  }

  /** After a window is drawn: a cursor without a name takes the name of its row when the window holds it. */
  pin(rows: readonly { name: string }[], from: number): void {
    if (this.name !== "") return;
    const at = this.index - from;
    if (at >= 0 && at < rows.length) this.name = rows[at]!.name;
  }

  /** Moves to a row (limited to the listing); the name is that row's when it is drawn, else unknown. */
  moveTo(index: number, total: number, drawn: DrawnRows): void {
    this.index = clamp(index, 0, lastRow(total));
    const row = drawn.at(this.index);
    if (!row) this.name = "";
    else if (row.name !== "") this.name = row.name;
  }

  /** The row the mouse chose, with the name it shows (an empty name keeps the one known). */
  press(index: number, name: string): void {
    this.index = index;
    if (name !== "") this.name = name;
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
}
