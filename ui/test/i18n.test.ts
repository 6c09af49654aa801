import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { en } from "../src/core/i18n/en";
import { languageCodes, tables } from "../src/core/i18n/tables";
import {
  applyLanguage,
  chooseLanguage,
  loadLanguage,
  matchLanguageTag,
  onLanguageChange,
  setLanguageSource,
  translate,
  UiTexts,
} from "../src/core/i18n";
import { parseKeyCaps } from "../src/core/keycaps";

const englishKeys = Object.keys(en);
const placeholders = (text: string) => (text.match(/\{[^{}]+\}/g) ?? []).sort();
const keyCaps = (text: string) =>
  parseKeyCaps(text)
    .filter((p) => p.kbd)
    .map((p) => p.text);
const others = languageCodes.filter((c) => c !== "en");

beforeAll(() => Promise.all(languageCodes.map((code) => loadLanguage(code))));
afterEach(() => {
  setLanguageSource(null);
  applyLanguage("en");
});

describe("the language tables", () => {
  it("hold the 266 English keys", () => {
    expect(englishKeys).toHaveLength(266);
  });

  it.each(languageCodes)("%s holds exactly the English keys in the English order", (code) => {
    expect(Object.keys(tables[code])).toEqual(englishKeys);
    for (const key of englishKeys) {
      expect(typeof tables[code][key as keyof typeof en], key).toBe("string");
      expect(tables[code][key as keyof typeof en].length, key).toBeGreaterThan(0);
    }
  });

  it.each(others)("%s carries exactly the placeholders and key caps of English", (code) => {
    for (const key of englishKeys) {
      const english = en[key as keyof typeof en];
      const text = tables[code][key as keyof typeof en];
      expect(placeholders(text), `${code} ${key}`).toEqual(placeholders(english));
      expect(keyCaps(text), `${code} ${key}`).toEqual(keyCaps(english));
    }
  });

  it("keeps the fixed texts identical in every table", () => {
    const fixed = [
      "app.title",
      "ok",
      "viewer.pdfTitle",
      "toolbar.newFolder",
      "fbar.newFolder",
      "find.regex",
      "settings.language.en",
      "net.enterAddress",
      "grant.placeDesktop",
      "grant.placeDocuments",
      "grant.placeDownloads",
    ];
    for (const code of languageCodes) {
      for (const key of fixed)
        expect(tables[code][key as keyof typeof en], `${code} ${key}`).toBe(en[key as keyof typeof en]);
    }
  });

  it("names each language in its own language outside English", () => {
    const own: Record<string, string> = {
      en: "English",
      uk: "Українська",
      de: "Deutsch",
      fr: "Français",
      es: "Español",
      it: "Italiano",
      "pt-BR": "Português (Brasil)",
      nl: "Nederlands",
      pl: "Polski",
    };
    for (const code of others) {
      for (const lang of languageCodes) {
        expect(tables[code][`settings.language.${lang}` as keyof typeof en]).toBe(own[lang]);
      }
    }
    expect(en["settings.language.pt-BR"]).toBe("Portuguese (Brazil)");
  });

  it("keeps the product name untranslated at the end of the About texts", () => {
    for (const code of languageCodes) {
      expect(tables[code]["app.title"]).toBe("Tarvelo");
      expect(tables[code]["about.title"].endsWith("Tarvelo")).toBe(true);
      expect(tables[code]["help.about"].endsWith("Tarvelo")).toBe(true);
    }
  });

  it("names keys the Linux way, never with the Mac modifier symbols", () => {
    for (const code of languageCodes) {
      for (const key of englishKeys) {
        expect(tables[code][key as keyof typeof en], `${code} ${key}`).not.toMatch(/[⌘⌥⇧⌃]/);
      }
    }
  });
});

