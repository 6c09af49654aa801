import { beforeEach, describe, expect, it } from "vitest";
import { closeSettings, installSettings, openSettings, pagePrefs } from "../src/dom/settings";
import { FakeDoc, FakeEl } from "./fakedom";

// The fake elements, with the list options and section buttons the dialog reads.
const doc = new FakeDoc();
class El extends FakeEl {
  options: El[] = [];
  constructor(readonly tabs: El[] = []) {
    super(doc, "div");
  }
  override querySelectorAll(sel: string): El[] {
    return sel === "[data-tab]" ? this.tabs : [];
  }
  override replaceChildren(...els: El[]): void {
    this.options = els;
  }
}

const option = (value: string) => Object.assign(new El(), { value });

let ids: Map<string, El>;
let calls: Array<[string, unknown]>;
let toasts: string[];
let answers: Record<string, () => Promise<unknown>>;

function page(): void {
  const tabs = ["general", "appearance"].map((t) => Object.assign(new El(), { dataset: { tab: t } }));
  ids = new Map();
  const settings = new El(tabs);
  settings.hidden = true;
  ids.set("settings", settings);
  for (const id of [
    "setGeneral",
    "setAppearance",
    "setHidden",
    "setBold",
    "setLabels",
    "setLanguage",
    "setAppIcon",
    "setToolbarIcons",
    "settingsClose",
    "openAccess",
  ]) {
    ids.set(id, new El());
  }
  const scale = new El();
  scale.options = ["80", "90", "100", "110", "120", "130", "140", "150"].map(option);
  scale.value = "100";
  ids.set("setScale", scale);
  const body = new El();
  (globalThis as unknown as { document: unknown }).document = {
    body,
    documentElement: { setAttribute: () => undefined, style: { setProperty: () => undefined } },
    getElementById: (id: string) => ids.get(id) ?? null,
    createElement: () => new El(),
    querySelectorAll: () => [],
    querySelector: () => null,
  };
}

const el = (id: string) => ids.get(id)!;
const settle = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  page();
  calls = [];
  toasts = [];
  answers = {
    panel_shows_hidden: async () => true,
    bold_folders: async () => false,
    interface_scale: async () => "120",
  };
  installSettings({
    invoke: async <T>(cmd: string, args?: Record<string, unknown>) => {
      calls.push([cmd, args === undefined ? undefined : JSON.parse(JSON.stringify(args))]);
      const answer = answers[cmd];
      return (answer ? await answer() : null) as T;
    },
    toast: (text) => void toasts.push(text),
    applyScale: () => undefined,
    toggleHidden: () => void calls.push(["toggleHidden", undefined]),
    applyViewerSize: () => undefined,
    openAccessWizard: () => void calls.push(["openAccessWizard", undefined]),
  });
});

describe("opening the settings", () => {
  it("ticks the controls from the three reads and shows the General section", async () => {
    await openSettings();
    expect(el("settings").hidden).toBe(false);
    expect([el("setHidden").checked, el("setBold").checked, el("setScale").value]).toEqual([true, false, "120"]);
    expect(el("setLanguage").value).toBe("system");
    expect([el("setGeneral").hidden, el("setAppearance").hidden]).toEqual([false, true]);
    expect(el("settings").tabs.map((t) => t.classes.has("on"))).toEqual([true, false]);
    closeSettings();
    expect(el("settings").hidden).toBe(true);
  });

  it("keeps the size list as it was for a size it does not offer", async () => {
    answers.interface_scale = async () => "125%";
    await openSettings();
    expect(el("setScale").value).toBe("100");
  });

  it.each(["panel_shows_hidden", "bold_folders", "interface_scale"])(
    "stays closed with a notice when %s fails",
    async (cmd) => {
      answers[cmd] = async () => {
        throw "Io: no answer";
      };
      await openSettings();
      expect(el("settings").hidden).toBe(true);
      expect(toasts).toEqual(["Io: no answer"]);
    },
  );
});

describe("the controls", () => {
  it("send the application icon with the whole record and change nothing on the page", async () => {
    const before = [...(document.body as unknown as El).classes];
    el("setAppIcon").value = "2";
    el("setAppIcon").fire("change");
    await settle();
    expect(calls).toEqual([["set_ui_prefs", { prefs: { ...pagePrefs, app_icon: "2" } }]]);
    expect(Object.keys((calls[0]![1] as { prefs: object }).prefs)).toHaveLength(8);
    expect([...(document.body as unknown as El).classes]).toEqual(before);
  });

  it("keep bold folders on the page when the back end refuses, with a notice", async () => {
    answers.set_bold_folders = async () => {
      throw "Io: read-only";
    };
    el("setBold").checked = true;
    el("setBold").fire("change");
    await settle();
    expect(calls).toEqual([["set_bold_folders", { on: true }]]);
    expect((document.body as unknown as El).classes.has("bold-dirs")).toBe(true);
    expect(toasts).toEqual(["Io: read-only"]);
  });

  it("queue the hidden-files toggle and open the folder-access wizard through their hooks", () => {
    el("setHidden").fire("change");
    el("openAccess").fire("click");
    expect(calls).toEqual([
      ["toggleHidden", undefined],
      ["openAccessWizard", undefined],
    ]);
  });
});
