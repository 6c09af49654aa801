// The connect-to-server flow without the document: one attempt at a time,
// from the typed address through the back end's mount job to the opened
// share. An attempt lasts at most CONNECT_LIMIT_MS from its start; after that
// the page cancels the job itself. The limit is for a silent server, not for
// the user: while the job asks the user something (a password, which share
// to open) it does not run out, and once the question closes the job has a
// fresh CONNECT_LIMIT_MS from then. Every call it makes fails on its own after
// CONNECT_LIMIT_MS without an answer, so a silent back end cannot keep the
// dialog busy. Timers run only while an attempt is current: closing the
// dialog stops them and cancels the job.

import { errorText, type Side } from "./view";
import type { CommandCall, Invoke } from "./contract.gen";

export const CONNECT_LIMIT_MS = 8000;
export const CONNECT_POLL_MS = 100;

/**
 * Invokes `cmd`; fails with "<cmd> timed out" when neither an answer nor a
 * failure came within `ms`. A late answer or failure is then ignored.
 */
export function invokeWithTimeout<T = unknown>(invoke: Invoke, call: CommandCall, ms = CONNECT_LIMIT_MS): Promise<T> {
  const [cmd] = call;
  return new Promise<T>((resolve, reject) => {
    let settled = false;
    const timer = setTimeout(() => {
      settled = true;
      reject(new Error(`${cmd} timed out`));
    }, ms);
    invoke<T>(...call).then(
      (answer) => {
        if (settled) return;
        settled = true;
        clearTimeout(timer);
        resolve(answer);
      },
      (failure) => {
        if (settled) return;
        settled = true;
        clearTimeout(timer);
        reject(failure);
      },
    );
  });
}

/** What the dialog draws; the flow decides when. */
export interface ConnectView {
  /** Shows the dialog, clears the error line; the field and button are disabled while busy. */
  show(busy: boolean, address: string, body: string): void;
  /** Back to editable: field and button enabled, the body reset, the error line showing `error`. */
  showError(body: string, error: string): void;
  /** Hides the dialog and takes the focus from its field. */
  hide(): void;
}

export interface ConnectDeps {
  invoke: Invoke;
  view: ConnectView;
  text(key: string, values?: Record<string, string>): string;
  openFolderIn(side: Side, path: string): Promise<void>;
  toast(text: string): void;
}

interface MountStatus {
  phase?: string;
  path?: string;
  error?: string;
}

/** The back end's "mount-question" event: a question of job `id` opened or closed. */
export interface MountQuestion {
  id?: number;
  open?: boolean;
}

/** The check of the typed address before anything is sent: trimmed, not empty. */
export function readAddress(typed: string): string | null {
  const address = typed.trim();
  return address === "" ? null : address;
}

export class ConnectFlow {
  side: Side = "left";
  busy = false;
  job = 0;
  private deadline = 0;
  private pollTimer: ReturnType<typeof setInterval> | null = null;
  private pollInFlight = false;
  private open = false;
  // Grows with every attempt, so a job id answered for an attempt the user
  // cancelled is cancelled too, even when a newer attempt is busy by then.
  private attempt = 0;
  // Jobs whose question to the user is open. Kept by id, not only for the
  // current job, so a question that opens before network_connect has answered
  // still counts once the id is known.
  private readonly asking = new Set<number>();

  constructor(private readonly d: ConnectDeps) {}

  isOpen(): boolean {
    return this.open;
  }

  /** The empty dialog for `side`. */
  openConnect(side: Side): void {
    this.show(side, "", false);
  }

  /** The dialog connecting at once to `address` (a server found on the network). */
  connectTo(side: Side, address: string): void {
    this.show(side, address, true);
    void this.start(address);
  }

  /** Return or the Connect button, with the field's text. */
  submit(typed: string): void {
    if (this.busy) return;
    const address = readAddress(typed);
    if (address === null) {
      this.showError(this.d.text("net.enterAddress"));
      return;
    }
    this.show(this.side, address, true);
    void this.start(address);
  }

