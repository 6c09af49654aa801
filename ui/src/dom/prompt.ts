// The one modal dialog of file work: a text question, a confirmation, the
// per-item conflict question and the progress box of a background transfer.
// Every caller-supplied text goes in with textContent.

import { translate } from "../core/i18n";
import type { ConflictAnswer } from "../core/transfer";
import { giveKeysToPanels, takeKeys } from "./keyowner";
import { writeName } from "./nametext";

export interface PromptSpec {
  title: string;
  body: string;
  value?: string;
  ok: string;
  danger?: boolean;
  field?: boolean;
  extras?: boolean;
  /** Answers nothing or "" on success, else the error text the dialog shows. */
  submit(text: string): Promise<string | void | null | undefined>;
}

interface OpenPrompt {
  submit(): Promise<string | void | null | undefined>;
  done(): void;
}

let activePrompt: OpenPrompt | null = null;
let promptBusy = false;
let progressCancel: (() => void) | null = null;

const byId = (id: string): HTMLElement | null => document.getElementById(id);

function field(): HTMLInputElement | null {
  return byId("promptInput") as HTMLInputElement | null;
}

export function promptIsOpen(): boolean {
  return activePrompt !== null;
}

export function viewerIsOpen(): boolean {
  const veil = byId("veil");
  const viewer = byId("viewer");
  return !!veil && !!viewer && veil.classList.contains("on") && !viewer.hidden;
}

/** Shows the viewer or the prompt in the overlay, hiding the other. */
export function overlayShown(which: "viewer" | "prompt"): void {
  const viewer = byId("viewer");
  const prompt = byId("prompt");
  if (viewer) viewer.hidden = which !== "viewer";
  if (prompt) prompt.hidden = which !== "prompt";
  const veil = byId("veil");
  veil?.classList.add("on");
  takeKeys(veil);
}

function setError(text: string): void {
  const err = byId("promptErr");
  if (err) err.textContent = text;
}

function showOk(on: boolean): void {
  const ok = byId("promptOk");
  if (ok) ok.hidden = !on;
}

/** Closes whatever the overlay shows without ending anyone's wait. */
export function closePrompt(): void {
  activePrompt = null;
  promptBusy = false;
  byId("veil")?.classList.remove("on");
  const prompt = byId("prompt");
  if (prompt) prompt.hidden = true;
  const viewer = byId("viewer");
  if (viewer) viewer.hidden = true;
  setError("");
  giveKeysToPanels(byId("veil"));
}

function layout(opts: {
  field: boolean;
  ok: boolean;
  extras: boolean;
  labels: boolean;
  bar: boolean;
  choices: boolean;
}): void {
  const input = field();
  if (input) input.hidden = !opts.field;
  showOk(opts.ok);
  const extras = byId("promptExtras");
  if (extras) {
    extras.hidden = !opts.extras;
    for (const label of Array.from(extras.querySelectorAll("label"))) label.hidden = !opts.labels;
  }
  const prog = byId("promptProg");
  if (prog) prog.hidden = !opts.bar;
  const bar = byId("promptBar");
  if (bar) bar.style.width = opts.bar ? "0%" : "0";
  const choices = byId("promptChoices");
  if (choices) choices.hidden = !opts.choices;
  const list = byId("promptList");
  if (list) {
    list.hidden = true;
    list.replaceChildren();
  }
  setError("");
}

function hasParts(...ids: string[]): boolean {
  return ids.every((id) => byId(id) !== null);
}

/** The preserve option of the copy dialog. */
export function preserveChecked(): boolean {
  const box = byId("promptPreserve") as HTMLInputElement | null;
  return box ? box.checked : true;
}

/** Shows the dialog; the wait ends after a successful submit or a cancel. */
export function openPrompt(spec: PromptSpec): Promise<void> {
  if (!hasParts("promptTitle", "promptBody", "promptInput", "promptOk")) return Promise.resolve();
  return new Promise((resolve) => {
    writeName(byId("promptTitle")!, spec.title);
    writeName(byId("promptBody")!, spec.body);
    const input = field()!;
    input.value = spec.value ?? "";
    const ok = byId("promptOk")!;
    ok.textContent = spec.ok;
    ok.classList.toggle("danger", spec.danger === true);
    ok.classList.toggle("primary", spec.danger !== true);
    layout({
      field: spec.field === true,
      ok: true,
      extras: spec.extras === true,
      labels: true,
      bar: false,
      choices: false,
    });
    const preserve = byId("promptPreserve") as HTMLInputElement | null;
    if (preserve) preserve.checked = true;
    progressCancel = null;
    const withField = spec.field === true;
    activePrompt = {
      submit: () => spec.submit(withField ? input.value.trim() : ""),
      done: resolve,
    };
    overlayShown("prompt");
    if (withField) {
      input.focus();
      input.select();
    } else {
      ok.focus();
    }
  });
}

