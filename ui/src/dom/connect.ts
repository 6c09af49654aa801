// The connect-to-server dialog: the address field, its error line and the two
// buttons, over the flow in core/connectstate. While it is shown it takes
// every key before the rest of the page.

import { ConnectFlow, type ConnectDeps, type MountQuestion } from "../core/connectstate";
import { translate } from "../core/i18n";
import type { Side } from "../core/view";
import { giveKeysToPanels } from "./keyowner";

const byId = (id: string) => document.getElementById(id);

let flow: ConnectFlow | null = null;

function field(): HTMLInputElement | null {
  return byId("netUrl") as HTMLInputElement | null;
}

function setBusy(busy: boolean): void {
  const input = field();
  const ok = byId("netOk") as HTMLButtonElement | null;
  if (input) input.disabled = busy;
  if (ok) ok.disabled = busy;
}

const view = {
  show(busy: boolean, address: string, body: string): void {
    const dialog = byId("netconnect");
    if (dialog) dialog.hidden = false;
    const err = byId("netErr");
    if (err) err.textContent = "";
    const line = byId("netBody");
    if (line) line.textContent = body;
    const input = field();
    if (input) input.value = address;
    setBusy(busy);
    if (!busy && input) {
      input.focus();
      input.select();
    }
  },
  showError(body: string, error: string): void {
    setBusy(false);
    const line = byId("netBody");
    if (line) line.textContent = body;
    const err = byId("netErr");
    if (err) err.textContent = error;
  },
  hide(): void {
    const dialog = byId("netconnect");
    if (dialog) dialog.hidden = true;
    setBusy(false);
    giveKeysToPanels(dialog);
  },
};

export interface ConnectSetup {
  invoke: ConnectDeps["invoke"];
  openFolderIn: ConnectDeps["openFolderIn"];
  toast(text: string): void;
}

/** Start-up wiring of the dialog's buttons. */
export function installConnect(s: ConnectSetup): void {
  flow = new ConnectFlow({
    invoke: s.invoke,
    view,
    text: (key, values) => translate(key, values),
    openFolderIn: s.openFolderIn,
    toast: s.toast,
  });
  byId("netCancel")?.addEventListener("click", () => cancelConnect());
  byId("netOk")?.addEventListener("click", () => submitConnect());
}

/** The empty dialog for `side`: the "connect-server" action and the drive menu's connect entry. */
export function openConnectDialog(side: Side): void {
  flow?.openConnect(side);
}

/** The dialog connecting at once to a server found on the network. */
export function connectTo(side: Side, address: string): void {
  flow?.connectTo(side, address);
}

export function connectOpen(): boolean {
  return flow?.isOpen() === true;
}

/** The back end's "mount-question" event. */
export function connectQuestion(event: MountQuestion | null | undefined): void {
  flow?.onQuestion(event);
}

export function cancelConnect(): void {
  flow?.cancel();
}

function submitConnect(): void {
  flow?.submit(field()?.value ?? "");
}

/** Every key while the dialog is shown; only the address field keeps its own keys. */
export function connectKey(e: KeyboardEvent): void {
  const code = e.code || e.key;
  if (code === "Escape") {
    e.preventDefault();
    e.stopPropagation();
    cancelConnect();
    return;
  }
  if (code === "Enter" || code === "NumpadEnter") {
    e.preventDefault();
    e.stopPropagation();
    submitConnect();
    return;
  }
  if (e.target === field()) return;
  e.preventDefault();
  e.stopPropagation();
}
