// The records the back end sends the page, and small pure helpers over them.

export type Side = "left" | "right";

export interface TabView {
  title: string;
  active: boolean;
}

export interface PanelView {
  side: Side;
  title: string;
  path: string;
  display_path: string;
  parent: string | null;
  volume: string;
  gen: number;
  total: number;
  focus_index: number;
  focus_name: string;
  sort_column: string;
  sort_desc: boolean;
  free_bytes: number;
  total_bytes: number;
  file_count: number;
  dir_count: number;
  files_bytes: number;
  selected_count: number;
  selected_files: number;
  selected_dirs: number;
  selected_bytes: number;
  qs_open: boolean;
  qs_text: string;
  qs_miss: boolean;
  qs_at: number;
  qs_count: number;
  tabs: TabView[];
  error: string;
  counting: boolean;
  count_skipped: number;
  focus_kind: string;
  focus_flags: number;
  layout: string;
  name_filter: string;
}

export interface Snapshot {
  left: PanelView;
  right: PanelView;
  active: Side;
  seq?: number;
}

export interface EnterOutcome {
  snapshot: Snapshot;
  opened_path: string | null;
  opened_name: string | null;
}

export function otherSide(side: Side): Side {
  return side === "left" ? "right" : "left";
}

export function isSide(value: unknown): value is Side {
  return value === "left" || value === "right";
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
