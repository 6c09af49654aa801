import { beforeEach, describe, expect, it } from "vitest";
import { TabStrip } from "../src/dom/tabstrip";
import { FakeDoc, type FakeEl } from "./fakedom";

let doc: FakeDoc;
let calls: string[];
let strip: TabStrip;
let root: FakeEl;

beforeEach(() => {
  doc = new FakeDoc();
  (globalThis as unknown as { document: unknown }).document = doc;
  calls = [];
  root = doc.el("div", "tabs");
  strip = new TabStrip(root as unknown as HTMLElement, {
    onTab: (i) => void calls.push(`tab ${i}`),
    onTabClose: (i) => void calls.push(`close ${i}`),
    onTabAdd: () => void calls.push("add"),
  });
});

const tabs = [
  { title: "home", active: false },
  { title: "<b>src</b>", active: true },
];

describe("the tab strip", () => {
  it("draws each tab with its close mark, then the full-width plus, and routes each click", () => {
    strip.paint(tabs);
    const [first, second, add] = root.children;
    expect(root.children).toHaveLength(3);
    expect(second!.className).toBe("tab on");
    expect(second!.children[0]!.textContent).toBe("<b>src</b>");
    expect(add!.className).toBe("tab add");
    expect(add!.textContent).toBe("\uFF0B");
    first!.children[0]!.click();
    second!.children[1]!.click();
    add!.click();
    expect(calls).toEqual(["tab 0", "close 1", "add"]);
  });

  it("keeps its elements when a repaint shows the same tabs, so a click pressed before the repaint lands", () => {
    strip.paint(tabs);
    const pressed = root.children[2]!;
    strip.paint(tabs.map((t) => ({ ...t })));
    expect(root.children[2]).toBe(pressed);
    pressed.click();
    expect(calls).toEqual(["add"]);
    strip.paint([...tabs, { title: "new", active: false }]);
    expect(root.children).toHaveLength(4);
    expect(root.children[3]).not.toBe(pressed);
  });
});
