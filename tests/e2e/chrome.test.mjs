// The window's chrome in the real window: the viewer's find box keeps the
// keys, the context menu goes at a click elsewhere, the inactive pane's "＋"
// adds a tab, New Folder names the whole folder, a right click on the empty
// part of a list shows none of the web engine's menus and no key or button
// of a browser reloads the page, and GTK's title buttons sit
// over the page's strip in the desktop's layout (here "close:"), pass the
// strip's presses through, and close ends the program the way Quit does.
// Run by ctest (label "e2e") with KS_BUILD_DIR.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { pageAliases } from "./aliases.mjs";
import { App, ELEMENT, KEY, until } from "./harness.mjs";

const app = new App(process.env.KS_BUILD_DIR);
const tabsFile = join(app.config, "org.tarvelo.Tarvelo", "tabs.json");

const { shown, text, activeSide } = pageAliases(() => app);
const tabCount = (side) =>
  app.exec(`return document.querySelectorAll('#pane-' + arguments[0] + ' .tabs .tab:not(.add)').length;`, [side]);

async function element(css) {
  const found = await app.wd("POST", app.s("/element"), { using: "css selector", value: css });
  return found[ELEMENT];
}

// A real press and release of one mouse button over an element's centre.
async function clickOn(css, button = 0) {
  const origin = { [ELEMENT]: await element(css) };
  await app.wd("POST", app.s("/actions"), {
    actions: [
      {
        type: "pointer",
        id: "mouse",
        parameters: { pointerType: "mouse" },
        actions: [
          { type: "pointerMove", origin, x: 0, y: 0 },
          { type: "pointerDown", button },
          { type: "pause", duration: 60 },
          { type: "pointerUp", button },
        ],
      },
    ],
  });
}

async function typeKeys(keys) {
  const seq = [];
  for (const k of keys) seq.push({ type: "keyDown", value: k }, { type: "keyUp", value: k });
  await app.wd("POST", app.s("/actions"), { actions: [{ type: "key", id: "kb", actions: seq }] });
}

before(async () => {
  writeFileSync(join(app.home, "find.txt"), "first line\nthe Abc line\nabc again\n");
  mkdirSync(join(app.config, "gtk-3.0"), { recursive: true });
  writeFileSync(join(app.config, "gtk-3.0", "settings.ini"), "[Settings]\ngtk-decoration-layout=close:\n");
  await app.start();
  await app.invoke("snapshot");
  await until("rows drawn", async () => (await app.rows("left")).some((r) => r.name === "find.txt"));
});

after(async () => {
  await app.stop();
});

test("the viewer find box keeps every key and marks the first match, case ignored", async (t) => {
  await clickOn('#pane-left .rows [data-name="find.txt"]');
  await until("the cursor on find.txt", async () => (await app.cursorName("left")) === "find.txt");
  await app.press(KEY.f3);
  await until("the viewer", () => shown("viewer"));
  await app.press(KEY.ctrl, "f");
  await until("the find box", () => shown("viewerFind"));
  await typeKeys(["A", "B", "C"]);
  await until(
    "every key in the box",
    () => app.exec(`return document.getElementById('viewerFind').value === 'ABC';`),
    3000,
  );
  await until("the match marked", () =>
    app.exec(`const h = CSS.highlights.get('viewer-find'); return h ? [...h][0].toString() : null;`),
  );
  const state = await app.exec(`const f = document.getElementById('viewerFind');
    const r = [...CSS.highlights.get('viewer-find')][0];
    return { value: f.value, focused: document.activeElement === f, caret: f.selectionStart,
             match: r.toString(), start: r.startOffset };`);
  assert.equal(state.value, "ABC");
  assert.equal(state.focused, true);
  assert.equal(state.caret, 3);
  assert.equal(state.match, "Abc");
  // The first "abc" is on line 2, after "   1  first line\n   2  the ".
  assert.equal(state.start, "   1  first line\n   2  the ".length);
  await app.press(KEY.escape);
  await until("the find box hidden", async () => !(await shown("viewerFind")));
  assert.ok(await shown("viewer"));
  await app.press(KEY.escape);
  await until("the viewer closed", async () => !(await shown("viewer")));
});

