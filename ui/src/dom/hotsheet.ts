// The "Configure Directory Hotlist" sheet: edits a working copy of the whole
// hotlist tree (add, separators, submenus, move, into and out of submenus,
// drag, delete, collapse, restore defaults, bounded undo) and sends it with
// one save. Cancel and Escape drop the visit's edits. The tree operations
// are in core/hottree.ts; this module draws and routes keys and clicks.

import { translate } from "../core/i18n";
import { isFolder, lastComponent, normalizeHotList, type HotItem } from "../core/hotrows";
import { chordChar } from "../core/keymap";
import { newFolder, newGroup, newSeparator, pathKey, type SheetRow } from "../core/hottree";
import { SheetModel } from "../core/hotsheet_model";
import { errorText, type Side } from "../core/view";
import { el } from "./el";
import { giveKeysToPanels } from "./keyowner";
import { shownEl, writeName } from "./nametext";

export interface SheetHost {
  save(items: HotItem[]): Promise<void>;
  list(): Promise<unknown>;
  defaults(): Promise<unknown>;
  choosePath(): Promise<string | null>;
  pathOf(side: Side): string;
  toast(text: string): void;
}

export interface SheetDeps {
  host: SheetHost;
  /** The side the hotlist menu acts on. */
  side(): Side;
  /** The entries the hotlist menu listed last. */
  entries(): HotItem[];
  /** The hotlist as listed after a save. */
  afterSave(listed: HotItem[]): void;
}

let deps: SheetDeps | null = null;
let open = false;
const model = new SheetModel();
let question = false;
let dragSource = -1;
let wrap: HTMLElement | null = null;
let help: HTMLElement | null = null;

export function installSheet(d: SheetDeps): void {
  deps = d;
}

export function sheetIsOpen(): boolean {
  return open;
}

export function sheetContains(node: Node): boolean {
  return !!wrap?.contains(node) || !!help?.contains(node);
}

// --- Drawing ---------------------------------------------------------------------

function button(text: string, act: string, cls = ""): HTMLButtonElement {
  const b = el("button", cls, text);
  b.type = "button";
  b.dataset.act = act;
  return b;
}

function rowElement(row: SheetRow, index: number): HTMLElement {
  const r = el("div", row.item.kind === "separator" ? "r sepr" : "r");
  if (row.depth > 0) r.classList.add("ind");
  if (index === model.highlight) r.classList.add("hl");
  r.dataset.menu = "sheet";
  r.dataset.index = String(index);
  r.draggable = true;
  if (row.item.kind === "separator") {
    r.append(el("span", "g", "⋮⋮"), el("span"), el("span", "line"));
    return r;
  }
  const tw = el("span", "tw");
  if (row.item.kind === "group") {
    const key = pathKey(row.path);
    tw.dataset.twist = key;
    tw.textContent = model.collapsed.has(key) ? "▸" : "▾";
  }
  const detail = row.item.kind === "group" ? translate("hotlist.submenu") : row.item.path;
  r.append(
    el("span", "g", "⋮⋮"),
    tw,
    el("span", "icon f"),
    shownEl("span", "nm2", row.item.name),
    shownEl("span", "pp", detail),
  );
  return r;
}

function fields(): HTMLElement {
  const box = el("div", "fields");
  const item = model.current()?.item;
  const name = el("input");
  name.id = "sheetName";
  name.type = "text";
  name.spellcheck = false;
  name.autocomplete = "off";
  name.disabled = !item || item.kind === "separator";
  name.value = name.disabled ? "" : item!.name;
  name.addEventListener("input", () => {
    const it = model.current()?.item;
    if (!it) return;
    it.name = name.value;
    const cell = wrap?.querySelector<HTMLElement>(`.cl [data-index="${model.highlight}"] .nm2`);
    if (cell) writeName(cell, name.value);
  });
  const folder = !!item && isFolder(item);
  const path = el("input");
  path.id = "sheetPath";
  path.type = "text";
  path.spellcheck = false;
  path.autocomplete = "off";
  path.disabled = !folder;
  path.value = folder ? item!.path : "";
  path.addEventListener("input", () => {
    const it = model.current()?.item;
    if (it && isFolder(it)) it.path = path.value;
  });
  const choose = button(translate("hotlist.choose"), "choose");
  choose.disabled = !folder;
  const pathwrap = el("div", "pathwrap");
  pathwrap.append(path, choose);
  box.append(
    el("label", "", translate("hotlist.nameLabel")),
    name,
    el("label", "", translate("hotlist.pathLabel")),
    pathwrap,
  );
  return box;
}

