// Reading a failure from the back end, once. A command fails with one text:
// "StaleGen", "NotFound" and "PermissionDenied" are the whole text, while
// "ReadOnly: " and "Io: " begin it and the rest is the detail. Anything else
// is a short sentence meant for the user as it stands. Matching a substring
// would take a path that merely contains "StaleGen" for a stale generation,
// so nothing here searches inside a text.

import { ERROR_PREFIXES, ERROR_WHOLE_KINDS, LAST_TAB_REFUSAL, type ErrorKind } from "./contract.gen";
import { errorText } from "./view";

export type FailureKind = ErrorKind | "Other";

export interface Failure {
  kind: FailureKind;
  /** The whole text as the back end sent it ("" when the failure had none). */
  text: string;
  /** For "ReadOnly" and "Io" the text after the prefix; otherwise the whole text. */
  detail: string;
}

/** Classifies a thrown value or an error text. */
export function readFailure(failure: unknown): Failure {
  const text = errorText(failure, "");
  for (const kind of ERROR_WHOLE_KINDS) {
    if (text === kind) return { kind, text, detail: text };
  }
  for (const [kind, prefix] of ERROR_PREFIXES) {
    if (text.startsWith(prefix)) return { kind, text, detail: text.slice(prefix.length) };
  }
  return { kind: "Other", text, detail: text };
}

export function isStaleGen(failure: unknown): boolean {
  return readFailure(failure).kind === "StaleGen";
}

export function isNotFound(failure: unknown): boolean {
  return readFailure(failure).kind === "NotFound";
}

export function isPermissionDenied(failure: unknown): boolean {
  return readFailure(failure).kind === "PermissionDenied";
}

/** The folder named by a "ReadOnly: " refusal, or null when the failure is another. */
export function readOnlyFolderOf(failure: unknown): string | null {
  const f = readFailure(failure);
  return f.kind === "ReadOnly" ? f.detail : null;
}

/**
 * Whether the failure is the refusal to close the only tab of a side: the
 * whole answer text the back end makes for it (its answer carries no kind of
 * its own), so one that quotes a name holding these words is not the refusal.
 */
export function isLastTabRefusal(failure: unknown): boolean {
  return readFailure(failure).text === LAST_TAB_REFUSAL;
}

/**
 * Runs `attempt`; when it fails with "StaleGen", runs `reload` (which fetches
 * the current snapshot) and tries exactly once more. Any other failure, and a
 * second failure of any kind, is thrown to the caller.
 */
export async function retryOnStale<T>(attempt: () => Promise<T>, reload: () => Promise<void>): Promise<T> {
  try {
    return await attempt();
  } catch (e) {
    if (!isStaleGen(e)) throw e;
  }
  await reload();
  return attempt();
}
