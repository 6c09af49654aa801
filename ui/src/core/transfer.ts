// The pure half of copying and moving: the conflict choices made from the
// plan, the progress line of a "transfer" tick, and the wait for the end of a
// background transfer, which must end exactly once and on the real outcome.

import type { XferAction, XferChoiceArg } from "./contract.gen";
import { translate } from "./i18n";
import type { Snapshot } from "./view";

export interface PlannedItem {
  name: string;
  exists: boolean;
}

/** One item's answer, every field given. */
export type XferChoice = Required<XferChoiceArg>;

export type ConflictAnswer = Exclude<XferAction, "copy"> | "all";

/** What a new name would meet in the target folder: nothing, a taken name, or the name rules' refusal. */
export type NameState = "free" | "taken" | "invalid";

/** Tells whether a typed new name can be used; "" (which abandons the transfer) always can. */
export type NameCheck = (typed: string) => Promise<NameState>;

export interface ConflictAsk {
  /** The per-item question; null when the user backed out. */
  choice(name: string): Promise<ConflictAnswer | null>;
  /**
   * The new name for a "rename" answer; null or "" abandons the transfer.
   * A name that `check` refuses is asked for again.
   */
  newName(name: string, check: NameCheck): Promise<string | null>;
  /** What the name meets in the target folder itself. */
  nameState(name: string): Promise<NameState>;
}

/**
 * One choice per planned item, in plan order, or null when the user abandoned
 * the whole transfer. Items whose target is free are copied without a question;
 * after "all" every remaining item is overwritten without one. A new name may
 * be none of the names the transfer writes or keeps in the target: the plan's
 * own names and the new names given before it.
 */
export async function resolveConflicts(plan: readonly PlannedItem[], ask: ConflictAsk): Promise<XferChoice[] | null> {
  const out: XferChoice[] = [];
  const taken = new Set(plan.map((item) => item.name));
  const check: NameCheck = async (typed) => {
    const name = typed.trim();
    if (name === "") return "free";
    return taken.has(name) ? "taken" : ask.nameState(name);
  };
  let all = false;
  for (const item of plan) {
    if (!item.exists || all) {
      out.push({ name: item.name, action: item.exists ? "overwrite" : "copy", newName: "" });
      continue;
    }
    const answer = await ask.choice(item.name);
    if (answer === null) return null;
    if (answer === "all") {
      all = true;
      out.push({ name: item.name, action: "overwrite", newName: "" });
    } else if (answer === "rename") {
      const typed = (await ask.newName(item.name, check))?.trim() ?? "";
      if (typed === "") return null;
      taken.add(typed);
      out.push({ name: item.name, action: "rename", newName: typed });
    } else {
      out.push({ name: item.name, action: answer, newName: "" });
    }
  }
  return out;
}

export interface XferTick {
  done: number;
  total: number;
  current: string;
  phase: string;
  error: string;
  snapshot: Snapshot | null;
  /** The names whose old folder was deleted for good (no Trash took it); only when some was. */
  deleted?: string[];
}

/** The body line and bar width of a running transfer. */
export function progressLine(tick: Pick<XferTick, "done" | "total" | "current">): { text: string; width: string } {
  let text = `${tick.done} / ${tick.total}`;
  if (tick.current) text += `  ${tick.current}`;
  const width = tick.total > 0 ? `${Math.round((tick.done * 100) / tick.total)}%` : "0%";
  return { text, width };
}

/** The end of a transfer: null for success, else the error text. */
export type XferResult = string | null;

/**
 * Waits for the end of one background transfer. The end can be reported by
 * the "transfer" event or by the phase poll, and may come before the start
 * request has even answered; it is taken once, and the result handed on is
 * the one the back end reported, never a made-up success.
 */
export class TransferWait {
  active = false;
  /** The end was taken; its result may still be on its way to `settle`. */
  private claimed = false;
  private early: { result: XferResult } | null = null;
  private waiter: ((result: XferResult) => void) | null = null;

  /** Called just before the start request. */
  begin(): void {
    this.early = null;
    this.waiter = null;
    this.claimed = false;
    this.active = true;
  }

  /**
   * The end was seen before the page began to wait, also while the panels
   * are still being read again for it: a transfer that has ended never gets
   * its progress box.
   */
  endedEarly(): boolean {
    return this.claimed;
  }

  /** Called when the start request failed: nothing will end. */
  abandon(): void {
    this.active = false;
    this.claimed = false;
    this.early = null;
    this.waiter = null;
  }

  /** Takes the end once: true for the first report, false for any repeat. */
  claim(): boolean {
    if (!this.active) return false;
    this.active = false;
    this.claimed = true;
    return true;
  }

  /** Claims the end and hands on the result; false for a repeat. */
  finish(result: XferResult): boolean {
    if (!this.claim()) return false;
    this.settle(result);
    return true;
  }

  /** Hands a claimed end to the waiter, or keeps it for a wait to come. */
  settle(result: XferResult): void {
    const waiter = this.waiter;
    if (waiter) {
      this.waiter = null;
      waiter(result);
    } else if (this.early === null) {
      this.early = { result };
    }
  }

  wait(): Promise<XferResult> {
    if (this.early !== null) {
      const { result } = this.early;
      this.early = null;
      return Promise.resolve(result);
    }
    return new Promise((resolve) => {
      this.waiter = resolve;
    });
  }
}

/** The notice that old folders were deleted, not moved to the Trash; null when none was. */
export function deletedNotice(deleted: unknown): string | null {
  const names = Array.isArray(deleted) ? deleted.filter((n): n is string => typeof n === "string") : [];
  if (names.length === 0) return null;
  if (names.length === 1) return translate("toast.deletedOne", { name: names[0] ?? "" });
  return translate("toast.deletedMany", { count: names.length });
}

/** What a tick means for the page: progress, the end, or nothing. */
export function tickOutcome(tick: Partial<XferTick>): { kind: "run" } | { kind: "end"; result: XferResult } {
  if (tick.phase === "run") return { kind: "run" };
  const error = typeof tick.error === "string" ? tick.error : "";
  return { kind: "end", result: error === "" ? null : error };
}

/**
 * Polls in a row that may answer "done" before the poll ends the wait itself.
 * "done" is normally left to the "transfer" event, which carries the re-listed
 * panels; should that event never come, the box still ends, on the answered
 * outcome.
 */
export const DONE_GRACE_POLLS = 20;

/** What an answer of the phase poll means: the end, or keep waiting. */
export function phaseEnds(status: { phase?: string; error?: string }, doneStreak = 0): XferResult | undefined {
  if (status.phase === "run") return undefined;
  if (status.phase === "done" && doneStreak < DONE_GRACE_POLLS) return undefined;
  const error = typeof status.error === "string" ? status.error : "";
  return error === "" ? null : error;
}
