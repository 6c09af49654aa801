import { describe, expect, it, vi } from "vitest";
import { isLastTabRefusal, readFailure, readOnlyFolderOf, retryOnStale } from "../src/core/errors";

describe("reading a failure", () => {
  it.each([
    ["StaleGen", "StaleGen", "StaleGen"],
    ["NotFound", "NotFound", "NotFound"],
    ["PermissionDenied", "PermissionDenied", "PermissionDenied"],
    ["ReadOnly: /mnt/cd", "ReadOnly", "/mnt/cd"],
    ["Io: disk full", "Io", "disk full"],
    // A path that merely contains a kind's word is not that kind.
    ["Could not open /home/u/StaleGen", "Other", "Could not open /home/u/StaleGen"],
    ["/x/NotFound", "Other", "/x/NotFound"],
    ["Error: ReadOnly: /a", "Other", "Error: ReadOnly: /a"],
    ["StaleGen ", "Other", "StaleGen "],
    ["", "Other", ""],
  ])("%j is %s with detail %j", (text, kind, detail) => {
    expect(readFailure(text)).toEqual({ kind, text, detail });
    expect(readFailure(new Error(text)).kind).toBe(kind);
  });

  it.each([
    ["ReadOnly: /media/x", "/media/x"],
    ["ReadOnly: a: b", "a: b"],
    ["Io: ReadOnly: /media/x", null],
    ["copy failed: ReadOnly: a", null],
    ["Io: denied", null],
  ])("the read-only folder of %j is %j", (text, folder) => {
    expect(readOnlyFolderOf(text)).toBe(folder);
  });

  // Only the refusal's whole text is the refusal: a failure quoting a name
  // that holds its words is shown as a notice like any other.
  it.each([
    ["Io: The last tab stays open", true],
    ["The last tab stays open", false],
    ["Io: The last tab stays open ", false],
    ["Io: Cannot list /home/u/The last tab stays open", false],
    ["Io: /srv/last tab", false],
    ["ReadOnly: The last tab stays open", false],
  ])("%j is the last-tab refusal: %s", (text, refusal) => {
    expect(isLastTabRefusal(text)).toBe(refusal);
    expect(isLastTabRefusal(new Error(text))).toBe(refusal);
  });
});

describe("retry once on a stale generation", () => {
  it("reloads and tries once more, then gives up", async () => {
    const reload = vi.fn(async () => undefined);
    const attempt = vi.fn(async () => {
      throw new Error("StaleGen");
    });
    await expect(retryOnStale(attempt, reload)).rejects.toThrow("StaleGen");
    expect(attempt).toHaveBeenCalledTimes(2);
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it("answers the second attempt's value", async () => {
    let calls = 0;
    const value = await retryOnStale(
      async () => {
        if (calls++ === 0) throw "StaleGen";
        return 7;
      },
      async () => undefined,
    );
    expect(value).toBe(7);
  });

  it("passes any other failure through without reloading", async () => {
    const reload = vi.fn(async () => undefined);
    await expect(retryOnStale(async () => Promise.reject("Io: x StaleGen"), reload)).rejects.toBe("Io: x StaleGen");
    expect(reload).not.toHaveBeenCalled();
  });
});
