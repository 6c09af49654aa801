// Interface size, light and dark theme, toolbar labels and the icon-set list.

import { setRowHeight } from "../core/geometry";

const SIZES = [80, 90, 100, 110, 120, 130, 140, 150];

/** Applies an interface size given in percent as text; unknown sizes count as 100. */
export function applyUiScale(text: unknown, repaint: () => void): number {
  const n = Number(String(text ?? "").trim());
  const percent = SIZES.includes(n) ? n : 100;
  const factor = percent / 100;
  document.documentElement.style.setProperty("--ui-scale", String(factor));
  setRowHeight(factor);
  const zoom = document.getElementById("toolbarZoom");
  if (zoom) zoom.textContent = `${percent}%`;
  repaint();
  return percent;
}

let darkQuery: MediaQueryList | null = null;
let followsSystem = false;
let listening = false;

function setDark(on: boolean): void {
  document.body.classList.toggle("theme-dark", on);
}

/** "light", "dark", or anything else to follow the system's dark preference. */
export function applyAppearance(appearance: string | undefined): void {
  darkQuery ??= typeof matchMedia === "function" ? matchMedia("(prefers-color-scheme: dark)") : null;
  if (darkQuery && !listening) {
    listening = true;
    darkQuery.addEventListener("change", () => {
      if (followsSystem) setDark(darkQuery?.matches ?? false);
    });
  }
  if (appearance === "dark") {
    followsSystem = false;
    setDark(true);
  } else if (appearance === "light") {
    followsSystem = false;
    setDark(false);
  } else {
    followsSystem = true;
    setDark(darkQuery?.matches ?? false);
  }
}

export function applyLabels(show: boolean): void {
  document.body.classList.toggle("labels", show);
}

export let iconSets: string[] = [];

/** Reads the list of icon sets shipped with the page. */
export async function loadIconSets(): Promise<string[]> {
  try {
    const response = await fetch("/icons/sets/sets.json", { cache: "no-store" });
    const list: unknown = response.ok ? await response.json() : [];
    iconSets = Array.isArray(list) ? list.filter((x): x is string => typeof x === "string") : [];
  } catch {
    iconSets = [];
  }
  return iconSets;
}