  /** Escape or the Cancel button: closes at once and cancels a pending job. */
  cancel(): void {
    const job = this.job;
    this.attempt++;
    this.stopPoll();
    this.job = 0;
    this.busy = false;
    this.close();
    if (job !== 0) this.cancelJob(job);
  }

  /** The back end asks the user something for a job, or the question closed. */
  onQuestion(event: MountQuestion | null | undefined): void {
    const id = Number(event?.id ?? 0);
    // A closed dialog has no job to keep alive; one that comes late stays out.
    if (!this.open || !Number.isSafeInteger(id) || id <= 0) return;
    if (event?.open === true) {
      this.asking.add(id);
      return;
    }
    const wasOpen = this.asking.delete(id);
    // The time the user took is not the server's.
    if (wasOpen && id === this.job) this.deadline = Date.now() + CONNECT_LIMIT_MS;
  }

  private outOfTime(id: number): boolean {
    return !this.asking.has(id) && Date.now() > this.deadline;
  }

  private show(side: Side, address: string, busy: boolean): void {
    this.side = side;
    this.busy = busy;
    this.open = true;
    const body =
      busy && address !== "" ? this.d.text("net.connecting", { url: address }) : this.d.text("net.serverAddress");
    this.d.view.show(busy, address, body);
  }

  private close(): void {
    this.stopPoll();
    this.busy = false;
    this.job = 0;
    this.asking.clear();
    this.open = false;
    this.d.view.hide();
  }

  private showError(text: string): void {
    this.busy = false;
    this.d.view.showError(this.d.text("net.serverAddress"), text);
  }

  private failed(): string {
    return this.d.text("toast.shareConnectFailed");
  }

  private stopPoll(): void {
    if (this.pollTimer !== null) clearInterval(this.pollTimer);
    this.pollTimer = null;
  }

  private cancelJob(id: number): void {
    invokeWithTimeout(this.d.invoke, ["network_cancel", { id }]).catch(() => undefined);
  }

  private async start(address: string): Promise<void> {
    this.stopPoll();
    const attempt = ++this.attempt;
    this.deadline = Date.now() + CONNECT_LIMIT_MS;
    let id: number;
    try {
      const answer = await invokeWithTimeout<{ id?: number }>(this.d.invoke, ["network_connect", { url: address }]);
      id = Number(answer?.id ?? 0);
    } catch (e) {
      if (attempt === this.attempt && this.busy && this.open) this.showError(errorText(e, this.failed()));
      return;
    }
    if (attempt !== this.attempt || !this.busy || !this.open) {
      // Cancelled while the job was being opened: nothing may stay pending.
      if (id !== 0) this.cancelJob(id);
      return;
    }
    this.job = id;
    this.pollTimer = setInterval(() => void this.poll(), CONNECT_POLL_MS);
    void this.poll();
  }

  private expire(id: number): void {
    if (this.job !== id) return;
    this.stopPoll();
    this.job = 0;
    this.showError(this.failed());
    this.cancelJob(id);
  }

  private async poll(): Promise<void> {
    const id = this.job;
    if (id === 0 || this.pollInFlight) return;
    if (this.outOfTime(id)) {
      this.expire(id);
      return;
    }
    this.pollInFlight = true;
    try {
      const status = await invokeWithTimeout<MountStatus>(this.d.invoke, ["network_poll", { id }]);
      if (this.job !== id) return;
      const phase = status?.phase ?? "";
      if (phase === "pending") {
        if (this.outOfTime(id)) this.expire(id);
        return;
      }
      this.stopPoll();
      this.job = 0;
      this.busy = false;
      const path = status?.path ?? "";
      if (phase === "done" && path !== "") {
        const side = this.side;
        this.close();
        try {
          await this.d.openFolderIn(side, path);
        } catch (e) {
          this.d.toast(errorText(e, this.d.text("toast.shareOpenFailed")));
        }
      } else if (phase === "cancelled") {
        this.close();
      } else {
        this.showError(status?.error || this.failed());
      }
    } catch (e) {
      if (this.job !== id) return;
      this.stopPoll();
      this.job = 0;
      this.showError(errorText(e, this.failed()));
    } finally {
      this.pollInFlight = false;
    }
  }
}
