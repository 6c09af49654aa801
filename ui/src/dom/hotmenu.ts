// The two popup menus under a panel's header: the directory hotlist (with
// submenus, the inline "Add current folder" editor and "Configure…") and the
// drive menu (places, volumes, network rows, refreshed every second while
// open), plus the small dialog for a favourite whose folder is gone. The
// rest of the page reaches the back end for them through `HotlistHost`.
//
// Groups may hold groups (stored hotlists can, and the sheet can make them),
// so a submenu opens the groups inside it one level further.

import { MENU_SHORTCUTS } from "../core/contract.gen";
import { onLanguageChange, translate } from "../core/i18n";
import {
  buildDriveRows,
  buildHotRows,
  driveHighlight,
  groupPathAfterRemoval,
  hotStartRow,
  isFolder,
  isGroup,
  lastComponent,
  letterPick,
  normalizeHotList,
  stepHotRow,
  stepWrap,
  type DriveRow,
  type HotItem,
  type HotRow,
  type VolumeChoice,
} from "../core/hotrows";
import type { Side } from "../core/view";
import { drawDriveMenu, headingLine, nameCell } from "./drivemenu";
import { el } from "./el";
import { giveKeysToPanels, takeKeys } from "./keyowner";
import { shownEl, writeName } from "./nametext";
import { closeSheet, installSheet, openSheet, refreshSheet, sheetContains, sheetIsOpen, sheetKey } from "./hotsheet";

export interface HotlistHost {
  openPath(side: Side, path: string): Promise<void>;
  addCurrent(side: Side, name: string): Promise<string>;
  save(items: HotItem[]): Promise<void>;
  remove(path: string): Promise<void>;
  list(): Promise<unknown>;
  defaults(): Promise<unknown>;
  choosePath(): Promise<string | null>;
  volumes(): Promise<VolumeChoice[]>;
  openVolume(side: Side, id: string): Promise<void>;
  mountShare(side: Side, url: string): void;
  ejectVolume(id: string): Promise<void>;
  promptConnect(side: Side): void;
  activate(side: Side): void;
  toast(text: string): void;
  pathOf(side: Side): string;
  volumeOf(side: Side): string;
}

/** The shown chord of "Add current folder". */
const ADD_CHORD = MENU_SHORTCUTS["hotlist-add"];
const REFRESH_MS = 1000;

let host: HotlistHost | null = null;
let menu: "none" | "hot" | "drive" = "none";
let side: Side = "left";
let entries: HotItem[] = [];
let rows: HotRow[] = [];
let highlight = 0;
/** The open submenu as a path of indices from the top level; empty when none is open. */
let sub: number[] = [];
let subHighlights: number[] = [];
/** Where each nested submenu below the first hangs: beside its group's row in the level above. */
let subPlaces: Array<{ top: number; left: number } | null> = [];
let editor = false;
let editorText = "";
let hint = "";
let drives: DriveRow[] = [];
let driveHl: number | null = null;
let timer: ReturnType<typeof setInterval> | null = null;
let inFlight = false;
let missing = "";
let pop: HTMLElement | null = null;
let subpop: HTMLElement | null = null;
let missingEl: HTMLElement | null = null;
let opening = 0;

// --- State reads --------------------------------------------------------------

export function popupsOpen(): boolean {
  return menu !== "none" || sheetIsOpen() || missing !== "";
}

/** The hot menu's entries as last listed (the sheet edits a copy of them). */
export function listedEntries(): HotItem[] {
  return entries;
}

function subGroup(): HotItem | null {
  if (sub.length === 0) return null;
  let list = entries;
  let group: HotItem | null = null;
  for (const i of sub) {
    group = list[i] ?? null;
    if (!group) return null;
    list = group.children;
  }
  return group;
}

const subChildren = (): HotItem[] => subGroup()?.children ?? [];
const subHl = (): number => subHighlights[subHighlights.length - 1] ?? 0;
function setSubHl(i: number): void {
  if (subHighlights.length > 0) subHighlights[subHighlights.length - 1] = i;
}

// --- Building the popups ----------------------------------------------------------

