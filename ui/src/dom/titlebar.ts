// The page's own title strip: a press of the left button moves the window,
// a double click maximises or restores it. Both are host built-ins.

import type { HostCommand } from "../core/contract.gen";

export function installTitleStrip(invoke: (cmd: HostCommand) => Promise<unknown>): void {
  const strip = document.querySelector<HTMLElement>(".titlebar");
  if (!strip) return;
  strip.addEventListener("mousedown", (e) => {
    if (e.button !== 0 || e.target !== strip) return;
    if (e.detail >= 2) {
      void invoke("plugin:window|internal_toggle_maximize").catch(() => undefined);
      return;
    }
    void invoke("plugin:window|start_dragging").catch(() => undefined);
  });
}
