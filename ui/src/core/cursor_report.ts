// Tells the back end where a pane's cursor is: its name, with its display
// row in the listing it was chosen in. The back end reads the row only in
// that listing; when it has listed the folder again meanwhile it goes by the
// name alone, and a name it cannot place there (a look-alike, or an entry
// that went) is reported once more against the new listing. Runs as a task
// of the page's action queue, on its one thread.

import type { Invoke } from "./contract.gen";
import type { CursorModel, CursorReport } from "./cursor";
import type { PanelView, Side, Snapshot } from "./view";

export interface CursorReportDeps {
  side: Side;
  cursor: CursorModel;
  /** The view the pane shows now. */
  view(): PanelView | null;
  invoke: Invoke;
  /** Records an answer; one that carries a listing the panes have not drawn is laid onto them. */
  note(snapshot: Snapshot): void;
  /** Draws the pane's rows again, so a cursor that lost its name takes the name of its row. */
  repaint(): void;
}

/**
 * Reports the cursor and answers the entry the back end was told of, on its
 * row in the listing shown now when the cursor is still there, or null
 * when nothing is to be told (no view, or the cursor's row not drawn yet: its
 * drawing reports it). A failure is thrown to the caller.
 */
export async function reportCursor(d: CursorReportDeps): Promise<CursorReport | null> {
  for (const repeat of [false, true]) {
    const view = d.view();
    const sent = view ? d.cursor.report(view) : null;
    if (!sent) return null;
    let answer: Snapshot;
    try {
      answer = await d.invoke<Snapshot>("panel_set_cursor", {
        side: d.side,
        name: sent.name,
        gen: sent.gen,
        index: sent.index,
      });
    } catch (e) {
      d.cursor.unreported();
      throw e;
    }
    d.note(answer);
    const outcome = d.cursor.answered(sent, answer[d.side], d.view(), repeat);
    if (outcome === "placed") {
      // The row as it stands now: the answer may have laid on a new listing or corrected the row.
      const now = d.view();
      return now && d.cursor.name === sent.name ? { ...sent, index: d.cursor.index, gen: now.gen } : sent;
    }
    if (outcome === "unplaced") {
      if (d.cursor.name === "") d.repaint();
      return null;
    }
  }
  return null;
}
