// One side of the window: tab strip, path bar, path line, column headers, the
// virtual-scrolled row list, the quick-search bar and the status line. Draws
// from the side's PanelView and the row windows it fetches for the rows in
// view; keeps no listing of its own. Every file name enters the page as text.

import {
  ENTRY_COUNT_INCOMPLETE,
  ENTRY_COUNTING,
  ENTRY_DIR_LINK,
  ENTRY_HIDDEN,
  ENTRY_SELECTED,
  KIND_DIR,
  KIND_LINK,
  KIND_PARENT,
  ROW_KIND_TEXTS,
  SORT_COLUMN_TEXTS,
  type RowKind,
  type SortColumn,
} from "../core/contract.gen";
import { baseName, extensionText, formatBytes, formatDate, sizeText } from "../core/format";
import { columnsFor, lineCount, rowHeight, rowsForRange, scrollToShow, visibleRange } from "../core/geometry";
import { CursorModel, type ApplyHow, type DrawnRow, type DrawnRows, type PaneActionInput } from "../core/cursor";
import { translate, UiTexts } from "../core/i18n";
import { decodeRowWindow, fetchRowWindow, type WindowRow } from "../core/rows";
import { errorText, isOneOf, selectionCounts, type PanelView, type Side } from "../core/view";
import { iconHolder } from "./icons";
import { writeName } from "./nametext";
import { TabStrip } from "./tabstrip";

export interface PaneCallbacks {
  onSort(column: SortColumn): void;
  onActivate(): void;
  onEnter(): void;
  onError(text: string): void;
  onTab(index: number): void;
  onTabClose(index: number): void;
  onTabAdd(): void;
  /** The cursor moved by the mouse, or a moved cursor got its name from a drawing: the back end is to be told. */
  onCursor(): void;
  onDrive(): void;
  onUp(): void;
  onHotlist(): void;
  /** `from`: the dragged row's display index and the generation it was drawn in, when this page dragged it. */
  onDrop(fromSide: string, name: string, text: string, from: DraggedRow | null): void;
  onDragOut(name: string, gen: number, index: number): void;
  onContext(x: number, y: number): void;
  onPainted(): void;
}

/** A row this page is dragging: names may look alike, so its display row goes with it. */
export interface DraggedRow {
  side: Side;
  name: string;
  index: number;
  gen: number;
}

export type WindowFetcher = (side: Side, gen: number, from: number, to: number) => Promise<ArrayBuffer>;

/** Shown when a failure carries no text of its own; the same in every language. */
const NO_TEXT_FAILURE = "Could not read that folder";

const DRAG_THRESHOLD = 4;

let htmlRowDrag = true;
const allPanes: PanelPane[] = [];
/** The row a pane of this page started dragging, for the pane it is dropped on. */
let dragged: DraggedRow | null = null;

/** Hands row dragging to the host for good: rows stop being draggable by the web view. */
export function enableNativeDragOut(): void {
  htmlRowDrag = false;
  for (const pane of allPanes) {
    for (const el of pane.rowsEl.querySelectorAll("[draggable]")) el.removeAttribute("draggable");
  }
}

export function nativeDragOut(): boolean {
  return !htmlRowDrag;
}

function kindName(kind: number): RowKind {
  if (kind === KIND_PARENT) return "parent";
  if (kind === KIND_DIR) return "dir";
  if (kind === KIND_LINK) return "link";
  return "file";
}

/**
 * Writes a text only when it changed. A press on the inactive pane makes it
 * active, and the repaint that follows comes before the button is released:
 * a rewritten text node under the pointer would take the press's target out
 * of the page, and the click would never arrive.
 */
function setText(node: Node, text: string): void {
  if (node.textContent !== text) node.textContent = text;
}

function el<K extends keyof HTMLElementTagNameMap>(tag: K, cls?: string, text?: string): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  if (cls) node.className = cls;
  if (text !== undefined) node.textContent = text;
  return node;
}

interface RowParts {
  ic: HTMLSpanElement;
  b: HTMLElement;
  e: HTMLElement;
  sz: HTMLElement;
  dt: HTMLElement;
}

