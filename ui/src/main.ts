// Start-up: builds the page state and the two panes, applies the language,
// asks the back end for the first snapshot and the settings, and subscribes
// to the back end's events. Marks the body ready once rows are drawn.

import "./style.css";
import { applyLanguage, chooseLanguage, onLanguageChange, translate } from "./core/i18n";
import { errorText, type Side, type Snapshot } from "./core/view";
import { installEventEntry, invoke, listen } from "./dom/bridge";
import { applyPageTexts } from "./dom/pagetexts";
import { enableNativeDragOut, type PanelPane } from "./dom/pane";
import { applyAppearance, applyLabels, applyUiScale, loadIconSets } from "./dom/theme";
import { showToast } from "./dom/toast";
import { installTitleStrip } from "./dom/titlebar";
import { installActions, refreshActions } from "./app/actions";
import { FileOps } from "./app/fileops";
import { ItemCommands } from "./app/iteminfo";
import { installPrompt, openPrompt, promptIsOpen, promptKey, viewerIsOpen } from "./dom/prompt";
import { applyViewerSize, closeViewer, installViewer, toggleViewerSize } from "./dom/viewer";
import type { XferTick } from "./core/transfer";
import { installKeyboard, openContextMenu, type Keyboard } from "./app/keyboard_setup";
import { PaneOps } from "./app/panes";
import { ViewState } from "./app/state";

interface PagePrefs {
  show_labels: boolean;
  appearance: string;
  locale: string;
  viewer_large?: boolean;
  viewer_width?: number;
  viewer_height?: number;
  [key: string]: unknown;
}

const pagePrefs: PagePrefs = { show_labels: false, appearance: "system", locale: "" };

installEventEntry();

const filterInput = document.getElementById("toolbarSearch") as HTMLInputElement | null;
const promptEl = document.getElementById("cmdPrompt");

/** Listings wait while a prompt or the viewer covers the panes. */
function overlayOpen(): boolean {
  return promptIsOpen() || viewerIsOpen();
}

let state!: ViewState;
let keyboard: Keyboard | null = null;
const quickLookFollow = () => keyboard?.actions.quickLookFollow === true;
const quickLookFollowing = () => void keyboard?.actions.quickLook(true);
const ops = new PaneOps({
  state: () => state,
  invoke,
  toast: showToast,
  showDriveMenu: () => undefined,
  showHotMenu: () => undefined,
  openContextMenu: (x, y) => openContextMenu(x, y),
  quickLookFollow,
  quickLook: quickLookFollowing,
});

const panes: Record<Side, PanelPane> = {
  left: ops.createPane("pane-left"),
  right: ops.createPane("pane-right"),
};

state = new ViewState(panes, {
  invoke,
  toast: showToast,
  text: (key, values) => translate(key, values),
  refreshActions,
  setPromptText: (text) => {
    if (promptEl) promptEl.textContent = text;
  },
  overlayOpen,
  filterField: () =>
    filterInput ? { value: filterInput.value, focused: document.activeElement === filterInput } : null,
  showGrant: () => showToast(translate("toast.listFailed")),
  openFolderIn: async (side, path) => {
    const answer = await invoke<Snapshot>("hotlist_open", { side, path });
    state.setActiveSide(side);
    state.applyAnswer(answer, side, true);
  },
  quickLookFollow,
  quickLook: quickLookFollowing,
  setTimer: (fn, ms) => setInterval(fn, ms),
  clearTimer: (t) => clearInterval(t as ReturnType<typeof setInterval>),
});

function repaintPanes(): void {
  for (const pane of Object.values(panes)) {
    if (pane.view) pane.apply(pane.view, pane.cursor, false, false);
  }
}

installActions({
  state,
  panes,
  invoke,
  toast: showToast,
  applyScale: (size) => applyUiScale(size, repaintPanes),
});

const fileOps = new FileOps({
  state,
  panes,
  invoke,
  toast: showToast,
  setPasteboardCount: (count) => {
    if (keyboard) keyboard.dispatcher.pasteboardCount = count;
  },
  refreshActions,
});
const items = new ItemCommands({ state, panes, invoke, toast: showToast });

function savePrefs(): void {
  void invoke("set_ui_prefs", { prefs: pagePrefs }).catch(() => undefined);
}

