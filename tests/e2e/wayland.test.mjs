// The window's smoke tests with the program as a Wayland client of a
// private Weston (no X server in its environment). Under the headless back
// end: the window is drawn, keys reach the page, F5 copies, and a compositor
// without a seat leaves the program without a clipboard but alive. The
// clipboard exchange with a second Wayland program (wl-copy, wl-paste), the
// title strip's menus, move and double click, and real keys need a seat,
// which the headless back end lacks, so they run on a Weston nested in a
// private X server; the strip and the real keys need X besides (xdotool
// presses the pointer's button and the keys), while the program itself
// talks only Wayland.
// Run by ctest (label "e2e") with KS_BUILD_DIR.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { App, KEY, sleep, until } from "./harness.mjs";
import { STRIP_LAYOUT, aboutFromMenu, stripDrawn, stripParts } from "./strip_look.mjs";

const buildDir = process.env.KS_BUILD_DIR;

// Runs a command that names a panel's generation, again under the current
// one when the watcher re-listed the folder in between.
async function onPanel(app, cmd, args, side = "left") {
  for (let i = 0; ; i++) {
    const gen = (await app.invoke("snapshot"))[side].gen;
    try {
      return await app.invoke(cmd, { side, gen, ...args });
    } catch (e) {
      if (i >= 4 || e.message !== "StaleGen") throw e;
    }
  }
}

describe("headless Weston", () => {
  const app = new App(buildDir, { wayland: "headless" });

  before(async () => {
    writeFileSync(join(app.home, "a.txt"), "copied under wayland\n");
    mkdirSync(join(app.home, "dest"));
    await app.start();
    await until("rows drawn", async () => (await app.rows("left")).some((r) => r.name === "a.txt"));
  });
  after(() => app.stop());

  test("the program talks Wayland and draws its window", async () => {
    assert.equal(await app.exec("return document.body.dataset.ready;"), "true");
    const rect = await app.wd("GET", app.s("/window/rect"));
    assert.deepEqual([rect.width, rect.height], [1100, 740]);
    const shots = join(buildDir, "e2e");
    mkdirSync(shots, { recursive: true });
    const path = join(shots, "wayland.png");
    writeFileSync(path, Buffer.from(await app.wd("GET", app.s("/screenshot"), undefined, 20000), "base64"));
    // A drawn page has the toolbar, the rows and their text: many colours.
    const colours = Number(execFileSync("convert", [path, "-format", "%k", "info:"], { encoding: "utf8" }));
    assert.ok(colours > 50, `only ${colours} colours in ${path}`);
  });

  test("keys reach the page: Tab, Return and F5 copies a file", async () => {
    await app.exec(`document.activeElement?.blur(); document.body.focus();`);
    await app.press(KEY.tab);
    await app.cursorTo("right", "dest");
    await app.press(KEY.enter);
    await until("the right panel in dest", () =>
      app.exec(`return document.querySelector('#pane-right .path')?.textContent.endsWith('dest') ?? false;`),
    );
    await app.press(KEY.tab);
    await app.cursorTo("left", "a.txt");
    await app.press(KEY.f5);
    await until("the copy dialog", () => app.exec(`return document.getElementById('veil').classList.contains('on');`));
    await app.press(KEY.enter);
    const copy = join(app.home, "dest", "a.txt");
    await until("the copy on disk", () => existsSync(copy) && readFileSync(copy, "utf8") === "copied under wayland\n");
    await until("the right panel shows it", async () => (await app.rows("right")).some((r) => r.name === "a.txt"));
  });

  test("without a seat there is no clipboard and the strip does nothing; the program lives on", async () => {
    await assert.rejects(
      onPanel(app, "copy_files", { name: "a.txt" }),
      /^Error: Io: Could not copy files to the pasteboard$/,
    );
    assert.equal(await app.invoke("set_clipboard_text", { text: "x" }), false);
    assert.equal(await app.invoke("clipboard_count"), 0);
    assert.equal(await app.invoke("clipboard_text"), null);
    assert.equal(await app.invoke("plugin:window|start_dragging"), null);
    assert.equal(typeof (await app.invoke("snapshot")).left.gen, "number");
  });
});