function rowSizeText(row: WindowRow): string {
  if (row.kind === KIND_DIR && row.flags & ENTRY_COUNTING) return "…";
  if (row.kind === KIND_DIR && row.flags & ENTRY_COUNT_INCOMPLETE) return UiTexts.noAccess();
  return sizeText(row.size, row.kind);
}

function iconClass(row: WindowRow): string {
  let cls = "ic " + (row.kind === KIND_DIR ? "d" : row.kind === KIND_PARENT ? "up" : "f");
  if (row.kind === KIND_DIR && row.flags & ENTRY_DIR_LINK) cls += " link";
  return cls;
}

function drawnRow(node: HTMLElement | null): DrawnRow | null {
  if (!node) return null;
  const kind = node.dataset.kind;
  return {
    name: node.dataset.name ?? "",
    kind: isOneOf(ROW_KIND_TEXTS, kind) ? kind : "",
    flags: Number(node.dataset.flags ?? 0),
  };
}

export class PanelPane {
  readonly side: Side;
  view: PanelView | null = null;
  /** Where the cursor is; it keeps to its entry's name across re-listings. */
  readonly cur = new CursorModel();
  dragName = "";
  dragIndex = -1;
  dragUrls: string[] = [];
  readonly root: HTMLElement;
  readonly list: HTMLElement;
  readonly rowsEl: HTMLElement;
  readonly spacer: HTMLElement;
  token = 0;
  pressed: { name: string; index: number; gen: number; x: number; y: number } | null = null;
  lastError = "";

  private readonly cb: PaneCallbacks;
  private readonly fetchWindow: WindowFetcher;
  private readonly tabs: TabStrip;
  private readonly driveBtn: HTMLButtonElement;
  private readonly freeEl: HTMLElement;
  private readonly upBtn: HTMLButtonElement;
  private readonly pathEl: HTMLElement;
  private readonly maskEl: HTMLElement;
  private readonly starBtn: HTMLButtonElement;
  private readonly colCells: HTMLElement[] = [];
  private readonly qsEl: HTMLElement;
  private readonly qsLabel: HTMLElement;
  private readonly qsText: HTMLElement;
  private readonly qsMeta: HTMLElement;
  private readonly statusEl: HTMLElement;
  private readonly parts = new WeakMap<HTMLElement, RowParts>();
  private briefDrawn = false;
  /** The drawn rows, as the cursor model reads them. */
  private readonly drawn: DrawnRows = {
    at: (index) => drawnRow(this.drawnAt(index)),
    named: (name) => drawnRow(this.rowByName(name)),
    rowOf: (name) => {
      const node = this.rowByName(name);
      return node ? Number(node.dataset.i) : null;
    },
    current: () => this.drawnGen === this.view?.gen,
  };
  /** The generation of the listing whose rows are on screen; 0 before any. */
  private drawnGen = 0;

  constructor(root: HTMLElement, callbacks: PaneCallbacks, fetchWindow: WindowFetcher = fetchRowWindow) {
    this.root = root;
    this.cb = callbacks;
    this.fetchWindow = fetchWindow;
    this.side = root.dataset.side === "right" ? "right" : "left";
    root.replaceChildren();

    const tabsEl = el("div", "tabs");
    tabsEl.dataset.role = "tabs";
    this.tabs = new TabStrip(tabsEl, callbacks);

    const pathbar = el("div", "pathbar");
    this.driveBtn = el("button", "drive");
    this.driveBtn.type = "button";
    this.driveBtn.dataset.role = "volume";
    this.freeEl = el("span", "free");
    this.freeEl.dataset.role = "free";
    this.upBtn = el("button", "nav", "..");
    this.upBtn.type = "button";
    this.upBtn.dataset.role = "up";
    pathbar.append(this.driveBtn, this.freeEl, this.upBtn);

    const pathline = el("div", "pathline");
    pathline.dataset.role = "pathline";
    this.pathEl = el("span", "path");
    this.pathEl.dataset.role = "path";
    this.maskEl = el("span", "mask", "/*.*");
    this.maskEl.dataset.role = "mask";
    this.starBtn = el("button", "star", "★ ▾");
    this.starBtn.type = "button";
    this.starBtn.dataset.role = "hot";
    pathline.append(this.pathEl, this.maskEl, this.starBtn);

    const cols = el("div", "cols");
    for (const col of ["name", "ext", "size", "date"]) {
      const cell = el("div", col === "size" ? "r" : undefined);
      cell.dataset.col = col;
      this.colCells.push(cell);
      cols.append(cell);
    }

    this.list = el("div", "list");
    this.list.tabIndex = -1;
    this.spacer = el("div", "spacer");
    this.rowsEl = el("div", "rows");
    this.list.append(this.spacer, this.rowsEl);

    this.qsEl = el("div", "qs");
    this.qsEl.dataset.role = "qs";
    this.qsLabel = el("span", "lbl");
    this.qsText = el("span", "q");
    this.qsText.dataset.role = "qs-text";
    this.qsMeta = el("span", "m");
    this.qsMeta.dataset.role = "qs-meta";
    this.qsEl.append(this.qsLabel, this.qsText, this.qsMeta);

    this.statusEl = el("div", "status");
    this.statusEl.dataset.role = "status";

    root.append(tabsEl, pathbar, pathline, cols, this.list, this.qsEl, this.statusEl);
    this.setTooltips();
    this.attachListeners(cols);
    allPanes.push(this);
  }

