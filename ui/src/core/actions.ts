// The action ids: what every command of the page becomes, whatever its
// source (a key, a button, the context menu, the menu bar, the palette).
// Most are the ids of the menu bar's items, which come from the back end's
// menu table (contract.gen.ts); the others only keys and the page's own
// buttons give. The dispatcher has one case for each `ActionId` and the
// compiler holds it to that, so an item added to the menu table, or one
// renamed there, fails the page's build until the page knows what it does.

import { MENU_ITEM_IDS, type MenuItemId } from "./contract.gen";

/** The page's own ids that its buttons and the menu's entry pass on too: no menu item carries them. */
const PASSED_ON_IDS = ["enter", "switch-pane", "quick-look", "f8-delete", "help", "quit"] as const;

/** The ids that only keys give. */
const KEY_ONLY_IDS = [
  "cursor-up",
  "cursor-down",
  "page-up",
  "page-down",
  "home",
  "end",
  "select-space",
  "select-insert",
  "select-up",
  "select-down",
  "select-page-up",
  "select-page-down",
  "qs-type",
  "qs-back",
  "qs-next",
  "qs-prev",
  "qs-close",
] as const;

/** The ids that only the row context menu gives: no key, button or menu item carries them. */
const CONTEXT_ONLY_IDS = ["open-item", "item-info", "reveal-item"] as const;

export type PageActionId =
  (typeof PASSED_ON_IDS)[number] | (typeof KEY_ONLY_IDS)[number] | (typeof CONTEXT_ONLY_IDS)[number];

/** Menu items that are no action of the panels: the menu's entry runs them itself. */
export const MENU_ONLY_IDS = [
  "check-updates",
  "documentation",
  "send-feedback",
  "more-apps",
  "open-folder",
  "help-keys",
  "bold-folders",
] as const satisfies readonly MenuItemId[];

export type MenuOnlyId = (typeof MENU_ONLY_IDS)[number];

/** The menu item the shell acts on itself: the page never hears of it. */
const SHELL_ONLY_IDS = ["menu-layout-hybrid"] as const satisfies readonly MenuItemId[];

type ShellOnlyId = (typeof SHELL_ONLY_IDS)[number];

/** Every id the dispatcher's `runAction` handles. */
export type ActionId = Exclude<MenuItemId, MenuOnlyId | ShellOnlyId> | PageActionId;

const menuOnly: ReadonlySet<string> = new Set<string>(MENU_ONLY_IDS);
const shellOnly: ReadonlySet<string> = new Set<string>(SHELL_ONLY_IDS);

export function isMenuOnly(id: string): id is MenuOnlyId {
  return menuOnly.has(id);
}

/** What the menu's entry and the toolbar and function-key bar pass on to `runAction`: every id but the keys' own. */
const passedOn: ReadonlySet<string> = new Set<string>([
  ...MENU_ITEM_IDS.filter((id) => !menuOnly.has(id) && !shellOnly.has(id)),
  ...PASSED_ON_IDS,
]);

export function isMenuAction(id: string): id is ActionId {
  return passedOn.has(id);
}

/**
 * Makes the compiler check that a switch over ids has a case for each; an id
 * that still arrives here at run time (from an untyped source) does nothing.
 */
export function noCaseFor(_id: never): void {}
