// A pane's tab strip: one element per tab (its title and a close mark) and
// the add button after them. The strip is rebuilt only when its tabs change:
// a press on the inactive pane makes it active, and the snapshot that follows
// repaints the pane before the button is released; a button rebuilt in
// between would never get its click.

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
  ) {}

  paint(tabs: readonly TabView[]): void {
    const key = tabsKey(tabs);
    if (key === this.shown) return;
    this.shown = key;
    const nodes: HTMLElement[] = [];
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
    });
    const add = document.createElement("button");
    add.type = "button";
    add.className = "tab add";
    add.textContent = "＋";
    add.addEventListener("click", () => this.cb.onTabAdd());
    nodes.push(add);
    this.root.replaceChildren(...nodes);
  }
}
