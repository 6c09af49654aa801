import { describe, expect, it } from "vitest";
import { ActionQueue } from "../src/core/queue";
import { SequenceGuard } from "../src/core/seq";

const tick = () => new Promise((r) => setTimeout(r, 0));

describe("ActionQueue", () => {
  it("runs tasks one at a time in order, each after the previous finished", async () => {
    const q = new ActionQueue();
    const log: string[] = [];
    let release!: () => void;
    void q.enqueue(async () => {
      log.push("a start");
      await new Promise<void>((r) => (release = r));
      log.push("a end");
    });
    void q.enqueue(() => void log.push("b"));
    await tick();
    expect(log).toEqual(["a start"]);
    release();
    await q.idle();
    expect(log).toEqual(["a start", "a end", "b"]);
  });

  it("goes on after a failing or throwing task", async () => {
    const q = new ActionQueue();
    const log: string[] = [];
    void q.enqueue(async () => {
      throw new Error("x");
    });
    void q.enqueue(() => {
      throw new Error("y");
    });
    const last = q.enqueue(() => void log.push("c"));
    await expect(last).resolves.toBeUndefined();
    expect(log).toEqual(["c"]);
  });
});

describe("SequenceGuard", () => {
  it("accepts rising numbers and refuses equal or lower ones", () => {
    const g = new SequenceGuard();
    expect(g.accept({ seq: 3 })).toBe(true);
    expect(g.accept({ seq: 3 })).toBe(false);
    expect(g.accept({ seq: 2 })).toBe(false);
    expect(g.accept({ seq: 5 })).toBe(true);
    expect(g.lastSeq).toBe(5);
  });

  it("always accepts unnumbered snapshots and leaves the last number", () => {
    const g = new SequenceGuard();
    g.accept({ seq: 9 });
    expect(g.accept({ seq: 0 })).toBe(true);
    expect(g.accept({})).toBe(true);
    expect(g.accept(null)).toBe(true);
    expect(g.lastSeq).toBe(9);
  });
});
