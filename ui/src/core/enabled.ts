// Which file actions are possible for the cursor row and the selection. The
// same map disables the toolbar and function-key buttons and is sent to the
// native menu, so every way of giving a command agrees.

import type { ActionId, MenuOnlyId } from "./actions";
import { ENTRY_UNREADABLE, type RowKind } from "./contract.gen";

export interface ActionInput {
  /** "" when there is no cursor row. */
  focusKind: RowKind | "";
  focusFlags: number;
  selectedCount: number;
  panelError: boolean;
  clipboard: boolean;
}

/** The ids of the map, in the order the native menu receives them; "f9" and "f10" run no action. */
export const ENABLED_IDS = [
  "f3",
  "quick-look",
  "f4",
  "f5",
  "f6",
  "f8",
  "f8-delete",
  "copy-files",
  "rename",
  "f7",
  "open-terminal",
  "reread",
  "paste-files",
  "open-folder",
  "search",
  "hotlist",
  "brief-view",
  "full-view",
  "quit",
  "f9",
  "f10",
] as const satisfies readonly (ActionId | MenuOnlyId | "f9" | "f10")[];

export type EnabledId = (typeof ENABLED_IDS)[number];

export type EnabledActions = Map<string, boolean>;

/** Actions the dispatcher does not test on arrival; all but "quick-look" are tested when their task starts. */
export const FILE_ACTIONS: ReadonlySet<string> = new Set<ActionId>([
  "f3",
  "quick-look",
  "f4",
  "f5",
  "f6",
  "f7",
  "f8",
  "f8-delete",
  "copy-files",
  "paste-files",
  "rename",
  "open-terminal",
  "reread",
]);

export function enabledFor(id: string, input: ActionInput): boolean {
  const readable = (input.focusFlags & ENTRY_UNREADABLE) === 0;
  const ok = !input.panelError;
  const file = ok && readable && (input.focusKind === "file" || input.focusKind === "link");
  const folder = ok && readable && input.focusKind === "dir";
  const item = file || folder;
  const something = ok && (input.selectedCount > 0 || item);
  switch (id) {
    case "f3":
    case "quick-look":
    case "rename":
      return item;
    case "f4":
      return file;
    case "f5":
    case "f6":
    case "f8":
    case "f8-delete":
    case "copy-files":
      return something;
    case "f7":
    case "open-terminal":
    case "reread":
      return ok;
    case "paste-files":
      return input.clipboard && ok;
    default:
      return true;
  }
}

export function computeEnabledActions(input: ActionInput): EnabledActions {
  const map: EnabledActions = new Map();
  for (const id of ENABLED_IDS) map.set(id, enabledFor(id, input));
  return map;
}

/** An id the map does not hold counts as enabled, and so does every id before the first refresh. */
export function isActionEnabled(map: EnabledActions, id: string): boolean {
  return map.get(id) ?? true;
}

/** The map as the native menu's "sync_actions" takes it, keys in order. */
export function enabledRecord(map: EnabledActions): Record<string, boolean> {
  return Object.fromEntries(map);
}
