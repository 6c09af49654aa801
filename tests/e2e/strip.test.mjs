// The title strip in the real window, driven by real X events: the window's
// top row is the page's strip, holding the native menus at its start, the
// title in its middle and the window's buttons where the desktop's layout
// puts them (here at the end); GTK's parts take the page's light or dark
// appearance; a menu opens from the strip with a click, an item's
// accelerator runs it, and at a narrow width the menus sit in one menu
// button; a press and move on the strip's free space moves the window.
// Screenshots of the strip in light and dark go to build/e2e/. The double
// click that maximises needs a window manager: wayland.test.mjs checks it
// under Weston.
// Run by ctest (label "e2e") with KS_BUILD_DIR.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { App, until } from "./harness.mjs";
import { STRIP_LAYOUT, aboutFromMenu, stripDrawn, stripParts } from "./strip_look.mjs";

const buildDir = process.env.KS_BUILD_DIR;
const shots = join(buildDir, "e2e");
const app = new App(buildDir);
const settingsIni = join(app.config, "gtk-3.0", "settings.ini");
let x;

const hiddenShown = async () => (await app.rows("left")).some((r) => r.name === ".dotfile");

before(async () => {
  mkdirSync(shots, { recursive: true });
  mkdirSync(join(app.config, "gtk-3.0"), { recursive: true });
  writeFileSync(settingsIni, "[Settings]\ngtk-decoration-layout=:minimize,maximize,close\n");
  writeFileSync(join(app.home, ".dotfile"), "");
  await app.start();
  x = app.xdotool();
  assert.ok(x, "xdotool is needed for real pointer events");
  await until("rows drawn", async () => (await app.rows("left")).some((r) => r.name === "notes.txt"));
});

after(() => app.stop());

// Where the page lies on the screen, and the room the host says the GTK
// parts take at the strip's two ends.
async function layout() {
  const id = await app.mainWindow();
  const geo = Object.fromEntries(
    x("getwindowgeometry", "--shell", id)
      .trim()
      .split("\n")
      .map((l) => l.split("="))
      .map(([k, v]) => [k, Number(v)]),
  );
  const page = await app.exec(STRIP_LAYOUT);
  // The window's frame is as wide at the sides and the bottom; above the
  // page there is the frame and whatever GTK puts there.
  const frame = (geo.WIDTH - page.width) / 2;
  const above = geo.HEIGHT - page.height - frame;
  return { ...page, id, geo, frame, above, left: geo.X + frame, top: geo.Y + above };
}

function chooseAppearance(value) {
  return app.exec(
    `const r = document.querySelector('#settings input[name=appearance][value=' + arguments[0] + ']');
     r.checked = true; r.dispatchEvent(new Event('change', { bubbles: true }));`,
    [value],
  );
}

test("the strip is the top row and holds the menus, the title and the buttons, in light and in dark", async () => {
  const l = await layout();
  // The page starts at the window's top edge: no row above its strip.
  assert.ok(l.above <= l.frame + 1, `${l.above} px above the page`);
  assert.ok(l.start > 200, `the menus take ${l.start} px`);
  assert.ok(l.end > 60, `the buttons take ${l.end} px`);
  const title = await app.exec(`const r = document.getElementById('appTitle').getBoundingClientRect();
    return { left: r.left, right: r.right, top: r.top, bottom: r.bottom };`);
  assert.ok(title.left >= l.start && title.right <= l.width - l.end, JSON.stringify(title));
  assert.ok(title.bottom <= 38);

  for (const [appearance, dark] of [
    ["light", false],
    ["dark", true],
  ]) {
    await chooseAppearance(appearance);
    const path = join(shots, `strip-${appearance}.png`);
    // The GTK parts take the appearance a moment after the page.
    await until(`GTK's parts in ${appearance}`, () => {
      app.screenshot(path, l);
      return stripDrawn(stripParts(path, l), dark);
    });
  }
  await chooseAppearance("light");
});

test("a click on a menu in the strip opens it, and its item runs", async () => {
  const l = await layout();
  // The first menu ("Tarvelo") begins the strip; its first item is About.
  await aboutFromMenu(app, l.left + 24, l.top + 19, ["Down"]);
});

test("an accelerator runs its item, and a narrow window gathers the menus in one button that works the same", async () => {
  const toggled = async () => {
    await app.exec(`document.getElementById('cmdInput').focus();`);
    const before = await hiddenShown();
    x("key", "ctrl+h");
    await until("the menu toggled hidden files", async () => (await hiddenShown()) !== before);
  };
  await toggled();

  const wide = await layout();
  x("windowsize", wide.id, "560", String(wide.geo.HEIGHT));
  const narrow = await until("the menus in one button", async () => {
    const l = await layout();
    return l.width < 600 && l.start > 0 && l.start < 80 ? l : null;
  });
  assert.ok(narrow.end > 60);
  app.screenshot(join(shots, "strip-narrow.png"), narrow);
  const parts = stripParts(join(shots, "strip-narrow.png"), narrow);
  assert.ok(stripDrawn(parts, false), JSON.stringify(parts));
  await toggled();

  // The button opens the ten menus; the first one's first item is About.
  await app.focusPanel();
  await aboutFromMenu(app, narrow.left + 20, narrow.top + 19, ["Down", "Right"]);

  x("windowsize", wide.id, String(wide.geo.WIDTH), String(wide.geo.HEIGHT));
  await until("the menus back in the strip", async () => (await layout()).start === wide.start);
});

// In the window's top row, between the title and the buttons.
test("the window's top row moves it: a press and move on the strip's free part", async () => {
  const l = await layout();
  await app.exec(`window.__stripPresses = 0;
    document.querySelector('.titlebar').addEventListener('mousedown', () => window.__stripPresses++);`);
  await app.xDrag(l.left + l.width - l.end - 40, l.geo.Y + l.frame + 19, 120, 60);
  assert.equal(await app.exec("return window.__stripPresses;"), 1);
  const moved = await layout();
  assert.deepEqual([moved.geo.X - l.geo.X, moved.geo.Y - l.geo.Y], [120, 60]);
});

// A desktop that prefers dark: a light page keeps GTK's parts light, and
// "system" follows the desktop into dark, page and GTK alike.
test("GTK parts follow the page on a desktop that prefers dark", async () => {
  writeFileSync(
    settingsIni,
    "[Settings]\ngtk-decoration-layout=:minimize,maximize,close\ngtk-application-prefer-dark-theme=1\n",
  );
  await chooseAppearance("light");
  await app.settled();
  for (const [appearance, dark] of [
    ["light", false],
    ["system", true],
  ]) {
    await app.relaunch();
    await until("rows drawn", async () => (await app.rows("left")).length > 0);
    const l = await until("the strip laid out", async () => {
      const got = await layout();
      return got.start > 0 ? got : null;
    });
    assert.equal(await app.exec(`return document.body.classList.contains('theme-dark');`), dark);
    const path = join(shots, `strip-desktop-dark-${appearance}.png`);
    await until(`GTK's parts in ${appearance}`, () => {
      app.screenshot(path, l);
      return stripDrawn(stripParts(path, l), dark);
    });
    await chooseAppearance("system");
    await app.settled();
  }
});
