// The directory hotlist menu: the hotlist's entries numbered 1 to 9, its
// groups opening as submenus beside their rows, the inline "Add current
// folder" editor and "Configure…" (the sheet). Its state is one object; the
// popups that hold it (hotmenu.ts) route keys and clicks to it.
//
// Groups may hold groups (stored hotlists can, and the sheet can make them),
// so a submenu opens the groups inside it one level further.

import { MENU_SHORTCUTS, type HotlistAddStatus } from "../core/contract.gen";
import { translate } from "../core/i18n";
import {
  buildHotRows,
  groupPathAfterRemoval,
  hotStartRow,
  isFolder,
  isGroup,
  lastComponent,
  letterPick,
  normalizeHotList,
  stepHotRow,
  stepWrap,
  type HotItem,
  type HotRow,
} from "../core/hotrows";
import { errorText } from "../core/view";
import { el } from "./el";
import { openSheet } from "./hotsheet";
import { shownEl } from "./nametext";
import { headingLine, nameCell, type MenuFrame, type PopupMenu } from "./popupmenu";

/** The shown chord of "Add current folder". */
const ADD_CHORD = MENU_SHORTCUTS["hotlist-add"];

interface RowSpec {
  key: string;
  icon: boolean;
  name: string;
  mark?: string;
  detail: string;
  arrow?: boolean;
  hl: boolean;
  off?: boolean;
  cur?: boolean;
  menu: "hot" | "sub";
  index: number;
  at?: number;
}

function menuRow(r: RowSpec): HTMLElement {
  const it = el("div", "it");
  if (r.hl) it.classList.add("hl");
  if (r.off) it.classList.add("off");
  if (r.cur) it.classList.add("cur");
  it.dataset.menu = r.menu;
  it.dataset.index = String(r.index);
  if (r.at !== undefined) it.dataset.at = String(r.at);
  const nm = nameCell(r.name);
  if (r.mark) nm.append(el("span", "curmark", r.mark));
  it.append(
    el("span", "k", r.key),
    r.icon ? el("span", "icon f") : el("span"),
    nm,
    shownEl("span", "pth", r.detail),
    el("span", "ar", r.arrow ? "›" : ""),
  );
  return it;
}

function groupDetail(item: HotItem): string {
  return item.children.length === 0
    ? translate("hotlist.empty")
    : translate("hotlist.items", { count: item.children.length });
}

interface Place {
  top: number;
  left: number;
}

/** The place beside a row: its top, 4 px right of its right edge. */
function besideRow(row: Element | null): Place | null {
  if (!row) return null;
  const r = row.getBoundingClientRect();
  return { top: r.top, left: r.right + 4 };
}

export class HotlistMenu implements PopupMenu {
  /** The hotlist as listed last (the sheet edits a copy of it). */
  entries: HotItem[] = [];
  private rows: HotRow[] = [];
  private highlight = 0;
  /** The open submenu as a path of indices from the top level; empty when none is open. */
  private sub: number[] = [];
  private subHighlights: number[] = [];
  /** Where each nested submenu below the first hangs: beside its group's row in the level above. */
  private subPlaces: Array<Place | null> = [];
  private editor = false;
  private editorText = "";
  private hint = "";

  constructor(private readonly frame: MenuFrame) {}

  async list(): Promise<HotItem[]> {
    return normalizeHotList(await this.frame.host.list());
  }

  /** The popups close: no editor, no submenu, no hint. */
  reset(): void {
    this.editor = false;
    this.sub = [];
    this.subHighlights = [];
    this.hint = "";
  }

  /** The menu opens on the entries just listed, the start row highlighted. */
  open(listed: HotItem[]): void {
    this.entries = listed;
    this.reset();
    this.rows = buildHotRows(listed);
    this.highlight = hotStartRow(this.rows, this.here());
  }

  /** The entries listed again while the menu stays closed. */
  relist(listed: HotItem[]): void {
    this.entries = listed;
    this.rows = buildHotRows(listed);
  }

  /** The hotlist as the sheet saved it: the submenu closes. */
  saved(listed: HotItem[]): void {
    this.relist(listed);
    if (this.highlight >= this.rows.length) this.highlight = hotStartRow(this.rows, this.here());
    this.sub = [];
    this.subHighlights = [];
  }

  private here(): string {
    return this.frame.host.pathOf(this.frame.side());
  }

  // --- Drawing ----------------------------------------------------------------------

  private subGroup(): HotItem | null {
    if (this.sub.length === 0) return null;
    let list = this.entries;
    let group: HotItem | null = null;
    for (const i of this.sub) {
      group = list[i] ?? null;
      if (!group) return null;
      list = group.children;
    }
    return group;
  }

  private subChildren(): HotItem[] {
    return this.subGroup()?.children ?? [];
  }

  private subHl(): number {
    return this.subHighlights[this.subHighlights.length - 1] ?? 0;
  }

  private setSubHl(i: number): void {
    if (this.subHighlights.length > 0) this.subHighlights[this.subHighlights.length - 1] = i;
  }

