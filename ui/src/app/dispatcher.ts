// The one entry every command goes through, whatever its source: a key, a
// toolbar or function-key button, the context menu, the native menu or the
// palette. Also keeps EnabledActions and mirrors it to the buttons and the
// native menu.

import { isMenuAction, isMenuOnly, noCaseFor, type ActionId, type MenuOnlyId } from "../core/actions";
import {
  computeEnabledActions,
  enabledRecord,
  FILE_ACTIONS,
  isActionEnabled,
  type EnabledActions,
} from "../core/enabled";
import { pageRows } from "../core/geometry";
import { errorText, type Side } from "../core/view";
import type { ActionPane, PanelActions } from "./panel_actions";
import type { ViewState } from "./state";
import type { Invoke, SortColumn } from "../core/contract.gen";

/** The page's dialogs and menus the cases open; one that is missing does nothing. */
export interface DialogHooks {
  viewItem(): Promise<void>;
  editItem(): Promise<void>;
  openTerminalHere(): Promise<void>;
  showItemInfo(): void;
  revealItem(): void;
  copyFilesToPasteboard(): Promise<void>;
  pasteFiles(): Promise<void>;
  copyOrMove(move: boolean): Promise<void>;
  renameItem(): Promise<void>;
  makeFolder(): Promise<void>;
  deleteOrTrash(trash: boolean): Promise<void>;
  openAbout(): Promise<void>;
  openSettings(): Promise<void>;
  openFind(): void;
  toggleHelp(): void;
  togglePalette(): void;
  openAccessWizard(): void;
  networkSharesOn(): boolean;
  openConnect(side: Side): void;
  addCurrentFolder(side: Side): void;
  openDriveMenu(side: Side): void;
  openHotlistMenu(): void;
  requestUiScale(action: "larger" | "smaller" | "reset"): void;
  fieldClipboard(copy: boolean): void;
  /** The focused element takes text: an input, a text area or an editable element. */
  focusInField(): boolean;
  /** Flips the bold-folders look and tells the back end. */
  toggleBoldFolders(): Promise<void>;
}

export interface DispatchDeps {
  state: ViewState;
  panes: Readonly<Record<Side, ActionPane>>;
  actions: PanelActions;
  invoke: Invoke;
  toast(text: string, ms?: number): void;
  text(key: string): string;
  syncCursor(side: Side): Promise<void>;
  /** The height of a pane's row list in pixels; 0 when it has none. */
  listHeight(side: Side): number;
  /** Disables the toolbar and function-key buttons the map marks false. */
  paintButtons(map: EnabledActions): void;
  dialogs: Partial<DialogHooks>;
}

const DEFAULT_LIST_HEIGHT = 400;

/** The column each sort action orders by. */
const SORT_BY_ACTION = {
  "sort-name": "name",
  "sort-ext": "ext",
  "sort-date": "date",
  "sort-size": "size",
} as const satisfies Record<string, SortColumn>;

export class Dispatcher {
  enabled: EnabledActions = new Map();
  pasteboardCount = 0;
  private lastSent = "";

  constructor(private readonly d: DispatchDeps) {}

  private get state(): ViewState {
    return this.d.state;
  }

  private activePane(): ActionPane {
    return this.d.panes[this.state.activeSide];
  }

  // --- EnabledActions --------------------------------------------------------

  refreshActions(): void {
    const input = { ...this.activePane().actionInput(), clipboard: this.pasteboardCount > 0 };
    this.enabled = computeEnabledActions(input);
    this.d.paintButtons(this.enabled);
    const record = enabledRecord(this.enabled);
    // Every cursor move refreshes; the menu hears only of a change.
    const text = JSON.stringify(record);
    if (text === this.lastSent) return;
    this.lastSent = text;
    void this.d.invoke("sync_actions", { enabled: record }).catch(() => {
      this.lastSent = "";
    });
  }

  isEnabled(id: string): boolean {
    return isActionEnabled(this.enabled, id);
  }

  /**
   * Reads the clipboard's file count again. Other programs change the
   * clipboard without telling the page, so a paste is tested against a fresh
   * count: files copied elsewhere after start-up can be pasted, and a
   * clipboard whose files were replaced is not pasted from. A failed read
   * keeps the last count.
   */
  async refreshPasteboard(): Promise<void> {
    try {
      const count = await this.d.invoke<number>("clipboard_count");
      if (typeof count === "number") this.pasteboardCount = count;
    } catch {
      // The last count stands.
    }
    this.refreshActions();
  }