function makePopup(id: string, cls: string): HTMLElement {
  const node = el("div", cls);
  node.id = id;
  node.hidden = true;
  node.addEventListener("click", (e) => onPopupClick(e, node));
  document.body.append(node);
  return node;
}

function popups(): [HTMLElement, HTMLElement] {
  pop ??= makePopup("pop", "pop");
  subpop ??= makePopup("subpop", "pop sub");
  return [pop, subpop];
}

interface RowSpec {
  key: string;
  icon: boolean;
  name: string;
  mark?: string;
  detail: string;
  arrow?: boolean;
  hl: boolean;
  off?: boolean;
  cur?: boolean;
  menu: "hot" | "sub";
  index: number;
  at?: number;
}

function menuRow(r: RowSpec): HTMLElement {
  const it = el("div", "it");
  if (r.hl) it.classList.add("hl");
  if (r.off) it.classList.add("off");
  if (r.cur) it.classList.add("cur");
  it.dataset.menu = r.menu;
  it.dataset.index = String(r.index);
  if (r.at !== undefined) it.dataset.at = String(r.at);
  const nm = nameCell(r.name);
  if (r.mark) nm.append(el("span", "curmark", r.mark));
  it.append(
    el("span", "k", r.key),
    r.icon ? el("span", "icon f") : el("span"),
    nm,
    shownEl("span", "pth", r.detail),
    el("span", "ar", r.arrow ? "›" : ""),
  );
  return it;
}

function groupDetail(item: HotItem): string {
  return item.children.length === 0
    ? translate("hotlist.empty")
    : translate("hotlist.items", { count: item.children.length });
}

function editorBlock(): HTMLElement {
  const block = el("div");
  const line = el("div", "edit");
  const field = el("input");
  field.id = "hotAddName";
  field.type = "text";
  field.spellcheck = false;
  field.autocomplete = "off";
  field.value = editorText;
  field.addEventListener("input", () => (editorText = field.value));
  line.append(el("span", "k", "＋"), el("span", "icon f"), field);
  block.append(line, shownEl("div", "hint", translate("hotlist.addEditor", { path: host?.pathOf(side) ?? "" })));
  return block;
}

function drawHot(p: HTMLElement): void {
  p.append(headingLine(translate("hotlist.title"), translate("hotlist.hint")), el("hr"));
  const here = host?.pathOf(side) ?? "";
  rows.forEach((row, index) => {
    const hl = index === highlight;
    if (row.kind === "sep") p.append(el("hr"));
    else if (row.kind === "add") {
      if (editor) p.append(editorBlock());
      else
        p.append(
          menuRow({
            key: "＋",
            icon: false,
            name: translate("hotlist.addCurrent"),
            detail: ADD_CHORD,
            hl,
            menu: "hot",
            index,
          }),
        );
    } else if (row.kind === "config") {
      p.append(menuRow({ key: "⚙", icon: false, name: translate("configure"), detail: "", hl, menu: "hot", index }));
    } else {
      const item = row.item;
      const cur = isFolder(item) && item.path === here;
      p.append(
        menuRow({
          key: row.digit,
          icon: true,
          name: item.name,
          mark: cur ? translate("hotlist.currentMark") : "",
          detail: isGroup(item) ? groupDetail(item) : item.path,
          arrow: isGroup(item),
          hl,
          off: !item.available,
          cur,
          menu: "hot",
          index,
          at: row.at,
        }),
      );
    }
  });
  if (hint) p.append(el("div", "hint", hint));
}

function drawSub(sp: HTMLElement, at: { top: number; left: number } | null): void {
  const children = subChildren();
  const hl = subHl();
  sp.replaceChildren();
  children.forEach((child, index) =>
    sp.append(
      menuRow({
        key: index < 9 ? String(index + 1) : "",
        icon: true,
        name: child.name,
        detail: isGroup(child) ? groupDetail(child) : child.path,
        arrow: isGroup(child),
        hl: index === hl,
        off: !child.available,
        menu: "sub",
        index,
      }),
    ),
  );
  sp.hidden = false;
  if (at) {
    // A deep level would leave the window on the right; it then covers the level above.
    const room = window.innerWidth - sp.offsetWidth - 4;
    sp.style.top = `${at.top}px`;
    sp.style.left = `${Math.max(4, Math.min(at.left, room))}px`;
  }
}