function draw(): void {
  if (!open) return;
  const w = overlay();
  w.hidden = false;
  w.replaceChildren();
  const sheet = el("div", "sheet");
  const list = el("div", "cl");
  model.rows().forEach((row, i) => list.append(rowElement(row, i)));
  const tools = el("div", "tools");
  tools.append(
    button(translate("hotlist.addFolder"), "add-folder"),
    button(translate("hotlist.addCurrentBtn"), "add-current"),
    button(translate("hotlist.addSeparator"), "add-separator"),
    button(translate("hotlist.addSubmenu"), "add-submenu"),
    button(translate("hotlist.restoreDefaults"), "ask-defaults"),
    el("span", "grow"),
    button("↑", "up"),
    button("↓", "down"),
    button(translate("delete"), "delete"),
  );
  sheet.append(
    el("h3", "", translate("hotlist.configureTitle")),
    list,
    tools,
    fields(),
    el("div", "sheethelp", translate("hotlist.sheetHelp")),
  );
  if (question) {
    const confirm = el("div", "confirm");
    confirm.id = "sheetConfirm";
    confirm.append(
      el("p", "", translate("hotlist.restoreAsk")),
      button(translate("cancel"), "defaults-no"),
      button(translate("hotlist.restoreDefaults"), "defaults-yes"),
    );
    sheet.append(confirm);
  }
  const btns = el("div", "btns");
  const helpBtn = button("?", "help");
  helpBtn.title = translate("hotlist.helpTitle");
  btns.append(helpBtn, el("span", "grow"), button(translate("cancel"), "cancel"), button(translate("ok"), "ok", "def"));
  sheet.append(btns);
  w.append(sheet);
}

function overlay(): HTMLElement {
  if (wrap) return wrap;
  wrap = el("div", "sheetwrap");
  wrap.id = "sheetwrap";
  wrap.hidden = true;
  wrap.addEventListener("click", onClick);
  wrap.addEventListener("dragstart", onDragStart);
  wrap.addEventListener("dragover", (e) => {
    if (!(e.target instanceof Element) || !e.target.closest("[data-menu=sheet]")) return;
    e.preventDefault();
    if (e.dataTransfer) e.dataTransfer.dropEffect = "move";
  });
  wrap.addEventListener("drop", onDrop);
  document.body.append(wrap);
  return wrap;
}

// --- Changes of the tree -------------------------------------------------------------

/** Redraws after an edit that changed something. */
function redrawIf(changed: boolean): void {
  if (changed) draw();
}

async function chooseInto(): Promise<void> {
  const chosen = await deps?.host.choosePath().catch(() => null);
  if (!chosen || !open) return;
  redrawIf(model.setChosenPath(chosen));
}

async function addFolder(): Promise<void> {
  const chosen = await deps?.host.choosePath().catch(() => null);
  if (!chosen || !open) return;
  redrawIf(model.add(newFolder(lastComponent(chosen), chosen)));
}

async function restoreDefaults(): Promise<void> {
  let defaults: HotItem[];
  try {
    defaults = normalizeHotList(await deps!.host.defaults());
  } catch {
    return;
  }
  if (!open) return;
  model.restoreDefaults(defaults);
  question = false;
  draw();
}

// --- Opening, saving, closing -----------------------------------------------------------

export function openSheet(): void {
  if (!deps) return;
  model.reset(deps.entries());
  question = false;
  showHelp(false);
  open = true;
  draw();
}

export function closeSheet(): void {
  open = false;
  model.reset([]);
  question = false;
  showHelp(false);
  if (wrap) wrap.hidden = true;
  giveKeysToPanels(wrap);
}

export async function saveSheet(): Promise<void> {
  if (!open || !deps) return;
  const d = deps;
  let listed: HotItem[];
  try {
    await d.host.save(model.snapshot());
    listed = normalizeHotList(await d.host.list());
  } catch (e) {
    // The edits stay on the sheet, and the user learns why they were not kept.
    d.host.toast(errorText(e, translate("toast.modalFailed")));
    return;
  }
  d.afterSave(listed);
  closeSheet();
}

/** Redraws an open sheet and refills an open help box in the current language. */
export function refreshSheet(): void {
  if (open) draw();
  if (help && !help.hidden) showHelp(true);
}

// --- The help box --------------------------------------------------------------------------

