// Keys in the real window: WebDriver key actions reach the page's one key
// listener; a real X key (xdotool) that the page leaves alone reaches the
// native menu, whose item runs the same action as the page's key; Ctrl+Q
// quits, the last thing this file does.
// Run by ctest (label "e2e") with KS_BUILD_DIR.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { pageAliases } from "./aliases.mjs";
import { App, KEY as K, running, until } from "./harness.mjs";

const buildDir = process.env.KS_BUILD_DIR;
const app = new App(buildDir);

const { press, rows, cursorName, focusPanel } = pageAliases(() => app);
const activeSide = () =>
  app.exec(`return document.querySelector('#pane-left').classList.contains('active') ? 'left' : 'right';`);
const hiddenShown = async () => (await rows("left")).some((r) => r.name === ".dotfile");

before(async () => {
  writeFileSync(join(app.home, ".dotfile"), "x");
  writeFileSync(join(app.home, "alpha.txt"), "a");
  writeFileSync(join(app.home, "beta.txt"), "b");
  mkdirSync(join(app.home, "zeta"));
  await app.start();
  await app.invoke("snapshot");
  await until("rows drawn", async () => (await rows("left")).some((r) => r.name === "alpha.txt"));
});

after(async () => {
  await app.stop();
});

test("key rows reach their actions: Tab, Space, Insert, Alt+letter, Ctrl+H, Ctrl+T and Ctrl+Shift+Tab", async () => {
  await focusPanel();
  assert.equal(await activeSide(), "left");
  await press(K.tab);
  await until("the right pane active", async () => (await activeSide()) === "right");
  await press(K.shift, K.tab);
  await until("the left pane active again", async () => (await activeSide()) === "left");

  // Space selects the cursor row and moves on; Insert does the same.
  await app.cursorTo("left", "alpha.txt");
  await press(K.space);
  await until("alpha selected, cursor on beta", async () => {
    const r = await rows("left");
    return r.find((x) => x.name === "alpha.txt")?.cls.includes("sel") && (await cursorName("left")) === "beta.txt";
  });
  await press(K.insert);
  await until("beta selected", async () =>
    (await rows("left")).find((x) => x.name === "beta.txt")?.cls.includes("sel"),
  );

  // Alt with a letter types quick search; Escape closes it.
  await press(K.alt, "z");
  await until("quick search on zeta", async () => (await cursorName("left")) === "zeta");
  const searching = () =>
    app.exec(`return document.querySelector('#pane-left [data-role=qs]').classList.contains('on');`);
  assert.equal(await searching(), true);
  await press(K.escape);
  await until("quick search closed", async () => !(await searching()));
  assert.equal(await cursorName("left"), "zeta");

  // Ctrl+H shows hidden files, and again hides them.
  const before = await hiddenShown();
  await press(K.ctrl, "h");
  await until("hidden files toggled", async () => (await hiddenShown()) !== before);
  await press(K.ctrl, "h");
  await until("hidden files back", async () => (await hiddenShown()) === before);

  // Ctrl+T opens a tab; Ctrl+Shift+Tab and Ctrl+Tab cycle; Ctrl+W closes it.
  const tabs = () => app.exec(`return document.querySelectorAll('#pane-left .tab:not(.add)').length;`);
  const onTab = () =>
    app.exec(
      `return [...document.querySelectorAll('#pane-left .tab:not(.add)')].findIndex((t) => t.classList.contains('on'));`,
    );
  const first = await tabs();
  await press(K.ctrl, "t");
  await until("a new tab", async () => (await tabs()) === first + 1);
  const made = await onTab();
  assert.ok(made >= 0, "a tab shown");
  // Ctrl+Shift+Tab goes to the tab before, round to the last; Ctrl+Tab back.
  await press(K.ctrl, K.shift, K.tab);
  await until("the tab before it shown", async () => (await onTab()) === (made + first) % (first + 1));
  await press(K.ctrl, K.tab);
  await until("the new tab shown again", async () => (await onTab()) === made);
  await press(K.ctrl, "w");
  await until("the tab closed", async () => (await tabs()) === first);
});

