import { beforeAll, describe, expect, it } from "vitest";

type Bridge = typeof import("../src/dom/bridge");

const sent: Array<{ cmd: string; args: Record<string, unknown> }> = [];
let bridge: Bridge;
const host = globalThis as unknown as { window: Record<string, unknown> };

beforeAll(async () => {
  host.window = {
    webkit: {
      messageHandlers: {
        tarvelo: {
          postMessage: async (text: string) => {
            const message = JSON.parse(text);
            sent.push(message);
            if (message.cmd === "panel_mkdir") throw new Error("ReadOnly: Docs");
            if (message.cmd === "plugin:event|listen") return "7";
            return JSON.stringify({ echo: message.args });
          },
        },
      },
    },
  };
  bridge = await import("../src/dom/bridge");
  bridge.installEventEntry();
});

const fire = (name: string, payload: unknown) =>
  (host.window.__tarveloEvent as (n: string, p: unknown) => void)(name, payload);

describe("the host bridge", () => {
  it("sends one JSON text per command and answers the decoded reply", async () => {
    await expect(bridge.invoke("panel_up", { side: "left", gen: 3 })).resolves.toEqual({
      echo: { side: "left", gen: 3 },
    });
    await expect(bridge.invoke("snapshot")).resolves.toEqual({ echo: {} });
    expect(sent.slice(-2).map((m) => m.cmd)).toEqual(["panel_up", "snapshot"]);
  });

  it("rejects with the back end's error text", async () => {
    await expect(bridge.invoke("panel_mkdir", { side: "left", gen: 1, name: "new" })).rejects.toBe("ReadOnly: Docs");
  });

  it("counts the commands it sent by name, and none is left unanswered once answered or refused", async () => {
    const before = bridge.commandTraffic();
    const failsBefore = bridge.timesSent("panel_mkdir");
    const pending = [
      bridge.invoke("snapshot"),
      bridge.invoke("panel_mkdir", { side: "left", gen: 1, name: "new" }).catch(() => undefined),
    ];
    expect(bridge.commandTraffic()).toEqual({ sent: before.sent + 2, unanswered: 2 });
    await Promise.all(pending);
    expect(bridge.commandTraffic()).toEqual({ sent: before.sent + 2, unanswered: 0 });
    expect(bridge.timesSent("panel_mkdir")).toBe(failsBefore + 1);
    expect(bridge.timesSent("quit_app")).toBe(0);
  });

  it("hands events that came before their handler over in order, then the later ones", async () => {
    fire("listing", 1);
    fire("listing", 2);
    fire("transfer", "other");
    const seen: unknown[] = [];
    await bridge.listen("listing", (e) => seen.push(e.payload));
    fire("listing", 3);
    expect(seen).toEqual([1, 2, 3]);
    expect(sent.at(-1)).toEqual({
      cmd: "plugin:event|listen",
      args: { event: "listing", target: { kind: "Any" }, handler: expect.any(Number) },
    });
    const later: unknown[] = [];
    await bridge.listen("transfer", (e) => later.push(e.payload));
    expect(later).toEqual(["other"]);
  });

  it("unlistens with the id the host gave", async () => {
    const seen: unknown[] = [];
    const off = await bridge.listen("bold-folders", (e) => seen.push(e.payload));
    await off();
    expect(sent.at(-1)).toEqual({ cmd: "plugin:event|unlisten", args: { event: "bold-folders", eventId: 7 } });
    fire("bold-folders", true);
    expect(seen).toEqual([]);
  });
});
