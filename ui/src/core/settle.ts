// Whether the page has finished the work it was given: its queued tasks have
// run, every command it sent has its answer, the host has nothing older left
// to tell it, and a frame showing the outcome is drawn. End-to-end tests wait
// on this before they check that something did not happen, instead of
// sleeping a fixed time that a loaded machine may not honour.

export interface SettleDeps {
  /** What is still going on, in words; "" when nothing is. */
  busy(): string;
  /** How many commands the page has sent so far. */
  sent(): number;
  /**
   * One command through the host and back (counted by `sent`): the host
   * answers in order, so every event it sent before has arrived by then.
   */
  roundTrip(): Promise<unknown>;
  /** Resolves once the next frame has been drawn. */
  frame(): Promise<void>;
  sleep(ms: number): Promise<void>;
  now(): number;
}

export interface SettleOptions {
  /**
   * Lets the page's own timers run this long first (ms): a timer the page set
   * earlier for a shorter time has fired by then, however slow the machine.
   */
  after?: number;
  /** Gives up after this long (ms), naming what is still going on. */
  timeout?: number;
}

const LOOK_AGAIN_MS = 10;

export async function settle(d: SettleDeps, { after = 0, timeout = 10000 }: SettleOptions = {}): Promise<void> {
  if (after > 0) await d.sleep(after);
  const end = d.now() + timeout;
  let why = "";
  for (;;) {
    if (d.now() >= end) throw new Error(`the page did not settle: ${why}`);
    why = d.busy();
    if (why !== "") {
      await d.sleep(LOOK_AGAIN_MS);
      continue;
    }
    const mark = d.sent();
    try {
      await d.roundTrip();
    } catch {
      // Only its arrival matters.
    }
    await d.frame();
    why = d.busy();
    if (why === "" && d.sent() === mark + 1) return;
    if (why === "") why = "new commands were sent";
  }
}