export async function submitPrompt(): Promise<void> {
  const open = activePrompt;
  if (!open || promptBusy) return;
  promptBusy = true;
  try {
    const answer = await open.submit();
    if (activePrompt !== open) return;
    if (typeof answer === "string" && answer !== "") {
      setError(answer);
      refocusField();
      return;
    }
    closePrompt();
    open.done();
  } catch (e) {
    if (activePrompt === open) {
      setError(e instanceof Error ? e.message : translate("toast.modalFailed"));
      refocusField();
    }
  } finally {
    promptBusy = false;
  }
}

function refocusField(): void {
  const input = field();
  if (input && !input.hidden) {
    input.focus();
    input.select();
  }
}

function cancelPrompt(): void {
  if (progressCancel) {
    progressCancel();
    return;
  }
  const open = activePrompt;
  if (!open) return;
  closePrompt();
  open.done();
}

/** The keys the key handler routes to an open dialog. */
export function promptKey(action: string): void {
  if (action === "qs-close") cancelPrompt();
  else if (action === "enter" && !progressCancel) void submitPrompt();
}

/** The per-item conflict question. */
export function askChoice(title: string, body: string): Promise<ConflictAnswer | null> {
  if (!hasParts("promptTitle", "promptBody", "promptInput", "promptOk", "promptChoices")) return Promise.resolve(null);
  return new Promise((resolve) => {
    writeName(byId("promptTitle")!, title);
    writeName(byId("promptBody")!, body);
    layout({ field: false, ok: false, extras: false, labels: true, bar: false, choices: true });
    progressCancel = null;
    let settled = false;
    const finish = (value: ConflictAnswer | null) => {
      if (settled) return;
      settled = true;
      pendingChoice = null;
      const choices = byId("promptChoices");
      if (choices) choices.hidden = true;
      showOk(true);
      closePrompt();
      resolve(value);
    };
    pendingChoice = finish;
    activePrompt = { submit: async () => undefined, done: () => finish(null) };
    overlayShown("prompt");
    (document.activeElement as HTMLElement | null)?.blur?.();
  });
}

let pendingChoice: ((value: ConflictAnswer | null) => void) | null = null;

export function openProgress(title: string, onCancel: () => void): void {
  if (!hasParts("promptTitle", "promptBody", "promptInput", "promptOk")) return;
  byId("promptTitle")!.textContent = title;
  byId("promptBody")!.textContent = "";
  layout({ field: false, ok: false, extras: true, labels: false, bar: true, choices: false });
  progressCancel = onCancel;
  activePrompt = { submit: async () => undefined, done: () => progressCancel?.() };
  overlayShown("prompt");
}

export function setProgress(text: string, width: string): void {
  const body = byId("promptBody");
  if (body) writeName(body, text);
  const bar = byId("promptBar");
  if (bar) bar.style.width = width;
}

export function progressIsOpen(): boolean {
  return progressCancel !== null;
}

/** A question is open and waits for the user: no progress box, no answer being taken. */
export function promptAwaitsUser(): boolean {
  return activePrompt !== null && progressCancel === null && !promptBusy;
}

export function closeProgress(): void {
  progressCancel = null;
  showOk(true);
  closePrompt();
}

/** Start-up wiring of the dialog's buttons. */
export function installPrompt(): void {
  byId("promptCancel")?.addEventListener("click", () => cancelPrompt());
  byId("promptOk")?.addEventListener("click", () => void submitPrompt());
  byId("promptChoices")?.addEventListener("click", (e) => {
    const button = e.target instanceof Element ? e.target.closest<HTMLElement>("[data-choice]") : null;
    const value = button?.dataset.choice;
    if (!button || !pendingChoice) return;
    if (value === "overwrite" || value === "skip" || value === "rename" || value === "all") pendingChoice(value);
  });
}