  /** The display row of the cursor (the model's, read and written through here). */
  get cursor(): number {
    return this.cur.index;
  }

  set cursor(index: number) {
    this.cur.index = index;
  }

  /** The name of the entry under the cursor; "" while not known. */
  get cursorName(): string {
    return this.cur.name;
  }

  set cursorName(name: string) {
    this.cur.name = name;
  }

  // --- Applying a view -------------------------------------------------------

  apply(view: PanelView, index: number, { scroll = false, keepCursor = false }: ApplyHow = {}): void {
    this.cur.apply(this.view, view, index, keepCursor);
    this.view = view;
    this.lastError = "";
    const lines = lineCount(view.total, columnsFor(view.layout));
    this.spacer.style.height = `${lines * rowHeight()}px`;
    this.paintChrome();
    if (scroll) this.ensureVisible();
    void this.paint();
  }

  setActive(on: boolean): void {
    this.root.classList.toggle("active", on);
  }

  columns(): number {
    return columnsFor(this.view?.layout);
  }

  private listHeight(): number {
    return this.list.clientHeight || 400;
  }

  ensureVisible(): void {
    const offset = scrollToShow(this.cursor, this.columns(), this.list.scrollTop, this.listHeight());
    if (offset !== null) this.list.scrollTop = offset;
  }

  // --- Painting rows ---------------------------------------------------------

  async paint(): Promise<void> {
    const v = this.view;
    if (!v) return;
    const token = ++this.token;
    const columns = columnsFor(v.layout);
    const range = visibleRange(this.list.scrollTop, this.listHeight(), lineCount(v.total, columns));
    if (range.last <= range.first) {
      this.rowsEl.replaceChildren();
      this.drawnGen = v.gen;
      this.cb.onPainted();
      return;
    }
    const { from, to } = rowsForRange(range, columns, v.total);
    try {
      const bytes = await this.fetchWindow(this.side, v.gen, from, to);
      if (token !== this.token || this.view?.gen !== v.gen) return;
      const win = decodeRowWindow(bytes);
      this.draw(win.rows, win.from);
    } catch (e) {
      if (token !== this.token) return;
      const text = errorText(e, NO_TEXT_FAILURE);
      if (text === this.lastError) return;
      this.lastError = text;
      this.cb.onError(text);
    }
  }

  draw(rows: WindowRow[], from: number): void {
    if (this.view?.layout === "brief") {
      this.drawBrief(rows, from);
      return;
    }
    if (this.briefDrawn) {
      this.rowsEl.replaceChildren();
      this.briefDrawn = false;
    }
    this.cur.follow(rows, from);
    this.drawnGen = this.view?.gen ?? 0;
    this.rowsEl.style.transform = `translateY(${from * rowHeight()}px)`;
    const children = this.rowsEl.children;
    while (children.length > rows.length) this.rowsEl.lastElementChild!.remove();
    while (children.length < rows.length) this.rowsEl.append(this.newRow());
    rows.forEach((row, i) => this.fillRow(children[i] as HTMLElement, row, from + i));
    this.pinCursor(rows, from);
    this.cb.onPainted();
  }

