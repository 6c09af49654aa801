import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { AccessFlow, type Mark } from "../src/core/accessflow";
import { applyLanguage, loadLanguage, translate } from "../src/core/i18n";
import { languageCodes } from "../src/core/i18n/tables";
import { makeSnapshot, scriptedBackend, type Scripted } from "./fixtures";

function rig(script: Record<string, Scripted | Scripted[]>) {
  const backend = scriptedBackend(script);
  const screen = {
    grant: false,
    grantBody: "",
    wizard: false,
    disabled: new Set<string>(),
    marks: new Map<string, Mark>(),
  };
  const toasts: string[] = [];
  const events: string[] = [];
  const queue: Array<() => Promise<unknown>> = [];
  const flow = new AccessFlow({
    invoke: backend.invoke,
    view: {
      showGrant: (body) => Object.assign(screen, { grant: true, grantBody: body }),
      hideGrant: () => void (screen.grant = false),
      showWizard: (firstRun) => {
        screen.wizard = true;
        screen.disabled = new Set(firstRun ? ["documents", "desktop"] : []);
      },
      hideWizard: () => void (screen.wizard = false),
      wizardShown: () => screen.wizard,
      mark: (step, mark) => void screen.marks.set(step, mark),
      enable: (step) => void screen.disabled.delete(step),
    },
    text: (key, values) => translate(key, values),
    toast: (text) => void toasts.push(text),
    enqueue: (task) => void queue.push(task),
    redraw: (side) => void events.push(`redraw ${side}`),
    applyAnswer: (_s, side) => void events.push(`answer ${side}`),
    applySnapshot: () => void events.push("snapshot"),
  });
  const runQueue = async () => {
    while (queue.length > 0) await queue.shift()!();
  };
  return { ...backend, flow, screen, toasts, events, runQueue };
}

beforeAll(() => Promise.all(languageCodes.map((code) => loadLanguage(code))));
beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  applyLanguage("en");
});

describe("the grant dialog", () => {
  it.each(languageCodes)("names the refused place in %s", (code) => {
    applyLanguage(code);
    const r = rig({});
    r.flow.showGrant("right", "downloads");
    expect(r.screen.grantBody).toContain("Downloads");
    r.flow.showGrant("right", "local");
    expect(r.screen.grantBody).toContain("local");
    expect(r.events).toEqual(["redraw right", "redraw right"]);
  });

  it("speaks of this system, never of privacy settings", () => {
    const r = rig({});
    r.flow.showGrant("left", "");
    expect(r.screen.grantBody).toBe(
      "The system denied access to that folder. Grant access to choose that folder again, or change its permissions in the system's file manager.",
    );
  });

  it.each([
    ["a cancelled folder dialog closes it and changes nothing", null, false, []],
    ["a chosen folder opens in the remembered side", makeSnapshot(), false, ["answer right"]],
    ["a failure keeps it open with a notice", () => Promise.reject("Io: busy"), true, []],
  ])("Grant access: %s", async (_name, answer, stays, events) => {
    const r = rig({ pick_folder: answer });
    r.flow.showGrant("right", "desktop");
    r.flow.allowGrant();
    await r.runQueue();
    expect(r.calls("pick_folder")).toEqual([{ side: "right" }]);
    expect(r.screen.grant).toBe(stays);
    expect(r.events.slice(1)).toEqual(events);
  });
});

describe("the folder-access wizard", () => {
  it("in its first-run form leads through Downloads, Documents, Desktop, a refusal included", async () => {
    const r = rig({ full_disk_access: false, request_place: [false, true] });
    r.flow.openWizard(true);
    expect([...r.screen.disabled]).toEqual(["documents", "desktop"]);
    r.flow.requestPlace("downloads");
    await r.runQueue();
    expect(r.screen.marks.get("downloads")).toBe("denied");
    expect([...r.screen.disabled]).toEqual(["desktop"]);
    r.flow.requestPlace("documents");
    await r.runQueue();
    expect(r.screen.marks.get("documents")).toBe("granted");
    expect([...r.screen.disabled]).toEqual([]);
  });

  it("a failed request marks and enables nothing", async () => {
    const r = rig({ full_disk_access: false, request_place: () => Promise.reject("Unknown folder") });
    r.flow.openWizard(true);
    r.flow.requestPlace("downloads");
    await r.runQueue();
    expect(r.screen.marks.has("downloads")).toBe(false);
    expect(r.screen.disabled.has("documents")).toBe(true);
    expect(r.toasts).toEqual(["Unknown folder"]);
  });

  it("marks full access done as soon as the home folder reads, and stops checking", async () => {
    const r = rig({ full_disk_access: [false, false, true] });
    r.flow.openWizard(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(r.screen.marks.get("full")).toBe(null);
    r.flow.watchFullAccess();
    await vi.advanceTimersByTimeAsync(1000);
    expect(r.screen.marks.get("full")).toBe("granted");
    expect(r.flow.polling()).toBe(false);
    await vi.advanceTimersByTimeAsync(3000);
    expect(r.calls("full_disk_access")).toHaveLength(3);
  });

  it.each([true, false])("closing with done=%s stops the watch and applies the held-back tabs", async (done) => {
    const r = rig({ full_disk_access: false, access_wizard_close: makeSnapshot() });
    r.flow.openWizard(true);
    r.flow.watchFullAccess();
    await r.flow.closeWizard(done);
    expect(r.calls("access_wizard_close")).toEqual([{ done }]);
    expect(r.events).toEqual(["snapshot"]);
    const checks = r.calls("full_disk_access").length;
    await vi.advanceTimersByTimeAsync(5000);
    r.flow.onFocus();
    expect(r.calls("full_disk_access")).toHaveLength(checks);
  });
});
