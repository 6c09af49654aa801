import { describe, expect, it } from "vitest";
import { decodeRowWindow, fetchRowWindow, type Fetcher } from "../src/core/rows";
import { UNKNOWN_SIZE } from "../src/core/contract.gen";

// A window as the back end writes it: generation 7, 60 shown rows, from 5,
// two rows. Row 1: "..", kind 3, flags 0, size 0, time 0, ext offset 2.
// Row 2: "report.pdf", kind 0, flags 0x03, size 1536, time 1700000000000,
// ext offset 7.
const WINDOW = new Uint8Array([
  // header: gen, total, from, count
  0x07, 0, 0, 0, 0x3c, 0, 0, 0, 0x05, 0, 0, 0, 0x02, 0, 0, 0,
  // ".."
  0x03, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x00, 0x2e, 0x2e, 0x02, 0x00,
  // "report.pdf"
  0x00, 0x03, 0x00, 0x06, 0, 0, 0, 0, 0, 0, 0x00, 0x68, 0xe5, 0xcf, 0x8b, 0x01, 0, 0, 0x0a, 0x00, 0x72, 0x65, 0x70,
  0x6f, 0x72, 0x74, 0x2e, 0x70, 0x64, 0x66, 0x07, 0x00,
]);

function header(count: number): number[] {
  return [1, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, count, 0, 0, 0];
}

describe("decodeRowWindow", () => {
  it("reads the header and every field of each row", () => {
    const win = decodeRowWindow(WINDOW);
    expect(win).toMatchObject({ gen: 7, total: 60, from: 5 });
    expect(win.rows).toEqual([
      { kind: 3, flags: 0, size: 0n, mtimeMs: 0n, name: "..", extOff: 2 },
      { kind: 0, flags: 3, size: 1536n, mtimeMs: 1700000000000n, name: "report.pdf", extOff: 7 },
    ]);
  });

  it("reads all-ones size as unknown and all-ones time as -1", () => {
    const row = [
      1, 0x10, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 1, 0,
      0x61, 1, 0,
    ];
    const win = decodeRowWindow(new Uint8Array([...header(1), ...row]));
    expect(win.rows[0]!.size).toBe(UNKNOWN_SIZE);
    expect(win.rows[0]!.mtimeMs).toBe(-1n);
  });

  it("keeps the byte length of a multi-byte name", () => {
    // "é.txt": c3 a9 2e 74 78 74, extension at byte 3
    const row = [0, 0, ...Array(16).fill(0), 6, 0, 0xc3, 0xa9, 0x2e, 0x74, 0x78, 0x74, 3, 0];
    const win = decodeRowWindow(new Uint8Array([...header(1), ...row]));
    expect(win.rows[0]).toMatchObject({ name: "é.txt", extOff: 3 });
  });

  it.each([
    ["a 15-byte answer", new Uint8Array(15), "truncated header"],
    ["a count of 1 with 19 row bytes", new Uint8Array([...header(1), ...Array(19).fill(0)]), "truncated row"],
    [
      "a 5-byte name with 6 bytes after the fixed part",
      new Uint8Array([...header(1), 0, 0, ...Array(16).fill(0), 5, 0, 0x61, 0x62, 0x63, 0x64, 0x65, 0]),
      "truncated name",
    ],
  ])("fails on %s", (_what, bytes, message) => {
    expect(() => decodeRowWindow(bytes)).toThrow(message);
  });

  it("answers no rows for a count of 0 whatever the total, ignoring trailing bytes", () => {
    const win = decodeRowWindow(new Uint8Array([...header(0), 1, 2, 3]));
    expect(win).toEqual({ gen: 1, total: 9, from: 0, rows: [] });
  });

  it("refuses a name that is not UTF-8 as a whole window", () => {
    const row = [0, 0, ...Array(16).fill(0), 1, 0, 0xff, 0, 0];
    expect(() => decodeRowWindow(new Uint8Array([...header(1), ...row]))).toThrow();
  });
});

function answer(status: number, body: string | Uint8Array): Response {
  return new Response(body as unknown as BodyInit, { status });
}

describe("fetchRowWindow", () => {
  it("asks the ks scheme past every cache and answers the bytes", async () => {
    const seen: Array<[string, RequestInit]> = [];
    const fetcher: Fetcher = async (url, init) => {
      seen.push([url, init]);
      return answer(200, WINDOW);
    };
    const bytes = await fetchRowWindow("left", 7, 0, 60, fetcher);
    expect(new Uint8Array(bytes)).toEqual(WINDOW);
    expect(seen).toHaveLength(1);
    const [url, init] = seen[0]!;
    expect(url).toMatch(/^ks:\/\/localhost\/rows\/left\/7\?from=0&to=60&n=[0-9a-z]+$/);
    expect(init.cache).toBe("no-store");
  });

  it("gives every request a new address", async () => {
    const urls: string[] = [];
    const fetcher: Fetcher = async (url) => {
      urls.push(url);
      return answer(200, WINDOW);
    };
    await fetchRowWindow("right", 1, 0, 10, fetcher);
    await fetchRowWindow("right", 1, 0, 10, fetcher);
    expect(urls[0]).not.toBe(urls[1]);
  });

  it.each([
    [409, "Conflict text", "StaleGen"],
    [404, "NotFound", "NotFound"],
    [500, "Io: broken", "Io: broken"],
  ])("fails a %i answer with %j as %j", async (status, body, message) => {
    await expect(fetchRowWindow("left", 1, 0, 1, async () => answer(status, body))).rejects.toThrow(message);
  });

  it("fails a transport error with its message", async () => {
    const fetcher: Fetcher = async () => {
      throw new TypeError("Load failed");
    };
    await expect(fetchRowWindow("left", 1, 0, 1, fetcher)).rejects.toThrow("Load failed");
  });
});
