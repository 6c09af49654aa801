// What the page tells end-to-end tests under automation (never otherwise):
// how many keys reached it, how often it sent a command, and a promise that
// it has settled (see core/settle). A test waits on these for a sign that a
// step was handled before it checks that something did not happen.

import type { ViewState } from "./state";
import { settle, type SettleOptions } from "../core/settle";
import { commandTraffic, invoke, timesSent } from "../dom/bridge";
import { promptAwaitsUser } from "../dom/prompt";

export interface TestProbe {
  /** The keys pressed in the page so far, modifiers left out. */
  keys(): number;
  /** How many times the page has sent the command `cmd`. */
  sentOf(cmd: string): number;
  settled(options?: SettleOptions): Promise<void>;
}

const MODIFIERS = new Set(["Shift", "Control", "Alt", "Meta", "AltGraph", "CapsLock"]);

// A timer set in an animation-frame callback runs once that frame is drawn.
const nextFrame = () => new Promise<void>((done) => requestAnimationFrame(() => setTimeout(done, 0)));

function busy(state: ViewState): string {
  const why: string[] = [];
  const tasks = state.queue.pending();
  const { unanswered } = commandTraffic();
  // A task that asks in the dialog waits for the user, and those after it
  // wait for that task: nothing is left for the page to do on its own.
  if (tasks > 0 && !promptAwaitsUser()) why.push(`${tasks} queued tasks`);
  if (unanswered > 0) why.push(`${unanswered} commands unanswered`);
  if (state.listingDue()) why.push("a held listing");
  if (state.countPollRunning()) why.push("a folder count");
  return why.join(", ");
}

export function installTestProbe(state: ViewState): void {
  if (!navigator.webdriver) return;
  let keys = 0;
  // Seen first, before any handler of the page can stop the key.
  window.addEventListener(
    "keydown",
    (e) => {
      if (!MODIFIERS.has(e.key)) keys++;
    },
    true,
  );
  const probe: TestProbe = {
    keys: () => keys,
    sentOf: timesSent,
    settled: (options) =>
      settle(
        {
          busy: () => busy(state),
          sent: () => commandTraffic().sent,
          roundTrip: () => invoke("features"),
          frame: nextFrame,
          sleep: (ms) => new Promise((done) => setTimeout(done, ms)),
          now: () => performance.now(),
        },
        options,
      ),
  };
  (window as unknown as { __tarveloProbe?: TestProbe }).__tarveloProbe = probe;
}
