import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { closeViewer, FOUND_HIGHLIGHT, installViewer, showViewer, showViewerFind } from "../src/dom/viewer";
import { installFakePage, type FakeDoc, type FakeEl } from "./fakedom";

// The text area holds one text node (the viewer writes it with textContent);
// a range remembers where it starts and ends.
interface FakeRange {
  node: unknown;
  start: number;
  end: number;
}

let doc: FakeDoc;
let marks: Map<string, { ranges: FakeRange[] }>;
let selections: number;

beforeEach(() => {
  doc = installFakePage();
  const d = doc as unknown as Record<string, unknown>;
  d.createTreeWalker = (root: FakeEl) => {
    let done = false;
    const node = { data: root.textContent };
    return { nextNode: () => (done ? null : ((done = true), node)) };
  };
  d.createRange = (): FakeRange & Record<string, unknown> => {
    const r = {
      node: null as unknown,
      start: 0,
      end: 0,
      setStart: (n: unknown, o: number) => void ((r.node = n), (r.start = o)),
      setEnd: (_n: unknown, o: number) => void (r.end = o),
    };
    return r;
  };
  marks = new Map();
  selections = 0;
  const g = globalThis as Record<string, unknown>;
  g.NodeFilter = { SHOW_TEXT: 4 };
  g.CSS = { highlights: marks };
  g.Highlight = class {
    ranges: FakeRange[];
    constructor(...ranges: FakeRange[]) {
      this.ranges = ranges;
    }
  };
  g.window = { getSelection: () => void selections++, addEventListener: () => undefined };
  installViewer({ prefs: () => ({}), setPrefs: () => undefined, savePrefs: () => undefined });
});

afterEach(() => {
  const g = globalThis as Record<string, unknown>;
  delete g.CSS;
  delete g.Highlight;
  delete g.window;
});

const el = (id: string) => doc.getElementById(id)!;

function type(text: string): void {
  const find = el("viewerFind");
  for (const ch of text) {
    if (doc.activeElement !== find) return;
    find.value += ch;
    find.fire("input");
  }
}

const found = () => {
  const r = marks.get(FOUND_HIGHLIGHT)?.ranges[0];
  return r ? el("viewerBody").textContent.slice(r.start, r.end) : null;
};

describe("the viewer's find box", () => {
  it("keeps the focus while typing and marks the first match, case ignored", () => {
    showViewer({ folder: false, name: "a.txt", size: 20, encoding: "UTF-8", text: "xyz aBc ABC\nabc", kind: "text" });
    showViewerFind();
    type("ABC");
    expect(el("viewerFind").value).toBe("ABC");
    expect(doc.activeElement).toBe(el("viewerFind"));
    const r = marks.get(FOUND_HIGHLIGHT)!.ranges[0]!;
    expect([r.start, r.end]).toEqual([10, 13]);
    expect(found()).toBe("aBc");
    expect(selections).toBe(0);
  });

  it("searches the file's text only, never its line numbers or the viewer's own message", () => {
    showViewer({ folder: false, name: "a.txt", size: 9, encoding: "UTF-8", text: "one\ntwo\n", kind: "text" });
    showViewerFind();
    type("2");
    expect(marks.has(FOUND_HIGHLIGHT)).toBe(false);
    showViewer({ folder: false, name: "b.png", size: 9, encoding: "image/png", text: "", kind: "image" });
    expect(el("viewerBody").hidden).toBe(false);
    showViewerFind();
    type("large");
    expect(marks.has(FOUND_HIGHLIGHT)).toBe(false);
  });

  it("leaves the last match marked when the query stops matching, and clears it on close", () => {
    showViewer({ folder: false, name: "a.txt", size: 8, encoding: "UTF-8", text: "one two", kind: "text" });
    showViewerFind();
    type("tw");
    type("x");
    expect(el("viewerFind").value).toBe("twx");
    expect(found()).toBe("tw");
    closeViewer();
    expect(marks.has(FOUND_HIGHLIGHT)).toBe(false);
  });
});