test("a click on the other pane hides the context menu and its plus adds a tab there", async (t) => {
  assert.equal(await activeSide(), "left");
  // The driver's right button raises no context-menu event: the gesture is
  // sent as the web view would send it; the click that follows is a real one.
  await app.exec(`const row = document.querySelector('#pane-left .rows [data-name="find.txt"]');
    const r = row.getBoundingClientRect();
    row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: r.x + 5, clientY: r.y + 5 }));`);
  await until("the context menu", () => shown("ctx"));
  await clickOn("#pane-right .status");
  await until("the right pane active", async () => (await activeSide()) === "right");
  await until("the menu hidden", async () => !(await shown("ctx")));

  await clickOn('#pane-right .rows [data-i="0"]');
  await app.press(KEY.tab);
  await until("the left pane active", async () => (await activeSide()) === "left");
  const before = await tabCount("right");
  const leftTabs = await tabCount("left");
  assert.equal(await app.exec(`return document.querySelector('#pane-right .tabs .add').textContent;`), "\uFF0B");
  await clickOn("#pane-right .tabs .add");
  await until("a tab added on the right", async () => (await tabCount("right")) === before + 1);
  assert.equal(await tabCount("left"), leftTabs);
  assert.equal(await activeSide(), "right");
});

test("New Folder names the whole folder path", async (t) => {
  await clickOn('#pane-left .rows [data-name="find.txt"]');
  await app.press(KEY.f7);
  await until("the new-folder dialog", () => shown("prompt"));
  assert.equal(await text("promptBody"), `in ${app.home}`);
  await app.press(KEY.escape);
  await until("the dialog closed", async () => !(await shown("prompt")));
});

test("a right click on the empty part of a list shows none of the engine's menus, and no engine key or button reloads the page", async () => {
  const x = app.xdotool();
  assert.ok(x, "xdotool is needed for real pointer events");
  const geo = Object.fromEntries(
    x("getwindowgeometry", "--shell", await app.mainWindow())
      .trim()
      .split("\n")
      .map((l) => l.split("="))
      .map(([k, v]) => [k, Number(v)]),
  );
  await app.exec(`window.__sameDocument = true; window.__rightClicks = 0;
    addEventListener('contextmenu', () => { window.__rightClicks++; });`);
  const at = await app.exec(`const r = document.querySelector('#pane-left .list').getBoundingClientRect();
    return [Math.round(r.x + r.width / 2), Math.round(r.bottom - 30)];`);
  x("mousemove", String(geo.X + at[0]), String(geo.Y + at[1]));
  x("click", "3");
  await until("the right click reached the page", async () => (await app.exec("return window.__rightClicks;")) === 1);
  // The engine's menu is its own X window of the program's, mapped once the
  // page has let the click go; a round trip through the page comes after.
  await app.settled();
  const menus = () => app.xWindows().filter((w) => w.mapped && (w.kind === "popup_menu" || w.kind === "dropdown_menu"));
  assert.deepEqual(menus(), []);
  // Keys and buttons a browser reloads or goes back and forward by.
  x("key", "XF86Reload", "XF86Back", "XF86Forward", "alt+Left", "alt+Right");
  x("click", "8");
  x("click", "9");
  await app.settled();
  assert.equal(await app.exec("return window.__sameDocument === true;"), true, "the page was loaded again");
  assert.deepEqual(menus(), []);
});

test("the title buttons follow the layout, pass the strip through, and close ends the program like Quit", async (t) => {
  const x = app.xdotool();
  if (!x) return t.skip("xdotool is not installed");
  const id = await app.mainWindow();
  const geo = Object.fromEntries(
    x("getwindowgeometry", "--shell", id)
      .trim()
      .split("\n")
      .map((l) => l.split("="))
      .map(([k, v]) => [k, Number(v)]),
  );
  // The window's frame is as wide on every side; the web view fills the
  // window, its strip the window's top row.
  const inner = await app.exec("return [window.innerWidth, window.innerHeight];");
  const frame = (geo.WIDTH - inner[0]) / 2;
  const left = geo.X + frame;
  const stripY = geo.Y + geo.HEIGHT - frame - inner[1] + 19;

  // A press on the strip's free end (the menus follow close at its start)
  // reaches the page (its drag starts there).
  await app.exec(`window.__stripPresses = 0;
    document.querySelector('.titlebar').addEventListener('mousedown', () => window.__stripPresses++);`);
  x("mousemove", String(left + inner[0] - 40), String(stripY), "click", "1");
  await until("the page saw the press", () => app.exec("return window.__stripPresses;"));

  // The layout puts close alone at the start of the strip; a press there is
  // GTK's, and ends the program, which saves the tabs on its way out.
  const rightTabs = await tabCount("right");
  rmSync(tabsFile, { force: true });
  const presses = await app.exec("return window.__stripPresses;");
  x("mousemove", String(left + 22), String(stripY), "click", "1");
  await until("the program ended", () => !app.xWindows().some((w) => w.kind === "normal"));
  await until("the tabs saved", () => existsSync(tabsFile));
  const saved = JSON.parse(readFileSync(tabsFile, "utf8"));
  assert.equal(saved.right.length, rightTabs);
  assert.equal(saved.left[saved.left_index], app.home);
  assert.ok(presses >= 1);
  app.session = null;
});
