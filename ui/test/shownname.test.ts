import { describe, expect, it } from "vitest";
import { shownPieces, type Lines } from "../src/core/shownname";

// Each piece written as its text, edges in brackets.
const shown = (text: string, lines: Lines = "one") =>
  shownPieces(text, lines)
    .map((p) => (p.edge ? `[${p.text}]` : p.text))
    .join("");

describe("shownPieces", () => {
  it.each([
    ["report final.txt", "report final.txt"],
    ["report  final", "report  final"],
    ["report final ", "report final[ ]"],
    [" txt", "[ ]txt"],
    ["  two sides\t", "[  ]two sides[\t]"],
    [" ", "[ ]"],
    ["", ""],
    ["a\nb", "a␊b"],
    ["a\n", "a␊"],
    ["a\u00a0", "a[\u00a0]"],
  ])("shows %j in one line as %j", (text, want) => {
    expect(shown(text)).toBe(want);
  });

  it("gives each of several lines its own edges and keeps the line breaks", () => {
    expect(shown("File\n/home/a \n 12 B", "many")).toBe("File\n/home/a[ ]\n[ ]12 B");
  });
});
