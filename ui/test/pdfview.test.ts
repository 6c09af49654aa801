import { beforeAll, describe, expect, it } from "vitest";
import { closePdf, findInPdf, installPdf, showPdf } from "../src/dom/pdfview";

type Posted = { message: unknown; target: string; transfer: unknown[] };

let listener: ((e: { source: unknown; data: unknown }) => void) | null = null;
const calls: string[] = [];

function fakeFrame() {
  const posted: Posted[] = [];
  const contentWindow = {
    postMessage: (message: unknown, target: string, transfer: unknown[] = []) =>
      void posted.push({ message, target, transfer }),
  };
  const attrs = new Map<string, string>();
  const el = {
    hidden: true,
    src: "",
    title: "",
    dataset: {} as Record<string, string>,
    contentWindow,
    setAttribute: (k: string, v: string) => void attrs.set(k, v),
    removeAttribute: (k: string) => {
      attrs.delete(k);
      if (k === "src") el.src = "";
    },
  };
  return { el, attrs, posted, win: contentWindow, frame: el as unknown as HTMLIFrameElement };
}

const fetched: string[] = [];
const flush = async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
};

beforeAll(() => {
  (globalThis as unknown as { fetch: unknown }).fetch = async (url: string) => {
    fetched.push(url);
    return { ok: true, text: async () => "PARSER SCRIPT" };
  };
  (globalThis as unknown as { window: unknown }).window = {
    addEventListener: (type: string, fn: typeof listener) => {
      if (type === "message") listener = fn;
    },
  };
  installPdf({ close: () => void calls.push("close"), find: () => void calls.push("find") });
});

const send = (source: unknown, data: unknown) => listener!({ source, data });

describe("the page's side of the PDF frame", () => {
  it("loads a sandboxed frame and hands the bytes and the parser over once, to that frame only", async () => {
    const f = fakeFrame();
    expect(showPdf(f.frame, "JVBERg==")).toBe(true);
    expect(f.attrs.get("sandbox")).toBe("allow-scripts");
    expect(f.el.src).toBe("/pdf.html");
    expect(f.el.hidden).toBe(false);

    send({ postMessage: () => undefined }, { type: "ready" }); // another window
    expect(f.posted).toHaveLength(0);
    send(f.win, { type: "ready" });
    await flush();
    expect(f.posted).toHaveLength(1);
    const open = f.posted[0]!.message as { type: string; bytes: ArrayBuffer; worker: string; texts: Record<string, string> };
    expect(open.type).toBe("open");
    expect(open.worker).toBe("PARSER SCRIPT");
    expect([...new Uint8Array(open.bytes)]).toEqual([0x25, 0x50, 0x44, 0x46]);
    expect(f.posted[0]!.transfer).toEqual([open.bytes]);
    expect(open.texts.failed).toBe("This PDF cannot be shown: {reason}");
    // A frame that reloads itself gets nothing more.
    send(f.win, { type: "ready" });
    await flush();
    expect(f.posted).toHaveLength(1);

    findInPdf("word");
    expect(f.posted[1]!.message).toEqual({ type: "find", query: "word" });
    closePdf();
    expect(f.el.hidden).toBe(true);
    expect(f.el.src).toBe("");
    findInPdf("word");
    expect(f.posted).toHaveLength(2);
  });

  it("acts only on the fixed states and keys of its own frame", () => {
    const f = fakeFrame();
    showPdf(f.frame, "");
    calls.length = 0;
    send(f.win, { type: "state", state: "drawn" });
    send(f.win, { type: "key", action: "close" });
    send(f.win, { type: "key", action: "find" });
    send(f.win, { type: "key", action: "f8" });
    send(f.win, { type: "invoke", cmd: "panel_delete" });
    send({}, { type: "key", action: "close" });
    expect(f.el.dataset.state).toBe("drawn");
    expect(calls).toEqual(["close", "find"]);
    closePdf();
    send(f.win, { type: "key", action: "close" });
    expect(calls).toEqual(["close", "find"]);
  });

  it("sends nothing to a frame closed before the parser's script was read, and reads it once", async () => {
    const f = fakeFrame();
    showPdf(f.frame, "JVBERg==");
    send(f.win, { type: "ready" });
    closePdf();
    await flush();
    expect(f.posted).toHaveLength(0);
    expect(fetched).toEqual(["/pdf/worker.js"]);
  });

  it("refuses a payload that is not Base64", () => {
    const f = fakeFrame();
    expect(showPdf(f.frame, "not base64!")).toBe(false);
    expect(f.el.src).toBe("");
    expect(f.el.hidden).toBe(true);
  });
});
