// The popups under a panel's header: the directory hotlist menu
// (hotlistmenu.ts) and the drive menu (drivemenu.ts), one of them open at a
// time in the popup "pop" (a hotlist submenu in "subpop"), the hotlist sheet
// over them and the small dialog for a favourite whose folder is gone. This
// module opens and closes them, places the popup under its anchor and routes
// keys and clicks to the open one; each menu keeps its own state. The rest of
// the page reaches the back end for them through `HotlistHost`.

import type { HotItem } from "../core/hotrows";
import { onLanguageChange } from "../core/i18n";
import { chordChar } from "../core/keymap";
import type { Side } from "../core/view";
import { DriveMenu } from "./drivemenu";
import { el } from "./el";
import { HotlistMenu } from "./hotlistmenu";
import { closeSheet, installSheet, refreshSheet, sheetContains, sheetIsOpen, sheetKey } from "./hotsheet";
import { giveKeysToPanels, takeKeys } from "./keyowner";
import { MissingFolderDialog } from "./missingfolder";
import type { HotlistHost, MenuFrame, OpenMenu, PopupMenu } from "./popupmenu";

export type { HotlistHost } from "./popupmenu";

class HeaderMenus implements MenuFrame {
  private menu: OpenMenu = "none";
  private onSide: Side = "left";
  /** Counts the openings, so that a listing answered after a later opening is dropped. */
  private opening = 0;
  private pop: HTMLElement | null = null;
  private subpop: HTMLElement | null = null;
  readonly hot = new HotlistMenu(this);
  readonly drive = new DriveMenu(this);
  readonly missing = new MissingFolderDialog((path) => void this.hot.remove(path));

  constructor(readonly host: HotlistHost) {}

  side(): Side {
    return this.onSide;
  }

  shown(): OpenMenu {
    return this.menu;
  }

  anyOpen(): boolean {
    return this.menu !== "none" || sheetIsOpen() || this.missing.isOpen;
  }

  private openOne(): PopupMenu | null {
    if (this.menu === "hot") return this.hot;
    if (this.menu === "drive") return this.drive;
    return null;
  }

  // --- The popups ---------------------------------------------------------------------

  private makePopup(id: string, cls: string): HTMLElement {
    const node = el("div", cls);
    node.id = id;
    node.hidden = true;
    node.addEventListener("click", (e) => this.onPopupClick(e, node));
    document.body.append(node);
    return node;
  }

  popups(): [HTMLElement, HTMLElement] {
    this.pop ??= this.makePopup("pop", "pop");
    this.subpop ??= this.makePopup("subpop", "pop sub");
    return [this.pop, this.subpop];
  }

  redraw(): void {
    const [p, sp] = this.popups();
    p.replaceChildren();
    p.classList.toggle("wide", this.menu === "drive");
    const open = this.openOne();
    if (!open) {
      p.hidden = true;
      sp.hidden = true;
      return;
    }
    // Shown before it is drawn: a submenu is placed by the row it hangs beside.
    p.hidden = false;
    open.draw(p, sp);
  }

  private place(anchor: HTMLElement | null): void {
    const [p] = this.popups();
    if (!anchor) return;
    const r = anchor.getBoundingClientRect();
    // Under the right pane the menu would run past the window's right edge; it
    // then moves left as far as it must.
    const room = window.innerWidth - p.offsetWidth - 8;
    p.style.left = `${Math.max(8, Math.min(r.left, room))}px`;
    p.style.top = `${r.bottom + 2}px`;
  }

  // --- Opening and closing ----------------------------------------------------------

  close(): void {
    const wasOpen = this.menu !== "none";
    this.menu = "none";
    this.hot.reset();
    this.drive.stop();
    if (this.pop) this.pop.hidden = true;
    if (this.subpop) this.subpop.hidden = true;
    if (wasOpen) giveKeysToPanels(this.pop);
  }

  showMissing(path: string): void {
    this.missing.show(path);
  }

  /** Closes the other menu, makes the side active and counts the opening. */
  private beginOpening(s: Side): number {
    this.close();
    takeKeys(null);
    this.onSide = s;
    this.host.activate(s);
    return ++this.opening;
  }

  async showHot(s: Side, anchor: HTMLElement | null): Promise<void> {
    const mine = this.beginOpening(s);
    let listed: HotItem[];
    try {
      listed = await this.hot.list();
    } catch {
      return;
    }
    if (mine !== this.opening) return;
    this.hot.open(listed);
    this.menu = "hot";
    this.redraw();
    this.place(anchor);
  }

  async showDrive(s: Side, anchor: HTMLElement | null): Promise<void> {
    const mine = this.beginOpening(s);
    this.menu = "drive";
    this.drive.begin();
    await this.drive.load();
    if (mine !== this.opening || this.menu !== "drive") return;
    this.redraw();
    this.place(anchor);
    this.drive.startRefresh();
  }

  async addCurrentFolder(s: Side, anchor: HTMLElement | null): Promise<void> {
    this.onSide = s;
    if (this.menu !== "hot") {
      if (anchor) await this.showHot(s, anchor);
      else {
        try {
          this.hot.relist(await this.hot.list());
        } catch {
          return;
        }
      }
    }
    if (this.menu !== "hot") return;
    this.hot.showEditor();
  }

