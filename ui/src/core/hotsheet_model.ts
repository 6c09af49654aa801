// The hotlist sheet's state: the working copy of the tree, the collapsed
// groups, the highlighted row and the undo stack, with every edit the sheet
// offers. Each edit answers whether it changed anything (the sheet then
// redraws). Pure; dom/hotsheet.ts draws it and routes keys and clicks here.

import { isFolder, isGroup, lastComponent, type HotItem } from "./hotrows";
import {
  UndoStack,
  canDrop,
  cloneTree,
  dropEntry,
  indentEntry,
  insertAfter,
  moveEntry,
  outdentEntry,
  pathKey,
  removeEntry,
  visibleRows,
  type IndexPath,
  type SheetRow,
} from "./hottree";

export class SheetModel {
  work: HotItem[] = [];
  collapsed = new Set<string>();
  highlight = 0;
  private readonly undo = new UndoStack();

  /** A fresh visit on a copy of the listed entries: all groups open, first row highlighted. */
  reset(entries: readonly HotItem[]): void {
    this.work = cloneTree(entries);
    this.collapsed = new Set();
    this.highlight = 0;
    this.undo.clear();
  }

  rows(): SheetRow[] {
    return visibleRows(this.work, this.collapsed);
  }

  current(): SheetRow | undefined {
    return this.rows()[this.highlight];
  }

  /** A deep copy of the working tree, as it is sent to be saved. */
  snapshot(): HotItem[] {
    return cloneTree(this.work);
  }

  get undoDepth(): number {
    return this.undo.depth;
  }

  private rowOf(path: IndexPath): number {
    const key = pathKey(path);
    const at = this.rows().findIndex((r) => pathKey(r.path) === key);
    return at >= 0 ? at : 0;
  }

  /** Runs one change of the tree; a change that answers false leaves no undo step. */
  private change(edit: () => boolean): boolean {
    const before = cloneTree(this.work);
    if (!edit()) return false;
    this.undo.push(before);
    return true;
  }

  /** Inserts after the highlighted entry, in its own list, and highlights the new entry. */
  add(entry: HotItem): boolean {
    return this.change(() => {
      this.highlight = this.rowOf(insertAfter(this.work, this.current()?.path ?? null, entry));
      return true;
    });
  }

  move(delta: 1 | -1): boolean {
    return this.relocate((path) => moveEntry(this.work, path, delta));
  }

  /** Into the group above; the highlight follows the entry, and a collapsed group opens. */
  indent(): boolean {
    return this.relocate((path) => {
      const moved = indentEntry(this.work, path);
      if (moved) this.collapsed.delete(pathKey(moved.slice(0, -1)));
      return moved;
    });
  }

  /** Out of its group, right after it; the highlight follows the entry. */
  outdent(): boolean {
    return this.relocate((path) => outdentEntry(this.work, path));
  }

  /**
   * Moves the highlighted entry by `edit`, which answers its new path or null
   * when it cannot move; the highlight follows the entry.
   */
  private relocate(edit: (path: IndexPath) => IndexPath | null): boolean {
    const row = this.current();
    return (
      !!row &&
      this.change(() => {
        const moved = edit(row.path);
        if (moved) this.highlight = this.rowOf(moved);
        return moved !== null;
      })
    );
  }

  remove(): boolean {
    const row = this.current();
    return (
      !!row &&
      this.change(() => {
        removeEntry(this.work, row.path);
        this.clampHighlight();
        return true;
      })
    );
  }

  /** Drops the row at `source` onto the row at `target` (indices of the visible rows). */
  drop(source: number, target: number): boolean {
    const shown = this.rows();
    const from = shown[source];
    const onto = shown[target];
    if (!from || !onto || source === target || !canDrop(this.work, from.path, onto.path)) return false;
    return this.change(() => {
      dropEntry(this.work, from.path, onto.path);
      this.highlight = target;
      return true;
    });
  }

  /** Brings back the tree before the last change; the highlight and collapsed groups stay. */
  undoLast(): boolean {
    const previous = this.undo.pop();
    if (!previous) return false;
    this.work = previous;
    return true;
  }

  restoreDefaults(defaults: readonly HotItem[]): void {
    this.undo.push(this.work);
    this.work = cloneTree(defaults);
    this.highlight = 0;
    this.collapsed = new Set();
  }

  /** Expands (true) or collapses the highlighted group; nothing for other entries. */
  expand(on: boolean): boolean {
    const row = this.current();
    if (!row || !isGroup(row.item)) return false;
    const key = pathKey(row.path);
    if (this.collapsed.has(key) === !on) return false;
    if (on) this.collapsed.delete(key);
    else this.collapsed.add(key);
    return true;
  }

  /** A click on a twisty: flips that group and keeps the highlight on a visible row. */
  toggle(key: string): void {
    if (this.collapsed.has(key)) this.collapsed.delete(key);
    else this.collapsed.add(key);
    this.highlight = Math.min(this.highlight, Math.max(0, this.rows().length - 1));
  }

  step(delta: 1 | -1): void {
    this.highlight = Math.max(0, Math.min(this.highlight + delta, this.rows().length - 1));
  }

  /** A path chosen for the highlighted folder; an empty name takes the folder's own. */
  setChosenPath(path: string): boolean {
    const item = this.current()?.item;
    if (!item || !isFolder(item)) return false;
    item.path = path;
    if (item.name === "") item.name = lastComponent(path);
    return true;
  }

  private clampHighlight(): void {
    this.highlight = Math.max(0, Math.min(this.highlight, this.rows().length - 1));
  }
}
