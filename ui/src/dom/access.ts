// The grant dialog and the folder-access wizard over core/accessflow. This
// system has no privacy settings page, so the grant dialog's button for it
// stays hidden and the wizard's full-access button only checks again.

import { AccessFlow, type AccessDeps, type Mark, type Place } from "../core/accessflow";
import { translate } from "../core/i18n";
import type { Side } from "../core/view";
import { giveKeysToPanels, takeKeys } from "./keyowner";

const byId = (id: string) => document.getElementById(id);

const STEP_IDS: Record<Place | "full", string> = {
  downloads: "accessDownloads",
  documents: "accessDocuments",
  desktop: "accessDesktop",
  full: "accessFull",
};

function button(id: string): HTMLButtonElement | null {
  return byId(id) as HTMLButtonElement | null;
}

function setShown(id: string, on: boolean): void {
  const el = byId(id);
  if (el) el.hidden = !on;
}

/** Shows or hides one of the two dialogs, which take the keys while shown. */
function setDialogShown(id: string, on: boolean): void {
  setShown(id, on);
  const el = byId(id);
  if (on) takeKeys(el);
  else giveKeysToPanels(el);
}

const view = {
  showGrant(body: string): void {
    const text = byId("grantBody");
    if (text) text.textContent = body;
    setDialogShown("grant", true);
  },
  hideGrant: () => setDialogShown("grant", false),
  showWizard(firstRun: boolean): void {
    for (const id of ["accessDocuments", "accessDesktop"]) {
      const b = button(id);
      if (b) b.disabled = firstRun;
    }
    for (const id of ["accessDownloads", "accessFull", "accessDone"]) {
      const b = button(id);
      if (b) b.disabled = false;
    }
    setDialogShown("access", true);
  },
  hideWizard: () => setDialogShown("access", false),
  wizardShown: () => byId("access")?.hidden === false,
  mark(step: Place | "full", mark: Mark): void {
    const b = button(STEP_IDS[step]);
    if (!b) return;
    if (mark) b.dataset.state = mark;
    else delete b.dataset.state;
  },
  enable(step: Place): void {
    const b = button(STEP_IDS[step]);
    if (b) b.disabled = false;
  },
};

let flow: AccessFlow | null = null;

export type AccessSetup = Omit<AccessDeps, "view" | "text">;

/** Start-up wiring of both dialogs' buttons and of the window's focus. */
export function installAccess(s: AccessSetup): void {
  const f = new AccessFlow({ ...s, view, text: (key, values) => translate(key, values) });
  flow = f;
  // Nothing to open on this system; the button never shows.
  setShown("grantPrivacy", false);
  byId("grantCancel")?.addEventListener("click", () => f.closeGrant());
  byId("grantAllow")?.addEventListener("click", () => f.allowGrant());
  byId("accessDownloads")?.addEventListener("click", () => f.requestPlace("downloads"));
  byId("accessDocuments")?.addEventListener("click", () => f.requestPlace("documents"));
  byId("accessDesktop")?.addEventListener("click", () => f.requestPlace("desktop"));
  byId("accessFull")?.addEventListener("click", () => f.watchFullAccess());
  byId("accessDone")?.addEventListener("click", () => void f.closeWizard(true));
  window.addEventListener("focus", () => f.onFocus());
}

export function showGrant(side: Side, id: string): void {
  flow?.showGrant(side, id);
}

export function closeGrant(): void {
  flow?.closeGrant();
}

/** The wizard: first-run form at start-up, all steps enabled from the settings or the menu. */
export function openAccessWizard(firstRun = false): void {
  flow?.openWizard(firstRun);
}

export function closeAccessWizard(done: boolean): void {
  void flow?.closeWizard(done);
}