describe("Weston with a seat", () => {
  const app = new App(buildDir, { wayland: "seat" });
  const clientEnv = () => ({ ...process.env, ...app.waylandEnv, DISPLAY: "" });
  const paste = (...args) => execFileSync("wl-paste", args, { env: clientEnv(), encoding: "utf8", timeout: 5000 });
  // For polling: the compositor takes a new offer a moment after the copy,
  // and until then wl-paste may find no selection at all.
  const pasteOrNothing = (...args) => {
    try {
      return paste(...args);
    } catch {
      return "";
    }
  };

  before(async () => {
    writeFileSync(join(app.home, "mine.txt"), "from tarvelo");
    mkdirSync(join(app.home, "outside"));
    writeFileSync(join(app.home, "outside", "theirs.txt"), "from another program");
    writeFileSync(join(app.home, "outside", "later.txt"), "later");
    await app.start();
    await until("rows drawn", async () => (await app.rows("left")).some((r) => r.name === "mine.txt"));
  });
  after(() => app.stop());

  // wl-copy serves its offer until another copy replaces it; the test ends it.
  function offer(uris) {
    const proc = spawn("wl-copy", ["-t", "text/uri-list", uris], { env: clientEnv(), stdio: "ignore" });
    return { stop: () => proc.exitCode === null && proc.kill() };
  }

  test("files come from another program through the clipboard and go to it; a web address is no file", async () => {
    // Before this program copied anything: an address alone gives nothing.
    const web = offer("https://example.com/theirs.txt");
    try {
      await until("the address on the clipboard", () =>
        pasteOrNothing("-n", "-t", "text/uri-list").startsWith("https:"),
      );
      assert.equal(await app.invoke("clipboard_count"), 0);
      await assert.rejects(onPanel(app, "paste_files", {}), /NotFound/);
    } finally {
      web.stop();
    }

    const theirs = offer(`file://${join(app.home, "outside", "theirs.txt")}\r\n`);
    try {
      await until("one file on the clipboard", async () => (await app.invoke("clipboard_count")) === 1);
      await onPanel(app, "paste_files", {});
      assert.equal(readFileSync(join(app.home, "theirs.txt"), "utf8"), "from another program");
    } finally {
      theirs.stop();
    }

    await onPanel(app, "copy_files", { name: "mine.txt" });
    const mine = `file://${join(app.home, "mine.txt")}`;
    await until("our offer on the clipboard", () =>
      pasteOrNothing("--list-types").split("\n").includes("x-special/gnome-copied-files"),
    );
    assert.ok(paste("--list-types").split("\n").includes("text/uri-list"));
    assert.equal(paste("-n", "-t", "text/uri-list").trim(), mine);
    assert.equal(paste("-n", "-t", "x-special/gnome-copied-files"), `copy\n${mine}`);
    assert.equal(paste("-n"), join(app.home, "mine.txt"));

    // Another program's copy after ours wins over the list this program keeps.
    const later = offer(`file://${join(app.home, "outside", "later.txt")}\r\n`);
    try {
      // Wayland offers the clipboard only to the focused program, and
      // wl-paste would take the focus itself: ask the window instead.
      await until("their offer seen by the window", async () =>
        (await app.invoke("clipboard_text"))?.includes("later.txt"),
      );
      await onPanel(app, "paste_files", {});
      assert.equal(readFileSync(join(app.home, "later.txt"), "utf8"), "later");
    } finally {
      later.stop();
    }
  });
});

