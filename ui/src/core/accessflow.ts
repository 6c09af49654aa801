// Folder access without the document: the grant dialog shown after the
// system refused a place, the folder-access wizard with its steps, and the
// watch on whole-home access. This system has no privacy settings to open:
// the full-access step is a check that the home folder can be read, repeated
// every FULL_ACCESS_POLL_MS while the wizard is open and access is not seen.

import { errorText, type Side, type Snapshot } from "./view";
import type { Invoke } from "./contract.gen";

export const FULL_ACCESS_POLL_MS = 1000;

export type Place = "downloads" | "documents" | "desktop";
export type Mark = "granted" | "denied" | null;

/** What the two dialogs draw; the flow decides when. */
export interface AccessView {
  showGrant(body: string): void;
  hideGrant(): void;
  /** Shows the wizard; Documents and Desktop start disabled in the first-run form. */
  showWizard(firstRun: boolean): void;
  hideWizard(): void;
  wizardShown(): boolean;
  mark(step: Place | "full", mark: Mark): void;
  enable(step: Place): void;
}

export interface AccessDeps {
  invoke: Invoke;
  view: AccessView;
  text(key: string, values?: Record<string, string>): string;
  toast(text: string): void;
  enqueue(task: () => Promise<unknown>): void;
  /** Redraws a panel's current listing with its cursor. */
  redraw(side: Side): void;
  applyAnswer(snapshot: Snapshot, side: Side): void;
  applySnapshot(snapshot: Snapshot): void;
}

const NEXT_STEP: Record<Place, Place | null> = { downloads: "documents", documents: "desktop", desktop: null };

export class AccessFlow {
  grantSide: Side = "left";
  private poll: ReturnType<typeof setInterval> | null = null;

  constructor(private readonly d: AccessDeps) {}

  private notice(e: unknown): void {
    this.d.toast(errorText(e, this.d.text("toast.listFailed")));
  }

  /** The name a place id takes in the grant dialog's text. */
  placeName(id: string): string {
    if (id === "desktop") return this.d.text("grant.placeDesktop");
    if (id === "documents") return this.d.text("grant.placeDocuments");
    if (id === "downloads") return this.d.text("grant.placeDownloads");
    return id === "" ? this.d.text("grant.placeUnknown") : id;
  }

  showGrant(side: Side, id: string): void {
    this.grantSide = side;
    this.d.view.showGrant(this.d.text("grant.body", { name: this.placeName(id) }));
    this.d.redraw(side);
  }

  closeGrant(): void {
    this.d.view.hideGrant();
  }

  /** "Grant access": the folder dialog for the remembered side; a chosen folder opens there. */
  allowGrant(): void {
    const side = this.grantSide;
    this.d.enqueue(async () => {
      try {
        const answer = await this.d.invoke<Snapshot | null>("pick_folder", { side });
        this.closeGrant();
        if (answer) this.d.applyAnswer(answer, side);
      } catch (e) {
        this.notice(e);
      }
    });
  }

  openWizard(firstRun: boolean): void {
    this.d.view.showWizard(firstRun);
    void this.checkFullAccess();
  }

  async closeWizard(done: boolean): Promise<void> {
    this.d.view.hideWizard();
    this.stopPoll();
    try {
      const answer = await this.d.invoke<Snapshot | null>("access_wizard_close", { done });
      if (answer) this.d.applySnapshot(answer);
    } catch (e) {
      this.notice(e);
    }
  }

  requestPlace(which: Place): void {
    this.d.enqueue(async () => {
      let readable: boolean;
      try {
        readable = (await this.d.invoke<boolean>("request_place", { which })) === true;
      } catch (e) {
        this.notice(e);
        return;
      }
      this.d.view.mark(which, readable ? "granted" : "denied");
      const next = NEXT_STEP[which];
      if (next) this.d.view.enable(next);
    });
  }

  /** The full-access step: check now, then keep checking while the wizard is open. */
  watchFullAccess(): void {
    this.stopPoll();
    void this.checkFullAccess();
    if (this.d.view.wizardShown()) {
      this.poll = setInterval(() => void this.checkFullAccess(), FULL_ACCESS_POLL_MS);
    }
  }

  async checkFullAccess(): Promise<void> {
    const granted = await this.d.invoke<boolean>("full_disk_access").then(
      (on) => on === true,
      () => false,
    );
    if (granted) {
      this.d.view.mark("full", "granted");
      this.stopPoll();
    } else {
      this.d.view.mark("full", null);
    }
  }

  /** The window gained the focus. */
  onFocus(): void {
    if (this.d.view.wizardShown()) void this.checkFullAccess();
  }

  polling(): boolean {
    return this.poll !== null;
  }

  private stopPoll(): void {
    if (this.poll !== null) clearInterval(this.poll);
    this.poll = null;
  }
}
