// The command palette: a centred popup with one field that lists commands,
// hotlist folders, places, recent folders and open tabs, filters them as the
// user types, and runs the chosen command or opens the chosen folder. It
// asks for its sources once per opening and keeps nothing between openings;
// a generation number drops an answer that arrives after a closing.

import { MENU_SHORTCUTS } from "../core/contract.gen";
import { onLanguageChange, translate } from "../core/i18n";
import { buildGroups, rankGroups, type PaletteItem, type PaletteSources, type RankedGroup } from "../core/palette_rank";
import { shownPieces } from "../core/shownname";
import { otherSide, type Side } from "../core/view";
import { el } from "./el";
import { giveKeysToPanels } from "./keyowner";
import { shownEl } from "./nametext";

export interface PaletteHost {
  sources(): Promise<PaletteSources>;
  /** Whether a command may run now, given its own flag. */
  enabled(id: string, flag: boolean): boolean;
  run(id: string): void;
  open(side: Side, path: string): void;
  active(): Side;
  toast(text: string): void;
  /** Runs when the palette opens: closes one level of the hotlist popups. */
  onOpen(): void;
}

/** The shown key of the palette's own chord. */
const PALETTE_CHORD = MENU_SHORTCUTS["command-palette"];

interface PaletteTimes {
  __paletteOpenMs?: number;
  __paletteKeyMs?: number[];
  __paletteQuery?: typeof buildGroups;
}

const times = window as unknown as PaletteTimes;

let host: PaletteHost | null = null;
let open = false;
let query = "";
let highlight = 0;
let shown: PaletteItem[] = [];
let generation = 0;
let loaded: PaletteSources | null = null;
let wrap: HTMLElement | null = null;
let field: HTMLInputElement | null = null;
let results: HTMLElement | null = null;
let footTexts: HTMLElement[] = [];

const FOOT_KEYS = ["palette.foot.select", "palette.foot.run", "palette.foot.otherPanel", "palette.foot.close"];

function build(): void {
  if (wrap) return;
  wrap = el("div", "palwrap");
  wrap.id = "palwrap";
  wrap.hidden = true;
  const pal = el("div", "pal");
  const q = el("div", "q");
  field = el("input");
  field.id = "paletteQuery";
  field.type = "text";
  field.spellcheck = false;
  field.autocomplete = "off";
  field.setAttribute("autocorrect", "off");
  q.append(el("span", "glyph", "⌕"), field, el("span", "hint", PALETTE_CHORD));
  results = el("div", "res");
  const ft = el("div", "ft");
  footTexts = FOOT_KEYS.map(() => el("span"));
  ft.append(...footTexts);
  pal.append(q, results, ft);
  wrap.append(pal);
  document.body.append(wrap);
  applyTexts();
  wrap.addEventListener("mousedown", (e) => {
    if (e.target === wrap) closePalette();
  });
  field.addEventListener("input", () => {
    const started = performance.now();
    query = field!.value;
    highlight = 0;
    draw();
    (times.__paletteKeyMs ??= []).push(performance.now() - started);
  });
}

function applyTexts(): void {
  if (field) field.placeholder = translate("palette.placeholder");
  footTexts.forEach((node, i) => (node.textContent = translate(FOOT_KEYS[i]!)));
}

/** The sources with each command's flag replaced by what may run now. */
function current(sources: PaletteSources): PaletteSources {
  const h = host;
  if (!h) return sources;
  return {
    ...sources,
    commands: (sources.commands ?? []).map((c) => ({ ...c, enabled: h.enabled(c.id, c.enabled !== false) })),
  };
}

/** The title with its matched letters in bold and its edges shown; the subtitle after it. */
function titleCell(item: PaletteItem): HTMLElement {
  const nm = el("span", "nm");
  const marks = new Set(item.marks);
  // Shown pieces keep one character per character of the title, so the
  // marks' positions hold in them.
  let at = 0;
  for (const piece of shownPieces(item.title, "one")) {
    const into = piece.edge ? el("span", "ws") : nm;
    let plain = "";
    for (const ch of Array.from(piece.text)) {
      if (!marks.has(at++)) {
        plain += ch;
        continue;
      }
      if (plain) into.append(document.createTextNode(plain));
      plain = "";
      into.append(el("b", "", ch));
    }
    if (plain) into.append(document.createTextNode(plain));
    if (into !== nm) nm.append(into);
  }
  if (item.subtitle) nm.append(shownEl("span", "sub2", item.subtitle));
  return nm;
}

