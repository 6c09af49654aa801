// Dragging rows between the two panes with the real X pointer (xdotool in
// the test's own X server), while native drag-out is on: a row, and a
// selection, dropped onto the other pane are copied there, in both
// directions; dropped onto their own pane nothing happens; the drag leaves
// no unpainted squares behind over the panes. All of it with no window
// manager and under openbox (no compositor). And with a second program
// beside it: a row dragged out of one drops into the other.
// Run by ctest (label "e2e") with KS_BUILD_DIR.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { App, sleep, until } from "./harness.mjs";

const names = (dir) => readdirSync(dir).sort();

// An X window's place and size, in xdotool's names (X, Y, WIDTH, HEIGHT, WINDOW).
const geometry = (x, id) =>
  Object.fromEntries(
    x("getwindowgeometry", "--shell", id)
      .trim()
      .split("\n")
      .map((l) => l.split("="))
      .map(([k, v]) => [k, Number(v)]),
  );

// The program's main window: the largest it shows (GDK keeps small ones of its own).
function mainWindow(x, app) {
  return until("the main window shown", () => {
    let ids = [];
    try {
      ids = x("search", "--onlyvisible", "--pid", String(app.programPid())).trim().split("\n").filter(Boolean);
    } catch {}
    return ids
      .map((id) => geometry(x, id))
      .filter((g) => g.WIDTH >= 600)
      .sort((a, b) => b.WIDTH * b.HEIGHT - a.WIDTH * a.HEIGHT)[0];
  });
}

// The page's top left corner on the screen, from a real pointer move over a
// point of its window: a mouse event carries both its screen and its page
// position.
async function originOf(app, x, sx, sy) {
  await app.exec(`window.__moved = null;
    addEventListener('mousemove', (e) => { window.__moved = [e.screenX - e.clientX, e.screenY - e.clientY]; });`);
  x("mousemove", String(sx), String(sy));
  x("mousemove", String(sx + 10), String(sy + 10));
  return until("the page saw the pointer", () => app.exec("return window.__moved;"));
}

