// Start-up: asks the back end for what the first drawing needs, builds the
// page state and the two panes, applies the language, draws the first
// snapshot and marks the body ready once rows are drawn; only then asks for
// the rest and subscribes to the back end's events.

import "./style.css";
import { applyLanguage, chooseLanguage, onLanguageChange, setLanguageSource, translate } from "./core/i18n";
import { errorText, type Side, type Snapshot } from "./core/view";
import { installEventEntry, invoke, invokeHost, listen } from "./dom/bridge";
import type { EventName, EventPayload } from "./core/contract.gen";
import { applyPageTexts } from "./dom/pagetexts";
import { enableNativeDragOut, type PanelPane } from "./dom/pane";
import { applyUiScale } from "./dom/theme";
import {
  closeSettings,
  installSettings,
  openSettings,
  pagePrefs,
  savePrefs,
  startIconSets,
  startSettings,
} from "./dom/settings";
import { showToast } from "./dom/toast";
import { installTitleStrip } from "./dom/titlebar";
import { FileOps } from "./app/fileops";
import { ItemCommands } from "./app/iteminfo";
import { installPrompt, openPrompt, promptIsOpen, promptKey, viewerIsOpen } from "./dom/prompt";
import { applyViewerSize, closeViewer, installViewer, toggleViewerSize } from "./dom/viewer";
import { warmPdfAfterStart } from "./dom/pdfview";
import { installKeyboard, openContextMenu, type Keyboard } from "./app/keyboard_setup";
import { PaneOps } from "./app/panes";
import { closeAccessWizard, closeGrant, installAccess, openAccessWizard, showGrant } from "./dom/access";
import {
  cancelConnect,
  connectKey,
  connectOpen,
  connectQuestion,
  connectTo,
  installConnect,
  openConnectDialog,
} from "./dom/connect";
import { closeFind, installFind, openFind } from "./dom/finddialog";
import { closeAbout, installAbout, loadFeatures, networkSharesOn, openAbout } from "./dom/help";
import { ViewState } from "./app/state";
import { writeName } from "./dom/nametext";
import { installPlaces, showDriveMenu, showHotMenu } from "./app/places_setup";
import { installTestProbe } from "./app/testprobe";

/** Dialogs other modules of the page open; each does nothing until it is wired. */
const hooks: { openAccessWizard: () => void } = { openAccessWizard: () => openAccessWizard(false) };

document.documentElement.classList.remove("boot");
installEventEntry();

// Asked before anything is built, so that the answers are in by the time the
// panes exist. The interface size and the stored preferences (language,
// appearance) come first: they apply before the rows are drawn.
const firstScale = invoke<string>("interface_scale");
const firstPrefs = invoke<unknown>("ui_prefs");
const firstBold = invoke<boolean>("bold_folders");
const firstSnapshot = invoke<Snapshot>("snapshot");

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
/** Before the dispatcher exists every action counts as enabled, so there is nothing to refresh. */
const refreshActions = () => keyboard?.dispatcher.refreshActions();
const ops = new PaneOps({
  state: () => state,
  actions: () => {
    if (!keyboard) throw new Error("panel actions used before start-up");
    return keyboard.actions;
  },
  refreshActions: () => {
    refreshActions();
    readyCheck?.();
  },
  invoke,
  toast: showToast,
  showDriveMenu: (side, anchor) => void showDriveMenu(side, anchor),
  showHotMenu: (side, anchor) => void showHotMenu(side, anchor),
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
    if (promptEl) writeName(promptEl, text);
  },
  overlayOpen,
  filterField: () =>
    filterInput ? { value: filterInput.value, focused: document.activeElement === filterInput } : null,
  showGrant,
  openFolderIn,
  quickLookFollow,
  quickLook: quickLookFollowing,
  setTimer: (fn, ms) => setInterval(fn, ms),
  clearTimer: (t) => clearInterval(t as ReturnType<typeof setInterval>),
});
installTestProbe(state);

