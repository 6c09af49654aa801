import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

type Posted = { message: { type: string } & Record<string, unknown>; target: string; transfer: unknown[] };

// Iframes as the page's side of the frame uses them: attributes, a window
// that records what is posted to it, a place among its siblings.
class FakeFrame {
  id = "";
  hidden = false;
  src = "";
  title = "";
  dataset: Record<string, string> = {};
  attrs = new Map<string, string>();
  posted: Posted[] = [];
  contentWindow = {
    postMessage: (message: Posted["message"], target: string, transfer: unknown[] = []) =>
      void this.posted.push({ message, target, transfer }),
  };
  constructor(private readonly siblings: FakeFrame[]) {}
  setAttribute(k: string, v: string): void {
    this.attrs.set(k, v);
  }
  removeAttribute(k: string): void {
    this.attrs.delete(k);
    if (k === "src") this.src = "";
  }
  after(el: FakeFrame): void {
    this.siblings.splice(this.siblings.indexOf(this) + 1, 0, el);
  }
  remove(): void {
    this.siblings.splice(this.siblings.indexOf(this), 1);
  }
  types(): string[] {
    return this.posted.map((p) => p.message.type);
  }
}

let pdf: typeof import("../src/dom/pdfview");
let listener: (e: { source: unknown; data: unknown }) => void;
let column: FakeFrame[];
let anchor: FakeFrame;
const calls: string[] = [];
const fetched: string[] = [];

const send = (from: FakeFrame | object, data: unknown) =>
  listener({ source: from instanceof FakeFrame ? from.contentWindow : from, data });
const byId = (id: string) => column.find((f) => f.id === id) ?? null;
const show = (base64 = "JVBERg==") => pdf.showPdf(byId("viewerFrame") as unknown as HTMLIFrameElement, base64);

beforeEach(async () => {
  vi.useFakeTimers();
  vi.resetModules();
  column = [];
  anchor = new FakeFrame(column);
  anchor.id = "viewerFrame";
  anchor.hidden = true;
  column.push(anchor);
  calls.length = 0;
  fetched.length = 0;
  const g = globalThis as unknown as Record<string, unknown>;
  g.fetch = async (url: string) => {
    fetched.push(url);
    return { ok: true, text: async () => "PARSER SCRIPT" };
  };
  g.window = {
    addEventListener: (type: string, fn: typeof listener) => {
      if (type === "message") listener = fn;
    },
  };
  g.document = {
    createElement: () => new FakeFrame(column),
    getElementById: (id: string) => byId(id),
  };
  pdf = await import("../src/dom/pdfview");
  pdf.installPdf({ close: () => void calls.push("close"), find: () => void calls.push("find") });
});

afterEach(() => {
  vi.useRealTimers();
});