  drawBrief(rows: WindowRow[], from: number): void {
    this.cur.follow(rows, from);
    this.drawnGen = this.view?.gen ?? 0;
    this.rowsEl.style.transform = `translateY(${Math.floor(from / 3) * rowHeight()}px)`;
    const lines: HTMLElement[] = [];
    for (let line = 0; line * 3 < rows.length; line++) {
      const lineEl = el("div", "brief-line");
      for (let col = 0; col < 3; col++) {
        const i = line * 3 + col;
        const row = rows[i];
        if (!row) break;
        lineEl.append(this.briefCell(row, from + i));
      }
      lines.push(lineEl);
    }
    this.rowsEl.replaceChildren(...lines);
    this.briefDrawn = true;
    this.pinCursor(rows, from);
    this.cb.onPainted();
  }

  /** Names a cursor without a name; one that moved where the back end does not know yet is then reported. */
  private pinCursor(rows: WindowRow[], from: number): void {
    if (this.cur.pin(rows, from)) this.cb.onCursor();
  }

  private newRow(): HTMLElement {
    const row = el("div", "row");
    const n = el("div", "n");
    const ic = iconHolder();
    const b = el("b");
    n.append(ic, b);
    const e = el("div", "e");
    const sz = el("div", "sz r");
    const dt = el("div", "dt");
    row.append(n, e, sz, dt);
    this.parts.set(row, { ic, b, e, sz, dt });
    return row;
  }

  private markRow(node: HTMLElement, row: WindowRow, index: number): void {
    node.dataset.i = String(index);
    node.dataset.name = row.name;
    node.dataset.kind = kindName(row.kind);
    node.dataset.flags = String(row.flags);
    if (htmlRowDrag && row.name !== "..") node.setAttribute("draggable", "true");
    else node.removeAttribute("draggable");
    node.classList.toggle("cur", index === this.cursor);
    node.classList.toggle("dim", (row.flags & ENTRY_HIDDEN) !== 0);
    node.classList.toggle("sel", (row.flags & ENTRY_SELECTED) !== 0 && row.kind !== KIND_PARENT);
    node.classList.toggle("dir", row.kind === KIND_DIR || row.kind === KIND_PARENT);
  }

  private fillRow(node: HTMLElement, row: WindowRow, index: number): void {
    this.markRow(node, row, index);
    node.classList.toggle("zebra", index % 2 === 1);
    const p = this.parts.get(node)!;
    p.ic.setAttribute("class", iconClass(row));
    writeName(p.b, baseName(row.name, row.extOff, row.kind));
    writeName(p.e, extensionText(row.name, row.extOff, row.kind));
    setText(p.sz, rowSizeText(row));
    setText(p.dt, row.kind === KIND_PARENT ? "" : formatDate(row.mtimeMs));
  }

  private briefCell(row: WindowRow, index: number): HTMLElement {
    const cell = el("div", "brief-cell");
    this.markRow(cell, row, index);
    const ic = iconHolder();
    ic.setAttribute("class", iconClass(row));
    const b = el("b");
    writeName(b, baseName(row.name, row.extOff, row.kind));
    cell.append(ic, b);
    return cell;
  }

  // --- The chrome ------------------------------------------------------------

  private setTooltips(): void {
    this.driveBtn.title = translate("drive.title");
    this.upBtn.title = translate("drive.up");
    this.starBtn.title = translate("hotlist.hotTitle");
    this.qsLabel.textContent = translate("qs.label");
  }

  applyLocale(): void {
    this.setTooltips();
    this.paintChrome();
  }

