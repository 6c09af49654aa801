import { beforeEach, describe, expect, it, onTestFinished } from "vitest";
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

describe("the tab strip's scrolling", () => {
  // A strip 250 px wide of tabs 100 px wide each, then the 30 px add button,
  // laid out as the engine would: each element's box moves with the scroll.
  const TAB = 100;
  const ADD = 30;
  let wheel: ((e: Partial<WheelEvent> & { preventDefault(): void }) => void) | null;
  let scrolled: FakeEl & { scrollLeft: number; clientWidth: number; scrollWidth: number };

  beforeEach(() => {
    wheel = null;
    const r = doc.el("div", "tabs") as unknown as FakeEl & Record<string, unknown>;
    r.scrollLeft = 0;
    r.clientWidth = 250;
    Object.defineProperty(r, "scrollWidth", { get: () => (r.children.length - 1) * TAB + ADD });
    r.getBoundingClientRect = () => ({ left: 0, width: 250, height: 20 });
    r.addEventListener = (type: string, fn: unknown) => {
      if (type === "wheel") wheel = fn as typeof wheel;
    };
    const proto = Object.getPrototypeOf(r) as Record<string, unknown>;
    const own = proto.getBoundingClientRect;
    onTestFinished(() => void (proto.getBoundingClientRect = own));
    proto.getBoundingClientRect = function (this: FakeEl) {
      const i = r.children.indexOf(this);
      const isAdd = this.className.includes("add");
      return { left: i * TAB - (r.scrollLeft as number), width: isAdd ? ADD : TAB, height: 20 };
    };
    scrolled = r as unknown as typeof scrolled;
    strip = new TabStrip(r as unknown as HTMLElement, {
      onTab: () => undefined,
      onTabClose: () => undefined,
      onTabAdd: () => undefined,
    });
  });

  const eight = (active: number) => Array.from({ length: 8 }, (_, i) => ({ title: `t${i}`, active: i === active }));

  it("brings the active tab into view, clear of the add button, whenever it changes", () => {
    strip.paint(eight(0));
    expect(scrolled.scrollLeft).toBe(0);
    strip.paint(eight(7)); // 700..800 in a view of 220 beside the button
    expect(scrolled.scrollLeft).toBe(580);
    strip.paint(eight(6)); // already shown: no move
    expect(scrolled.scrollLeft).toBe(580);
    strip.paint(eight(2)); // left of the view
    expect(scrolled.scrollLeft).toBe(200);
  });

  it("scrolls sideways by the wheel either way it turns, only when the tabs overflow", () => {
    strip.paint(eight(0));
    let prevented = 0;
    const turn = (e: Partial<WheelEvent>) =>
      wheel!({ deltaX: 0, deltaY: 0, deltaMode: 0, ...e, preventDefault: () => void prevented++ });
    turn({ deltaY: 120 });
    expect(scrolled.scrollLeft).toBe(120);
    turn({ deltaX: -50 });
    expect(scrolled.scrollLeft).toBe(70);
    turn({ deltaY: 1, deltaMode: 1 });
    expect(scrolled.scrollLeft).toBe(110);
    expect(prevented).toBe(3);
    strip.paint([{ title: "only", active: true }]);
    scrolled.scrollLeft = 0;
    turn({ deltaY: 120 });
    expect([scrolled.scrollLeft, prevented]).toEqual([0, 3]);
  });
});
