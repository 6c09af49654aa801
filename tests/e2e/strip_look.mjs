// The title strip in end-to-end tests: reading it off a screenshot (how
// light the parts GTK draws over it are, and whether they stand out from the
// strip's own colour), and opening its first menu with real X events.
import { execFileSync, spawnSync } from "node:child_process";
import { join } from "node:path";

import { KEY, sleep, until } from "./harness.mjs";

// Darkest, lightest and mean grey (0 to 1) of a rectangle of a PNG.
export function grey(path, left, top, width, height) {
  const out = execFileSync(
    "convert",
    [
      path,
      "-crop",
      `${width}x${height}+${left}+${top}`,
      "+repage",
      "-colorspace",
      "Gray",
      "-format",
      "%[fx:minima] %[fx:maxima] %[fx:mean]",
      "info:",
    ],
    { encoding: "utf8" },
  );
  const [min, max, mean] = out.trim().split(" ").map(Number);
  return { min, max, mean };
}

// Drawn marks (text, icons) of the other shade on a light or dark strip.
function marked(area, dark) {
  return dark ? area.mean < 0.35 && area.max > 0.7 : area.mean > 0.75 && area.min < 0.4;
}

// The strip's parts on a screenshot whose top left is the page's: the menus
// before `start`, the buttons after `end` (of a page `width` wide), and
// plain strip between the title and the buttons.
export function stripParts(path, { width, start, end }) {
  return {
    menus: grey(path, 2, 4, start - 8, 30),
    buttons: grey(path, width - end + 6, 4, end - 8, 30),
    free: grey(path, width - end - 60, 2, 50, 34),
  };
}

// The strip as it should look once drawn: the menus and the buttons stand
// out from it, and its free part is plain page colour (#eef0f4 in light,
// #2c2c2e in dark) with nothing of GTK's over it.
export function stripDrawn(parts, dark) {
  const page = dark ? 0x2c / 255 : 0xef / 255;
  const plain = parts.free.max - parts.free.min < 0.03 && Math.abs(parts.free.mean - page) < 0.03;
  return plain && marked(parts.menus, dark) && marked(parts.buttons, dark);
}

// The room the host says the GTK parts take at the strip's two ends, with
// the page's size; a script for the driver.
export const STRIP_LAYOUT = `const s = getComputedStyle(document.documentElement);
  return { width: innerWidth, height: innerHeight,
           start: parseInt(s.getPropertyValue('--strip-start')) || 0,
           end: parseInt(s.getPropertyValue('--strip-end')) || 0 };`;

// How many pixels of two PNGs of one size differ (beyond a little noise).
function pixelsApart(a, b) {
  const r = spawnSync("compare", ["-metric", "AE", "-fuzz", "5%", a, b, "null:"], { encoding: "utf8" });
  return Number.parseFloat(r.stderr) || 0;
}

// Clicks at (x, y), where the first menu ("Tarvelo") or the one menu button
// is, walks the menu with `keys` to "About Tarvelo" and runs it: the page's
// about box opens, and the page's Escape closes it again. The keys wait
// until the menu is drawn below the click (under X and under Weston alike),
// since before that they would go to the page.
export async function aboutFromMenu(app, x, y, keys) {
  const xdo = app.xdotool();
  xdo("mousemove", String(x), String(y));
  await sleep(150);
  const below = { left: Math.max(0, x - 10), top: y + 20, width: 160, height: 100 };
  const closed = join(app.root, "below-menu-closed.png");
  const now = join(app.root, "below-menu-now.png");
  app.screenshot(closed, below);
  xdo("click", "1");
  await until("the menu drawn", () => {
    app.screenshot(now, below);
    return pixelsApart(closed, now) > 500;
  });
  xdo("key", ...keys, "Return");
  await until("the about box", () => app.shown("about"));
  await app.press(KEY.escape);
  await until("the about box closed", async () => !(await app.shown("about")));
}
