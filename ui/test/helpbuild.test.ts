import { describe, expect, it } from "vitest";
import { buildKeyCaps } from "../src/core/helpbuild";
import { en } from "../src/core/i18n/en";
import { tables } from "../src/core/i18n/tables";

type Node = { kind: "kbd" | "text"; text: string };
const build = (markup: string) =>
  buildKeyCaps<Node>(markup, { keyCap: (text) => ({ kind: "kbd", text }), text: (text) => ({ kind: "text", text }) });

describe("the help builder", () => {
  it.each([
    [
      "<kbd>F3</kbd> View",
      [
        { kind: "kbd", text: "F3" },
        { kind: "text", text: " View" },
      ],
    ],
    ["<b>bold</b> <img src=x onerror=alert(1)>", [{ kind: "text", text: "<b>bold</b> <img src=x onerror=alert(1)>" }]],
    ["<kbd><i>x</i></kbd>", [{ kind: "text", text: "<kbd><i>x</i></kbd>" }]],
    [
      "<kbd>Ctrl+</kbd><kbd>Ctrl++</kbd>",
      [
        { kind: "kbd", text: "Ctrl+" },
        { kind: "kbd", text: "Ctrl++" },
      ],
    ],
    ["a <kbd>open", [{ kind: "text", text: "a <kbd>open" }]],
  ])("builds %j as key caps and text only", (markup, nodes) => {
    expect(build(markup)).toEqual(nodes);
  });

  it("gives every help text of every table back in full, with only key caps as markup", () => {
    const keys = Object.keys(en).filter((k) => k.startsWith("help.p"));
    for (const table of Object.values(tables)) {
      for (const key of keys) {
        const text = table[key as keyof typeof en];
        const nodes = build(text);
        const rebuilt = nodes.map((n) => (n.kind === "kbd" ? `<kbd>${n.text}</kbd>` : n.text)).join("");
        expect(rebuilt, key).toBe(text);
        expect(
          nodes.filter((n) => n.kind === "text").some((n) => n.text.includes("<")),
          key,
        ).toBe(false);
      }
    }
  });
});
