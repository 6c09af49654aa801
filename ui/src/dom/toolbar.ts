// The toolbar and the function-key bar: a click passes the button's action
// id on, and EnabledActions disables the buttons of file actions that have
// nothing to act on. The command output dialog lives here too: it shows the
// text of a shell command run from the command line.

import type { EnabledActions } from "../core/enabled";
import { giveKeysToPanels } from "./keyowner";

const BARS = ["toolbar", "fbar"];

export function paintButtons(map: EnabledActions): void {
  for (const bar of BARS) {
    const el = document.getElementById(bar);
    if (!el) continue;
    for (const b of el.querySelectorAll<HTMLButtonElement>("button[data-cmd]")) {
      const on = map.get(b.dataset.cmd ?? "");
      if (on !== undefined) b.disabled = !on;
    }
  }
}

/** `accept` tells the ids a button may pass on; Shift with a click on F8 deletes. */
export function installBars<Id extends string>(
  accept: (id: string) => id is Id,
  run: (id: Id | "f8-delete") => void,
): void {
  for (const bar of BARS) {
    document.getElementById(bar)?.addEventListener("click", (e) => {
      const button = (e.target as HTMLElement | null)?.closest<HTMLButtonElement>("button");
      const cmd = button?.dataset.cmd;
      if (!button || button.disabled || !cmd || !accept(cmd)) return;
      run(cmd === "f8" && e.shiftKey ? "f8-delete" : cmd);
    });
  }
}

/**
 * A narrow window keeps the search field and the size figure at the bar's
 * right end (the style sheet holds them there, over the buttons they meet);
 * a button that would run under them is hidden whole instead of showing in
 * part. Hiding keeps each button's place, so one pass is enough.
 */
function fitToolbar(bar: HTMLElement): void {
  const search = bar.querySelector<HTMLElement>(".search");
  if (!search) return;
  const limit = search.getBoundingClientRect().left;
  for (const item of bar.querySelectorAll<HTMLElement>(":scope > button, :scope > .sep")) {
    const over = item.getBoundingClientRect().right > limit;
    if (item.style.visibility !== (over ? "hidden" : "")) item.style.visibility = over ? "hidden" : "";
  }
}

/** Fits the toolbar now and whenever it or one of its buttons changes size (labels, icon sets, the window). */
export function installToolbarFit(): void {
  const bar = document.getElementById("toolbar");
  if (!bar || typeof ResizeObserver === "undefined") return;
  const watch = new ResizeObserver(() => fitToolbar(bar));
  watch.observe(bar);
  for (const button of bar.querySelectorAll(":scope > button")) watch.observe(button);
}

export function showShellOutput(text: string): void {
  const body = document.getElementById("shellBody");
  const dialog = document.getElementById("shell");
  if (body) body.textContent = text;
  if (dialog) dialog.hidden = false;
}

/** The command line keeps the keys while the box is shown, so the next command can be typed. */
export function closeShellOutput(): void {
  const dialog = document.getElementById("shell");
  if (!dialog || dialog.hidden) return;
  dialog.hidden = true;
  giveKeysToPanels(dialog);
}

export function installShellOutput(): void {
  document.getElementById("shellClose")?.addEventListener("click", () => closeShellOutput());
}
