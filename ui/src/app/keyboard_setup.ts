// Builds the key map's side of the page at start-up: the panel actions, the
// dispatcher with EnabledActions, the key listener, the context menu, the
// toolbar and function-key bar, and the command output dialog.

import { isMenuAction } from "../core/actions";
import { translate } from "../core/i18n";
import { errorText, type Side } from "../core/view";
import { closeContextMenu, contextMenuOpen, installContextMenu, openContextMenu } from "../dom/contextmenu";
import type { PanelPane } from "../dom/pane";
import {
  closeShellOutput,
  installBars,
  installShellOutput,
  installToolbarFit,
  paintButtons,
  showShellOutput,
} from "../dom/toolbar";
import { Dispatcher, type DialogHooks } from "./dispatcher";
import { focusInField, KeyRouter, toggleHelp, type KeyHooks } from "./keys";
import { PanelActions, type PanelActionDeps } from "./panel_actions";
import type { ViewState } from "./state";
import type { Invoke } from "../core/contract.gen";

export interface KeyboardSetup {
  state: ViewState;
  panes: Readonly<Record<Side, PanelPane>>;
  invoke: Invoke;
  toast(text: string, ms?: number): void;
  syncCursor(side: Side): Promise<void>;
  applyScale(text: string): void;
  dialogs?: Partial<DialogHooks>;
  keyHooks?: Partial<KeyHooks>;
  openPrompt?: PanelActionDeps["openPrompt"];
}

export interface Keyboard {
  actions: PanelActions;
  dispatcher: Dispatcher;
  router: KeyRouter;
}

export function installKeyboard(s: KeyboardSetup): Keyboard {
  const text = (key: string) => translate(key);
  const actions = new PanelActions({
    state: s.state,
    panes: s.panes,
    invoke: s.invoke,
    toast: s.toast,
    text,
    syncCursor: s.syncCursor,
    openPrompt: s.openPrompt,
    showShellOutput,
  });
  const notice = (e: unknown) => s.toast(errorText(e, translate("toast.listFailed")));
  const dialogs: Partial<DialogHooks> = {
    toggleHelp,
    focusInField,
    fieldClipboard: (copy) => void fieldClipboard(s, copy),
    requestUiScale: (action) =>
      void s
        .invoke<string>("set_interface_scale", { action })
        .then((size) => s.applyScale(size))
        .catch(notice),
    toggleBoldFolders: async () => {
      const on = !document.body.classList.contains("bold-dirs");
      document.body.classList.toggle("bold-dirs", on);
      const box = document.getElementById("setBold") as HTMLInputElement | null;
      if (box) box.checked = on;
      try {
        await s.invoke("set_bold_folders", { on });
      } catch (e) {
        notice(e);
      }
    },
    ...s.dialogs,
  };
  const dispatcher = new Dispatcher({
    state: s.state,
    panes: s.panes,
    actions,
    invoke: s.invoke,
    toast: s.toast,
    text,
    syncCursor: s.syncCursor,
    listHeight: (side) => s.panes[side].list.clientHeight,
    paintButtons,
    dialogs,
  });
  const router = new KeyRouter({
    state: s.state,
    dispatcher,
    actions,
    hooks: s.keyHooks ?? {},
    contextMenuOpen,
    closeContextMenu,
    closeShellOutput,
    focusActiveList: () => s.panes[s.state.activeSide].list.focus({ preventScroll: true }),
  });
  router.install();
  installBars(isMenuAction, (id) => dispatcher.runAction(id));
  installToolbarFit();
  installShellOutput();
  installContextMenu({
    refreshActions: () => {
      dispatcher.refreshActions();
      return dispatcher.enabled;
    },
    run: (id) => dispatcher.runAction(id),
  });
  return { actions, dispatcher, router };
}

export { openContextMenu };

/** Copy or paste in the focused text field, through the system clipboard. */
async function fieldClipboard(s: KeyboardSetup, copy: boolean): Promise<void> {
  const el = document.activeElement;
  if (!(el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement)) {
    document.execCommand(copy ? "copy" : "paste");
    return;
  }
  const from = el.selectionStart ?? 0;
  const to = el.selectionEnd ?? from;
  if (copy) {
    if (to > from) await s.invoke("set_clipboard_text", { text: el.value.slice(from, to) }).catch(() => undefined);
    return;
  }
  const text = await s.invoke<string | null>("clipboard_text").catch(() => null);
  if (typeof text !== "string" || text === "") return;
  el.setRangeText(text, from, to, "end");
  el.dispatchEvent(new Event("input", { bubbles: true }));
}
