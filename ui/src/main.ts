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
import { addMenuCommands, installActions, installButtonBars, refreshActions, runMenuCommand, withRefreshHold } from "./app/actions";
import { FileOps } from "./app/fileops";
import { ItemCommands } from "./app/iteminfo";
import { installPrompt, promptIsOpen, promptKey, viewerIsOpen } from "./dom/prompt";
import { closeViewer, installViewer, toggleViewerSize } from "./dom/viewer";
import type { XferTick } from "./core/transfer";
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
const ops = new PaneOps({
  state: () => state,
  invoke,
  toast: showToast,
  showDriveMenu: () => undefined,
  showHotMenu: () => undefined,
  openContextMenu: () => undefined,
  quickLookFollow: () => false,
  quickLook: () => undefined,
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
  quickLookFollow: () => false,
  quickLook: () => undefined,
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

let pasteboardCount = 0;
const fileOps = new FileOps({
  state,
  panes,
  invoke,
  toast: showToast,
  setPasteboardCount: (count) => {
    pasteboardCount = count;
  },
  refreshActions,
});
const items = new ItemCommands({ state, panes, invoke, toast: showToast });

function savePrefs(): void {
  void invoke("set_ui_prefs", { prefs: pagePrefs }).catch(() => undefined);
}

/** The dialogs of file work, in the shape the action dispatcher calls them. */
const fileDialogs = {
  viewItem: () => items.viewItem(),
  editItem: () => items.editItem(),
  openTerminalHere: () => items.openTerminalHere(),
  revealItem: () => items.revealItem(),
  showItemInfo: () => items.showItemInfo(),
  copyFilesToPasteboard: () => fileOps.copyFilesToPasteboard(),
  pasteFiles: () => fileOps.pasteFiles(),
  copyOrMove: (move: boolean) => fileOps.copyOrMove(move),
  renameItem: () => fileOps.renameItem(),
  makeFolder: () => fileOps.makeFolder(),
  deleteOrTrash: (trash: boolean) => fileOps.deleteOrTrash(trash),
};

/** What the key handler asks of the overlay. */
export const overlayKeys = {
  viewerOpen: viewerIsOpen,
  closeViewer,
  toggleViewerSize,
  promptOpen: promptIsOpen,
  promptKey,
  closeItemInfo: () => items.closeItemInfo(),
};

/** File work and the viewer from the menu and the button bars. */
function runFileCommand(id: string): boolean {
  const queued = (task: () => Promise<unknown>) => void state.enqueue(task);
  const held = (task: () => Promise<unknown>) => queued(() => withRefreshHold(task));
  const d = fileDialogs;
  switch (id) {
    case "f3":
      queued(d.viewItem);
      return true;
    case "f4":
      queued(d.editItem);
      return true;
    case "open-terminal":
      queued(d.openTerminalHere);
      return true;
    case "f5":
    case "f6":
      held(() => d.copyOrMove(id === "f6"));
      return true;
    case "rename":
      held(d.renameItem);
      return true;
    case "f7":
      held(d.makeFolder);
      return true;
    case "f8":
    case "f8-delete":
      held(() => d.deleteOrTrash(id === "f8"));
      return true;
    case "copy-files":
      queued(d.copyFilesToPasteboard);
      return true;
    case "paste-files":
      queued(d.pasteFiles);
      return true;
    default:
      return false;
  }
}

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
  installButtonBars();
  installPrompt();
  installViewer({
    prefs: () => pagePrefs,
    setPrefs: (next) => Object.assign(pagePrefs, next),
    savePrefs,
    openDefault: () => void state.enqueue(() => items.editItem()),
  });
  items.install();
  addMenuCommands(runFileCommand);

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
      pasteboardCount = Number(count) || 0;
      refreshActions();
    })
    .catch(() => undefined);

  listenQuietly<boolean>("bold-folders", (on) => document.body.classList.toggle("bold-dirs", on === true));
  listenQuietly<string>("ui-scale", (size) => applyUiScale(size, repaintPanes));
  listenQuietly<unknown>("drag-drop", (payload) => ops.onHostDrop(payload));
  listenQuietly<unknown>("menu-command", (id) => runMenuCommand(id));
  listenQuietly<null>("opened-folder", () => void state.openHandedFolder());
  void state.openHandedFolder();
  listenQuietly<Partial<XferTick>>("transfer", (tick) => fileOps.onTransferTick(tick ?? {}));
  listenQuietly<Snapshot>("listing", (snapshot) => state.onListing(snapshot));
  setInterval(() => state.flushPendingListing(), 40);
}

start().catch((e) => showToast(errorText(e, translate("toast.listFailed"))));
