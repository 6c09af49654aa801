// What the hotlist menu and the drive menu share: the callbacks the page
// hands over once (`HotlistHost`), what each menu reaches of the popups that
// hold it (`MenuFrame`), what the popups ask of the open menu (`PopupMenu`),
// and the two pieces both draw.

import type { HotlistAddStatus } from "../core/contract.gen";
import type { HotItem, VolumeChoice } from "../core/hotrows";
import type { Side } from "../core/view";
import { el } from "./el";
import { keyedName } from "./nametext";

export interface HotlistHost {
  openPath(side: Side, path: string): Promise<void>;
  /** What adding did; "" when the answer did not say. */
  addCurrent(side: Side, name: string): Promise<HotlistAddStatus | "">;
  save(items: HotItem[]): Promise<void>;
  remove(path: string): Promise<void>;
  list(): Promise<unknown>;
  defaults(): Promise<unknown>;
  choosePath(): Promise<string | null>;
  volumes(): Promise<VolumeChoice[]>;
  openVolume(side: Side, id: string): Promise<void>;
  mountShare(side: Side, url: string): void;
  ejectVolume(id: string): Promise<void>;
  promptConnect(side: Side): void;
  activate(side: Side): void;
  toast(text: string): void;
  pathOf(side: Side): string;
  volumeOf(side: Side): string;
}

export type OpenMenu = "none" | "hot" | "drive";

/** What a menu reaches of the popups that hold it. */
export interface MenuFrame {
  readonly host: HotlistHost;
  /** The side the menus act on: the one the menu shown last was opened for. */
  side(): Side;
  /** Which menu is open now. */
  shown(): OpenMenu;
  /** The menu popup and the submenu popup, made on first use. */
  popups(): [HTMLElement, HTMLElement];
  /** Draws the open menu again, whole. */
  redraw(): void;
  /** Closes both menu popups; the sheet and the missing-folder dialog stay. */
  close(): void;
  /** Shows the missing-folder dialog for a favourite whose folder is gone. */
  showMissing(path: string): void;
}

/** What the popups ask of the open menu. */
export interface PopupMenu {
  /** Draws the menu into the emptied popup, and the submenu popup (or hides it). */
  draw(pop: HTMLElement, subpop: HTMLElement): void;
  /** Arrow up or down, with wrap-around. */
  move(delta: 1 | -1): void;
  /** A digit from 1 to 9 without modifiers. */
  digit(d: number): void;
  /** A letter from a to z without modifiers. */
  letter(letter: string): void;
  /** Enter on the highlighted row. */
  enter(): void;
}

/** A name with its first character underlined, the rest as text. */
export function nameCell(name: string): HTMLElement {
  const nm = el("span", "nm");
  keyedName(nm, name);
  return nm;
}

export function headingLine(left: string, right: string): HTMLElement {
  const line = el("div", "hint");
  line.append(el("span", "", left), el("span", "grow"), el("span", "", right));
  return line;
}
