import { describe, expect, it } from "vitest";
import { placeMenu } from "../src/dom/contextmenu";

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
