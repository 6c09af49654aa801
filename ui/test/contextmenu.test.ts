import { beforeEach, describe, expect, it } from "vitest";
import { contextMenuOpen, installContextMenu, openContextMenu, placeMenu } from "../src/dom/contextmenu";
import { FakeDoc } from "./fakedom";

describe("the context menu's place", () => {
  const cases: Array<[string, [number, number], { left: number; top: number }, number?, number?]> = [
    ["fits where the pointer is", [100, 100], { left: 100, top: 100 }],
    ["moves in from the right edge", [950, 100], { left: 1000 - 200 - 8, top: 100 }],
    ["moves up from the bottom edge", [100, 700], { left: 100, top: 740 - 300 - 8 }],
    ["never goes above or left of 8 pixels", [300, 300], { left: 8, top: 8 }, 150, 200],
  ];
  it.each(cases)("%s", (_name, [x, y], want, w = 1000, h = 740) => {
    expect(placeMenu(x, y, 200, 300, w, h)).toEqual(want);
  });
});

describe("the context menu", () => {
  let doc: FakeDoc;
  let ran: string[];
  beforeEach(() => {
    doc = new FakeDoc();
    (globalThis as unknown as { document: unknown }).document = doc;
    (globalThis as unknown as { window: unknown }).window = { innerWidth: 1000, innerHeight: 740 };
    const ctx = doc.el("div", "ctx");
    ctx.hidden = true;
    for (const act of ["open", "copy", "info", "unknown"]) doc.el("button", `ctx-${act}`, ctx).dataset.act = act;
    doc.el("div", "status-right");
    ran = [];
    installContextMenu({
      refreshActions: () => new Map([["f5", false]]),
      run: (id) => void ran.push(id),
    });
  });
  const el = (id: string) => doc.getElementById(id)!;

  it("hides at the press of a click anywhere else, before that part of the page can be redrawn", () => {
    openContextMenu(10, 10);
    expect(contextMenuOpen()).toBe(true);
    doc.dispatch("mousedown", el("ctx-open"));
    expect(contextMenuOpen()).toBe(true);
    doc.dispatch("mousedown", el("status-right"));
    expect(contextMenuOpen()).toBe(false);
    openContextMenu(10, 10);
    doc.dispatch("click", el("status-right"));
    expect(contextMenuOpen()).toBe(false);
  });

  it("runs its enabled buttons' actions and hides; a disabled one does nothing", () => {
    openContextMenu(10, 10);
    expect(el("ctx-copy").disabled).toBe(true);
    el("ctx-copy").click();
    expect(contextMenuOpen()).toBe(true);
    el("ctx-info").click();
    expect(contextMenuOpen()).toBe(false);
    for (const act of ["open", "unknown"]) {
      openContextMenu(10, 10);
      el(`ctx-${act}`).click();
      expect(contextMenuOpen()).toBe(false);
    }
    expect(ran).toEqual(["item-info", "open-item"]);
  });
});
