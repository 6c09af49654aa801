// The records the back end sends the page, and small pure helpers over them.

import { SIDE_TEXTS, type PanelView, type Side, type Snapshot as SentSnapshot } from "./contract.gen";

// A side's view, its tabs, the side names and the answer of entering a row are
// the back end's own records.
export type { EnterOutcome, PanelView, Side, TabView } from "./contract.gen";

/** Both sides as the back end sends them; the page's own copies may leave out the number. */
export type Snapshot = Omit<SentSnapshot, "seq"> & { seq?: number };

export function otherSide(side: Side): Side {
  return side === "left" ? "right" : "left";
}

/** Whether `value` is one of `texts`, such as a set of the back end's texts. */
export function isOneOf<T extends string>(texts: readonly T[], value: unknown): value is T {
  return (texts as readonly unknown[]).includes(value);
}

export function isSide(value: unknown): value is Side {
  return isOneOf(SIDE_TEXTS, value);
}

/** A copy of the snapshot without counting marks and without a sequence number. */
export function withoutCounting(snapshot: Snapshot): Snapshot {
  const strip = (v: PanelView): PanelView => ({ ...v, counting: false, count_skipped: 0 });
  return { active: snapshot.active, left: strip(snapshot.left), right: strip(snapshot.right) };
}

/** The text of a failure: a string as it is, an error's message, else the fallback. */
export function errorText(failure: unknown, fallback: string): string {
  if (typeof failure === "string" && failure !== "") return failure;
  if (failure instanceof Error && failure.message !== "") return failure.message;
  if (
    failure !== null &&
    typeof failure === "object" &&
    typeof (failure as { message?: unknown }).message === "string" &&
    (failure as { message: string }).message !== ""
  ) {
    return (failure as { message: string }).message;
  }
  return fallback;
}

/** Lines of a dropped URI list: trimmed, without blanks and "#" comments. */
export function parseUriList(text: string): string[] {
  return text
    .split("\n")
    .map((line) => line.replace(/\r$/, "").trim())
    .filter((line) => line !== "" && !line.startsWith("#"));
}

export interface StatusCounts {
  count: number;
  total: number;
  files: number;
  folders: number;
}

/**
 * The numbers of "Selected {count} of {total}". The selection counts every
 * listed entry except "..", whether the name filter shows it or not, so the
 * total is taken over the same set: all files and folders, never the shown
 * row count (which includes ".." and leaves out filtered rows).
 */
export function selectionCounts(view: PanelView): StatusCounts {
  return {
    count: view.selected_count,
    total: view.file_count + view.dir_count,
    files: view.selected_files,
    folders: view.selected_dirs,
  };
}
