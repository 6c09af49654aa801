// The find-files dialog: its fields start the search again on every change,
// the hit list is redrawn from each poll, and a hit is opened in the active
// panel. The search itself is core/findstate.

import { FindFlow, type FindDeps, type FindQuery } from "../core/findstate";
import { translate } from "../core/i18n";
import { giveKeysToPanels } from "./keyowner";
import { writeName } from "./nametext";

const byId = (id: string) => document.getElementById(id);

let flow: FindFlow | null = null;

function input(id: string): HTMLInputElement | null {
  return byId(id) as HTMLInputElement | null;
}

function dialogShown(): boolean {
  const dialog = byId("find");
  return !!dialog && !dialog.hidden;
}

function readQuery(): FindQuery {
  return {
    mask: input("findMask")?.value ?? "*",
    content: input("findContent")?.value ?? "",
    root: input("findRoot")?.value ?? "",
    caseSensitive: input("findCase")?.checked === true,
    subfolders: input("findSub")?.checked !== false,
    regex: input("findRegex")?.checked === true,
  };
}

function render(paths: readonly string[], highlighted: string): void {
  const list = byId("findList");
  if (!list) return;
  const buttons = paths.map((path) => {
    const button = document.createElement("button");
    button.type = "button";
    button.dataset.path = path;
    writeName(button, path);
    if (path === highlighted) button.classList.add("on");
    return button;
  });
  list.replaceChildren(...buttons);
}

function mark(highlighted: string): void {
  for (const button of byId("findList")?.querySelectorAll<HTMLElement>("[data-path]") ?? []) {
    button.classList.toggle("on", button.dataset.path === highlighted);
  }
}

function hide(): void {
  const dialog = byId("find");
  if (!dialog) return;
  dialog.hidden = true;
  giveKeysToPanels(dialog);
}

export interface FindSetup {
  invoke: FindDeps["invoke"];
  toast(text: string): void;
  activeSide: FindDeps["activeSide"];
  applyAnswer: FindDeps["applyAnswer"];
  viewItem: FindDeps["viewItem"];
  /** The active panel's folder, "" when it has none yet. */
  activePath(): string;
  /** Runs a task on the page's action queue. */
  enqueue(task: () => Promise<unknown>): void;
}

let setup: FindSetup | null = null;

function restartFind(): void {
  void flow?.restart(readQuery());
}

/** Start-up wiring of the fields, the list and the buttons. */
export function installFind(s: FindSetup): void {
  setup = s;
  flow = new FindFlow({
    invoke: s.invoke,
    view: {
      shown: dialogShown,
      render,
      mark,
      status: (text) => {
        const line = byId("findStatus");
        if (line) line.textContent = text;
      },
      hide,
    },
    text: (key, values) => translate(key, values),
    toast: s.toast,
    activeSide: s.activeSide,
    applyAnswer: s.applyAnswer,
    viewItem: s.viewItem,
  });
  for (const id of ["findMask", "findContent"]) input(id)?.addEventListener("input", restartFind);
  // A text field reports "change" when it loses the focus or on Return.
  for (const id of ["findRoot", "findCase", "findSub", "findRegex"]) input(id)?.addEventListener("change", restartFind);
  const list = byId("findList");
  const hitOf = (e: Event) => (e.target instanceof Element ? e.target.closest<HTMLElement>("[data-path]") : null);
  list?.addEventListener("click", (e) => {
    const hit = hitOf(e);
    if (hit) flow?.highlight(hit.dataset.path ?? "");
  });
  list?.addEventListener("dblclick", (e) => {
    const hit = hitOf(e);
    if (!hit) return;
    flow?.highlight(hit.dataset.path ?? "");
    goToHit(true);
  });
  byId("findGo")?.addEventListener("click", () => goToHit(false));
  byId("findOpen")?.addEventListener("click", () => goToHit(true));
  byId("findClose")?.addEventListener("click", () => closeFind());
}

function goToHit(open: boolean): void {
  const f = flow;
  if (f) setup?.enqueue(() => f.goToHit(open));
}

/** The "search" action: shows the dialog on the active panel's folder and searches at once. */
export function openFind(): void {
  const dialog = byId("find");
  if (!dialog || !setup) return;
  dialog.hidden = false;
  const root = input("findRoot");
  if (root) root.value = setup.activePath();
  const mask = input("findMask");
  mask?.focus();
  mask?.select();
  restartFind();
}

export function closeFind(): void {
  flow?.close();
}
