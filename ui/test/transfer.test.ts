import { describe, expect, it } from "vitest";
import {
  DONE_GRACE_POLLS,
  phaseEnds,
  progressLine,
  resolveConflicts,
  tickOutcome,
  TransferWait,
  type ConflictAnswer,
  type NameCheck,
  type NameState,
} from "../src/core/transfer";

/**
 * Answers the questions in turn. A new name is typed from `names` until the
 * check takes one (each refusal recorded), as the dialog asks again; the
 * target folder itself holds `inTarget`.
 */
function asker(answers: Array<ConflictAnswer | null>, names: Array<string | null> = [], inTarget: string[] = []) {
  const asked: string[] = [];
  const refused: Array<[string, NameState]> = [];
  return {
    asked,
    refused,
    ask: {
      choice: async (name: string) => {
        asked.push(name);
        return answers.shift() ?? null;
      },
      newName: async (_: string, check: NameCheck) => {
        for (;;) {
          const typed = names.shift() ?? null;
          if (typed === null) return null;
          const state = await check(typed);
          if (state === "free") return typed;
          refused.push([typed, state]);
        }
      },
      nameState: async (name: string): Promise<NameState> =>
        name.includes("/") ? "invalid" : inTarget.includes(name) ? "taken" : "free",
    },
  };
}

describe("conflict choices", () => {
  it("copies free targets silently and applies 'all' to every later conflict", async () => {
    const plan = [
      { name: "a", exists: true },
      { name: "free", exists: false },
      { name: "b", exists: true },
      { name: "c", exists: true },
    ];
    const { ask, asked } = asker(["skip", "all"]);
    expect(await resolveConflicts(plan, ask)).toEqual([
      { name: "a", action: "skip", newName: "" },
      { name: "free", action: "copy", newName: "" },
      { name: "b", action: "overwrite", newName: "" },
      { name: "c", action: "overwrite", newName: "" },
    ]);
    expect(asked).toEqual(["a", "b"]);
  });

  it("takes a trimmed new name for 'rename'", async () => {
    const { ask } = asker(["rename"], ["  a (2).txt "]);
    expect(await resolveConflicts([{ name: "a.txt", exists: true }], ask)).toEqual([
      { name: "a.txt", action: "rename", newName: "a (2).txt" },
    ]);
  });

  it("asks again for a new name that the target holds or the transfer writes", async () => {
    const plan = [
      { name: "a.txt", exists: true },
      { name: "b.txt", exists: false },
      { name: "c.txt", exists: true },
    ];
    const typed = ["b.txt", "a.txt", "x/y", "old.txt", " a2.txt ", "a2.txt", "c2.txt"];
    const { ask, refused } = asker(["rename", "rename"], typed, ["old.txt"]);
    expect(await resolveConflicts(plan, ask)).toEqual([
      { name: "a.txt", action: "rename", newName: "a2.txt" },
      { name: "b.txt", action: "copy", newName: "" },
      { name: "c.txt", action: "rename", newName: "c2.txt" },
    ]);
    expect(refused).toEqual([
      ["b.txt", "taken"],
      ["a.txt", "taken"],
      ["x/y", "invalid"],
      ["old.txt", "taken"],
      ["a2.txt", "taken"],
    ]);
  });

  it.each([
    ["the question backed out", [null], []],
    ["rename cancelled", ["rename"], [null]],
    ["rename to an empty name", ["rename"], ["   "]],
  ] as const)("abandons the whole transfer when %s", async (_, answers, names) => {
    const { ask } = asker([...answers], [...names]);
    const plan = [
      { name: "x", exists: true },
      { name: "y", exists: true },
    ];
    expect(await resolveConflicts(plan, ask)).toBeNull();
  });
});

describe("progress line", () => {
  it.each([
    [{ done: 3, total: 10, current: "" }, "3 / 10", "30%"],
    [{ done: 3, total: 10, current: "photo.jpg" }, "3 / 10  photo.jpg", "30%"],
    [{ done: 0, total: 0, current: "" }, "0 / 0", "0%"],
    [{ done: 2, total: 3, current: "" }, "2 / 3", "67%"],
  ])("%o", (tick, text, width) => {
    expect(progressLine(tick)).toEqual({ text, width });
  });
});

describe("end of a transfer", () => {
  it("hands the reported error to the waiter, once, whoever reports it", async () => {
    const wait = new TransferWait();
    wait.begin();
    const result = wait.wait();
    expect(wait.finish("Io: No space left on device")).toBe(true);
    expect(wait.finish(null)).toBe(false);
    expect(await result).toBe("Io: No space left on device");
  });

  it("keeps an end that came before the wait", async () => {
    const wait = new TransferWait();
    wait.begin();
    wait.finish("Io: /b/x already exists");
    expect(wait.endedEarly()).toBe(true);
    expect(await wait.wait()).toBe("Io: /b/x already exists");
  });

  it("counts an end as seen from the moment it is taken, before its result is handed on", () => {
    const wait = new TransferWait();
    wait.begin();
    expect(wait.endedEarly()).toBe(false);
    expect(wait.claim()).toBe(true);
    expect(wait.endedEarly()).toBe(true);
    wait.begin();
    expect(wait.endedEarly()).toBe(false);
  });

  it("ignores reports when no transfer is waited for", () => {
    const wait = new TransferWait();
    expect(wait.finish(null)).toBe(false);
    wait.begin();
    wait.abandon();
    expect(wait.finish("late")).toBe(false);
    expect(wait.endedEarly()).toBe(false);
  });

  it("reads ticks and phases: only a real end ends, with its error", () => {
    expect(tickOutcome({ phase: "run", done: 1, total: 2 })).toEqual({ kind: "run" });
    expect(tickOutcome({ phase: "done", error: "" })).toEqual({ kind: "end", result: null });
    expect(tickOutcome({ phase: "done", error: "Io: disk full" })).toEqual({ kind: "end", result: "Io: disk full" });
    expect(tickOutcome({ phase: "cancel" })).toEqual({ kind: "end", result: null });
    expect(phaseEnds({ phase: "run", error: "" })).toBeUndefined();
    expect(phaseEnds({ phase: "done", error: "Io: disk full" })).toBeUndefined();
    expect(phaseEnds({ phase: "cancel", error: "" })).toBeNull();
    expect(phaseEnds({ phase: "idle", error: "Io: gone" })).toBe("Io: gone");
    // A "done" whose event never came still ends, on its own error.
    expect(phaseEnds({ phase: "done", error: "Io: disk full" }, DONE_GRACE_POLLS - 1)).toBeUndefined();
    expect(phaseEnds({ phase: "done", error: "Io: disk full" }, DONE_GRACE_POLLS)).toBe("Io: disk full");
  });
});
