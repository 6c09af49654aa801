// The page's copy of the interface preferences and the interface-size
// factor. The back end stores and normalises the record; the page keeps its
// own copy, changes it through the settings and the viewer, and always sends
// it whole.

import { UI_PREFS_DEFAULTS, type CommandArgs, type UiPrefs } from "./contract.gen";

/** The record as the back end keeps it, with its fields in order. */
export type PagePrefs = UiPrefs;

const FIELDS = Object.keys(UI_PREFS_DEFAULTS) as ReadonlyArray<keyof PagePrefs>;

/** What the page holds before the stored record arrives. */
export function defaultPrefs(): PagePrefs {
  return { ...UI_PREFS_DEFAULTS };
}

/**
 * The defaults overlaid with the stored record's fields. A field of the
 * wrong type keeps its default, so a stray value never reaches a control.
 */
export function overlayPrefs(answer: unknown): PagePrefs {
  const out = defaultPrefs();
  if (!answer || typeof answer !== "object") return out;
  const record = answer as Record<string, unknown>;
  const target = out as unknown as Record<string, unknown>;
  for (const key of FIELDS) {
    const value = record[key];
    if (typeof value === typeof target[key]) target[key] = value;
  }
  return out;
}

/**
 * Sends the whole record with `set_ui_prefs`. The answer is ignored and the
 * page's copy stays what the user chose; a failure (the choice could not be
 * saved) goes to `failed`.
 */
export function sendPrefs(
  invoke: (cmd: "set_ui_prefs", args: CommandArgs["set_ui_prefs"]) => Promise<unknown>,
  prefs: PagePrefs,
  failed: (e: unknown) => void,
): void {
  const whole: Record<string, unknown> = {};
  for (const key of FIELDS) whole[key] = prefs[key];
  void invoke("set_ui_prefs", { prefs: whole }).catch(failed);
}

/** The factor of an interface-size text, the percentage the back end sends (80 to 150), else 1. */
export function scaleFactor(text: unknown): number {
  const raw = String(text ?? "").trim();
  const n = raw === "" ? NaN : Number(raw);
  if (Number.isFinite(n) && n >= 80 && n <= 150) return n / 100;
  return 1;
}