  paintChrome(): void {
    const v = this.view;
    if (!v) return;
    this.qsEl.classList.toggle("on", v.qs_open);
    this.qsEl.classList.toggle("miss", v.qs_miss);
    setText(this.qsText, v.qs_text);
    setText(this.qsMeta, v.qs_open ? UiTexts.qsMeta(v.qs_at, v.qs_count) : "");
    this.paintTabs();
    writeName(this.pathEl, v.display_path || v.path);
    this.pathEl.title = v.path;
    setText(this.maskEl, v.name_filter ? `/${v.name_filter}` : "/*.*");
    this.root.classList.toggle("brief", v.layout === "brief");
    setText(this.driveBtn, `${v.volume} ▾`);
    setText(this.freeEl, v.total_bytes > 0 ? UiTexts.free(formatBytes(v.free_bytes), formatBytes(v.total_bytes)) : "");
    this.drawStatus();
    const titles = UiTexts.columns() as Record<string, string>;
    for (const cell of this.colCells) {
      const col = cell.dataset.col ?? "";
      const sorted = col === v.sort_column;
      cell.classList.toggle("s", sorted);
      setText(cell, (titles[col] || col) + (sorted ? (v.sort_desc ? " ↓" : " ↑") : ""));
    }
  }

  paintTabs(): void {
    if (this.view) this.tabs.paint(this.view.tabs ?? []);
  }

  drawStatus(): void {
    const v = this.view;
    if (!v) return;
    if (v.error) {
      this.statusEl.replaceChildren(el("span", undefined, v.error));
      return;
    }
    let left: string;
    let right: HTMLElement;
    if (v.counting) {
      left = UiTexts.statusFiles(v.file_count, v.dir_count);
      right = el("span", undefined, UiTexts.counting(v.count_skipped));
    } else if (v.selected_count > 0) {
      const c = selectionCounts(v);
      left = UiTexts.selected(c.count, c.total, c.files, c.folders);
      right = el("b", undefined, formatBytes(v.selected_bytes));
    } else {
      left = UiTexts.statusFiles(v.file_count, v.dir_count);
      right = el("span", undefined, UiTexts.statusBytes(formatBytes(v.files_bytes)));
    }
    this.statusEl.replaceChildren(el("span", undefined, left), el("span", "sp"), right);
  }

  // --- The cursor ------------------------------------------------------------

  move(delta: number): void {
    if (!this.view) return;
    this.cur.step(delta, this.view.total, this.drawn);
    this.showMove();
  }

  jump(index: number): void {
    if (!this.view) return;
    this.cur.moveTo(index, this.view.total, this.drawn);
    this.showMove();
  }

  private showMove(): void {
    this.ensureVisible();
    this.paintSyncCursor();
    this.cb.onPainted();
  }

  private drawnAt(index: number): HTMLElement | null {
    return this.rowsEl.querySelector<HTMLElement>(`[data-i="${index}"]`);
  }

  /** Puts the cursor on a drawn row. */
  private pressAt(node: HTMLElement): void {
    this.cur.press(Number(node.dataset.i), node.dataset.name ?? "");
  }

  paintSyncCursor(): void {
    for (const node of this.rowsEl.querySelectorAll<HTMLElement>(".row, .brief-cell")) {
      node.classList.toggle("cur", Number(node.dataset.i) === this.cursor);
    }
  }

  reveal(): void {
    this.ensureVisible();
    this.paintSyncCursor();
  }

  rowByName(name: string): HTMLElement | null {
    if (name === "") return null;
    for (const node of this.rowsEl.querySelectorAll<HTMLElement>("[data-name]")) {
      if (node.dataset.name === name) return node;
    }
    return null;
  }

  targetName(): string {
    return this.cur.name;
  }

  setDragUrls(name: string, index: number, urls: string[]): void {
    this.dragName = name;
    this.dragIndex = index;
    this.dragUrls = urls;
  }

  actionInput(): PaneActionInput {
    return this.cur.actionInput(this.view, this.drawn);
  }

  private cursorElement(): HTMLElement | null {
    return this.rowsEl.querySelector<HTMLElement>(".cur");
  }

  cursorIsFolder(): boolean {
    const node = this.cursorElement();
    const name = node?.dataset.name ?? "";
    return !!node && node.classList.contains("dir") && name !== "" && name !== "..";
  }

  cursorIsParent(): boolean {
    return this.cursorElement()?.dataset.name === "..";
  }

  // --- The mouse, dragging and drops -----------------------------------------

  private rowFrom(target: EventTarget | null): HTMLElement | null {
    return target instanceof Element ? target.closest<HTMLElement>(".row, .brief-cell") : null;
  }