// Needs X: xdotool presses the button of the X server's pointer, which the
// nested Weston turns into its own seat's pointer; the program sees only
// Wayland.
describe("Weston with a seat, driven through its X window", () => {
  const app = new App(buildDir, { wayland: "seat" });
  const x = (...args) => execFileSync("xdotool", args, { env: { ...process.env, DISPLAY: app.display } });

  before(async () => {
    writeFileSync(join(app.home, ".dotfile"), "");
    await app.start();
    await app.exec(`window.__pointer = null;
      addEventListener('mousemove', (e) => { window.__pointer = [e.clientX, e.clientY]; }, true);`);
  });
  after(() => app.stop());

  // Where the page's top left corner is on Weston's output (the same as on
  // its X window): Wayland tells no program where its window is, so the
  // page reads where a known point of the output falls in it.
  async function pageOrigin() {
    // Weston's X window must see the pointer enter it (off its 1600x1000
    // output first) before it passes motion on: on a busy machine it may
    // not have by the last move, so the walk is made again until the page
    // sees where that move went.
    const [cx, cy] = await until("the pointer seen by the page", async () => {
      x("mousemove", "1800", "1050");
      await sleep(100);
      x("mousemove", "790", "500");
      await sleep(100);
      await app.exec("window.__pointer = null;");
      x("mousemove", "800", "500");
      return until("the last move seen", () => app.exec("return window.__pointer;"), 1000).catch(() => null);
    });
    return [800 - cx, 500 - cy];
  }

  test("the strip holds the menus and the buttons, and a click on a menu opens it", async () => {
    const [ox, oy] = await pageOrigin();
    const l = await app.exec(STRIP_LAYOUT);
    assert.ok(l.start > 200 && l.end > 0, JSON.stringify(l));
    const path = join(buildDir, "e2e", "wayland-strip.png");
    mkdirSync(join(buildDir, "e2e"), { recursive: true });
    // The page may present its first frame a moment after it is ready.
    await until("the strip drawn with its menus and buttons", () => {
      app.screenshot(path, { left: ox, top: oy, width: l.width, height: 38 });
      return stripDrawn(stripParts(path, l), false);
    });
    // The first menu ("Tarvelo") begins the strip; its first item is About.
    await aboutFromMenu(app, ox + 24, oy + 19, ["Down"]);
  });

  test("a press on the title strip moves the window", async () => {
    const [ox, oy] = await pageOrigin();
    // On the title text, which lets presses through to the strip.
    const [px, py] = await app.exec(`const r = document.getElementById('appTitle').getBoundingClientRect();
      return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];`);
    assert.equal(
      await app.exec(
        'return document.elementFromPoint(arguments[0], arguments[1])?.classList.contains("titlebar") ?? false;',
        [px, py],
      ),
      true,
    );
    await app.xDrag(ox + px, oy + py, 150, 80);
    const [nx, ny] = await pageOrigin();
    assert.ok(
      Math.abs(nx - ox - 150) <= 2 && Math.abs(ny - oy - 80) <= 2,
      `moved from ${ox},${oy} to ${nx},${ny}, not by 150,80`,
    );
  });

  test("a double click on the title strip maximises the window and a second one restores it", async () => {
    const width = () => app.exec("return window.innerWidth;");
    const before = await width();
    // On the strip's free part, between the title and the window's buttons.
    const doubleClick = async () => {
      const [ox, oy] = await pageOrigin();
      const [w, end] = await app.exec(`return [innerWidth,
        parseInt(getComputedStyle(document.documentElement).getPropertyValue('--strip-end')) || 0];`);
      x("mousemove", String(ox + w - end - 40), String(oy + 12), "click", "--repeat", "2", "--delay", "80", "1");
    };
    await doubleClick();
    await until("the window as wide as the output", async () => (await width()) === 1600);
    await doubleClick();
    await until("the window back to its width", async () => (await width()) === before);
  });

  // The page sees each key first; one it leaves alone goes on to the native
  // menu's accelerator. Real keys through the compositor, not the driver's.
  test("real keys reach the page, and the menu gets those the page leaves alone", async () => {
    const hiddenShown = async () => (await app.rows("left")).some((r) => r.name === ".dotfile");
    await app.recordEvents();
    const [ox, oy] = await pageOrigin();
    const [cx, cy] = await app.exec(`const r = document.getElementById('cmdInput').getBoundingClientRect();
      return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];`);
    x("mousemove", String(ox + cx), String(oy + cy), "click", "1");
    await until("the command line focused", () => app.exec(`return document.activeElement?.id === 'cmdInput';`));
    const before = await hiddenShown();
    x("key", "ctrl+h");
    await until("the menu toggled hidden files", async () => (await hiddenShown()) !== before);
    assert.deepEqual(await app.eventsSeen("menu-command"), ["toggle-hidden"]);
    await app.exec(`document.activeElement?.blur(); document.body.focus();`);
    x("key", "ctrl+h");
    await until("the page toggled them back", async () => (await hiddenShown()) === before);
    await app.settled();
    assert.equal((await app.eventsSeen("menu-command")).length, 1);
  });
});