  private editorBlock(): HTMLElement {
    const block = el("div");
    const line = el("div", "edit");
    const field = el("input");
    field.id = "hotAddName";
    field.type = "text";
    field.spellcheck = false;
    field.autocomplete = "off";
    field.value = this.editorText;
    field.addEventListener("input", () => (this.editorText = field.value));
    line.append(el("span", "k", "＋"), el("span", "icon f"), field);
    block.append(line, shownEl("div", "hint", translate("hotlist.addEditor", { path: this.here() })));
    return block;
  }

  draw(p: HTMLElement, sp: HTMLElement): void {
    p.append(headingLine(translate("hotlist.title"), translate("hotlist.hint")), el("hr"));
    const here = this.here();
    this.rows.forEach((row, index) => {
      const hl = index === this.highlight;
      if (row.kind === "sep") p.append(el("hr"));
      else if (row.kind === "add") {
        if (this.editor) p.append(this.editorBlock());
        else
          p.append(
            menuRow({
              key: "＋",
              icon: false,
              name: translate("hotlist.addCurrent"),
              detail: ADD_CHORD,
              hl,
              menu: "hot",
              index,
            }),
          );
      } else if (row.kind === "config") {
        p.append(menuRow({ key: "⚙", icon: false, name: translate("configure"), detail: "", hl, menu: "hot", index }));
      } else {
        const item = row.item;
        const cur = isFolder(item) && item.path === here;
        p.append(
          menuRow({
            key: row.digit,
            icon: true,
            name: item.name,
            mark: cur ? translate("hotlist.currentMark") : "",
            detail: isGroup(item) ? groupDetail(item) : item.path,
            arrow: isGroup(item),
            hl,
            off: !item.available,
            cur,
            menu: "hot",
            index,
            at: row.at,
          }),
        );
      }
    });
    if (this.hint) p.append(el("div", "hint", this.hint));
    if (this.sub.length === 0) {
      sp.hidden = true;
      return;
    }
    const at =
      this.sub.length === 1
        ? besideRow(p.querySelector(`[data-menu="hot"][data-at="${this.sub[0]}"]`))
        : (this.subPlaces[this.sub.length - 1] ?? null);
    this.drawSub(sp, at);
  }

  private drawSub(sp: HTMLElement, at: Place | null): void {
    const hl = this.subHl();
    sp.replaceChildren();
    this.subChildren().forEach((child, index) =>
      sp.append(
        menuRow({
          key: index < 9 ? String(index + 1) : "",
          icon: true,
          name: child.name,
          detail: isGroup(child) ? groupDetail(child) : child.path,
          arrow: isGroup(child),
          hl: index === hl,
          off: !child.available,
          menu: "sub",
          index,
        }),
      ),
    );
    sp.hidden = false;
    if (at) {
      // A deep level would leave the window on the right; it then covers the level above.
      const room = window.innerWidth - sp.offsetWidth - 4;
      sp.style.top = `${at.top}px`;
      sp.style.left = `${Math.max(4, Math.min(at.left, room))}px`;
    }
  }

  // --- The add editor ---------------------------------------------------------------

  get editorShown(): boolean {
    return this.editor;
  }

  showEditor(): void {
    this.editor = true;
    this.hint = "";
    this.sub = [];
    this.subHighlights = [];
    this.editorText = lastComponent(this.here());
    const add = this.rows.findIndex((r) => r.kind === "add");
    if (add >= 0) this.highlight = add;
    this.frame.redraw();
    const field = document.getElementById("hotAddName") as HTMLInputElement | null;
    field?.focus();
    field?.select();
  }

  /** Escape in the editor's field: the editor goes, and the hint with it. */
  cancelEditor(): void {
    this.hint = "";
    this.hideEditor();
  }

  /** Escape outside the field: only the editor goes. */
  hideEditor(): void {
    this.editor = false;
    this.frame.redraw();
  }

  async addWithText(text: string): Promise<void> {
    const host = this.frame.host;
    const name = text.trim();
    let status: HotlistAddStatus | "";
    try {
      status = await host.addCurrent(this.frame.side(), name);
    } catch (e) {
      // The entry may not have been saved: say so, and keep the editor.
      host.toast(errorText(e, translate("toast.modalFailed")));
      return;
    }
    try {
      this.entries = await this.list();
    } catch {
      // The rows stay as they were listed last.
    }
    this.rows = buildHotRows(this.entries);
    this.editor = false;
    const here = this.here();
    if (status === "exists") {
      this.hint = translate("hotlist.alreadyIn");
      const own = this.rows.findIndex((r) => r.kind === "item" && isFolder(r.item) && r.item.path === here);
      this.highlight = own >= 0 ? own : 0;
    } else {
      this.hint = "";
      const named = this.rows.findIndex((r) => r.kind === "item" && r.item.name === name);
      this.highlight = named >= 0 ? named : hotStartRow(this.rows, here);
    }
    this.frame.redraw();
  }

  // --- Removing a favourite whose folder is gone --------------------------------------

