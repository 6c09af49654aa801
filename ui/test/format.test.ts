import { describe, expect, it } from "vitest";
import { baseName, extensionText, formatBytes, formatDate, formatSize, sizeText } from "../src/core/format";
import { UNKNOWN_SIZE } from "../src/core/contract.gen";

describe("formatSize", () => {
  it.each([
    [0n, "0 B"],
    [1023n, "1023 B"],
    [1024n, "1.0 KB"],
    [1535n, "1.4 KB"],
    [1048575n, "1023.9 KB"],
    [1048576n, "1.0 MB"],
    [1073741824n, "1.00 GB"],
    [1099511627775n, "1023.99 GB"],
    [1099511627776n, "1.00 TB"],
    [(1n << 64n) - 2n, "16777215.99 TB"],
    [-5n, "0 B"],
  ])("%s bytes is %s", (value, text) => {
    expect(formatSize(value)).toBe(text);
  });
});

describe("formatBytes", () => {
  it.each([
    [-5, "0 B"],
    [1536.9, "1.5 KB"],
    [Number.NaN, "0 B"],
    [Number.POSITIVE_INFINITY, "0 B"],
    [2 ** 40, "1.00 TB"],
  ])("%s is %s", (value, text) => {
    expect(formatBytes(value)).toBe(text);
  });
});

describe("sizeText", () => {
  it.each([
    [UNKNOWN_SIZE, 1, "Folder"],
    [UNKNOWN_SIZE, 0, "—"],
    [UNKNOWN_SIZE, 2, "—"],
    [0n, 3, ""],
    [2048n, 1, "2.0 KB"],
    [12n, 0, "12 B"],
  ])("size %s of kind %i is %j", (size, kind, text) => {
    expect(sizeText(size, kind)).toBe(text);
  });
});

describe("formatDate (UTC)", () => {
  it.each([
    [0n, ""],
    [-1n, ""],
    [86399999n, ""],
    [86400000n, "02.01.1970 00:00"],
    [-86400000n, "31.12.1969 00:00"],
    [1700000000000n, "14.11.2023 22:13"],
    [9_000_000_000_000_000n, ""],
  ])("%s ms is %j", (t, text) => {
    expect(formatDate(t)).toBe(text);
  });
});

describe("baseName and extensionText", () => {
  it.each([
    ["report.pdf", 7, 0, "report", "pdf"],
    ["README", 6, 0, "README", ""],
    [".profile", 8, 0, ".profile", ""],
    ["notes.", 6, 0, "notes", ""],
    ["archive.tar.gz", 12, 0, "archive.tar", "gz"],
    ["photo.jpg", 6, 1, "photo.jpg", ""],
    ["..", 2, 3, "..", ""],
    ["wrong", 0, 0, "wrong", "wrong"],
    ["beyond", 40, 0, "beyond", ""],
    ["été.txt", 6, 0, "été", "txt"],
  ])("%s at %i (kind %i) shows %j and %j", (name, off, kind, base, ext) => {
    expect(baseName(name, off, kind)).toBe(base);
    expect(extensionText(name, off, kind)).toBe(ext);
  });
});