function showHelp(on: boolean): void {
  if (!on) {
    if (help) help.hidden = true;
    return;
  }
  if (!help) {
    help = el("div", "about");
    help.id = "hothelp";
    const box = el("div", "dlg wide");
    const body = el("pre");
    body.id = "hothelpBody";
    const close = button("", "help-close", "primary");
    box.append(el("h3"), body, close);
    help.append(box);
    help.addEventListener("click", (e) => {
      const t = e.target instanceof Element ? e.target : null;
      if (t === help || t?.closest("[data-act=help-close]")) showHelp(false);
    });
    document.body.append(help);
  }
  help.querySelector("h3")!.textContent = translate("hotlist.title");
  help.querySelector("#hothelpBody")!.textContent = translate("hotlist.helpBody");
  help.querySelector("[data-act=help-close]")!.textContent = translate("close");
  help.hidden = false;
}

// --- Keys and mouse ---------------------------------------------------------------------------

export function sheetKey(e: KeyboardEvent): void {
  const code = e.code || e.key;
  const enter = code === "Enter" || code === "NumpadEnter";
  const primary = e.ctrlKey || e.metaKey;
  if (code === "Escape") {
    if (help && !help.hidden) showHelp(false);
    else if (question) {
      question = false;
      draw();
    } else closeSheet();
    return;
  }
  if (primary && enter) return void saveSheet();
  if (primary && chordChar(e) === "z" && !e.shiftKey) return redrawIf(model.undoLast());
  if (e.altKey) {
    if (code === "ArrowUp") return redrawIf(model.move(-1));
    if (code === "ArrowDown") return redrawIf(model.move(1));
    if (code === "ArrowRight") return redrawIf(model.indent());
    if (code === "ArrowLeft") return redrawIf(model.outdent());
  }
  const t = e.target instanceof HTMLElement ? e.target : null;
  if (t && (t.tagName === "INPUT" || t.tagName === "TEXTAREA")) return;
  if (code === "ArrowDown" || code === "ArrowUp") {
    model.step(code === "ArrowDown" ? 1 : -1);
    draw();
  } else if (code === "ArrowRight" || code === "ArrowLeft") redrawIf(model.expand(code === "ArrowRight"));
  else if (enter) {
    const name = document.getElementById("sheetName") as HTMLInputElement | null;
    name?.focus();
    name?.select();
  } else if (code === "Backspace" || code === "Delete") redrawIf(model.remove());
}

function onClick(e: MouseEvent): void {
  const t = e.target instanceof Element ? e.target : null;
  if (!t || !open) return;
  const twist = t.closest<HTMLElement>("[data-twist]");
  if (twist) {
    model.toggle(twist.dataset.twist ?? "");
    draw();
    return;
  }
  const row = t.closest<HTMLElement>("[data-menu=sheet]");
  if (row) {
    const index = Number(row.dataset.index);
    if (Number.isInteger(index) && index !== model.highlight) {
      model.highlight = index;
      draw();
    }
    return;
  }
  const act = t.closest<HTMLElement>("[data-act]")?.dataset.act;
  const side = deps?.side() ?? "left";
  switch (act) {
    case "add-folder":
      return void addFolder();
    case "add-current": {
      const path = deps?.host.pathOf(side) ?? "";
      return redrawIf(model.add(newFolder(lastComponent(path), path)));
    }
    case "add-separator":
      return redrawIf(model.add(newSeparator()));
    case "add-submenu":
      return redrawIf(model.add(newGroup(translate("hotlist.newMenu"))));
    case "ask-defaults":
      question = true;
      return draw();
    case "defaults-no":
      question = false;
      return draw();
    case "defaults-yes":
      return void restoreDefaults();
    case "up":
      return redrawIf(model.move(-1));
    case "down":
      return redrawIf(model.move(1));
    case "delete":
      return redrawIf(model.remove());
    case "choose":
      return void chooseInto();
    case "help":
      return showHelp(true);
    case "cancel":
      return closeSheet();
    case "ok":
      return void saveSheet();
  }
}

function onDragStart(e: DragEvent): void {
  const row = e.target instanceof Element ? e.target.closest<HTMLElement>("[data-menu=sheet]") : null;
  if (!row) return;
  dragSource = Number(row.dataset.index);
  if (e.dataTransfer) {
    e.dataTransfer.setData("text/plain", String(dragSource));
    e.dataTransfer.effectAllowed = "move";
  }
}

function onDrop(e: DragEvent): void {
  const row = e.target instanceof Element ? e.target.closest<HTMLElement>("[data-menu=sheet]") : null;
  if (!row) return;
  e.preventDefault();
  const carried = e.dataTransfer?.getData("text/plain") ?? "";
  const source = carried !== "" && Number.isInteger(Number(carried)) ? Number(carried) : dragSource;
  dragSource = -1;
  const target = Number(row.dataset.index);
  if (source >= 0) redrawIf(model.drop(source, target));
}
