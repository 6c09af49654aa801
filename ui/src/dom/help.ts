// The keyboard help overlay's network line and the about box. The help
// paragraphs themselves are written with the page's other texts.

import type { Invoke } from "../core/contract.gen";
import { translate } from "../core/i18n";
import { errorText } from "../core/view";
import { giveKeysToPanels, takeKeys } from "./keyowner";

const byId = (id: string) => document.getElementById(id);

interface AboutAnswer {
  version?: string;
  commit?: string;
}

export interface PageFeatures {
  network_shares: boolean;
}

const features: PageFeatures = { network_shares: false };

/** Stores the back end's switches; the help's connect line shows only with network shares on. */
export function applyFeatures(next: Partial<PageFeatures> | null): void {
  features.network_shares = next?.network_shares === true;
  const line = byId("helpPNetwork");
  if (line) line.hidden = !features.network_shares;
}

export function networkSharesOn(): boolean {
  return features.network_shares;
}

/** Asks the back end once; a failure leaves network shares off. */
export async function loadFeatures(invoke: Invoke): Promise<void> {
  try {
    applyFeatures(await invoke<PageFeatures>("features"));
  } catch {
    applyFeatures(null);
  }
}

export async function openAbout(invoke: Invoke, toast: (text: string) => void): Promise<void> {
  let answer: AboutAnswer;
  try {
    answer = (await invoke<AboutAnswer>("about")) ?? {};
  } catch (e) {
    toast(errorText(e, translate("toast.listFailed")));
    return;
  }
  const version = byId("aboutVersion");
  if (version) version.textContent = translate("about.version", { version: String(answer.version ?? "") });
  const commit = byId("aboutCommit");
  if (commit) commit.textContent = String(answer.commit ?? "");
  const box = byId("about");
  if (box) box.hidden = false;
  takeKeys(box);
}

export function closeAbout(): void {
  const box = byId("about");
  if (box) box.hidden = true;
  giveKeysToPanels(box);
}

/** Start-up wiring of the help's about button and the about box's close button. */
export function installAbout(open: () => void): void {
  byId("aboutOpen")?.addEventListener("click", open);
  byId("aboutClose")?.addEventListener("click", closeAbout);
}
