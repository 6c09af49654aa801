// Text lookup in the current language. Pure: the page's root element and the
// browser's language list are handed in by the caller, so this module runs
// without a document.
import { en, type TextKey } from "./i18n/en";
import { languageCodes, type LanguageCode } from "./i18n/codes";
import type { Texts } from "./i18n/types";

export { languageCodes, type LanguageCode, type TextKey };

type Values = Readonly<Record<string, string | number | bigint>>;

let current: Texts = en;
let currentCode: LanguageCode = "en";
const changeHandlers: Array<() => void> = [];

// English is always at hand; every other table is a file of its own, read
// the first time its language is chosen, so that the page's start-up script
// carries one language instead of nine.
const readers: Readonly<Record<Exclude<LanguageCode, "en">, () => Promise<Texts>>> = {
  uk: () => import("./i18n/uk").then((m) => m.uk),
  de: () => import("./i18n/de").then((m) => m.de),
  fr: () => import("./i18n/fr").then((m) => m.fr),
  es: () => import("./i18n/es").then((m) => m.es),
  it: () => import("./i18n/it").then((m) => m.it),
  "pt-BR": () => import("./i18n/pt-BR").then((m) => m.ptBR),
  nl: () => import("./i18n/nl").then((m) => m.nl),
  pl: () => import("./i18n/pl").then((m) => m.pl),
};
const loaded = new Map<LanguageCode, Texts>([["en", en]]);
const loading = new Map<LanguageCode, Promise<void>>();
/** Counts the language requests, so that only the latest one is applied once read. */
let requestSeq = 0;

/** The text of a key in the current language with its placeholders filled. */
export function translate(key: string, values?: Values): string {
  let text = (current as Record<string, string>)[key] ?? (en as Record<string, string>)[key] ?? key;
  if (values) {
    for (const [name, value] of Object.entries(values)) {
      text = text.split(`{${name}}`).join(String(value));
    }
  }
  return text;
}

export function currentLanguage(): LanguageCode {
  return currentCode;
}

/** Registers a function run, in registration order, after every language change. */
export function onLanguageChange(fn: () => void): void {
  changeHandlers.push(fn);
}

function isCode(value: string): value is LanguageCode {
  return (languageCodes as readonly string[]).includes(value);
}

/** The language one preferred-language tag selects, or null. */
export function matchLanguageTag(tag: string): LanguageCode | null {
  const t = tag.trim().toLowerCase().replace(/_/g, "-");
  if (t === "") return null;
  if (t === "pt" || t.startsWith("pt-br")) return "pt-BR";
  if (t.startsWith("uk") || t === "ua") return "uk";
  const primary = t.split("-")[0] ?? "";
  return ["en", "de", "fr", "es", "it", "nl", "pl"].includes(primary) ? (primary as LanguageCode) : null;
}

/**
 * Where the system's preferred languages come from: the page gives the
 * browser's at its start (core reads nothing of the browser itself); tests
 * give their own. None (English) until then.
 */
export type LanguageSource = () => readonly string[];

const noLanguages: LanguageSource = () => [];

let languageSource: LanguageSource = noLanguages;

export function setLanguageSource(source: LanguageSource | null): void {
  languageSource = source ?? noLanguages;
}

export function systemLanguage(): LanguageCode {
  for (const tag of languageSource()) {
    const code = matchLanguageTag(tag);
    if (code) return code;
  }
  return "en";
}

/** The language a locale preference gives: "" and "system" follow the system. */
export function chooseLanguage(pref: string | null | undefined): LanguageCode {
  const p = pref ?? "";
  if (p === "" || p === "system") return systemLanguage();
  return isCode(p) ? p : "en";
}

/**
 * Reads the table of a language; settles once it is at hand. A table that
 * cannot be read leaves that language to English, and a later call tries
 * again.
 */
export function loadLanguage(code: LanguageCode): Promise<void> {
  if (loaded.has(code)) return Promise.resolve();
  let pending = loading.get(code);
  if (!pending) {
    pending = readers[code as Exclude<LanguageCode, "en">]()
      .then((texts) => void loaded.set(code, texts))
      .catch(() => undefined)
      .finally(() => loading.delete(code));
    loading.set(code, pending);
  }
  return pending;
}

type Root = { setAttribute(n: string, v: string): void };