/** Opens `path` in the panel of `side` and makes that panel the active one. */
async function openFolderIn(side: Side, path: string): Promise<void> {
  const answer = await invoke<Snapshot>("hotlist_open", { side, path });
  state.setActiveSide(side);
  state.applyAnswer(answer, side, true);
}

function repaintPanes(): void {
  for (const pane of Object.values(panes)) {
    if (pane.view) pane.apply(pane.view, pane.cursor);
  }
}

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

const places = installPlaces({
  state,
  invoke,
  toast: showToast,
  refreshActions,
  isEnabled: (id) => keyboard?.dispatcher.isEnabled(id) ?? true,
  runMenuCommand: (id) => keyboard?.dispatcher.runMenuCommand(id),
  networkSharesOn,
  openFolderIn,
  promptConnect: (side) => openConnectDialog(side),
  mountShare: (side, url) => connectTo(side, url),
});

keyboard = installKeyboard({
  state,
  panes,
  invoke,
  toast: showToast,
  syncCursor: (side) => ops.syncCursor(side),
  applyScale: (size) => applyUiScale(size, repaintPanes),
  dialogs: {
    ...places.dialogs,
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
    openSettings,
    openFind,
    openAbout: () => openAbout(invoke, showToast),
    openAccessWizard: () => openAccessWizard(false),
    networkSharesOn,
    openConnect: openConnectDialog,
  },
  keyHooks: {
    ...places.keyHooks,
    viewerOpen: viewerIsOpen,
    closeViewer,
    toggleViewerSize,
    promptOpen: promptIsOpen,
    promptKey,
    closeItemInfo: () => items.closeItemInfo(),
    closeSettings,
    connectOpen,
    connectKey,
    cancelConnect,
    closeFind,
    closeAbout,
    closeGrant,
    closeAccessWizard,
  },
  openPrompt: (spec, submit) =>
    void openPrompt({ ...spec, field: true, submit: async (text) => (await submit(text)) ?? undefined }),
});

/** Set while the ready mark waits: checks again whether both panes are drawn. */
let readyCheck: (() => void) | null = null;

/**
 * Marks the body ready as soon as both panes are drawn (now, or when a pane
 * next paints its rows), then runs `then`.
 */
function markReadyOnceDrawn(then: () => void): void {
  const check = () => {
    const drawn = Object.values(panes).every(
      (p) => p.view !== null && (p.view.total === 0 || p.rowsEl.childElementCount > 0),
    );
    if (!drawn) return;
    readyCheck = null;
    document.body.dataset.ready = "true";
    then();
  };
  readyCheck = check;
  check();
}

function listenQuietly<K extends EventName>(name: K, handler: (payload: EventPayload[K]) => void): void {
  listen(name, (e) => handler(e.payload)).catch(() => undefined);
}

