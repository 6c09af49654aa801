// The page's own title strip: a press of the left button moves the window,
// a double click maximises or restores it. Both are host built-ins.

import type { HostCall } from "../core/contract.gen";

type WindowCall = HostCall<"plugin:window|start_dragging" | "plugin:window|internal_toggle_maximize">;

export function installTitleStrip(invoke: (...call: WindowCall) => Promise<unknown>): void {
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
