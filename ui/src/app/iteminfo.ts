// F3 and the item commands of the cursor row: the viewer (or a size count on
// a folder), Get Info, open in the default application, open a terminal and
// reveal in the file browser.

import { formatDate, formatSize } from "../core/format";
import { translate } from "../core/i18n";
import { errorText, type Side, type Snapshot } from "../core/view";
import { giveKeysToPanels, takeKeys } from "../dom/keyowner";
import { writeName } from "../dom/nametext";
import { applyViewerSize, closeViewer, showViewer, viewerIsOpen, type ViewOutcome } from "../dom/viewer";
import { activeTarget, type ActionDeps, type TargetPane } from "./action_deps";

export interface ItemInfo {
  name: string;
  path: string;
  kind: string;
  size: number | bigint;
  size_known: boolean;
  mtime_ms: number | bigint;
}

/** The lines of the Get Info box. */
export function infoLines(info: ItemInfo): string[] {
  let size: string;
  if (info.size_known) size = formatSize(BigInt(Math.max(0, Math.trunc(Number(info.size) || 0))));
  else size = info.kind === "Folder" ? translate("folder") : "—";
  const lines = [info.kind, info.path, size];
  const date = formatDate(Number(info.mtime_ms ?? 0));
  if (date !== "") lines.push(date);
  return lines;
}

export class ItemCommands {
  constructor(private readonly d: ActionDeps<TargetPane>) {}

  async viewItem(): Promise<void> {
    if (viewerIsOpen()) {
      closeViewer();
      return;
    }
    const a = activeTarget(this.d);
    if (!a) return;
    // The repeat asks for the cursor row of the reloaded listing.
    await this.d.state.retryOrReport(
      a.side,
      async (repeat) => {
        const pane = this.d.panes[a.side];
        const view = pane.view;
        if (!view) return;
        const args = repeat ? { side: a.side, gen: view.gen, name: pane.targetName(), index: pane.cursor } : a;
        this.applyViewOutcome(a.side, await this.d.invoke<ViewOutcome & { snapshot: Snapshot }>("panel_view", args));
      },
      true,
      (e) => this.d.state.toastLookup(e),
    );
  }

  applyViewOutcome(side: Side, outcome: ViewOutcome & { snapshot?: Snapshot }): void {
    if (outcome.folder) {
      if (outcome.snapshot) this.d.state.applyAnswer(outcome.snapshot, side, false);
      if (outcome.snapshot?.[side]?.counting) this.d.state.startCountPoll();
      else this.d.toast(translate("toast.folderSized"));
      return;
    }
    showViewer(outcome);
    applyViewerSize();
  }

  async showItemInfo(): Promise<void> {
    const box = document.getElementById("info");
    const title = document.getElementById("infoTitle");
    const body = document.getElementById("infoBody");
    const a = activeTarget(this.d);
    if (!a) return;
    try {
      const info = await this.d.invoke<ItemInfo>("panel_info", a);
      if (title) writeName(title, info.name);
      if (body) writeName(body, infoLines(info).join("\n"), "many");
      if (box) box.hidden = false;
      takeKeys(box);
    } catch (e) {
      if (body) body.textContent = errorText(e, translate("toast.infoFailed"));
      this.d.state.handleError(e);
    }
  }

  closeItemInfo(): void {
    const box = document.getElementById("info");
    if (box) box.hidden = true;
    giveKeysToPanels(box);
  }

  async openTerminalHere(): Promise<void> {
    const a = activeTarget(this.d);
    if (!a) return;
    try {
      await this.d.invoke("panel_terminal", a);
      this.d.toast(translate("toast.terminal"));
    } catch (e) {
      this.d.state.handleError(e);
    }
  }

  async revealItem(): Promise<void> {
    const a = activeTarget(this.d);
    if (!a) return;
    try {
      await this.d.invoke("panel_reveal", a);
      this.d.toast(translate("toast.revealed", { name: a.name }));
    } catch (e) {
      this.d.state.handleError(e);
    }
  }

  async editItem(): Promise<void> {
    const a = activeTarget(this.d);
    if (!a) return;
    try {
      const answer = await this.d.invoke<{ path: string; name: string }>("panel_edit", a);
      this.d.toast(translate("toast.opened", { name: answer?.name ?? a.name }));
    } catch (e) {
      this.d.state.handleError(e);
    }
  }

  /** Start-up wiring of the Get Info box. */
  install(): void {
    document.getElementById("infoClose")?.addEventListener("click", () => this.closeItemInfo());
  }
}