  // --- Helpers of the cases --------------------------------------------------

  private queue(task: () => Promise<unknown> | unknown): void {
    void this.state.enqueue(task);
  }

  /** A file action tested against the map as the earlier tasks left it. */
  private checked(id: string, task: () => Promise<unknown> | unknown, held = false): void {
    this.queue(async () => {
      if (!this.isEnabled(id)) return;
      if (held) await this.d.actions.withRefreshHold(task);
      else await task();
    });
  }

  private moveCursor(delta: number | "home" | "end"): void {
    const side = this.state.activeSide;
    const pane = this.d.panes[side];
    if (typeof delta === "number") {
      if (pane.view?.qs_open) void this.d.actions.qsClose();
      pane.move(delta);
    } else {
      pane.jump(delta === "home" ? 0 : (pane.view?.total ?? 1) - 1);
    }
    this.queue(() => this.d.syncCursor(side));
  }

  private pageStep(side: Side = this.state.activeSide): number {
    return pageRows(this.d.listHeight(side) || DEFAULT_LIST_HEIGHT);
  }

  private dialog<K extends keyof DialogHooks>(name: K): DialogHooks[K] | undefined {
    return this.d.dialogs[name];
  }

  private noticeOf(e: unknown): void {
    this.d.toast(errorText(e, this.d.text("toast.listFailed")));
  }

  // --- The dispatcher --------------------------------------------------------

