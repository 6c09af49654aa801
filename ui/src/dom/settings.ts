// The settings dialog and what it controls: the page's copy of the interface
// preferences, labels, theme, icon set, application icon, language,
// interface size, bold folders and hidden files. Every control acts at once;
// Close only hides the dialog.

import { applyLanguage, chooseLanguage } from "../core/i18n";
import { translate } from "../core/i18n";
import { defaultPrefs, overlayPrefs, sendPrefs, type PagePrefs } from "../core/prefs";
import { errorText } from "../core/view";
import { applyIconSet, loadIconSets } from "./iconset";
import { giveKeysToPanels, takeKeys } from "./keyowner";
import { fillLanguageOptions } from "./pagetexts";
import { applyAppearance as applyTheme, applyLabels } from "./theme";
import type { Invoke } from "../core/contract.gen";

export interface SettingsDeps {
  invoke: Invoke;
  toast(text: string, ms?: number): void;
  /** Applies an interface-size text to the page. */
  applyScale(text: string): void;
  /** Queues the hidden-files toggle on the action queue. */
  toggleHidden(): void;
  /** Shows the viewer's size from the preferences. */
  applyViewerSize(): void;
  /** Opens the folder-access wizard; does nothing while there is none. */
  openAccessWizard(): void;
}

/** The page's copy of the preferences, replaced once by the stored record. */
export const pagePrefs: PagePrefs = defaultPrefs();

let deps: SettingsDeps | null = null;

const byId = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T | null;

function notice(e: unknown): void {
  deps?.toast(errorText(e, translate("toast.listFailed")));
}

export function savePrefs(): void {
  if (deps) sendPrefs(deps.invoke, pagePrefs, notice);
}

let darkQuery: MediaQueryList | null = null;

/** Labels, theme, icon set and the application-icon choice, from `pagePrefs`. */
export function applyAppearance(): void {
  applyLabels(pagePrefs.show_labels === true);
  applyTheme(pagePrefs.appearance);
  const labels = byId<HTMLInputElement>("setLabels");
  if (labels) labels.checked = pagePrefs.show_labels === true;
  for (const radio of document.querySelectorAll<HTMLInputElement>('#settings input[name="appearance"]')) {
    radio.checked = radio.value === pagePrefs.appearance;
  }
  applyIconSet(pagePrefs.toolbar_icons);
  const appIcon = byId<HTMLSelectElement>("setAppIcon");
  if (appIcon) appIcon.value = pagePrefs.app_icon;
  deps?.applyViewerSize();
  if (!darkQuery && typeof matchMedia === "function") {
    darkQuery = matchMedia("(prefers-color-scheme: dark)");
    // Panel icons follow the theme, so a system switch re-applies all of it.
    darkQuery.addEventListener("change", () => {
      if (pagePrefs.appearance === "system") applyAppearance();
    });
  }
}

export function requestUiScale(action: string): void {
  if (!deps) return;
  const d = deps;
  d.invoke<string>("set_interface_scale", { action })
    .then((size) => d.applyScale(size))
    .catch(notice);
}

export function showSettingsSection(name: string): void {
  const general = byId("setGeneral");
  const appearance = byId("setAppearance");
  if (general) general.hidden = name !== "general";
  if (appearance) appearance.hidden = name !== "appearance";
  for (const button of byId("settings")?.querySelectorAll<HTMLElement>("[data-tab]") ?? []) {
    button.classList.toggle("on", button.dataset.tab === name);
  }
}

