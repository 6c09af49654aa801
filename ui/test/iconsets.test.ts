import { readFileSync, existsSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { readableForeground, readSetJson, setFiles, setLook, type IconSet } from "../src/core/iconsets";
import { setProblem } from "../src/core/setcheck";
import { svgProblem } from "../src/core/svgcheck";

const root = new URL("../public/icons/sets/", import.meta.url).pathname;
const read = (path: string) => (existsSync(root + path) ? readFileSync(root + path, "utf8") : null);
const ids = JSON.parse(read("sets.json") ?? "[]") as string[];
const bundled = (id: string): IconSet => ({ ...readSetJson(JSON.parse(read(`${id}/set.json`) ?? "{}"))!, panel: true });

// The sets and what the page must show for them, as the settings describe them.
const TABLE: Array<[string, string, boolean, string | null]> = [
  ["retro-modern", "Retro Modern", false, null],
  ["mac-classic", "Mac Classic", false, null],
  ["nextstep-openstep", "NeXTSTEP / OpenStep", true, "#e2e8ef"],
  ["mac-os-platinum", "Mac OS Platinum", false, "#1d1d1f"],
  ["aqua-classic", "Aqua Classic", false, "#1d1d1f"],
  ["fluent-3d", "Fluent 3D", false, "#1d1d1f"],
  ["windows-xp-luna", "Windows XP / Luna", false, "#1d1d1f"],
  ["industrial-pro-tools", "Industrial / Pro Tools", true, "#b2c9cb"],
  ["pixel-perfect", "Pixel Perfect", true, "#76b9ed"],
  ["modern-skeuomorphic", "Modern Skeuomorphic", false, "#1d1d1f"],
  ["sf-symbols-color", "SF Symbols Color", false, "#59697c"],
  ["blueprint-technical", "Blueprint / Technical", true, "#70c8ed"],
  ["midnight-terminal", "Midnight Terminal", true, "#b8e4db"],
  ["graphite-monochrome", "Graphite Monochrome", true, "#e5e9ef"],
  ["ivory-paper", "Ivory Paper", false, "#584a3a"],
  ["cyber-neon", "Cyber Neon", true, "#54dcf8"],
  ["nordic-frost", "Nordic Frost", false, "#3f6677"],
  ["copper-workshop", "Copper Workshop", true, "#f1c39e"],
  ["solarized-desk", "Solarized Desk", true, "#93a1a1"],
  ["accessibility-contrast", "Accessibility Contrast", true, "#ffffff"],
];

describe("the bundled icon sets", () => {
  it("are the twenty sets in menu order with their names and dark flags", () => {
    expect(ids).toEqual(TABLE.map((row) => row[0]));
    for (const [id, name, dark] of TABLE) {
      const set = bundled(id);
      expect([set.id, set.name, set.dark], id).toEqual([id, name, dark]);
    }
  });

  it.each(ids)("%s has its 35 drawings, each passing the check", (id) => {
    expect(setFiles()).toHaveLength(35);
    expect(setProblem(id, read)).toBeNull();
  });

  it("leave a set out when one drawing is missing or fails the check", () => {
    const withFile = (file: string, text: string | null) => (path: string) =>
      path === `retro-modern/${file}` ? text : read(path);
    expect(setProblem("retro-modern", withFile("toolbar/f5.svg", null))).toMatch(/f5.svg is missing/);
    expect(setProblem("retro-modern", withFile("types/pdf.svg", "<svg/>"))).toMatch(/types\/pdf.svg/);
    expect(setProblem("retro-modern", withFile("set.json", '{"id":"other","name":"x"}'))).toMatch(/names "other"/);
    expect(setProblem("../etc", read)).not.toBeNull();
  });
});

describe("the toolbar text colour", () => {
  it.each(TABLE.filter((row) => row[3] !== null))("%s shows %s", (id, _name, _dark, want) => {
    const c = bundled(id).colors!;
    expect(readableForeground(c.foreground, c.bar)).toBe(want);
  });

  it("picks near white on a dark bar when the set's own colour is too faint", () => {
    expect(readableForeground("#333333", "#202020")).toBe("#f5f5f7");
  });
});

describe("what a set changes on the page", () => {
  it("brings toolbar colours, and panel icons only in the theme it was drawn for", () => {
    const contrast = bundled("accessibility-contrast");
    const light = setLook(contrast, false);
    expect(light.classes).toEqual({
      "icon-set": true,
      "icon-set-panel": false,
      "icon-set-colors": true,
      "icon-set-dark": true,
    });
    expect(light.props["--set-bar"]).toBe("#050505");
    expect(light.props["--ic-folder"]).toBeNull();
    const dark = setLook(contrast, true);
    expect(dark.classes["icon-set-panel"]).toBe(true);
    expect(dark.props["--ic-link"]).toBe('url("/icons/sets/accessibility-contrast/panel/link.svg")');

    const retro = setLook(bundled("retro-modern"), false);
    expect(retro.classes).toEqual({
      "icon-set": true,
      "icon-set-panel": true,
      "icon-set-colors": false,
      "icon-set-dark": false,
    });
    expect(retro.props["--set-fg"]).toBeNull();
    expect(setLook(bundled("retro-modern"), true).classes["icon-set-panel"]).toBe(false);
    // A set whose panel probe failed keeps its toolbar but not its row icons.
    expect(setLook({ ...bundled("retro-modern"), panel: false }, false).classes["icon-set-panel"]).toBe(false);
  });

  it("removes all eight properties and four classes for the standard icons", () => {
    const look = setLook(undefined, true);
    expect(Object.values(look.classes)).toEqual([false, false, false, false]);
    expect(Object.keys(look.props).sort()).toEqual(
      [
        "--set-bar",
        "--set-btn",
        "--set-fg",
        "--set-accent",
        "--ic-folder",
        "--ic-parent",
        "--ic-file",
        "--ic-link",
      ].sort(),
    );
    expect(Object.values(look.props).every((v) => v === null)).toBe(true);
  });

  it("reads a set without an id or name as none, and bad colours as no colours", () => {
    expect(readSetJson({ id: "", name: "X" })).toBeNull();
    expect(readSetJson({ id: "x" })).toBeNull();
    expect(
      readSetJson({
        id: "x",
        name: "X",
        colors: { bar: "red", button: "#000000", foreground: "#000000", accent: "#000000" },
      })?.colors,
    ).toBeUndefined();
  });
});

describe("the drawing check", () => {
  const ok =
    '<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16"><path d="M1 1h4"/></svg>';
  const wrap = (inner: string, attrs = "") =>
    `<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16"${attrs}>${inner}</svg>`;

  it("passes a plain drawing, one with its own gradient, and a leading XML declaration", () => {
    expect(svgProblem(ok)).toBeNull();
    expect(svgProblem(`<?xml version="1.0"?>\n${ok}\n`)).toBeNull();
    expect(
      svgProblem(
        wrap(
          '<defs><linearGradient id="g"><stop offset="0" stop-color="#fff"/></linearGradient></defs><path fill="url(#g)" d="M0 0h1"/>',
        ),
      ),
    ).toBeNull();
  });

  it.each([
    ["a script", wrap("<script>alert(1)</script>")],
    ["an event attribute", wrap('<path d="M0 0" onload="x()"/>')],
    ["an event attribute on the root", wrap("", ' onclick="x()"')],
    ["an outside link", wrap('<use href="http://example.com/a.svg#x"/>')],
    ["an outside image", wrap('<image href="a.png"/>')],
    ["an outside url()", wrap('<path fill="url(http://x/y)" d="M0 0"/>')],
    ["a data url", wrap('<path style="fill:url(data:image/png;base64,AA)" d="M0 0"/>')],
    ["embedded markup", wrap("<foreignObject><div/></foreignObject>")],
    ["an entity declaration", `<!DOCTYPE svg [<!ENTITY x "y">]>${ok}`],
    ["another view box", ok.replace("0 0 16 16", "0 0 24 24")],
    ["another size", ok.replace('width="16"', 'width="24"')],
    ["no namespace", ok.replace(' xmlns="http://www.w3.org/2000/svg"', "")],
    ["an unclosed element", ok.replace("</svg>", "")],
    ["two drawings", ok + ok],
    ["not a drawing", "hello"],
  ])("refuses %s", (_what, text) => {
    expect(svgProblem(text)).not.toBeNull();
  });
});
