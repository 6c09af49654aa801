// The one window-level key listener: decides which open dialog, popup or
// text field takes a key before the key map does, then hands the action to
// the dispatcher. To consume a key is to stop the web view's own handling of
// it; a key the page leaves alone goes back to the native window, and only
// then to the menu's accelerators.

import {
  chordChar,
  isFilterChord,
  isPaletteChord,
  isQuitChord,
  lookupKey,
  primaryHeld,
  quickSearchChar,
  type KeyLike,
} from "../core/keymap";
import { giveKeysToPanels, takeKeys } from "../dom/keyowner";
import type { Dispatcher } from "./dispatcher";
import type { PanelActions } from "./panel_actions";
import type { ViewState } from "./state";

/** The dialogs of the page the routing asks about; a missing one counts as closed. */
export interface KeyHooks {
  connectOpen(): boolean;
  connectKey(e: KeyboardEvent): void;
  togglePalette(): void;
  paletteOpen(): boolean;
  paletteKey(e: KeyboardEvent): void;
  popupsOpen(): boolean;
  popupKey(e: KeyboardEvent): void;
  viewerOpen(): boolean;
  closeViewer(): void;
  toggleViewerSize(): void;
  promptOpen(): boolean;
  promptKey(action: string): void;
  closeFind(): void;
  closeSettings(): void;
  closeItemInfo(): void;
  closeAbout(): void;
  closeGrant(): void;
  closeAccessWizard(done: boolean): void;
  cancelConnect(): void;
  closePalette(): void;
  closePopupStep(): boolean;
}

export interface KeyDeps {
  state: ViewState;
  dispatcher: Dispatcher;
  actions: PanelActions;
  hooks: Partial<KeyHooks>;
  contextMenuOpen(): boolean;
  closeContextMenu(): void;
  closeShellOutput(): void;
  focusActiveList(): void;
}

const byId = (id: string) => document.getElementById(id);

function shown(id: string): boolean {
  const el = byId(id);
  return !!el && !el.hidden;
}

export function isHelpOpen(): boolean {
  return byId("help")?.classList.contains("on") === true;
}

export function toggleHelp(): void {
  const help = byId("help");
  if (!help) return;
  const on = help.classList.toggle("on");
  help.hidden = !on;
  if (on) takeKeys(help);
  else giveKeysToPanels(help);
}

function isTextTarget(el: Element | null): boolean {
  if (!el) return false;
  const tag = el.tagName;
  return tag === "INPUT" || tag === "TEXTAREA" || (el as HTMLElement).isContentEditable === true;
}

export function focusInField(): boolean {
  return isTextTarget(document.activeElement);
}

export function focusFilterField(): void {
  const field = byId("toolbarSearch") as HTMLInputElement | null;
  if (!field) return;
  field.focus();
  field.select();
}

const ARROWS = ["ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight"];

/** The keys an open popup takes from the web view; every key still goes on to the popup. */
function popupConsumes(e: KeyboardEvent): boolean {
  const code = e.code;
  const enter = code === "Enter" || code === "NumpadEnter";
  if (code === "Escape") return true;
  const ch = chordChar(e);
  if ((e.ctrlKey || e.metaKey) && (enter || ch === "z")) return true;
  if (e.altKey && ARROWS.includes(code)) return true;
  const t = e.target instanceof HTMLElement ? e.target : null;
  if (t?.id === "hotAddName") return enter;
  const inPopupField = !!t && t.tagName === "INPUT" && !!t.closest("#pop, #sheetwrap");
  if (inPopupField) return false;
  return (
    enter ||
    ARROWS.includes(code) ||
    code === "Backspace" ||
    code === "Delete" ||
    /^(Digit|Numpad)[1-9]$/.test(code) ||
    /^[a-z]$/.test(ch ?? "")
  );
}

function consume(e: KeyboardEvent): void {
  e.preventDefault();
  e.stopPropagation();
}

export class KeyRouter {
  constructor(private readonly d: KeyDeps) {}

  install(target: Window = window): void {
    target.addEventListener("keydown", (e) => this.onKey(e));
  }

  private isFieldKey(e: KeyboardEvent): boolean {
    const t = e.target as HTMLElement | null;
    if (!t || !(t instanceof HTMLElement)) return false;
    if (t.id === "toolbarSearch" || t.id === "cmdInput") return true;
    const find = byId("find");
    if (find && !find.hidden && find.contains(t) && (t.tagName === "INPUT" || t.tagName === "BUTTON")) return true;
    const settings = byId("settings");
    return (
      !!settings && !settings.hidden && settings.contains(t) && ["INPUT", "SELECT", "TEXTAREA"].includes(t.tagName)
    );
  }

  private routeFieldKey(e: KeyboardEvent): void {
    const t = e.target as HTMLInputElement;
    const key = e.code || e.key;
    if ((t.id === "toolbarSearch" || t.id === "cmdInput") && isFilterChord(e)) {
      consume(e);
      focusFilterField();
      return;
    }
    if (t.id === "toolbarSearch") {
      if (key !== "Escape") return;
      consume(e);
      t.value = "";
      t.dispatchEvent(new Event("input"));
      this.d.focusActiveList();
      return;
    }
    if (t.id === "cmdInput") {
      const history = this.d.actions.history;
      if (key === "Enter" || key === "NumpadEnter") {
        consume(e);
        const text = t.value;
        t.value = "";
        if (text.trim() !== "") {
          // The last command's output goes with the next command; a shell
          // command shows its own when it answers.
          this.d.closeShellOutput();
          history.add(text);
          void this.d.state.enqueue(() => this.d.actions.runCommandLine(text));
        }
      } else if (key === "ArrowUp") {
        consume(e);
        const line = history.up();
        if (line !== null) t.value = line;
      } else if (key === "ArrowDown") {
        consume(e);
        t.value = history.down();
      } else if (key === "Escape") {
        // The field keeps the focus after a command, so its Escape also
        // closes the output box, as Escape does anywhere else.
        consume(e);
        t.blur();
        this.d.closeShellOutput();
      }
      return;
    }
    if (key !== "Escape") return;
    if (byId("find")?.contains(t)) {
      consume(e);
      this.d.hooks.closeFind?.();
    } else if (byId("settings")?.contains(t)) {
      consume(e);
      this.d.hooks.closeSettings?.();
    }
  }

