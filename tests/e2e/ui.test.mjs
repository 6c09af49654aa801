// The page in the real window: both panes draw fixture folders with their
// columns, sizes and dates; a folder of 100 000 entries scrolls with only
// the rows in view drawn; "listing" events reach the pane; all nine
// languages apply; light and dark themes, also following the system.
// Run by ctest (label "e2e") with KS_BUILD_DIR.
import assert from "node:assert/strict";
import { mkdirSync, utimesSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { App, until } from "./harness.mjs";

const buildDir = process.env.KS_BUILD_DIR;
const shots = join(buildDir, "e2e");
mkdirSync(shots, { recursive: true });

// Dates are checked as text, so the window runs in UTC.
process.env.TZ = "UTC";

const BIG = 100000;
const app = new App(buildDir);

function fixture(home) {
  const when = Date.UTC(2024, 2, 5, 14, 7) / 1000;
  writeFileSync(join(home, "report.pdf"), Buffer.alloc(1536));
  utimesSync(join(home, "report.pdf"), when, when);
  writeFileSync(join(home, ".hidden"), "x");
  writeFileSync(join(home, "<b>markup.txt"), "x");
  const big = join(home, "big");
  mkdirSync(big);
  for (let i = 0; i < BIG; i++) writeFileSync(join(big, `f${String(i).padStart(6, "0")}.txt`), "");
}

// The drawn rows of a pane: name, extension, size and date cells.
const ROWS = `
  const pane = document.getElementById('pane-' + arguments[0]);
  return [...pane.querySelectorAll('.rows [data-name]')].map((r) => ({
    i: Number(r.dataset.i), name: r.dataset.name, kind: r.dataset.kind,
    cls: r.className,
    cells: [...r.children].map((c) => c.textContent),
  }));`;

const rows = (side) => app.exec(ROWS, [side]);
const paneText = (side, sel) =>
  app.exec(`return document.querySelector('#pane-' + arguments[0] + ' ' + arguments[1])?.textContent ?? null;`, [
    side,
    sel,
  ]);

// A fresh window with its own settings and environment, for what the page
// reads only at start-up (language, appearance, the system's dark preference).
/**
 * @param {{ prefs?: object, env?: Record<string, string> }} options
 * @param {(w: App) => Promise<any>} fn
 */
async function withWindow({ prefs = undefined, env = {} }, fn) {
  const saved = {};
  for (const [k, v] of Object.entries(env)) {
    saved[k] = process.env[k];
    process.env[k] = v;
  }
  const other = new App(buildDir);
  try {
    if (prefs) {
      const folder = join(other.config, "org.tarvelo.Tarvelo");
      mkdirSync(folder, { recursive: true });
      writeFileSync(join(folder, "ui-prefs.json"), JSON.stringify({ ...DEFAULT_PREFS, ...prefs }, null, 2));
    }
    await other.start();
    return await fn(other);
  } finally {
    await other.stop();
    for (const [k, v] of Object.entries(saved)) {
      if (v === undefined) delete process.env[k];
      else process.env[k] = v;
    }
  }
}

const DEFAULT_PREFS = {
  show_labels: false,
  appearance: "system",
  viewer_large: false,
  viewer_width: 0,
  viewer_height: 0,
  locale: "",
  toolbar_icons: "",
  app_icon: "",
};

before(async () => {
  fixture(app.home);
  await app.start();
  // A back end that cannot answer these fails every test here.
  await app.invoke("snapshot");
  await app.invoke("ui_prefs");
});

after(async () => {
  await app.stop();
});

test("both panes draw the home folder with names, extensions, sizes and dates", async () => {
  for (const side of ["left", "right"]) {
    const drawn = await until(`${side} rows drawn`, async () => {
      const r = await rows(side);
      return r.some((x) => x.name === "report.pdf") && r;
    });
    const byName = Object.fromEntries(drawn.map((r) => [r.name, r]));
    assert.deepEqual(byName["report.pdf"].cells, ["report", "pdf", "1.5 KB", "05.03.2024 14:07"]);
    assert.equal(byName["Documents"].cells[2], "Folder");
    assert.equal(byName["Documents"].kind, "dir");
    assert.equal(byName[".."].cells[2], "");
    assert.equal(byName[".."].cells[3], "");
    // A name is text, never markup.
    assert.equal(byName["<b>markup.txt"].cells[0], "<b>markup");
    const header = await paneText(side, ".cols");
    assert.match(header, /^Name ↑ExtSizeDate$/);
    assert.equal(await paneText(side, ".path"), "~");
  }
  const hidden = (await rows("left")).find((r) => r.name === ".hidden");
  if (hidden) assert.match(hidden.cls, /\bdim\b/);
  assert.equal(await app.exec('return document.getElementById("appTitle").textContent;'), "Tarvelo");
});

test("the toolbar button shows and hides hidden files", async () => {
  const shown = async () => (await rows("left")).some((r) => r.name === ".hidden");
  const before = await shown();
  for (const want of [!before, before]) {
    await app.exec(`document.querySelector('#toolbar [data-cmd="toggle-hidden"]').click();`);
    await until(`hidden files ${want ? "shown" : "hidden"}`, async () => (await shown()) === want);
  }
});

test("a listing event reaches the pane", async () => {
  await app.recordEvents();
  writeFileSync(join(app.home, "arrived.txt"), "new\n");
  await until("a listing event", async () => (await app.eventsSeen("listing")).length > 0);
  await until("the new row in the left pane", async () => (await rows("left")).some((r) => r.name === "arrived.txt"));
});

const FBAR_F3 = {
  en: "View",
  uk: "Перегляд",
  de: "Ansicht",
  fr: "Aperçu",
  es: "Ver",
  it: "Visualizza",
  "pt-BR": "Visualizar",
  nl: "Bekijken",
  pl: "Podgląd",
};

test("each of the nine languages applies to the page", async () => {
  for (const [code, label] of Object.entries(FBAR_F3)) {
    const got = await withWindow({ prefs: { locale: code } }, (w) =>
      w.exec(`return { lang: document.documentElement.lang,
        f3: document.querySelector('#fbar [data-cmd=f3]').textContent,
        title: document.title, strip: document.getElementById('appTitle').textContent };`),
    );
    assert.deepEqual(got, { lang: code, f3: `F3${label}`, title: "Tarvelo", strip: "Tarvelo" });
  }
});

const background = (w) => w.exec("return getComputedStyle(document.body).backgroundColor;");
const LIGHT = "rgb(246, 247, 249)";
const DARK = "rgb(28, 28, 30)";

test('the "system" theme follows the system dark preference', async () => {
  for (const [theme, dark] of /** @type {[string, boolean][]} */ ([
    ["Adwaita", false],
    ["Adwaita:dark", true],
  ])) {
    await withWindow({ env: { GTK_THEME: theme } }, async (w) => {
      const state = await w.exec(`return { media: matchMedia('(prefers-color-scheme: dark)').matches,
        dark: document.body.classList.contains('theme-dark') };`);
      assert.deepEqual(state, { media: dark, dark });
      assert.equal(await background(w), dark ? DARK : LIGHT);
      await until(
        "rows drawn",
        async () => (await w.exec('return document.querySelectorAll("#pane-left .rows [data-name]").length;')) > 0,
      );
      w.screenshot(join(shots, `ui-${dark ? "dark" : "light"}.png`));
    });
  }
});

test("an explicit appearance wins over the system preference", async () => {
  for (const [appearance, theme, want] of [
    ["dark", "Adwaita", DARK],
    ["light", "Adwaita:dark", LIGHT],
  ]) {
    await withWindow({ prefs: { appearance }, env: { GTK_THEME: theme } }, async (w) => {
      assert.equal(await background(w), want);
    });
  }
});

test("a double click opens a folder of 100 000 entries that scrolls with only the rows in view drawn", async (t) => {
  await app.exec(`
    const row = document.querySelector('#pane-right .rows [data-name="big"]');
    row.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }));
    row.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, button: 0 }));`);
  await until("the right pane shows big", async () => (await paneText("right", ".path")) === "~/big");
  await until("the first rows of big", async () => (await rows("right")).some((r) => r.name === "f000000.txt"));
  assert.match(await paneText("right", ".status"), /^100000 files, 0 folders/);
  // The list's bar is the page's own, laid out beside the rows: GTK's overlay
  // bar takes no room and would be painted over any dialog above the pane.
  assert.equal(
    await app.exec(`const l = document.querySelector('#pane-right .list'); return l.offsetWidth - l.clientWidth;`),
    8,
  );

  // Scroll in steps through the whole list; at every stop the rows drawn
  // are the ones at that offset, and never more than a screenful plus margin.
  const report = await app.execAsync(`
    const list = document.querySelector('#pane-right .list');
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    const rowH = document.querySelector('#pane-right .row').getBoundingClientRect().height;
    const stops = [0.1, 0.25, 0.5, 0.75, 1].map((f) => Math.floor((list.scrollHeight - list.clientHeight) * f));
    const seen = [];
    const gaps = [];
    for (const top of stops) {
      list.scrollTop = top;
      const t0 = performance.now();
      let drawn = [];
      for (let i = 0; i < 120; i++) {
        await frame();
        drawn = [...list.querySelectorAll('.row')].map((r) => Number(r.dataset.i));
        const want = Math.floor(list.scrollTop / rowH);
        if (drawn.length && drawn[0] <= want && drawn[drawn.length - 1] >= want) break;
      }
      gaps.push(performance.now() - t0);
      seen.push({ top: list.scrollTop, first: drawn[0], last: drawn[drawn.length - 1], count: drawn.length,
        want: Math.floor(list.scrollTop / rowH), name: list.querySelector('.row[data-i="' + Math.floor(list.scrollTop / rowH) + '"]')?.dataset.name });
    }
    return { seen, gaps, height: list.clientHeight, rowH };`);
  assert.ok(report.ok, report.err);
  const { seen, gaps, height, rowH } = report.ok;
  t.diagnostic(`time to draw after a jump (ms): ${gaps.map((g) => g.toFixed(0)).join(", ")}`);
  const most = Math.ceil(height / rowH) + 2 * 8 + 1;
  for (const s of seen) {
    assert.ok(s.first <= s.want && s.last >= s.want, `rows at ${s.top}: ${JSON.stringify(s)}`);
    assert.ok(s.count <= most, `too many rows drawn: ${s.count} > ${most}`);
    // ".." is row 0, so row i is f(i-1).
    assert.equal(s.name, `f${String(s.want - 1).padStart(6, "0")}.txt`);
  }
  assert.equal(seen.at(-1).last, BIG, "the last row is reachable");

  // The page's own commands still go through after all that drawing: back
  // to the top and up through "..".
  await app.exec(`document.querySelector('#pane-right .list').scrollTop = 0;`);
  await until("the top row again", async () => (await rows("right")).some((r) => r.name === ".."));
  await app.exec(`
    const row = document.querySelector('#pane-right .rows [data-name=".."]');
    row.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }));
    row.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, button: 0 }));`);
  await until("the right pane back in home", async () => (await paneText("right", ".path")) === "~");
});