describe("choosing a language", () => {
  it.each([
    [["pt-PT", "de-DE"], "de"],
    [["pt"], "pt-BR"],
    [["pt-br"], "pt-BR"],
    [["ua"], "uk"],
    [["uk-UA"], "uk"],
    [["en_GB"], "en"],
    [["zh-CN"], "en"],
    [[], "en"],
    [["  PL  "], "pl"],
  ])("system languages %j give %s", (list, code) => {
    setLanguageSource(() => list);
    expect(chooseLanguage("")).toBe(code);
    expect(chooseLanguage("system")).toBe(code);
  });

  it("takes an exact code over the system and English for anything else", () => {
    setLanguageSource(() => ["de-DE"]);
    expect(chooseLanguage("fr")).toBe("fr");
    expect(chooseLanguage("xx")).toBe("en");
    expect(chooseLanguage("PT-BR")).toBe("en");
    expect(chooseLanguage(undefined)).toBe("de");
  });

  it("matches one tag", () => {
    expect(matchLanguageTag("")).toBeNull();
    expect(matchLanguageTag("pt-pt")).toBeNull();
    expect(matchLanguageTag("nl-BE")).toBe("nl");
  });

  it("marks the root, swaps the table and runs the change functions in order", () => {
    const calls: string[] = [];
    onLanguageChange(() => calls.push(`a:${translate("columns.name")}`));
    onLanguageChange(() => calls.push("b"));
    const attrs: Record<string, string> = {};
    applyLanguage("pl", { setAttribute: (n, v) => void (attrs[n] = v) });
    expect(attrs.lang).toBe("pl");
    expect(calls.slice(-2)).toEqual(["a:Nazwa", "b"]);
    applyLanguage("pt-BR", { setAttribute: (n, v) => void (attrs[n] = v) });
    expect(attrs.lang).toBe("pt-BR");
  });
});

describe("reading a table", () => {
  it("applies a language only once its table is read, and only the one asked for last", async () => {
    vi.resetModules();
    const fresh = await import("../src/core/i18n");
    const calls: string[] = [];
    fresh.onLanguageChange(() => calls.push(`${fresh.currentLanguage()}:${fresh.translate("columns.name")}`));
    const attrs: Record<string, string> = {};
    const root = { setAttribute: (n: string, v: string) => void (attrs[n] = v) };
    const first = fresh.applyLanguage("de", root);
    const second = fresh.applyLanguage("pl", root);
    expect(fresh.currentLanguage()).toBe("en");
    expect(attrs.lang).toBeUndefined();
    await Promise.all([first, second]);
    expect(calls).toEqual(["pl:Nazwa"]);
    expect(attrs.lang).toBe("pl");
    // A table once read, and English, apply at once; the language already
    // shown runs no handler again.
    void fresh.applyLanguage("de", root);
    void fresh.applyLanguage("en", root);
    void fresh.applyLanguage("en", root);
    expect(calls).toEqual(["pl:Nazwa", "de:Name", "en:Name"]);
  });
});

describe("translate", () => {
  it("fills placeholders, leaves unfilled ones and ignores extra values", () => {
    expect(translate("toast.copiedMany", { count: 3 })).toBe("Copied 3 items");
    expect(translate("dialog.conflictTitle")).toBe("{name} already exists");
    expect(translate("toast.pasted", { name: "x" })).toBe("Pasted");
    expect(translate("status.free", { free: "1 B", total: "2 B" })).toBe("1 B free of 2 B");
  });

  it("shows a key no table holds as the key itself", () => {
    expect(translate("no.such.key")).toBe("no.such.key");
  });

  it("answers in the current language through the accessors", () => {
    expect(UiTexts.copied(1)).toBe("Copied 1 item");
    expect(UiTexts.qsMeta(5, 0)).toBe("no matches");
    expect(UiTexts.counting(2)).toBe("Counting… Esc to cancel · 2 unreadable");
    applyLanguage("de");
    expect(UiTexts.selected(2, 10, 1, 1)).toBe("2 von 10 ausgewählt (1 Dateien, 1 Ordner)");
    expect(UiTexts.listFailed()).toBe("Dieser Ordner konnte nicht gelesen werden");
  });
});

describe("parseKeyCaps", () => {
  it("splits key caps from text and keeps any other markup literal", () => {
    expect(parseKeyCaps("<kbd>Tab</kbd> other · <kbd>↑</kbd><kbd>↓</kbd>")).toEqual([
      { kbd: true, text: "Tab" },
      { kbd: false, text: " other · " },
      { kbd: true, text: "↑" },
      { kbd: true, text: "↓" },
    ]);
    expect(parseKeyCaps("a <b>bold</b> & <img src=x>")).toEqual([{ kbd: false, text: "a <b>bold</b> & <img src=x>" }]);
  });
});