function shortcutCell(item: PaletteItem, group: RankedGroup): HTMLElement {
  const sc = el("span", "sc");
  if (item.shortcut) sc.append(el("kbd", "", item.shortcut));
  else if (group.key !== "commands" && group.key !== "topCommands") sc.textContent = translate("palette.foot.go");
  return sc;
}

function draw(): void {
  if (!results) return;
  results.replaceChildren();
  shown = [];
  if (!loaded) {
    results.append(el("div", "gh"));
    return;
  }
  const groups = rankGroups(query, current(loaded));
  if (groups.length === 0) {
    results.append(el("div", "gh empty", translate("palette.empty")));
    return;
  }
  const count = groups.reduce((n, g) => n + g.items.length, 0);
  if (highlight >= count) highlight = 0;
  let index = 0;
  let hlRow: HTMLElement | null = null;
  for (const group of groups) {
    results.append(el("div", "gh", group.name));
    for (const item of group.items) {
      const row = el("div", "r");
      if (index === highlight) {
        row.classList.add("hl");
        hlRow = row;
      }
      if (!item.enabled) row.classList.add("off");
      row.dataset.group = group.name;
      row.dataset.kind = item.kind;
      row.dataset.id = item.id;
      if (item.path) row.dataset.path = item.path;
      const at = index;
      row.addEventListener("click", () => {
        highlight = at;
        activate(false);
      });
      row.append(el("span", "ci", item.icon), titleCell(item), shortcutCell(item, group));
      results.append(row);
      shown.push(item);
      index++;
    }
  }
  hlRow?.scrollIntoView({ block: "nearest" });
}

function activate(otherPanel: boolean): void {
  const item = shown[highlight];
  const h = host;
  if (!item || !h) return;
  if (item.kind === "command") {
    if (!item.enabled || otherPanel) return;
    closePalette();
    if (item.id !== "command-palette") h.run(item.id);
    return;
  }
  if (item.path === "") return;
  const side = otherPanel ? otherSide(h.active()) : h.active();
  closePalette();
  h.open(side, item.path);
}

export function isPaletteOpen(): boolean {
  return open;
}

function openPalette(): void {
  const started = performance.now();
  host?.onOpen();
  open = true;
  query = "";
  highlight = 0;
  build();
  wrap!.hidden = false;
  field!.value = "";
  loaded = null;
  shown = [];
  results!.replaceChildren();
  times.__paletteKeyMs = [];
  field!.focus();
  const mine = ++generation;
  const h = host;
  if (!h) return;
  h.sources().then(
    (sources) => {
      if (mine !== generation || !open) return;
      loaded = sources ?? null;
      draw();
      field?.focus();
      times.__paletteOpenMs = performance.now() - started;
    },
    (e: unknown) => {
      if (mine !== generation || !open) return;
      h.toast(e instanceof Error && e.message ? e.message : translate("toast.paletteFailed"));
      draw();
      times.__paletteOpenMs = performance.now() - started;
    },
  );
}

export function closePalette(): void {
  if (!open) return;
  open = false;
  generation++;
  query = "";
  highlight = 0;
  shown = [];
  if (wrap) wrap.hidden = true;
  if (field) field.value = "";
  giveKeysToPanels(wrap);
}

export function togglePalette(): void {
  if (open) closePalette();
  else openPalette();
}

/** Every key while the palette is open. */
export function paletteKey(e: KeyboardEvent): void {
  const code = e.code || e.key;
  const primary = e.ctrlKey || e.metaKey;
  if (code === "Escape") {
    e.preventDefault();
    closePalette();
    return;
  }
  if (code === "ArrowDown" || code === "ArrowUp") {
    e.preventDefault();
    if (shown.length > 0) {
      const n = shown.length;
      highlight = (highlight + (code === "ArrowDown" ? 1 : -1) + n) % n;
    }
    draw();
    field?.focus();
    return;
  }
  if (code === "Enter" || code === "NumpadEnter") {
    e.preventDefault();
    activate(primary);
    return;
  }
  if (code === "Tab" || primary || e.altKey) e.preventDefault();
}

export function installPalette(h: PaletteHost): void {
  host = h;
  times.__paletteQuery = buildGroups;
  onLanguageChange(() => {
    applyTexts();
    if (open) draw();
  });
}
