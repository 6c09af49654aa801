import { describe, expect, it } from "vitest";
import { ActionQueue } from "../src/core/queue";
import { settle, type SettleDeps } from "../src/core/settle";

const tick = () => new Promise((r) => setTimeout(r, 0));

// A page whose queue, unanswered commands and clock the test drives; the
// host's answer to the round trip and each frame come at once.
function fakePage() {
  const queue = new ActionQueue();
  const page = {
    queue,
    unanswered: 0,
    sent: 0,
    clock: 0,
    log: [] as string[],
    // Run during the frame that follows a round trip, once.
    duringFrame: null as (() => void) | null,
  };
  const deps: SettleDeps = {
    busy: () => {
      const why = [];
      if (queue.pending() > 0) why.push(`${queue.pending()} queued tasks`);
      if (page.unanswered > 0) why.push(`${page.unanswered} commands unanswered`);
      return why.join(", ");
    },
    sent: () => page.sent,
    roundTrip: async () => {
      page.sent++;
      page.log.push("round trip");
    },
    frame: async () => {
      page.log.push("frame");
      const run = page.duringFrame;
      page.duringFrame = null;
      run?.();
    },
    sleep: async (ms) => {
      page.clock += ms;
      await tick();
    },
    now: () => page.clock,
  };
  return { page, deps };
}

describe("settle", () => {
  it("waits for a queued task and an unanswered command, then for a round trip and a frame", async () => {
    const { page, deps } = fakePage();
    let release!: () => void;
    void page.queue.enqueue(() => new Promise<void>((r) => (release = r)));
    page.unanswered = 1;
    let done = false;
    const settled = settle(deps).then(() => (done = true));
    await tick();
    release();
    await page.queue.idle();
    await tick();
    expect(done).toBe(false);
    page.unanswered = 0;
    await settled;
    expect(page.log).toEqual(["round trip", "frame"]);
    expect(page.queue.pending()).toBe(0);
  });

  it("looks again when a command was sent while the frame was drawn", async () => {
    const { page, deps } = fakePage();
    page.duringFrame = () => page.sent++;
    await settle(deps);
    expect(page.log).toEqual(["round trip", "frame", "round trip", "frame"]);
  });

  it("lets the page's timers run first when asked", async () => {
    const { page, deps } = fakePage();
    await settle(deps, { after: 240 });
    expect(page.clock).toBe(240);
  });

  it("gives up after its time, naming what is still going on", async () => {
    const { page, deps } = fakePage();
    page.unanswered = 2;
    await expect(settle(deps, { timeout: 100 })).rejects.toThrow("the page did not settle: 2 commands unanswered");
    expect(page.log).toEqual([]);
  });
});
