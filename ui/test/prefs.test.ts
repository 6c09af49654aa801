import { describe, expect, it } from "vitest";
import { defaultPrefs, overlayPrefs, scaleFactor, sendPrefs } from "../src/core/prefs";

const DEFAULTS = {
  show_labels: false,
  appearance: "system",
  viewer_large: false,
  viewer_width: 0,
  viewer_height: 0,
  locale: "",
  toolbar_icons: "",
  app_icon: "",
};

describe("the page's preferences", () => {
  it("start from the defaults, all eight fields in the stored order", () => {
    expect(defaultPrefs()).toEqual(DEFAULTS);
    expect(Object.keys(defaultPrefs())).toEqual(Object.keys(DEFAULTS));
  });

  it("take the stored fields over the defaults and ignore the rest", () => {
    const got = overlayPrefs({
      appearance: "dark",
      toolbar_icons: "cyber-neon",
      viewer_width: 640,
      extra: 1,
      locale: 7,
    });
    expect(got).toEqual({ ...DEFAULTS, appearance: "dark", toolbar_icons: "cyber-neon", viewer_width: 640 });
    // A record without a locale counts as an empty one; no record is the defaults.
    expect(overlayPrefs({ show_labels: true }).locale).toBe("");
    expect(overlayPrefs(null)).toEqual(DEFAULTS);
  });

  it("are sent whole, as the page holds them, and a failed save is handed on", async () => {
    const sent: Array<[string, unknown]> = [];
    const failures: unknown[] = [];
    const prefs = { ...defaultPrefs(), app_icon: "2", locale: "de" };
    sendPrefs(
      async (cmd, args) => {
        sent.push([cmd, JSON.parse(JSON.stringify(args))]);
        throw "Io: No space left on device (os error 28)";
      },
      prefs,
      (e) => failures.push(e),
    );
    await Promise.resolve();
    await Promise.resolve();
    expect(sent).toEqual([["set_ui_prefs", { prefs: { ...DEFAULTS, app_icon: "2", locale: "de" } }]]);
    expect(failures).toEqual(["Io: No space left on device (os error 28)"]);
    expect(prefs.app_icon).toBe("2");
  });
});

describe("the interface-size factor", () => {
  it.each([
    ["80", 0.8],
    ["150", 1.5],
    ["85", 0.85],
    [" 120 ", 1.2],
    ["70", 1],
    ["200", 1],
    ["abc", 1],
    ["", 1],
    ["80%", 1],
  ])("%j gives %d", (text, factor) => {
    expect(scaleFactor(text)).toBe(factor);
  });
});