test('a disabled action does nothing: F5 on ".." with nothing selected', async () => {
  await focusPanel();
  await press(K.ctrl, K.shift, "a");
  await press(K.home);
  await until("cursor on ..", async () => (await cursorName("left")) === "..");
  await until("F5 buttons disabled", () =>
    app.exec(`return [...document.querySelectorAll('[data-cmd="f5"]')].every((b) => b.disabled);`),
  );
  await press(K.f5);
  await app.settled();
  assert.equal(await app.exec(`return document.getElementById('prompt').hidden;`), true);
  await press(K.down);
  await until("F5 buttons enabled on a row", () =>
    app.exec(`return [...document.querySelectorAll('[data-cmd="f5"]')].every((b) => !b.disabled);`),
  );
});

test("keys typed into the command line stay there", async () => {
  await focusPanel();
  await app.cursorTo("left", "alpha.txt");
  await app.exec(`document.getElementById('cmdInput').focus();`);
  for (const k of ["x", K.space, "y", K.backspace]) await press(k);
  assert.equal(await app.exec(`return document.getElementById('cmdInput').value;`), "x ");
  // Ctrl+A selects the field's text, not the panel's rows.
  await press(K.ctrl, "a");
  await press("c");
  await press("d");
  await press(K.space);
  for (const ch of "zeta") await press(ch);
  assert.equal(await app.exec(`return document.getElementById('cmdInput').value;`), "cd zeta");
  // None of the letters went to the panel's quick search.
  await app.settled();
  assert.equal(await cursorName("left"), "alpha.txt");
  assert.equal((await rows("left")).filter((r) => /\bsel\b/.test(r.cls)).length, 0);
  await press(K.enter);
  await until("the left pane in zeta", () =>
    app.exec(`return document.querySelector('#pane-left .path')?.textContent === '~/zeta';`),
  );
  assert.equal(await app.exec(`return document.getElementById('cmdInput').value;`), "");
  await press(K.up);
  assert.equal(await app.exec(`return document.getElementById('cmdInput').value;`), "cd zeta");
  await press(K.down);
  assert.equal(await app.exec(`return document.getElementById('cmdInput').value;`), "");
  await press("\uE00C");
  await focusPanel();
  await press(K.backspace);
  await until("back in home", () =>
    app.exec(`return document.querySelector('#pane-left .path')?.textContent === '~';`),
  );
});

test("the native menu item runs the same action as its key", async (t) => {
  const x = app.xdotool();
  if (!x) return t.skip("xdotool is not installed");
  await app.recordEvents();
  // In the command line the page leaves Ctrl+H alone, so the real key goes
  // on to the menu's accelerator: "Show Hidden" sends "toggle-hidden".
  await app.exec(`document.getElementById('cmdInput').focus();`);
  const before = await hiddenShown();
  x("mousemove", "550", "400");
  x("key", "ctrl+h");
  await until("the menu toggled hidden files", async () => (await hiddenShown()) !== before);
  const ids = await app.eventsSeen("menu-command");
  assert.deepEqual(
    ids.map((p) => (typeof p === "string" ? p : JSON.stringify(p))),
    ["toggle-hidden"],
  );
  // The page's own Ctrl+H on the panel runs the same action back, and the menu hears nothing.
  await focusPanel();
  x("key", "ctrl+h");
  await until("the page toggled them back", async () => (await hiddenShown()) === before);
  await app.settled();
  assert.equal((await app.eventsSeen("menu-command")).length, 1);
});

// With the viewer open on it too: the viewer, like every dialog, takes the
// keys before the panels do, and Ctrl+Q still quits.
test("Ctrl+Q with a text file under the cursor ends the program, its viewer open", async () => {
  await focusPanel();
  await app.cursorTo("left", "alpha.txt");
  await press(K.f3);
  await until("the viewer", () => app.shown("viewer"));
  const pid = app.programPid();
  // The real key where xdotool is there, as a user presses it.
  await app.realKey("ctrl+q", () => press(K.ctrl, "q"));
  await until("the program ended", () => !running(pid), 20000);
});
