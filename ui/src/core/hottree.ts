// The hotlist sheet's working tree, addressed by index paths: [2] is the
// third top-level entry, [2, 0] the first child of that group. Every change
// is a function of the tree and a path that answers where the moved entry
// now stands (or null when nothing changed), plus the bounded undo stack.
// Pure; the sheet draws and keys in dom/hotsheet.ts.

import { isGroup, isSeparator, type HotItem } from "./hotrows";

export type IndexPath = readonly number[];

export interface SheetRow {
  path: number[];
  item: HotItem;
  depth: number;
}

export const UNDO_DEPTH = 40;

export function cloneTree(items: readonly HotItem[]): HotItem[] {
  return items.map((i) => ({ ...i, children: cloneTree(i.children ?? []) }));
}

export const pathKey = (path: IndexPath): string => path.join(".");

/** Depth first, children after their group unless the group's key is collapsed. */
export function visibleRows(items: readonly HotItem[], collapsed: ReadonlySet<string> = new Set()): SheetRow[] {
  const out: SheetRow[] = [];
  const walk = (list: readonly HotItem[], prefix: number[]) => {
    list.forEach((item, i) => {
      const path = [...prefix, i];
      out.push({ path, item, depth: prefix.length });
      if (item.kind === "group" && !collapsed.has(pathKey(path))) walk(item.children, path);
    });
  };
  walk(items, []);
  return out;
}

/** The list that holds the entry at `path`, or null when there is none. */
export function listOf(items: HotItem[], path: IndexPath): HotItem[] | null {
  let list = items;
  for (let d = 0; d < path.length - 1; d++) {
    const next = list[path[d]!];
    if (!next) return null;
    list = next.children;
  }
  return path.length > 0 && path[path.length - 1]! < list.length ? list : null;
}

export function entryAt(items: HotItem[], path: IndexPath): HotItem | null {
  const list = listOf(items, path);
  return list ? list[path[path.length - 1]!]! : null;
}

const isPrefix = (prefix: IndexPath, path: IndexPath): boolean =>
  prefix.length <= path.length && prefix.every((v, i) => path[i] === v);

/** Swaps the entry with its neighbour before (-1) or after (+1); null at either end. */
export function moveEntry(items: HotItem[], path: IndexPath, delta: 1 | -1): number[] | null {
  const list = listOf(items, path);
  if (!list) return null;
  const i = path[path.length - 1]!;
  const j = i + delta;
  if (j < 0 || j >= list.length) return null;
  [list[i], list[j]] = [list[j]!, list[i]!];
  return [...path.slice(0, -1), j];
}

/** Whether a folder can go into the group just above it in its own list. */
export function canIndent(items: HotItem[], path: IndexPath): boolean {
  const list = listOf(items, path);
  if (!list) return false;
  const i = path[path.length - 1]!;
  const item = list[i]!;
  return item.type === "folder" && i > 0 && isGroup(list[i - 1]!);
}

/** Moves a folder to the end of the group above it. */
export function indentEntry(items: HotItem[], path: IndexPath): number[] | null {
  if (!canIndent(items, path)) return null;
  const list = listOf(items, path)!;
  const i = path[path.length - 1]!;
  const group = list[i - 1]!;
  const [item] = list.splice(i, 1);
  group.children.push(item!);
  return [...path.slice(0, -1), i - 1, group.children.length - 1];
}

/** Moves an entry below the top level out of its group, right after the group. */
export function outdentEntry(items: HotItem[], path: IndexPath): number[] | null {
  if (path.length < 2) return null;
  const list = listOf(items, path);
  const parentPath = path.slice(0, -1);
  const outer = listOf(items, parentPath);
  if (!list || !outer) return null;
  const [item] = list.splice(path[path.length - 1]!, 1);
  const at = parentPath[parentPath.length - 1]! + 1;
  outer.splice(at, 0, item!);
  return [...parentPath.slice(0, -1), at];
}

export function removeEntry(items: HotItem[], path: IndexPath): boolean {
  const list = listOf(items, path);
  if (!list) return false;
  list.splice(path[path.length - 1]!, 1);
  return true;
}

/** Inserts right after the entry at `path` in its own list, or at the end of the top level. */
export function insertAfter(items: HotItem[], path: IndexPath | null, entry: HotItem): number[] {
  const list = path ? listOf(items, path) : null;
  if (!path || !list) {
    items.push(entry);
    return [items.length - 1];
  }
  const at = path[path.length - 1]! + 1;
  list.splice(at, 0, entry);
  return [...path.slice(0, -1), at];
}

/** Whether dropping `source` onto `target` would change the tree at all. */
export function canDrop(items: HotItem[], source: IndexPath, target: IndexPath): boolean {
  if (!entryAt(items, source) || !entryAt(items, target)) return false;
  return !isPrefix(source, target);
}

/**
 * Moves the source entry into the target's list at the target's index, both
 * taken as the tree stood before the move: within one list, dragged down it
 * lands after the target, dragged up before it; from another list, before it.
 */
export function dropEntry(items: HotItem[], source: IndexPath, target: IndexPath): boolean {
  if (!canDrop(items, source, target)) return false;
  const targetList = listOf(items, target)!;
  const at = target[target.length - 1]!;
  const sourceList = listOf(items, source)!;
  const [item] = sourceList.splice(source[source.length - 1]!, 1);
  targetList.splice(Math.min(at, targetList.length), 0, item!);
  return true;
}

/** Deep copies of the tree, newest last, at most `UNDO_DEPTH`. */
export class UndoStack {
  private stack: HotItem[][] = [];

  push(items: readonly HotItem[]): void {
    this.stack.push(cloneTree(items));
    if (this.stack.length > UNDO_DEPTH) this.stack.shift();
  }

  pop(): HotItem[] | null {
    return this.stack.pop() ?? null;
  }

  clear(): void {
    this.stack = [];
  }

  get depth(): number {
    return this.stack.length;
  }
}

export function newFolder(name: string, path: string): HotItem {
  return { type: "folder", kind: "folder", name, path, bookmark: "", children: [], available: true };
}

export function newSeparator(): HotItem {
  return { type: "separator", kind: "separator", name: "", path: "", bookmark: "", children: [], available: true };
}

export function newGroup(name: string): HotItem {
  return { type: "group", kind: "group", name, path: "", bookmark: "", children: [], available: true };
}

export { isSeparator };
