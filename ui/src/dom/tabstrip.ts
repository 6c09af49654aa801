// A pane's tab strip: one element per tab (its title and a close mark) and
// the add button after them. The strip is rebuilt only when its tabs change:
// a press on the inactive pane makes it active, and the snapshot that follows
// repaints the pane before the button is released; a button rebuilt in
// between would never get its click.
//
// Tabs that do not fit scroll sideways (by the wheel, and to bring the active
// tab into view whenever it changes); the add button stays at the strip's
// right edge over them (its style keeps it there), so it can always be
// reached.

import { spanIntoView } from "../core/geometry";
import type { TabView } from "../core/view";
import { writeName } from "./nametext";

export interface TabStripCallbacks {
  onTab(index: number): void;
  onTabClose(index: number): void;
  onTabAdd(): void;
}

/** What the strip shows; equal keys draw the same elements. */
export function tabsKey(tabs: readonly TabView[]): string {
  return JSON.stringify(tabs.map((t) => [t.title, t.active === true]));
}

export class TabStrip {
  private shown: string | null = null;

  constructor(
    readonly root: HTMLElement,
    private readonly cb: TabStripCallbacks,
  ) {
    root.addEventListener("wheel", (e) => this.wheel(e as WheelEvent), { passive: false });
  }

  /** A wheel over the strip scrolls it sideways, whichever way the wheel turns. */
  private wheel(e: WheelEvent): void {
    const r = this.root;
    if (r.scrollWidth <= r.clientWidth) return;
    const delta = Math.abs(e.deltaX) > Math.abs(e.deltaY) ? e.deltaX : e.deltaY;
    // Lines and pages (deltaMode 1 and 2) in pixels, near what a list scrolls.
    const px = e.deltaMode === 1 ? delta * 40 : e.deltaMode === 2 ? delta * r.clientWidth : delta;
    if (px === 0) return;
    e.preventDefault();
    r.scrollLeft += px;
  }

  /** Scrolls the strip just far enough to show the tab, clear of the add button. */
  private reveal(tab: HTMLElement, add: HTMLElement): void {
    const r = this.root;
    if (typeof r.getBoundingClientRect !== "function") return;
    const box = r.getBoundingClientRect();
    const at = tab.getBoundingClientRect();
    const start = at.left - box.left + r.scrollLeft;
    const view = r.clientWidth - add.getBoundingClientRect().width;
    const next = spanIntoView(start, start + at.width, r.scrollLeft, Math.max(0, view));
    if (next !== null) r.scrollLeft = Math.max(0, next);
  }

  paint(tabs: readonly TabView[]): void {
    const key = tabsKey(tabs);
    if (key === this.shown) return;
    this.shown = key;
    const nodes: HTMLElement[] = [];
    let active: HTMLElement | null = null;
    tabs.forEach((tab, index) => {
      const node = document.createElement("div");
      node.className = tab.active ? "tab on" : "tab";
      const title = document.createElement("span");
      writeName(title, tab.title);
      const close = document.createElement("button");
      close.type = "button";
      close.className = "x";
      close.textContent = "✕";
      close.addEventListener("click", (e) => {
        e.stopPropagation();
        this.cb.onTabClose(index);
      });
      node.addEventListener("click", () => this.cb.onTab(index));
      node.append(title, close);
      nodes.push(node);
      if (tab.active) active = node;
    });
    const add = document.createElement("button");
    add.type = "button";
    add.className = "tab add";
    add.textContent = "＋";
    add.addEventListener("click", () => this.cb.onTabAdd());
    nodes.push(add);
    this.root.replaceChildren(...nodes);
    if (active) this.reveal(active, add);
  }
}
