// The one notice at a time, near the bottom of the window.

import { writeName } from "./nametext";

let timer: ReturnType<typeof setTimeout> | null = null;

export function showToast(text: string, duration = 1600): void {
  const node = document.getElementById("toast");
  if (!node) return;
  writeName(node, text);
  node.classList.add("on");
  if (timer !== null) clearTimeout(timer);
  timer = setTimeout(() => {
    node.classList.remove("on");
    timer = null;
  }, duration);
}