  /** Closes the first open dialog in the Escape order. */
  closeTopmostDialog(): boolean {
    const h = this.d.hooks;
    const steps: Array<[boolean, () => void]> = [
      [h.connectOpen?.() === true, () => h.cancelConnect?.()],
      [this.d.contextMenuOpen(), () => this.d.closeContextMenu()],
      [shown("grant"), () => h.closeGrant?.()],
      [shown("access"), () => h.closeAccessWizard?.(false)],
      [shown("find"), () => h.closeFind?.()],
      [h.paletteOpen?.() === true, () => h.closePalette?.()],
    ];
    for (const [open, close] of steps) {
      if (open) {
        close();
        return true;
      }
    }
    if (h.popupsOpen?.() === true && h.closePopupStep?.() === true) return true;
    const later: Array<[boolean, () => void]> = [
      [shown("shell"), () => this.d.closeShellOutput()],
      [shown("info"), () => h.closeItemInfo?.()],
      [shown("settings"), () => h.closeSettings?.()],
      [shown("about"), () => h.closeAbout?.()],
      [isHelpOpen(), () => toggleHelp()],
      [h.viewerOpen?.() === true, () => h.closeViewer?.()],
      [h.promptOpen?.() === true, () => h.promptKey?.("qs-close")],
    ];
    for (const [open, close] of later) {
      if (open) {
        close();
        return true;
      }
    }
    return false;
  }

  onKey(e: KeyboardEvent): void {
    const h = this.d.hooks;
    const k = e as KeyLike & KeyboardEvent;
    // Ctrl+Q quits from any dialog, field or viewer, as the menu shows: the
    // page sees the key before the menu does, so a dialog that swallowed it
    // would leave the menu's chord doing nothing.
    if (isQuitChord(k)) {
      consume(e);
      this.d.dispatcher.runAction("quit");
      return;
    }
    if (h.connectOpen?.()) {
      h.connectKey?.(e);
      return;
    }
    if (isPaletteChord(k)) {
      consume(e);
      h.togglePalette?.();
      return;
    }
    if (h.paletteOpen?.()) {
      h.paletteKey?.(e);
      return;
    }
    if (this.isFieldKey(e)) {
      this.routeFieldKey(e);
      return;
    }
    if (h.popupsOpen?.()) {
      if (popupConsumes(e)) consume(e);
      h.popupKey?.(e);
      return;
    }
    const state = this.d.state;
    const result = lookupKey(k, state.activePane().view?.qs_open === true);
    const id = result?.id ?? "";
    const target = e.target as HTMLElement | null;
    const viewerFind = byId("viewerFind");
    if (h.viewerOpen?.() && viewerFind && !viewerFind.hidden && target === viewerFind && id === "qs-close") {
      consume(e);
      viewerFind.hidden = true;
      viewerFind.blur();
      return;
    }
    if (id === "qs-close" && this.closeTopmostDialog()) {
      consume(e);
      return;
    }
    if (["find", "missing", "grant", "access", "shell"].some(shown)) {
      consume(e);
      return;
    }
    if (shown("info")) {
      consume(e);
      if (id === "enter") h.closeItemInfo?.();
      return;
    }
    if (shown("settings")) {
      const inField = !!target && ["INPUT", "SELECT"].includes(target.tagName);
      if (id === "enter" && !inField) {
        consume(e);
        h.closeSettings?.();
      } else if (!inField) consume(e);
      return;
    }
    if (shown("about")) {
      consume(e);
      if (id === "enter") h.closeAbout?.();
      return;
    }
    if (isHelpOpen()) {
      consume(e);
      return;
    }
    if (h.viewerOpen?.()) {
      this.viewerKey(e, id);
      return;
    }
    if (h.promptOpen?.()) {
      if (id === "enter") {
        consume(e);
        h.promptKey?.("enter");
      } else if (id === "reread") consume(e);
      return;
    }
    if (isFilterChord(k)) {
      consume(e);
      if (!this.d.contextMenuOpen()) focusFilterField();
      return;
    }
    if (!result) return;
    if ((id === "copy-files" || id === "paste-files") && focusInField()) return;
    consume(e);
    if (id === "qs-type") {
      const { code, shift } = result;
      const key = quickSearchChar(e);
      void state.enqueue(() => this.d.actions.qsType(code, shift, key));
      return;
    }
    this.d.dispatcher.runAction(result.id);
  }

  private viewerKey(e: KeyboardEvent, id: string): void {
    const h = this.d.hooks;
    const find = byId("viewerFind") as HTMLInputElement | null;
    if (find && !find.hidden && e.target === find) return;
    const k = e as KeyLike & KeyboardEvent;
    const ch = chordChar(e);
    if ((primaryHeld(k) && ch === "f") || id === "f7") {
      consume(e);
      if (find) {
        find.hidden = false;
        find.focus();
        find.select();
      }
      return;
    }
    consume(e);
    if (primaryHeld(k) && e.shiftKey && ch === "l") {
      h.toggleViewerSize?.();
      return;
    }
    if (["f3", "quick-look", "enter", "qs-close"].includes(id)) h.closeViewer?.();
  }
}