// A real drag of the main button from one point to another, in small steps
// as a hand moves; `held` runs while the button is still down over the
// target.
async function drag(x, from, to, held = async () => {}) {
  x("mousemove", String(from[0]), String(from[1]));
  await sleep(100);
  x("mousedown", "1");
  const steps = 12;
  for (let i = 1; i <= steps; i++) {
    x(
      "mousemove",
      String(Math.round(from[0] + ((to[0] - from[0]) * i) / steps)),
      String(Math.round(from[1] + ((to[1] - from[1]) * i) / steps)),
    );
    await sleep(40);
  }
  await held();
  x("mouseup", "1");
}
function dragsBetweenPanes(windowManager) {
  // The engine's default renderer, as a user's desktop has it: the one that
  // left the drag icon's trail.
  const app = new App(process.env.KS_BUILD_DIR, { windowManager, env: { WEBKIT_DISABLE_DMABUF_RENDERER: "0" } });
  let x = null;
  let left = "";
  let right = "";

  // The middle of a pane's row, or of the empty part of its list below the
  // rows, on the screen.
  async function spot(side, name) {
    const at = await app.exec(
      `const pane = document.getElementById('pane-' + arguments[0]);
      if (arguments[1] !== null) {
        const r = pane.querySelector('.rows [data-name="' + arguments[1] + '"]')?.getBoundingClientRect();
        return r ? [r.x + 40, r.y + r.height / 2] : null;
      }
      const list = pane.querySelector('.list').getBoundingClientRect();
      return [list.x + list.width / 2, list.bottom - 40];`,
      [side, name],
    );
    assert.ok(at, `no ${name ?? "list"} in the ${side} pane`);
    return at.map((v, i) => Math.round(v + origin[i]));
  }

  // Where the page's top left corner is on the screen.
  let origin = [0, 0];

  // Anywhere a window manager puts the window, in a frame of its own.
  async function pageOrigin() {
    const main = await mainWindow(x, app);
    return originOf(app, x, main.X + 500, main.Y + 300);
  }

  async function showFolders() {
    await app.invoke("panel_cd", { side: "left", path: left });
    await app.invoke("panel_cd", { side: "right", path: right });
    await app.invoke("panel_focus", { side: "left" });
    await app.exec(`document.body.dataset.ready = ''; setTimeout(() => location.reload(), 0);`);
    await app.waitReady();
    await until(
      "both folders drawn",
      async () =>
        (await app.rows("left")).some((r) => r.name === "a.txt") &&
        (await app.rows("right")).some((r) => r.name === "r1.txt"),
    );
    await until("native drag-out on", () => app.exec(`return !document.querySelector('.rows [draggable=true]');`));
    await app.recordEvents();
  }

  before(async () => {
    left = join(app.root, "left");
    right = join(app.root, "right");
    mkdirSync(left);
    mkdirSync(right);
    for (const n of ["a.txt", "b.txt", "c.txt"]) writeFileSync(join(left, n), `left ${n}\n`);
    for (const n of ["r1.txt", "r2.txt", "r3.txt"]) writeFileSync(join(right, n), `right ${n}\n`);
    await app.start();
    x = app.xdotool();
    assert.ok(x, "xdotool is needed for real pointer events");
    origin = await pageOrigin();
    await showFolders();
  });

  after(async () => {
    await app.stop();
  });

  test("a row dragged onto the other pane is copied there, and a selection back the other way", async () => {
    await drag(x, await spot("left", "c.txt"), await spot("right", null));
    await until("c.txt copied to the right", () => names(right).includes("c.txt"));
    assert.equal(readFileSync(join(right, "c.txt"), "utf8"), "left c.txt\n");
    await until("the copy drawn in the right pane", async () =>
      (await app.rows("right")).some((r) => r.name === "c.txt"),
    );
    assert.deepEqual(names(left), ["a.txt", "b.txt", "c.txt"]);

    // Two rows of the right pane chosen with Insert, the third one pressed:
    // the selection is what goes.
    const r1 = await spot("right", "r1.txt");
    x("mousemove", String(r1[0]), String(r1[1]));
    x("click", "1");
    await until("the cursor on r1.txt", async () => (await app.cursorName("right")) === "r1.txt");
    x("key", "Insert", "Insert");
    await until(
      "two rows chosen",
      async () => (await app.rows("right")).filter((r) => /\bsel\b/.test(r.cls)).length === 2,
    );
    await app.settled();
    await drag(x, await spot("right", "r3.txt"), await spot("left", null));
    await until(
      "the selection copied to the left",
      () => names(left).includes("r1.txt") && names(left).includes("r2.txt"),
    );
    await app.settled();
    assert.deepEqual(names(left), ["a.txt", "b.txt", "c.txt", "r1.txt", "r2.txt"]);
    assert.equal(readFileSync(join(left, "r2.txt"), "utf8"), "right r2.txt\n");
  });

  test("a row dropped onto its own pane does nothing", async () => {
    await showFolders();
    const before = { left: names(left), right: names(right), drops: await app.sentOf("panel_drop") };
    await drag(x, await spot("left", "a.txt"), await spot("left", null));
    await until("the drop reported", async () => (await app.eventsSeen("drag-drop")).some((e) => e.type === "pane"));
    await app.settled();
    assert.equal(await app.sentOf("panel_drop"), before.drops);
    assert.deepEqual({ left: names(left), right: names(right) }, { left: before.left, right: before.right });
    assert.equal(await app.exec(`return document.getElementById('toast')?.classList.contains('on') ?? false;`), false);
  });

  // The screen's pixels of a rectangle, as the X server holds them.
  function pixels(left, top, width, height) {
    const env = { ...process.env, DISPLAY: app.display };
    return execFileSync("import", ["-window", "root", "-crop", `${width}x${height}+${left}+${top}`, "rgb:-"], {
      env,
      maxBuffer: 1 << 26,
    });
  }

  test("the drag icon leaves no unpainted squares behind over the panes", async () => {
    await showFolders();
    // The cursor already on the row pressed, so that the press changes nothing drawn.
    const from = await spot("left", "b.txt");
    x("mousemove", String(from[0]), String(from[1]));
    x("click", "1");
    await until("the cursor on b.txt", async () => (await app.cursorName("left")) === "b.txt");
    await app.settled();
    // A band across both panes that the pointer sweeps through and then leaves.
    const to = await spot("right", null);
    const band = { left: from[0] - 20, top: Math.min(from[1], to[1]) + 10, width: to[0] - from[0] + 40, height: 40 };
    const clean = pixels(band.left, band.top, band.width, band.height);
    let during = null;
    await drag(x, from, [from[0], band.top + band.height / 2], async () => {
      for (let i = 1; i <= 12; i++) {
        x(
          "mousemove",
          String(Math.round(from[0] + ((to[0] - from[0]) * i) / 12)),
          String(Math.round(band.top + band.height / 2)),
        );
        await sleep(40);
      }
      // Away below the band, the button still held: what the icon passed over
      // is drawn again.
      x("mousemove", String(to[0]), String(to[1] + 60));
      await until(
        "the band painted again",
        () => pixels(band.left, band.top, band.width, band.height).equals(clean),
        5000,
      ).catch(() => {
        const now = pixels(band.left, band.top, band.width, band.height);
        during = 0;
        for (let i = 0; i < now.length; i += 3)
          if (now[i] !== clean[i] || now[i + 1] !== clean[i + 1] || now[i + 2] !== clean[i + 2]) during++;
      });
    });
    assert.equal(during, null, `${during} pixels of the band under the drag path stayed as the icon left them`);
  });
}