describe("the page's side of the PDF frame", () => {
  it("makes the next file's frame ahead a while after start-up, sends it the parser and no bytes, and hands it the file", async () => {
    pdf.warmPdfAfterStart();
    await vi.advanceTimersByTimeAsync(1900);
    expect(column).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(200);
    expect(column).toHaveLength(2);
    const spare = column[1]!;
    expect(spare.attrs.get("sandbox")).toBe("allow-scripts");
    expect([spare.src, spare.hidden, spare.id]).toEqual(["/pdf.html", true, ""]);

    send(spare, { type: "ready" });
    await vi.advanceTimersByTimeAsync(0);
    expect(spare.posted.map((p) => p.message)).toEqual([{ type: "parser", worker: "PARSER SCRIPT", rehearse: true }]);
    send(spare, { type: "state", state: "warm" });
    expect(spare.dataset.state).toBe("warm");

    expect(show()).toBe(true);
    // The warm frame takes the place of the empty one; no other frame is made.
    expect(column).toEqual([spare]);
    expect([spare.id, spare.hidden, spare.dataset.state]).toEqual(["viewerFrame", false, undefined]);
    await vi.advanceTimersByTimeAsync(0);
    expect(spare.types()).toEqual(["parser", "open"]);
    const open = spare.posted[1]!;
    expect([...new Uint8Array(open.message.bytes as ArrayBuffer)]).toEqual([0x25, 0x50, 0x44, 0x46]);
    expect(open.transfer).toEqual([open.message.bytes]);
    expect((open.message.texts as Record<string, string>).failed).toBe("This PDF cannot be shown: {reason}");
    expect(fetched).toEqual(["/pdf/worker.js"]);
  });

  it("holds a file's bytes until a frame made on the spot says it is ready, and sends them once", async () => {
    expect(show()).toBe(true);
    const f = column[0]!;
    expect(f).not.toBe(anchor);
    expect([f.id, f.src, f.hidden, f.attrs.get("sandbox")]).toEqual([
      "viewerFrame",
      "/pdf.html",
      false,
      "allow-scripts",
    ]);
    await vi.advanceTimersByTimeAsync(500);
    expect(f.posted).toHaveLength(0);
    send({ postMessage: () => undefined }, { type: "ready" }); // another window
    await vi.advanceTimersByTimeAsync(0);
    expect(f.posted).toHaveLength(0);
    send(f, { type: "ready" });
    await vi.advanceTimersByTimeAsync(0);
    expect(f.types()).toEqual(["parser", "open"]);
    // The file waits, so the frame goes straight to it.
    expect(f.posted[0]!.message.rehearse).toBe(false);
    // A frame that reloads itself gets nothing more.
    send(f, { type: "ready" });
    await vi.advanceTimersByTimeAsync(0);
    expect(f.types()).toEqual(["parser", "open"]);
    // No frame is made ahead while a file is shown.
    await vi.advanceTimersByTimeAsync(5000);
    expect(column).toEqual([f]);
    pdf.findInPdf("word");
    expect(f.posted[2]!.message).toEqual({ type: "find", query: "word" });
  });

  it("gives each file a frame of its own: a closed frame is emptied and heard no more", async () => {
    show();
    const first = column[0]!;
    send(first, { type: "ready" });
    await vi.advanceTimersByTimeAsync(0);
    pdf.closePdf();
    expect([first.src, first.hidden, first.attrs.has("src")]).toEqual(["", true, false]);
    pdf.findInPdf("word");
    send(first, { type: "key", action: "close" });
    send(first, { type: "ready" });
    await vi.advanceTimersByTimeAsync(0);
    expect(first.types()).toEqual(["parser", "open"]);
    expect(calls).toEqual([]);

    // Right after the close the next frame is made, and the next file goes there.
    await vi.advanceTimersByTimeAsync(150);
    const next = column[1]!;
    expect(next.src).toBe("/pdf.html");
    send(next, { type: "ready" });
    await vi.advanceTimersByTimeAsync(0);
    show();
    expect(column).toEqual([next]);
    await vi.advanceTimersByTimeAsync(0);
    expect(next.types()).toEqual(["parser", "open"]);
    expect(first.types()).toEqual(["parser", "open"]);
  });

  it("acts only on the fixed states and keys of the frame shown", async () => {
    pdf.closePdf();
    await vi.advanceTimersByTimeAsync(150);
    const spare = column[1]!;
    send(spare, { type: "key", action: "close" });
    send(spare, { type: "found", ok: true });
    show();
    const f = byId("viewerFrame")!;
    send(f, { type: "state", state: "drawn" });
    send(f, { type: "key", action: "close" });
    send(f, { type: "key", action: "find" });
    send(f, { type: "key", action: "f8" });
    send(f, { type: "invoke", cmd: "panel_delete" });
    send({}, { type: "key", action: "close" });
    expect(f.dataset.state).toBe("drawn");
    expect(calls).toEqual(["close", "find"]);
  });

  it("sends nothing to a frame closed before the parser's script was read", async () => {
    show();
    const f = column[0]!;
    send(f, { type: "ready" });
    pdf.closePdf();
    await vi.advanceTimersByTimeAsync(0);
    expect(f.posted).toHaveLength(0);
  });

  it("refuses a payload that is not Base64 and leaves the empty frame as it was", () => {
    expect(show("not base64!")).toBe(false);
    expect(column).toEqual([anchor]);
    expect([anchor.src, anchor.hidden]).toEqual(["", true]);
  });
});