  async remove(path: string): Promise<void> {
    const stillOpen = this.sub.length > 0 ? groupPathAfterRemoval(this.entries, this.sub, path) : null;
    try {
      await this.frame.host.remove(path);
      this.entries = await this.list();
    } catch (e) {
      this.frame.host.toast(errorText(e, translate("toast.modalFailed")));
      return;
    }
    this.rows = buildHotRows(this.entries);
    if (this.highlight >= this.rows.length || this.rows[this.highlight]?.kind === "sep")
      this.highlight = hotStartRow(this.rows, this.here());
    // The open submenu stays open on its group, now without the removed entry.
    this.sub = stillOpen ?? [];
    const group = this.subGroup();
    if (group && isGroup(group)) this.setSubHl(Math.min(this.subHl(), Math.max(0, group.children.length - 1)));
    else {
      this.sub = [];
      this.subHighlights = [];
      this.subPlaces = [];
    }
    this.frame.redraw();
  }

  // --- Activation ---------------------------------------------------------------------

  private async openFolder(path: string): Promise<void> {
    this.frame.close();
    try {
      await this.frame.host.openPath(this.frame.side(), path);
    } catch {
      this.frame.showMissing(path);
    }
  }

  private openSub(path: number[]): void {
    // A deeper level hangs beside its group's row in the submenu shown now.
    const [, sp] = this.frame.popups();
    const from =
      path.length > 1 ? besideRow(sp.querySelector(`[data-menu="sub"][data-index="${path[path.length - 1]}"]`)) : null;
    this.sub = path;
    this.subHighlights.push(0);
    this.subPlaces[path.length - 1] = from;
    this.subPlaces.length = path.length;
    this.frame.redraw();
  }

  /** A row of the menu, by key, digit, letter or click. */
  activate(index: number): void {
    const row = this.rows[index];
    if (!row || row.kind === "sep") return;
    this.highlight = index;
    if (row.kind === "add") return this.showEditor();
    if (row.kind === "config") {
      this.frame.redraw();
      return openSheet();
    }
    const item = row.item;
    if (isGroup(item)) {
      this.sub = [];
      this.subHighlights = [];
      return this.openSub([row.at]);
    }
    if (!isFolder(item)) return this.frame.redraw();
    if (!item.available) {
      this.frame.redraw();
      return this.frame.showMissing(item.path);
    }
    void this.openFolder(item.path);
  }

  /** A child of the open submenu, by key, digit, letter or click. */
  activateChild(index: number): void {
    const child = this.subChildren()[index];
    if (!child) return;
    this.setSubHl(index);
    if (isGroup(child)) return this.openSub([...this.sub, index]);
    if (!child.available) {
      this.frame.redraw();
      return this.frame.showMissing(child.path);
    }
    void this.openFolder(child.path);
  }

  // --- Keys -----------------------------------------------------------------------------

  move(delta: 1 | -1): void {
    if (this.sub.length > 0) {
      const n = this.subChildren().length;
      if (n === 0) return;
      this.setSubHl(stepWrap(n, this.subHl(), delta));
    } else {
      this.highlight = stepHotRow(this.rows, this.highlight, delta);
    }
    this.frame.redraw();
  }

  digit(d: number): void {
    if (this.sub.length > 0) {
      if (d - 1 < this.subChildren().length) this.activateChild(d - 1);
      return;
    }
    const at = this.rows.findIndex((r) => r.kind === "item" && r.digit === String(d));
    if (at >= 0) this.activate(at);
  }

  letter(letter: string): void {
    if (this.sub.length > 0) {
      const pick = letterPick(
        this.subChildren().map((c) => c.name),
        letter,
        this.subHl(),
      );
      if (!pick) return;
      if ("activate" in pick) return this.activateChild(pick.activate);
      this.setSubHl(pick.highlight);
    } else {
      // Rows that are not entries have no name, so no letter picks them.
      const names = this.rows.map((r) => (r.kind === "item" ? r.item.name : ""));
      const pick = letterPick(names, letter, this.highlight);
      if (!pick) return;
      if ("activate" in pick) return this.activate(pick.activate);
      this.highlight = pick.highlight;
    }
    this.frame.redraw();
  }

  enter(): void {
    if (this.sub.length > 0) this.activateChild(this.subHl());
    else this.activate(this.highlight);
  }

  /** Arrow right: the highlighted group opens one level further. */
  openHighlighted(): void {
    if (this.sub.length === 0) {
      const row = this.rows[this.highlight];
      if (row?.kind === "item" && isGroup(row.item)) this.openSub([row.at]);
    } else {
      const child = this.subChildren()[this.subHl()];
      if (child && isGroup(child)) this.openSub([...this.sub, this.subHl()]);
    }
  }

  /** Arrow left, or Escape with a submenu open: that level closes. False when none is open. */
  closeSub(): boolean {
    if (this.sub.length === 0) return false;
    this.sub = this.sub.slice(0, -1);
    this.subHighlights.pop();
    this.subPlaces.length = this.sub.length;
    this.frame.redraw();
    return true;
  }
}