/** Whether a language was applied yet: until then the handlers have not run. */
let applied = false;

function makeCurrent(code: LanguageCode, root?: Root): void {
  const texts = loaded.get(code) ?? en;
  root?.setAttribute("lang", code);
  // The same table again (the stored choice naming the language already
  // shown) changes no text: the handlers, which rewrite every text on the
  // page, are not run again.
  if (applied && code === currentCode && texts === current) return;
  applied = true;
  currentCode = code;
  current = texts;
  for (const fn of changeHandlers) fn();
}

/**
 * Makes a language current, marks the root element and re-runs the change
 * handlers: at once when its table is at hand, else once it is read (unless
 * another language was asked for meanwhile). Settles when applied.
 */
export function applyLanguage(code: string, root?: Root): Promise<void> {
  const chosen: LanguageCode = isCode(code) ? code : "en";
  const seq = ++requestSeq;
  if (loaded.has(chosen)) {
    makeCurrent(chosen, root);
    return Promise.resolve();
  }
  return loadLanguage(chosen).then(() => {
    if (seq === requestSeq) makeCurrent(chosen, root);
  });
}

/** Typed accessors over the lookup, for the rest of the page. */
export const UiTexts = {
  columns: () => ({
    name: translate("columns.name"),
    ext: translate("columns.ext"),
    size: translate("columns.size"),
    date: translate("columns.date"),
  }),
  free: (free: string, total: string) => translate("status.free", { free, total }),
  statusFiles: (files: number, folders: number) => translate("status.files", { files, folders }),
  statusBytes: (bytes: string) => translate("status.bytes", { bytes }),
  counting: (skipped: number) =>
    skipped > 0 ? translate("status.countingSkipped", { skipped }) : translate("status.counting"),
  selected: (count: number, total: number, files: number, folders: number) =>
    translate("status.selected", { count, total, files, folders }),
  qsMeta: (at: number, count: number) =>
    count === 0 ? translate("qs.meta.none") : translate("qs.meta.matches", { at, count }),
  quickSearch: () => translate("qs.label"),
  noAccess: () => translate("size.noAccess"),
  opened: (name: string) => translate("toast.opened", { name }),
  copied: (count: number) => (count === 1 ? translate("toast.copiedOne") : translate("toast.copiedMany", { count })),
  pasted: () => translate("toast.pasted"),
  revealed: (name: string) => translate("toast.revealed", { name }),
  terminal: () => translate("toast.terminal"),
  folderSized: () => translate("toast.folderSized"),
  nothing: () => translate("toast.nothing"),
  viewTitle: (name: string) => translate("viewer.title", { name }),
  viewMeta: (size: string, encoding: string) => translate("viewer.meta", { size, encoding }),
  newFolder: () => translate("dialog.newFolder"),
  create: () => translate("create"),
  mkdirIn: (path: string) => translate("dialog.mkdirIn", { path }),
  trashTitle: (label: string) => translate("dialog.trashTitle", { label }),
  trashBody: () => translate("dialog.trashBody"),
  trashOk: () => translate("trash"),
  deleteTitle: (label: string) => translate("dialog.deleteTitle", { label }),
  deleteBody: () => translate("dialog.deleteBody"),
  deleteOk: () => translate("delete"),
  copyTitle: (label: string) => translate("dialog.copyTitle", { label }),
  moveTitle: (label: string) => translate("dialog.moveTitle", { label }),
  toFolder: () => translate("dialog.toFolder"),
  copyOk: () => translate("copy"),
  moveOk: () => translate("move"),
  copying: () => translate("copying"),
  moving: () => translate("moving"),
  conflictTitle: (name: string) => translate("dialog.conflictTitle", { name }),
  conflictBody: () => translate("dialog.conflictBody"),
  renameTitle: () => translate("rename"),
  renameOk: () => translate("rename"),
  maskSelect: () => translate("dialog.maskSelect"),
  maskUnselect: () => translate("dialog.maskUnselect"),
  maskBody: () => translate("dialog.maskBody"),
  maskOk: () => translate("ok"),
  lastTab: () => translate("toast.lastTab"),
  listFailed: () => translate("toast.listFailed"),
  noWrite: (folder: string) => translate("toast.noWrite", { folder }),
} as const;