/** The place beside a row: its top, 4 px right of its right edge. */
function besideRow(row: Element | null): { top: number; left: number } | null {
  if (!row) return null;
  const r = row.getBoundingClientRect();
  return { top: r.top, left: r.right + 4 };
}

function draw(): void {
  const [p, sp] = popups();
  p.replaceChildren();
  p.classList.toggle("wide", menu === "drive");
  if (menu === "none") {
    p.hidden = true;
    sp.hidden = true;
    return;
  }
  if (menu === "hot") drawHot(p);
  else drawDriveMenu(p, side, drives, driveHl ?? -1);
  p.hidden = false;
  if (menu === "hot" && sub.length > 0) {
    const at =
      sub.length === 1
        ? besideRow(p.querySelector(`[data-menu="hot"][data-at="${sub[0]}"]`))
        : (subPlaces[sub.length - 1] ?? null);
    drawSub(sp, at);
  } else {
    sp.hidden = true;
  }
}

function place(anchor: HTMLElement | null): void {
  const [p] = popups();
  if (!anchor) return;
  const r = anchor.getBoundingClientRect();
  // Under the right pane the menu would run past the window's right edge; it
  // then moves left as far as it must.
  const room = window.innerWidth - p.offsetWidth - 8;
  p.style.left = `${Math.max(8, Math.min(r.left, room))}px`;
  p.style.top = `${r.bottom + 2}px`;
}

// --- Opening and closing ----------------------------------------------------------

function stopTimer(): void {
  if (timer !== null) clearInterval(timer);
  timer = null;
}

export function closePopups(): void {
  const wasOpen = menu !== "none";
  menu = "none";
  editor = false;
  sub = [];
  subHighlights = [];
  hint = "";
  stopTimer();
  if (pop) pop.hidden = true;
  if (subpop) subpop.hidden = true;
  if (wasOpen) giveKeysToPanels(pop);
}

async function listEntries(): Promise<HotItem[]> {
  return normalizeHotList(await host!.list());
}

export async function showHotMenu(s: Side, anchor: HTMLElement | null): Promise<void> {
  if (!host) return;
  closePopups();
  takeKeys(null);
  side = s;
  host.activate(s);
  const mine = ++opening;
  let listed: HotItem[];
  try {
    listed = await listEntries();
  } catch {
    return;
  }
  if (mine !== opening) return;
  entries = listed;
  menu = "hot";
  editor = false;
  hint = "";
  sub = [];
  subHighlights = [];
  rows = buildHotRows(entries);
  highlight = hotStartRow(rows, host.pathOf(side));
  draw();
  place(anchor);
}

async function loadDrives(): Promise<void> {
  if (!host) return;
  let volumes: VolumeChoice[] = [];
  try {
    const answer = await host.volumes();
    volumes = Array.isArray(answer) ? answer : [];
  } catch {
    volumes = [];
  }
  takeDrives(volumes);
}

function takeDrives(volumes: VolumeChoice[]): void {
  const oldId = driveHl !== null ? (drives[driveHl]?.id ?? null) : null;
  drives = buildDriveRows(volumes, host?.volumeOf(side) ?? "");
  driveHl = driveHighlight(drives, driveHl, oldId);
}

async function refreshTick(): Promise<void> {
  if (menu !== "drive" || inFlight || !host) return;
  inFlight = true;
  try {
    const answer = await host.volumes();
    if (menu === "drive") {
      takeDrives(Array.isArray(answer) ? answer : []);
      draw();
    }
  } catch {
    // The next tick tries again.
  } finally {
    inFlight = false;
  }
}

export async function showDriveMenu(s: Side, anchor: HTMLElement | null): Promise<void> {
  if (!host) return;
  closePopups();
  takeKeys(null);
  side = s;
  host.activate(s);
  const mine = ++opening;
  menu = "drive";
  driveHl = null;
  drives = [];
  await loadDrives();
  if (mine !== opening || menu !== "drive") return;
  draw();
  place(anchor);
  stopTimer();
  timer = setInterval(() => void refreshTick(), REFRESH_MS);
}