async function start(): Promise<void> {
  setLanguageSource(() => (navigator.languages.length > 0 ? navigator.languages : [navigator.language]));
  onLanguageChange(applyPageTexts);
  for (const pane of Object.values(panes)) onLanguageChange(() => pane.applyLocale());
  void applyLanguage(chooseLanguage("system"), document.documentElement);
  const title = document.getElementById("appTitle");
  if (title) title.textContent = "Tarvelo";
  applyPageTexts();
  filterInput?.addEventListener("input", () => state.setFilter(state.activeSide, filterInput.value));
  installTitleStrip(invokeHost);
  installPrompt();
  installViewer({
    prefs: () => pagePrefs,
    setPrefs: (next) => Object.assign(pagePrefs, next),
    savePrefs,
  });
  items.install();
  // The size button's text follows the language.
  onLanguageChange(applyViewerSize);

  installFind({
    invoke,
    toast: showToast,
    activeSide: () => state.activeSide,
    applyAnswer: (snapshot, side) => state.applyAnswer(snapshot, side, true),
    viewItem: () => items.viewItem(),
    activePath: () => panes[state.activeSide].view?.path ?? "",
    enqueue: (task) => void state.enqueue(task),
  });
  installConnect({ invoke, openFolderIn, toast: showToast });
  installAccess({
    invoke,
    toast: showToast,
    enqueue: (task) => void state.enqueue(task),
    redraw: (side) => {
      const pane = panes[side];
      if (pane.view) pane.apply(pane.view, pane.cursor);
    },
    applyAnswer: (snapshot, side) => state.applyAnswer(snapshot, side, true),
    applySnapshot: (snapshot) => state.applySnapshot(snapshot),
  });
  installAbout(() => void state.enqueue(() => openAbout(invoke, showToast)));

  firstScale.then((size) => applyUiScale(size, repaintPanes)).catch(() => applyUiScale("100", repaintPanes));
  firstBold
    .then((on) => document.body.classList.toggle("bold-dirs", on === true))
    .catch(() => document.body.classList.remove("bold-dirs"));
  installSettings({
    invoke,
    toast: showToast,
    applyScale: (size) => applyUiScale(size, repaintPanes),
    toggleHidden: () => void state.enqueue(() => keyboard?.actions.toggleHidden()),
    applyViewerSize,
    openAccessWizard: () => hooks.openAccessWizard(),
  });
  // The panes are shown ready in the stored language, not in English first.
  const language = startSettings(firstPrefs).catch(() => undefined);
  // The feature list decides what the help and the menus offer, which the
  // page shows from the start.
  void loadFeatures(invoke);
  void state.enqueue(async () => {
    await Promise.all([state.reloadSnapshot("left", firstSnapshot), language]);
    // The rest waits until the frame with the rows is painted (a timer set
    // in an animation-frame callback runs after that frame).
    markReadyOnceDrawn(() => {
      requestAnimationFrame(() => setTimeout(afterFirstDrawing, 0));
      // The viewer's frame for a first PDF is made a while later, once start-up is over.
      warmPdfAfterStart();
    });
  });
  // Without a first drawing (the snapshot or a pane's rows failed) the rest
  // still starts: the events may bring the panes back.
  firstSnapshot.catch(() => afterFirstDrawing());
  setTimeout(afterFirstDrawing, REST_AT_LATEST_MS);
  void state.openHandedFolder();
  // Back from another program, whose copy may have changed the clipboard:
  // the buttons and the menu's Paste follow the fresh count.
  window.addEventListener("focus", () => void keyboard?.dispatcher.refreshPasteboard());
}

/** When the rest starts even though the panes were never drawn. */
const REST_AT_LATEST_MS = 1500;
let restStarted = false;

/**
 * What the first drawing does not need waits until it is on the screen: the
 * start-up questions, the icon sets, and the back end's events (which the
 * host holds until the page listens).
 */
function afterFirstDrawing(): void {
  if (restStarted) return;
  restStarted = true;
  startIconSets();
  invoke<boolean>("access_wizard_needed")
    .then((needed) => {
      if (needed === true) openAccessWizard(true);
    })
    .catch(() => undefined);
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

  listenQuietly("bold-folders", (on) => document.body.classList.toggle("bold-dirs", on === true));
  listenQuietly("ui-scale", (size) => applyUiScale(size, repaintPanes));
  listenQuietly("drag-drop", (payload) => ops.onHostDrop(payload));
  listenQuietly("mount-question", (question) => connectQuestion(question));
  listenQuietly("menu-command", (id) => keyboard?.dispatcher.runMenuCommand(id));
  listenQuietly("opened-folder", () => void state.openHandedFolder());
  listenQuietly("transfer", (tick) => fileOps.onTransferTick(tick));
  listenQuietly("listing", (snapshot) => state.onListing(snapshot));
  // A settings file the back end could not read was kept under a name of its
  // own before the first save over it.
  listenQuietly("settings-kept", (p) => {
    showToast(translate("toast.settingsKept", { file: p.file, kept: p.kept }), 5000);
  });
  // A settings file that could not be saved where no command's answer tells
  // of it (the tabs, the sort order, a menu's choice).
  listenQuietly("settings-unsaved", (p) => {
    showToast(translate("toast.settingsUnsaved", { file: p.file, error: p.error }), 5000);
  });
}

start().catch((e) => showToast(errorText(e, translate("toast.listFailed"))));