  runAction(id: ActionId): void {
    this.state.flushPendingListing();
    if (!this.isEnabled(id) && !FILE_ACTIONS.has(id)) return;
    const a = this.d.actions;
    const s = this.state;
    const page = this.pageStep();
    const h = this.d.dialogs;
    switch (id) {
      case "cursor-up":
        return this.moveCursor(-1);
      case "cursor-down":
        return this.moveCursor(1);
      case "page-up":
        return this.moveCursor(-page);
      case "page-down":
        return this.moveCursor(page);
      case "home":
      case "end":
        return this.moveCursor(id);
      case "enter":
        return this.queue(() => s.enterRow());
      case "back":
        return this.queue(() => s.goUp());
      case "switch-pane":
        return this.queue(() => s.focusSide(s.activeSide === "left" ? "right" : "left"));
      case "f3":
        return this.checked(id, () => h.viewItem?.());
      case "quick-look":
        return this.queue(() => a.quickLook(false));
      case "open-item":
        if (this.activePane().cursorIsFolder()) return this.queue(() => s.enterRow());
        return this.queue(() => h.editItem?.());
      case "item-info":
        return h.showItemInfo?.();
      case "reveal-item":
        return h.revealItem?.();
      case "f4":
        return this.checked(id, () => h.editItem?.());
      case "open-terminal":
        return this.checked(id, () => h.openTerminalHere?.());
      case "copy-files":
        return this.checked(id, () => h.copyFilesToPasteboard?.());
      case "paste-files":
        return this.queue(async () => {
          await this.refreshPasteboard();
          if (this.isEnabled(id)) await h.pasteFiles?.();
        });
      case "f5":
      case "f6":
        return this.checked(id, () => h.copyOrMove?.(id === "f6"), true);
      case "rename":
        return this.checked(id, () => h.renameItem?.(), true);
      case "f7":
        return this.checked(id, () => h.makeFolder?.(), true);
      case "f8":
      case "f8-delete":
        return this.checked(id, () => h.deleteOrTrash?.(id === "f8"), true);
      case "reread":
        return this.checked(id, () => a.rereadPanel());
      case "select-mask":
      case "unselect-mask":
        return this.queue(() => a.selectByMask(id === "select-mask"));
      case "invert-select":
        return this.queue(() => a.invertSelection());
      case "sort-name":
      case "sort-ext":
      case "sort-date":
      case "sort-size":
        return this.queue(() => a.sort(SORT_BY_ACTION[id]));
      case "drive-left":
      case "drive-right":
        return h.openDriveMenu?.(id === "drive-left" ? "left" : "right");
      case "history-back":
      case "history-forward":
        return this.queue(() => a.historyStep(id === "history-forward"));
      case "go-home":
      case "go-desktop":
      case "go-downloads": {
        const place = id === "go-home" ? "local" : id.slice(3);
        return this.queue(() => s.openVolume(s.activeSide, place));
      }
      case "help":
        return h.toggleHelp?.();
      case "about":
        return this.queue(() => h.openAbout?.());
      case "settings":
        return this.queue(() => h.openSettings?.());
      case "search":
        return h.openFind?.();
      case "hotlist":
        return h.openHotlistMenu?.();
      case "hotlist-add":
        return h.addCurrentFolder?.(s.activeSide);
      case "brief-view":
      case "full-view":
        return this.queue(() => a.setLayout(id === "brief-view" ? "brief" : "full"));
      case "quit":
        void this.d.invoke("quit_app").catch((e) => this.noticeOf(e));
        return;
      case "folder-access":
        return h.openAccessWizard?.();
      case "command-palette":
        return h.togglePalette?.();
      case "connect-server":
        if (h.networkSharesOn?.()) h.openConnect?.(s.activeSide);
        return;
      case "toggle-hidden":
        return this.queue(() => a.toggleHidden());
      case "ui-larger":
      case "ui-smaller":
      case "ui-reset":
        return h.requestUiScale?.(id.slice(3) as "larger" | "smaller" | "reset");
      case "select-space": {
        const pane = this.activePane();
        if (pane.cursorIsFolder()) s.escapeStopsCount = true;
        const row = pane.cursor;
        return this.queue(() => a.toggleSelect({ row, countFolder: true }));
      }
      case "select-insert":
        return this.queue(() => a.toggleSelect());
      case "select-up":
        return this.queue(() => a.toggleSelect({ cursorAfter: "up" }));
      case "select-down":
        return this.queue(async () => {
          const side = s.activeSide;
          const pane = this.d.panes[side];
          if (pane.cursorIsParent()) {
            pane.move(1);
            await this.d.syncCursor(side);
            return;
          }
          await a.toggleSelect();
        });
      case "select-page-up":
      case "select-page-down":
        return this.queue(() => a.selectSpan((id === "select-page-up" ? -1 : 1) * this.pageStep()));
      case "select-all":
      case "select-none":
        return this.queue(() => a.selectAll(id === "select-all"));
      case "calc-dirs":
        return this.queue(() => a.calcDirs());
      case "qs-back":
        return this.queue(() => a.qsBackspace());
      case "qs-next":
      case "qs-prev":
        return this.queue(() => a.qsStep(id === "qs-next" ? 1 : -1));
      case "qs-close":
        if (s.escapeStopsCount || s.anyCounting()) s.stopCount();
        else this.queue(() => a.qsClose());
        return;
      case "tab-new":
        return this.queue(() => a.openNewTab(s.activeSide));
      case "tab-close":
        return this.queue(() => {
          const side = s.activeSide;
          return a.closeTab(side, a.activeTabIndex(side));
        });
      case "tab-next":
      case "tab-prev":
        return this.queue(() => a.cycleTab(id === "tab-next" ? 1 : -1));
      case "qs-type":
        // Typing into quick search is queued by the key listener itself.
        return;
      default:
        return noCaseFor(id);
    }
  }

  /** The native menu's and the palette's entry. */
  runMenuCommand(id: unknown): void {
    if (typeof id !== "string") return;
    const h = this.d.dialogs;
    if (id === "command-palette") {
      h.togglePalette?.();
      return;
    }
    if (isMenuOnly(id)) return this.runMenuOnly(id);
    if ((id === "copy-files" || id === "paste-files") && h.focusInField?.()) {
      h.fieldClipboard?.(id === "copy-files");
      return;
    }
    if (isMenuAction(id)) this.runAction(id);
  }

  private runMenuOnly(id: MenuOnlyId): void {
    const h = this.d.dialogs;
    switch (id) {
      case "check-updates":
        void this.d.invoke("check_for_updates").catch(() => undefined);
        return;
      case "documentation":
      case "send-feedback":
      case "more-apps":
        void this.d.invoke("open_link", { id }).catch(() => undefined);
        return;
      case "open-folder":
        this.queue(() => this.state.pickFolder());
        return;
      case "help-keys":
        h.toggleHelp?.();
        return;
      case "bold-folders":
        void h.toggleBoldFolders?.();
        return;
      default:
        return noCaseFor(id);
    }
  }
}