  // --- Keys -----------------------------------------------------------------------------

  key(e: KeyboardEvent): void {
    const code = e.code || e.key;
    const enter = code === "Enter" || code === "NumpadEnter";
    if (this.missing.isOpen) {
      if (code === "Escape") this.closeStep();
      else if (enter) this.missing.removeShown();
      return;
    }
    if (sheetIsOpen()) return sheetKey(e);
    const open = this.openOne();
    if (!open) return;
    const target = e.target instanceof HTMLElement ? e.target : null;
    if (this.hot.editorShown && target?.tagName === "INPUT") {
      if (code === "Escape") this.hot.cancelEditor();
      else if (enter) void this.hot.addWithText((target as HTMLInputElement).value);
      return;
    }
    const plain = !e.altKey && !e.metaKey && !e.ctrlKey;
    const digit = /^(?:Digit|Numpad)([1-9])$/.exec(code);
    const letter = /^[a-z]$/.exec(chordChar(e) ?? "");
    if (code === "Escape") this.closeStep();
    else if (code === "ArrowUp" || code === "ArrowDown") open.move(code === "ArrowDown" ? 1 : -1);
    else if (code === "ArrowRight") {
      if (this.menu === "hot") this.hot.openHighlighted();
    } else if (code === "ArrowLeft") this.hot.closeSub();
    else if (enter) open.enter();
    else if (digit && plain) open.digit(Number(digit[1]));
    else if (letter && plain) open.letter(letter[0]);
  }

  closeStep(): boolean {
    if (this.missing.isOpen) {
      this.missing.show("");
      return true;
    }
    if (sheetIsOpen()) {
      closeSheet();
      return true;
    }
    if (this.hot.closeSub()) return true;
    if (this.hot.editorShown) {
      this.hot.hideEditor();
      return true;
    }
    if (this.menu !== "none") {
      this.close();
      return true;
    }
    return false;
  }

  // --- Mouse ----------------------------------------------------------------------------

  private onPopupClick(e: MouseEvent, popup: HTMLElement): void {
    if (e.button !== 0) return;
    const target = e.target instanceof Element ? e.target : null;
    if (!target || target.closest("input")) return;
    const eject = target.closest<HTMLElement>("[data-eject]");
    if (eject && popup.contains(eject)) {
      e.preventDefault();
      e.stopPropagation();
      const id = eject.dataset.eject ?? "";
      if (id) this.drive.eject(id);
      return;
    }
    const row = target.closest<HTMLElement>("[data-menu]");
    if (!row || !popup.contains(row)) return;
    e.preventDefault();
    e.stopPropagation();
    const index = Number(row.dataset.index);
    if (!Number.isInteger(index)) return;
    if (row.dataset.menu === "drive") this.drive.activate(index);
    else if (row.dataset.menu === "hot") this.hot.activate(index);
    else if (row.dataset.menu === "sub") this.hot.activateChild(index);
  }

  /** A press outside the popups closes them, but for the panel buttons that open them. */
  onPagePress(e: MouseEvent): void {
    if (!this.anyOpen() || sheetIsOpen() || this.missing.isOpen) return;
    const t = e.target instanceof Element ? e.target : null;
    if (t && (this.pop?.contains(t) || this.subpop?.contains(t) || sheetContains(t) || this.missing.contains(t)))
      return;
    if (t?.closest(".star, [data-role=volume]")) return;
    this.close();
  }

  /** The sheet saved the hotlist: the menu shows it. */
  afterSave(listed: HotItem[]): void {
    this.hot.saved(listed);
    if (this.menu === "hot") this.redraw();
  }

  /** The language changed: every open popup and dialog is written again. */
  retranslate(): void {
    if (this.menu !== "none") this.redraw();
    if (this.missing.isOpen) this.missing.fill();
    refreshSheet();
  }
}

let menus: HeaderMenus | null = null;

// --- What the rest of the page calls --------------------------------------------------

export function popupsOpen(): boolean {
  return menus?.anyOpen() ?? false;
}

export function closePopups(): void {
  menus?.close();
}

export async function showHotMenu(s: Side, anchor: HTMLElement | null): Promise<void> {
  await menus?.showHot(s, anchor);
}

export async function showDriveMenu(s: Side, anchor: HTMLElement | null): Promise<void> {
  await menus?.showDrive(s, anchor);
}

export async function addCurrentFolder(s: Side, anchor: HTMLElement | null): Promise<void> {
  await menus?.addCurrentFolder(s, anchor);
}

export function popupKey(e: KeyboardEvent): void {
  menus?.key(e);
}

export function closeStep(): boolean {
  return menus?.closeStep() ?? false;
}

// --- Start-up -------------------------------------------------------------------------

export function installHotMenus(h: HotlistHost): void {
  const m = new HeaderMenus(h);
  menus = m;
  installSheet({
    host: h,
    side: () => m.side(),
    entries: () => m.hot.entries,
    afterSave: (listed) => m.afterSave(listed),
  });
  document.addEventListener("mousedown", (e) => m.onPagePress(e), true);
  onLanguageChange(() => m.retranslate());
}