function showEditor(): void {
  editor = true;
  hint = "";
  sub = [];
  subHighlights = [];
  editorText = lastComponent(host?.pathOf(side) ?? "");
  const add = rows.findIndex((r) => r.kind === "add");
  if (add >= 0) highlight = add;
  draw();
  const field = document.getElementById("hotAddName") as HTMLInputElement | null;
  field?.focus();
  field?.select();
}

export async function addCurrentFolder(s: Side, anchor: HTMLElement | null): Promise<void> {
  if (!host) return;
  side = s;
  if (menu !== "hot") {
    if (anchor) await showHotMenu(s, anchor);
    else {
      try {
        entries = await listEntries();
      } catch {
        return;
      }
      rows = buildHotRows(entries);
    }
  }
  if (menu !== "hot") return;
  showEditor();
}

async function addWithText(text: string): Promise<void> {
  if (!host) return;
  const name = text.trim();
  let status: string;
  try {
    status = await host.addCurrent(side, name);
  } catch {
    return;
  }
  try {
    entries = await listEntries();
  } catch {
    // The rows stay as they were listed last.
  }
  rows = buildHotRows(entries);
  editor = false;
  const here = host.pathOf(side);
  if (status === "exists") {
    hint = translate("hotlist.alreadyIn");
    const own = rows.findIndex((r) => r.kind === "item" && isFolder(r.item) && r.item.path === here);
    highlight = own >= 0 ? own : 0;
  } else {
    hint = "";
    const named = rows.findIndex((r) => r.kind === "item" && r.item.name === name);
    highlight = named >= 0 ? named : hotStartRow(rows, here);
  }
  draw();
}

// --- The missing-folder dialog ---------------------------------------------------

function missingDialog(): HTMLElement {
  if (missingEl) return missingEl;
  missingEl = el("div", "about");
  missingEl.id = "missing";
  missingEl.hidden = true;
  const box = el("div", "dlg");
  const remove = el("button");
  remove.id = "missingRemove";
  remove.type = "button";
  remove.addEventListener("click", () => void removeMissing());
  const close = el("button", "primary");
  close.type = "button";
  close.addEventListener("click", () => setMissing(""));
  const p = el("p");
  p.id = "missingPath";
  const btns = el("div", "btns");
  btns.append(remove, close);
  box.append(el("h3"), p, btns);
  missingEl.append(box);
  document.body.append(missingEl);
  return missingEl;
}

function fillMissing(): void {
  const d = missingDialog();
  d.querySelector("h3")!.textContent = translate("hotlist.missingTitle");
  writeName(d.querySelector<HTMLElement>("#missingPath")!, missing);
  d.querySelector("#missingRemove")!.textContent = translate("hotlist.removeMissing");
  d.querySelector(".primary")!.textContent = translate("close");
}

function setMissing(path: string): void {
  missing = path;
  const d = missingDialog();
  fillMissing();
  d.hidden = path === "";
  if (path !== "") takeKeys(d);
  else giveKeysToPanels(d);
}

async function removeMissing(): Promise<void> {
  const path = missing;
  setMissing("");
  if (path === "" || !host) return;
  const stillOpen = sub.length > 0 ? groupPathAfterRemoval(entries, sub, path) : null;
  try {
    await host.remove(path);
    entries = await listEntries();
  } catch {
    return;
  }
  rows = buildHotRows(entries);
  if (highlight >= rows.length || rows[highlight]?.kind === "sep") highlight = hotStartRow(rows, host.pathOf(side));
  // The open submenu stays open on its group, now without the removed entry.
  sub = stillOpen ?? [];
  const group = subGroup();
  if (group && isGroup(group)) setSubHl(Math.min(subHl(), Math.max(0, group.children.length - 1)));
  else {
    sub = [];
    subHighlights = [];
    subPlaces = [];
  }
  draw();
}

// --- Activation ---------------------------------------------------------------------

async function openFolder(path: string): Promise<void> {
  closePopups();
  try {
    await host!.openPath(side, path);
  } catch {
    setMissing(path);
  }
}

