import type { PanelView, Side, Snapshot } from "../src/core/view";

export function makeView(over: Partial<PanelView> = {}, side: Side = "left"): PanelView {
  return {
    side,
    title: "work",
    path: "/work",
    display_path: "/work",
    parent: "/",
    volume: "File System",
    gen: 1,
    total: 3,
    focus_index: 0,
    focus_name: "..",
    sort_column: "name",
    sort_desc: false,
    free_bytes: 0,
    total_bytes: 0,
    file_count: 1,
    dir_count: 1,
    files_bytes: 0,
    selected_count: 0,
    selected_files: 0,
    selected_dirs: 0,
    selected_bytes: 0,
    qs_open: false,
    qs_text: "",
    qs_miss: false,
    qs_at: 0,
    qs_count: 0,
    tabs: [{ title: "work", active: true }],
    error: "",
    counting: false,
    count_skipped: 0,
    focus_kind: "parent",
    focus_flags: 0,
    layout: "full",
    name_filter: "",
    ...over,
  };
}

export function makeSnapshot(
  over: { seq?: number; active?: Side; left?: Partial<PanelView>; right?: Partial<PanelView> } = {},
): Snapshot {
  const s: Snapshot = {
    left: makeView(over.left, "left"),
    right: makeView(over.right, "right"),
    active: over.active ?? "left",
  };
  if (over.seq !== undefined) s.seq = over.seq;
  return s;
}

/**
 * A back end that answers each command from a script: a value, a function of
 * the arguments, or a list of those used one per call. Every call is recorded.
 */
export type Scripted = unknown | ((args: Record<string, unknown>) => unknown);

export function scriptedBackend(script: Record<string, Scripted | Scripted[]>) {
  const sent: Array<[string, Record<string, unknown>]> = [];
  const invoke = async <T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> => {
    sent.push([cmd, args]);
    if (!(cmd in script)) throw new Error(`unexpected ${cmd}`);
    const entry = script[cmd];
    const step = Array.isArray(entry) ? (entry.length > 1 ? entry.shift() : entry[0]) : entry;
    return (await (typeof step === "function" ? step(args) : step)) as T;
  };
  const calls = (cmd: string) => sent.filter(([c]) => c === cmd).map(([, a]) => a);
  return { invoke, sent, calls };
}