for (const wm of [null, "openbox"])
  describe(wm ? `under ${wm}` : "without a window manager", () => dragsBetweenPanes(wm));

// Two programs side by side on one X server, each of the other an outside
// program: a row dragged out of the first arrives in the second as files
// dropped in from another program.
describe("between two programs", () => {
  const first = new App(process.env.KS_BUILD_DIR);
  let second = null;
  let x = null;

  // Moves the program's main window to `left`.
  async function place(app, left) {
    const main = await mainWindow(x, app);
    x("windowsize", String(main.WINDOW), "900", "700");
    x("windowmove", String(main.WINDOW), String(left), "0");
    await until("the window in place", () => {
      const g = geometry(x, String(main.WINDOW));
      return g.X === left && g.WIDTH === 900;
    });
    return originOf(app, x, left + 450, 350);
  }

  before(async () => {
    writeFileSync(join(first.home, "outbound.txt"), "from the first\n");
    await first.start();
    second = new App(process.env.KS_BUILD_DIR, { display: first.display });
    await second.start();
    x = first.xdotool();
    assert.ok(x, "xdotool is needed for real pointer events");
  });

  after(async () => {
    await second?.stop();
    await first.stop();
  });

  test("a row dragged out of one program drops into the other", async () => {
    const to = await place(second, 960);
    const from = await place(first, 0);
    await until("rows drawn", async () => (await first.rows("left")).some((r) => r.name === "outbound.txt"));
    const row =
      await first.exec(`const r = document.querySelector('#pane-left .rows [data-name="outbound.txt"]').getBoundingClientRect();
      return [r.x + 40, r.y + r.height / 2];`);
    const list = await second.exec(`const r = document.querySelector('#pane-right .list').getBoundingClientRect();
      return [r.x + r.width / 2, r.bottom - 40];`);
    const start = [Math.round(row[0] + from[0]), Math.round(row[1] + from[1])];
    const end = [Math.round(list[0] + to[0]), Math.round(list[1] + to[1])];
    await drag(x, start, end);
    const arrived = join(second.home, "outbound.txt");
    await until("the file copied into the second program's folder", () => names(second.home).includes("outbound.txt"));
    assert.equal(readFileSync(arrived, "utf8"), "from the first\n");
    assert.ok(names(first.home).includes("outbound.txt"));
  });
});