function openSub(path: number[]): void {
  // A deeper level hangs beside its group's row in the submenu shown now.
  const [, sp] = popups();
  const from =
    path.length > 1 ? besideRow(sp.querySelector(`[data-menu="sub"][data-index="${path[path.length - 1]}"]`)) : null;
  sub = path;
  subHighlights.push(0);
  subPlaces[path.length - 1] = from;
  subPlaces.length = path.length;
  draw();
}

function activateHot(index: number): void {
  const row = rows[index];
  if (!row || row.kind === "sep" || !host) return;
  highlight = index;
  if (row.kind === "add") return showEditor();
  if (row.kind === "config") {
    draw();
    return openSheet();
  }
  const item = row.item;
  if (isGroup(item)) {
    sub = [];
    subHighlights = [];
    return openSub([row.at]);
  }
  if (!isFolder(item)) return draw();
  if (!item.available) {
    draw();
    return setMissing(item.path);
  }
  void openFolder(item.path);
}

function activateSub(index: number): void {
  const child = subChildren()[index];
  if (!child) return;
  setSubHl(index);
  if (isGroup(child)) return openSub([...sub, index]);
  if (!child.available) {
    draw();
    return setMissing(child.path);
  }
  void openFolder(child.path);
}

function activateDrive(index: number): void {
  const row = drives[index];
  if (!row || !host) return;
  driveHl = index;
  const h = host;
  const s = side;
  closePopups();
  if (row.kind === "connect") return h.promptConnect(s);
  if (row.kind === "share") return h.mountShare(s, row.url);
  if (row.kind === "network" && row.path !== "") {
    h.openPath(s, row.path).catch(() => h.toast(translate("toast.shareOpenFailed")));
    return;
  }
  void h.openVolume(s, row.id);
}

// --- Keys -----------------------------------------------------------------------------

function moveHighlight(delta: 1 | -1): void {
  if (sub.length > 0) {
    const n = subChildren().length;
    if (n === 0) return;
    setSubHl(stepWrap(n, subHl(), delta));
  } else if (menu === "drive") {
    if (drives.length === 0) return;
    driveHl = stepWrap(drives.length, driveHl ?? -1, delta);
  } else {
    highlight = stepHotRow(rows, highlight, delta);
  }
  draw();
}

function digitKey(d: number): void {
  if (sub.length > 0) {
    if (d - 1 < subChildren().length) activateSub(d - 1);
  } else if (menu === "drive") {
    if (d - 1 < drives.length) activateDrive(d - 1);
  } else {
    const at = rows.findIndex((r) => r.kind === "item" && r.digit === String(d));
    if (at >= 0) activateHot(at);
  }
}

function letterKey(letter: string): void {
  if (sub.length > 0) {
    const pick = letterPick(
      subChildren().map((c) => c.name),
      letter,
      subHl(),
    );
    if (!pick) return;
    if ("activate" in pick) return activateSub(pick.activate);
    setSubHl(pick.highlight);
  } else if (menu === "drive") {
    const pick = letterPick(
      drives.map((r) => r.label),
      letter,
      driveHl ?? -1,
    );
    if (!pick) return;
    if ("activate" in pick) return activateDrive(pick.activate);
    driveHl = pick.highlight;
  } else {
    // Rows that are not entries have no name, so no letter picks them.
    const names = rows.map((r) => (r.kind === "item" ? r.item.name : ""));
    const pick = letterPick(names, letter, highlight);
    if (!pick) return;
    if ("activate" in pick) return activateHot(pick.activate);
    highlight = pick.highlight;
  }
  draw();
}

function closeSub(): void {
  sub = sub.slice(0, -1);
  subHighlights.pop();
  subPlaces.length = sub.length;
  draw();
}