/** Runs as a task on the action queue; stays closed when one of its reads fails. */
export async function openSettings(): Promise<void> {
  if (!deps) return;
  const d = deps;
  let answers: [unknown, unknown, unknown];
  try {
    answers = await Promise.all([
      d.invoke("panel_shows_hidden"),
      d.invoke("bold_folders"),
      d.invoke("interface_scale"),
    ]);
  } catch (e) {
    notice(e);
    return;
  }
  const [hidden, bold, size] = answers;
  const hiddenBox = byId<HTMLInputElement>("setHidden");
  if (hiddenBox) hiddenBox.checked = hidden === true;
  const boldBox = byId<HTMLInputElement>("setBold");
  if (boldBox) boldBox.checked = bold === true;
  const scale = byId<HTMLSelectElement>("setScale");
  const percent = String(size ?? "").replace("%", "");
  if (scale && [...scale.options].some((o) => o.value === percent)) scale.value = percent;
  const language = byId<HTMLSelectElement>("setLanguage");
  if (language) language.value = pagePrefs.locale === "" ? "system" : pagePrefs.locale;
  fillLanguageOptions();
  showSettingsSection("general");
  const dialog = byId("settings");
  if (dialog) dialog.hidden = false;
  takeKeys(dialog);
}

export function closeSettings(): void {
  const dialog = byId("settings");
  if (dialog) dialog.hidden = true;
  giveKeysToPanels(dialog);
}

function onChange(id: string, fn: (el: HTMLInputElement & HTMLSelectElement) => void): void {
  const el = byId<HTMLInputElement & HTMLSelectElement>(id);
  el?.addEventListener("change", () => fn(el));
}

/** Wires the dialog's controls once, at start-up. */
export function installSettings(d: SettingsDeps): void {
  deps = d;
  const dialog = byId("settings");
  dialog?.addEventListener("click", (e) => {
    const tab = (e.target as Element | null)?.closest<HTMLElement>("[data-tab]");
    if (tab && dialog.contains(tab)) showSettingsSection(tab.dataset.tab ?? "");
  });
  byId("settingsClose")?.addEventListener("click", () => closeSettings());
  byId("openAccess")?.addEventListener("click", () => d.openAccessWizard());
  onChange("setHidden", () => d.toggleHidden());
  onChange("setBold", (el) => {
    const on = el.checked;
    document.body.classList.toggle("bold-dirs", on);
    d.invoke("set_bold_folders", { on }).catch(notice);
  });
  onChange("setLabels", (el) => {
    pagePrefs.show_labels = el.checked;
    applyAppearance();
    savePrefs();
  });
  for (const radio of dialog?.querySelectorAll<HTMLInputElement>('input[name="appearance"]') ?? []) {
    radio.addEventListener("change", () => {
      if (!radio.checked) return;
      pagePrefs.appearance = radio.value;
      applyAppearance();
      savePrefs();
    });
  }
  onChange("setToolbarIcons", (el) => {
    pagePrefs.toolbar_icons = el.value;
    applyIconSet(pagePrefs.toolbar_icons);
    savePrefs();
  });
  onChange("setAppIcon", (el) => {
    pagePrefs.app_icon = el.value;
    savePrefs();
  });
  onChange("setLanguage", (el) => {
    pagePrefs.locale = el.value === "system" ? "" : el.value;
    // Switching the language re-runs every registered text handler: the page
    // texts, both panes' formats and the viewer's size button.
    void applyLanguage(chooseLanguage(pagePrefs.locale || "system"), document.documentElement);
    savePrefs();
  });
  onChange("setScale", (el) => requestUiScale(el.value));
}

/**
 * The start-up read of the stored preferences (then the language and the
 * appearance); `asked` is the answer when it was asked for already. Settles
 * once the stored language is applied, which may wait for its table.
 */
export function startSettings(asked?: Promise<unknown>): Promise<void> {
  if (!deps) return Promise.resolve();
  return (asked ?? deps.invoke("ui_prefs")).then(
    (answer) => {
      Object.assign(pagePrefs, overlayPrefs(answer));
      const applied = applyLanguage(chooseLanguage(pagePrefs.locale || "system"), document.documentElement);
      applyAppearance();
      return applied;
    },
    () => {
      const applied = applyLanguage(chooseLanguage("system"), document.documentElement);
      applyAppearance();
      return applied;
    },
  );
}

/**
 * The icon-set list, read after the first drawing; once it is in, the
 * stored icon set is applied.
 */
export function startIconSets(): void {
  void loadIconSets().then(() => applyIconSet(pagePrefs.toolbar_icons));
}