  private pressRow(row: HTMLElement): void {
    this.pressAt(row);
    this.cb.onCursor();
    this.list.focus({ preventScroll: true });
    this.paintSyncCursor();
    this.cb.onPainted();
  }

  private attachListeners(cols: HTMLElement): void {
    this.list.addEventListener("scroll", () => void this.paint(), { passive: true });

    this.rowsEl.addEventListener("mousedown", (e) => {
      const row = this.rowFrom(e.target);
      if (!row) return;
      this.pressRow(row);
      const name = row.dataset.name ?? "";
      this.pressed =
        !htmlRowDrag && this.view && e.button === 0 && name !== "" && name !== ".."
          ? { name, index: Number(row.dataset.i), gen: this.view.gen, x: e.clientX, y: e.clientY }
          : null;
    });
    this.root.addEventListener("mousedown", () => this.cb.onActivate());
    window.addEventListener("mouseup", () => {
      this.pressed = null;
    });
    window.addEventListener("mousemove", (e) => {
      const p = this.pressed;
      if (!p) return;
      if ((e.buttons & 1) === 0) {
        this.pressed = null;
        return;
      }
      if (Math.hypot(e.clientX - p.x, e.clientY - p.y) >= DRAG_THRESHOLD) {
        this.pressed = null;
        this.cb.onDragOut(p.name, p.gen, p.index);
      }
    });
    this.rowsEl.addEventListener("dblclick", (e) => {
      const row = this.rowFrom(e.target);
      if (!row) return;
      this.pressAt(row);
      this.cb.onCursor();
      this.cb.onEnter();
    });
    this.rowsEl.addEventListener("contextmenu", (e) => {
      e.preventDefault();
      const row = this.rowFrom(e.target);
      if (row) {
        this.pressAt(row);
        this.cb.onCursor();
        this.paintSyncCursor();
        this.cb.onPainted();
      }
      this.list.focus({ preventScroll: true });
      this.cb.onContext(e.clientX, e.clientY);
    });

    cols.addEventListener("click", (e) => {
      const cell = e.target instanceof Element ? e.target.closest<HTMLElement>("[data-col]") : null;
      const column = cell?.dataset.col;
      if (isOneOf(SORT_COLUMN_TEXTS, column)) this.cb.onSort(column);
    });
    this.driveBtn.addEventListener("click", (e) => {
      e.stopPropagation();
      this.cb.onDrive();
    });
    this.upBtn.addEventListener("click", (e) => {
      e.stopPropagation();
      this.cb.onUp();
    });
    this.starBtn.addEventListener("click", (e) => {
      e.stopPropagation();
      this.cb.onHotlist();
    });

    this.rowsEl.addEventListener("dragstart", (e) => {
      const node = e.target instanceof Element ? e.target.closest<HTMLElement>("[data-name]") : null;
      const name = node?.dataset.name ?? "";
      if (!htmlRowDrag || !e.dataTransfer || name === "" || name === "..") {
        e.preventDefault();
        return;
      }
      const index = Number(node?.dataset.i);
      dragged = this.view ? { side: this.side, name, index, gen: this.view.gen } : null;
      e.dataTransfer.effectAllowed = "copy";
      e.dataTransfer.setData("text/x-ks-side", this.side);
      e.dataTransfer.setData("text/x-ks-name", name);
      if (this.dragName === name && this.dragIndex === index && this.dragUrls.length > 0) {
        e.dataTransfer.setData("text/uri-list", this.dragUrls.join("\r\n"));
      }
    });
    this.list.addEventListener("dragover", (e) => {
      e.preventDefault();
      if (e.dataTransfer) e.dataTransfer.dropEffect = "copy";
    });
    this.list.addEventListener("drop", (e) => {
      e.preventDefault();
      const data = e.dataTransfer;
      const read = (type: string) => (data ? data.getData(type) : "") || "";
      const fromSide = read("text/x-ks-side");
      const name = read("text/x-ks-name");
      const from = dragged && dragged.side === fromSide && dragged.name === name ? dragged : null;
      dragged = null;
      this.cb.onDrop(fromSide, name, read("text/uri-list"), from);
    });
  }
}