export function popupKey(e: KeyboardEvent): void {
  const code = e.code || e.key;
  const enter = code === "Enter" || code === "NumpadEnter";
  if (missing !== "") {
    if (code === "Escape") closeStep();
    else if (enter) void removeMissing();
    return;
  }
  if (sheetIsOpen()) return sheetKey(e);
  if (menu === "none") return;
  const target = e.target instanceof HTMLElement ? e.target : null;
  if (editor && target?.tagName === "INPUT") {
    if (code === "Escape") {
      editor = false;
      hint = "";
      draw();
    } else if (enter) void addWithText((target as HTMLInputElement).value);
    return;
  }
  const plain = !e.altKey && !e.metaKey && !e.ctrlKey;
  const digit = /^(?:Digit|Numpad)([1-9])$/.exec(code);
  const letter = /^Key([A-Z])$/.exec(code);
  if (code === "Escape") closeStep();
  else if (code === "ArrowUp" || code === "ArrowDown") moveHighlight(code === "ArrowDown" ? 1 : -1);
  else if (code === "ArrowRight") {
    if (menu !== "hot") return;
    if (sub.length === 0) {
      const row = rows[highlight];
      if (row?.kind === "item" && isGroup(row.item)) openSub([row.at]);
    } else {
      const child = subChildren()[subHl()];
      if (child && isGroup(child)) openSub([...sub, subHl()]);
    }
  } else if (code === "ArrowLeft") {
    if (sub.length > 0) closeSub();
  } else if (enter) {
    if (sub.length > 0) activateSub(subHl());
    else if (menu === "drive") activateDrive(driveHl ?? -1);
    else activateHot(highlight);
  } else if (digit && plain) digitKey(Number(digit[1]));
  else if (letter && plain) letterKey(letter[1]!.toLowerCase());
}

export function closeStep(): boolean {
  if (missing !== "") {
    setMissing("");
    return true;
  }
  if (sheetIsOpen()) {
    closeSheet();
    return true;
  }
  if (sub.length > 0) {
    closeSub();
    return true;
  }
  if (editor) {
    editor = false;
    draw();
    return true;
  }
  if (menu !== "none") {
    closePopups();
    return true;
  }
  return false;
}

// --- Mouse ----------------------------------------------------------------------------

function onPopupClick(e: MouseEvent, popup: HTMLElement): void {
  if (e.button !== 0) return;
  const target = e.target instanceof Element ? e.target : null;
  if (!target || target.closest("input")) return;
  const eject = target.closest<HTMLElement>("[data-eject]");
  if (eject && popup.contains(eject)) {
    e.preventDefault();
    e.stopPropagation();
    const id = eject.dataset.eject ?? "";
    if (id && host) {
      host.ejectVolume(id).then(
        () => {
          if (menu !== "drive") return;
          inFlight = true;
          void loadDrives()
            .then(() => {
              if (menu === "drive") draw();
            })
            .finally(() => (inFlight = false));
        },
        () => undefined,
      );
    }
    return;
  }
  const row = target.closest<HTMLElement>("[data-menu]");
  if (!row || !popup.contains(row)) return;
  e.preventDefault();
  e.stopPropagation();
  const index = Number(row.dataset.index);
  if (!Number.isInteger(index)) return;
  if (row.dataset.menu === "drive") activateDrive(index);
  else if (row.dataset.menu === "hot") activateHot(index);
  else if (row.dataset.menu === "sub") activateSub(index);
}

function onPagePress(e: MouseEvent): void {
  if (!popupsOpen() || sheetIsOpen() || missing !== "") return;
  const t = e.target instanceof Element ? e.target : null;
  if (t && (pop?.contains(t) || subpop?.contains(t) || sheetContains(t) || missingEl?.contains(t))) return;
  if (t?.closest(".star, [data-role=volume]")) return;
  closePopups();
}

// --- Start-up -------------------------------------------------------------------------

export function installHotMenus(h: HotlistHost): void {
  host = h;
  installSheet({
    host: h,
    side: () => side,
    entries: () => entries,
    afterSave: (listed) => {
      entries = listed;
      rows = buildHotRows(entries);
      if (highlight >= rows.length) highlight = hotStartRow(rows, h.pathOf(side));
      sub = [];
      subHighlights = [];
      if (menu === "hot") draw();
    },
  });
  document.addEventListener("mousedown", onPagePress, true);
  onLanguageChange(() => {
    if (menu !== "none") draw();
    if (missing !== "") fillMissing();
    refreshSheet();
  });
}