keyboard = installKeyboard({
  state,
  panes,
  invoke,
  toast: showToast,
  syncCursor: (side) => ops.syncCursor(side),
  applyScale: (size) => applyUiScale(size, repaintPanes),
  dialogs: {
    viewItem: () => items.viewItem(),
    editItem: () => items.editItem(),
    openTerminalHere: () => items.openTerminalHere(),
    revealItem: () => items.revealItem(),
    showItemInfo: () => items.showItemInfo(),
    copyFilesToPasteboard: () => fileOps.copyFilesToPasteboard(),
    pasteFiles: () => fileOps.pasteFiles(),
    copyOrMove: (move) => fileOps.copyOrMove(move),
    renameItem: () => fileOps.renameItem(),
    makeFolder: () => fileOps.makeFolder(),
    deleteOrTrash: (trash) => fileOps.deleteOrTrash(trash),
  },
  keyHooks: {
    viewerOpen: viewerIsOpen,
    closeViewer,
    toggleViewerSize,
    promptOpen: promptIsOpen,
    promptKey,
    closeItemInfo: () => items.closeItemInfo(),
  },
  openPrompt: (spec, submit) =>
    void openPrompt({ ...spec, field: true, submit: async (text) => (await submit(text)) ?? undefined }),
});

function markReadyOnceDrawn(): void {
  const check = () => {
    const drawn = Object.values(panes).every((p) => p.view !== null && (p.view.total === 0 || p.rowsEl.childElementCount > 0));
    if (drawn) document.body.dataset.ready = "true";
    else requestAnimationFrame(check);
  };
  requestAnimationFrame(check);
}

function listenQuietly<T>(name: string, handler: (payload: T) => void): void {
  listen<T>(name, (e) => handler(e.payload)).catch(() => undefined);
}

async function start(): Promise<void> {
  onLanguageChange(applyPageTexts);
  for (const pane of Object.values(panes)) onLanguageChange(() => pane.applyLocale());
  applyLanguage(chooseLanguage("system"), document.documentElement);
  const title = document.getElementById("appTitle");
  if (title) title.textContent = "Tarvelo";
  applyPageTexts();
  filterInput?.addEventListener("input", () => state.setFilter(state.activeSide, filterInput.value));
  installTitleStrip(invoke);
  installPrompt();
  installViewer({
    prefs: () => pagePrefs,
    setPrefs: (next) => Object.assign(pagePrefs, next),
    savePrefs,
    openDefault: () => void state.enqueue(() => items.editItem()),
  });
  items.install();
  // The size button's text follows the language.
  onLanguageChange(applyViewerSize);

  void invoke("features").catch(() => undefined);
  void state.enqueue(async () => {
    await state.reloadSnapshot("left");
    markReadyOnceDrawn();
  });

  invoke<string>("interface_scale")
    .then((size) => applyUiScale(size, repaintPanes))
    .catch(() => applyUiScale("100", repaintPanes));
  invoke<boolean>("bold_folders")
    .then((on) => document.body.classList.toggle("bold-dirs", on === true))
    .catch(() => document.body.classList.remove("bold-dirs"));
  invoke<Partial<PagePrefs>>("ui_prefs")
    .then((prefs) => {
      Object.assign(pagePrefs, prefs ?? {});
      const locale = typeof pagePrefs.locale === "string" ? pagePrefs.locale : "";
      applyLanguage(chooseLanguage(locale || "system"), document.documentElement);
      applyLabels(pagePrefs.show_labels === true);
      applyAppearance(pagePrefs.appearance);
    })
    .catch(() => {
      applyLanguage(chooseLanguage("system"), document.documentElement);
      applyAppearance(pagePrefs.appearance);
    });
  void loadIconSets();
  invoke<boolean>("drag_out_native")
    .then((on) => {
      if (on === true) enableNativeDragOut();
    })
    .catch(() => undefined);
  invoke<number>("clipboard_count")
    .then((count) => {
      if (keyboard && typeof count === "number") keyboard.dispatcher.pasteboardCount = count;
      refreshActions();
    })
    .catch(() => undefined);
  // Back from another program, whose copy may have changed the clipboard:
  // the buttons and the menu's Paste follow the fresh count.
  window.addEventListener("focus", () => void keyboard?.dispatcher.refreshPasteboard());

  listenQuietly<boolean>("bold-folders", (on) => document.body.classList.toggle("bold-dirs", on === true));
  listenQuietly<string>("ui-scale", (size) => applyUiScale(size, repaintPanes));
  listenQuietly<unknown>("drag-drop", (payload) => ops.onHostDrop(payload));
  listenQuietly<unknown>("menu-command", (id) => keyboard?.dispatcher.runMenuCommand(id));
  listenQuietly<null>("opened-folder", () => void state.openHandedFolder());
  void state.openHandedFolder();
  listenQuietly<Partial<XferTick>>("transfer", (tick) => fileOps.onTransferTick(tick ?? {}));
  listenQuietly<Snapshot>("listing", (snapshot) => state.onListing(snapshot));
  setInterval(() => state.flushPendingListing(), 40);
}

start().catch((e) => showToast(errorText(e, translate("toast.listFailed"))));
