// The row context menu: its buttons follow EnabledActions, it opens at the
// pointer and stays 8 pixels inside the window, and a click anywhere else
// or Escape hides it.

import type { ActionId } from "../core/actions";
import type { EnabledActions } from "../core/enabled";

export interface ContextMenuHooks {
  refreshActions(): EnabledActions;
  /** Runs a button's action as every other source of it does. */
  run(id: ActionId): void;
}

/**
 * The action of each button, by its `data-act`. A button follows that
 * action's entry in EnabledActions; an action the map leaves out is always
 * usable.
 */
const ITEMS = {
  open: "open-item",
  "open-with": "f4",
  copy: "f5",
  move: "f6",
  rename: "rename",
  trash: "f8",
  info: "item-info",
  reveal: "reveal-item",
  terminal: "open-terminal",
} as const satisfies Readonly<Record<string, ActionId>>;

function actionOf(button: HTMLButtonElement): ActionId | undefined {
  const act = button.dataset.act ?? "";
  return Object.hasOwn(ITEMS, act) ? ITEMS[act as keyof typeof ITEMS] : undefined;
}

const MARGIN = 8;

/** Where the menu's top-left corner goes so it stays inside the window. */
export function placeMenu(
  x: number,
  y: number,
  width: number,
  height: number,
  innerWidth: number,
  innerHeight: number,
): { left: number; top: number } {
  let left = x;
  let top = y;
  if (left + width > innerWidth) left = Math.max(MARGIN, innerWidth - width - MARGIN);
  if (top + height > innerHeight) top = Math.max(MARGIN, innerHeight - height - MARGIN);
  return { left, top };
}

let hooks: ContextMenuHooks | null = null;

function menu(): HTMLElement | null {
  return document.getElementById("ctx");
}

export function contextMenuOpen(): boolean {
  const m = menu();
  return !!m && !m.hidden;
}

export function closeContextMenu(): void {
  const m = menu();
  if (m) m.hidden = true;
}

export function openContextMenu(x: number, y: number): void {
  const m = menu();
  if (!m || !hooks) return;
  const map = hooks.refreshActions();
  for (const b of m.querySelectorAll<HTMLButtonElement>("button[data-act]")) {
    const id = actionOf(b);
    b.disabled = id !== undefined && map.get(id) === false;
  }
  m.style.left = `${x}px`;
  m.style.top = `${y}px`;
  m.hidden = false;
  const r = m.getBoundingClientRect();
  const at = placeMenu(x, y, r.width, r.height, window.innerWidth, window.innerHeight);
  m.style.left = `${at.left}px`;
  m.style.top = `${at.top}px`;
}

export function installContextMenu(h: ContextMenuHooks): void {
  hooks = h;
  const m = menu();
  m?.addEventListener("click", (e) => {
    e.stopPropagation();
    const button = (e.target as HTMLElement | null)?.closest<HTMLButtonElement>("button[data-act]");
    if (!button || button.disabled) return;
    const id = actionOf(button);
    closeContextMenu();
    if (id !== undefined) h.run(id);
  });
  // The menu goes at the press of a click elsewhere, not its release: the
  // press may make the other pane active and redraw the part under the
  // pointer, and a click whose element was rebuilt in between never arrives.
  // The capture phase sees presses whose handlers stop them.
  const elsewhere = (e: Event) => {
    if (!contextMenuOpen()) return;
    const target = e.target as Node | null;
    if (target && m?.contains(target)) return;
    closeContextMenu();
  };
  document.addEventListener("mousedown", elsewhere, true);
  document.addEventListener("click", elsewhere, true);
}
