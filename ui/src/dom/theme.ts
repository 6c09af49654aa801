// Interface size, light and dark theme and toolbar labels.

import { setRowHeight } from "../core/geometry";
import { scaleFactor } from "../core/prefs";

/** Applies an interface-size text ("80" to "150"); answers the percentage shown. */
export function applyUiScale(text: unknown, repaint: () => void): number {
  const factor = scaleFactor(text);
  const percent = Math.round(factor * 100);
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
