// Every dialog in every language fits: each of the page's dialogs is opened
// in each of the nine languages in the real window, at the window's default
// size and at 1366 x 768, and every button, label, heading and text of the
// dialog must lie inside the dialog's box, with none of its own text cut off;
// and once more at scale 2.
// Run by ctest (label "e2e") with KS_BUILD_DIR.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { App, KEY, until } from "./harness.mjs";

// Connect to server is one of the dialogs, and it needs network shares on.
const withShares = (env = {}) => new App(process.env.KS_BUILD_DIR, { env: { KS_NETWORK_SHARES: "1", ...env } });
let app = withShares();

const LANGUAGES = ["en", "uk", "de", "fr", "es", "it", "pt-BR", "nl", "pl"];

// What of the shown dialogs sticks out of its dialog, or is cut inside its
// own box: one line each.
const MEASURE = `
  const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
  const out = [];
  for (const dlg of document.querySelectorAll('.dlg, .sheet')) {
    if (!shown(dlg)) continue;
    const box = dlg.getBoundingClientRect();
    const name = dlg.id || dlg.parentElement?.id || dlg.className;
    if (box.left < -0.5 || box.right > innerWidth + 0.5) out.push(name + ': the dialog is wider than the window');
    if (dlg.scrollWidth > dlg.clientWidth + 1) out.push(name + ': the dialog scrolls sideways');
    for (const el of dlg.querySelectorAll('button, label, legend, h3, p, select, input, span')) {
      if (!shown(el)) continue;
      const r = el.getBoundingClientRect();
      if (r.width === 0 && r.height === 0) continue;
      const what = name + ': ' + el.tagName.toLowerCase() + ' "' + (el.textContent || el.value || el.id).trim().slice(0, 40) + '"';
      if (r.left < box.left - 0.5 || r.right > box.right + 0.5) {
        out.push(what + ' at ' + Math.round(r.left) + '..' + Math.round(r.right) + ' outside ' + Math.round(box.left) + '..' + Math.round(box.right));
      } else if ((el.tagName === 'BUTTON' || el.tagName === 'LABEL') && el.scrollWidth > el.clientWidth + 1) {
        out.push(what + ' cut inside its box (' + el.scrollWidth + ' > ' + el.clientWidth + ')');
      }
    }
  }
  return out;`;

const anyDialog = () =>
  app.exec(`return [...document.querySelectorAll('.dlg, .sheet, .help')].some((d) => d.getClientRects().length > 0);`);
const menu = (id) => app.exec(`window.__tarveloEvent('menu-command', arguments[0]);`, [id]);
const promptTitle = () =>
  app.exec(
    `return document.getElementById('prompt').hidden ? '' : document.getElementById('promptTitle').textContent;`,
  );

async function closeAll() {
  for (let i = 0; i < 4 && (await anyDialog()); i++) {
    await app.press(KEY.escape);
    await app.settled();
  }
  assert.equal(await anyDialog(), false, "a dialog stayed open");
  await app.focusPanel();
}

// Each dialog: how it opens, and the sign that it is there.
/** @type {Array<[string, () => Promise<unknown>, () => Promise<boolean>]>} */
const DIALOGS = [
  ["copy", () => menu("f5"), async () => (await promptTitle()) !== ""],
  ["move", () => menu("f6"), async () => (await promptTitle()) !== ""],
  ["new folder", () => menu("f7"), async () => (await promptTitle()) !== ""],
  ["rename", () => menu("rename"), async () => (await promptTitle()) !== ""],
  ["trash", () => menu("f8"), async () => (await promptTitle()) !== ""],
  ["delete", () => menu("f8-delete"), async () => (await promptTitle()) !== ""],
  [
    "conflict",
    async () => {
      await menu("f5");
      await until("the copy question", async () => (await promptTitle()) !== "");
      await app.press(KEY.enter);
    },
    () => app.exec(`return !document.getElementById('promptChoices').hidden;`),
  ],
  ["settings", () => menu("settings"), () => app.shown("settings")],
  [
    "settings, appearance",
    async () => {
      await menu("settings");
      await until("settings open", () => app.shown("settings"));
      await app.exec(`document.querySelector('#settings [data-tab=appearance]').click();`);
    },
    () => app.exec(`return !document.getElementById('setAppearance').hidden;`),
  ],
  ["about", () => menu("about"), () => app.shown("about")],
  ["find", () => menu("search"), () => app.shown("find")],
  ["folder access", () => menu("folder-access"), () => app.shown("access")],
  ["connect to server", () => menu("connect-server"), () => app.shown("netconnect")],
];

async function setLanguage(code) {
  await menu("settings");
  await until("settings open", () => app.shown("settings"));
  await app.exec(
    `const el = document.getElementById('setLanguage'); el.value = arguments[0];
    el.dispatchEvent(new Event('change', { bubbles: true }));`,
    [code],
  );
  await until(`the page in ${code}`, async () => (await app.exec("return document.documentElement.lang;")) === code);
  await closeAll();
}

async function everyDialogFits(size) {
  const faults = [];
  for (const code of LANGUAGES) {
    await setLanguage(code);
    for (const [what, open, isOpen] of DIALOGS) {
      await app.cursorTo("left", "a.txt");
      await open();
      await until(`${what} open in ${code}`, isOpen);
      await app.settled();
      for (const f of await app.exec(MEASURE)) faults.push(`${size} ${code} ${what}: ${f}`);
      await closeAll();
    }
  }
  assert.deepEqual(faults, []);
}

// The program started on a home whose right pane shows a folder that
// holds the left pane's a.txt too (for the conflict).
async function startOn(a) {
  writeFileSync(join(a.home, "a.txt"), "a\n");
  mkdirSync(join(a.home, "other"));
  writeFileSync(join(a.home, "other", "a.txt"), "old\n");
  await a.start();
  await a.invoke("panel_cd", { side: "right", path: join(a.home, "other") });
  await a.invoke("panel_focus", { side: "left" });
  await a.exec(`document.body.dataset.ready = ''; setTimeout(() => location.reload(), 0);`);
  await a.waitReady();
  await until("rows drawn", async () => (await a.rows("left")).some((r) => r.name === "a.txt"));
}

before(async () => {
  await startOn(app);
});

after(async () => {
  await setLanguage("system").catch(() => undefined);
  await app.stop();
});

test("every dialog fits in every language at the default size", async () => {
  await everyDialogFits("1100x740");
});

test("every dialog fits in every language at 1366 x 768", async () => {
  await app.wd("POST", app.s("/window/rect"), { width: 1366, height: 768 });
  await until("the page 1366 wide", async () => (await app.exec("return innerWidth;")) === 1366);
  await everyDialogFits("1366x768");
});

test("every dialog fits in every language at scale 2", async () => {
  await app.stop();
  app = withShares({ GDK_SCALE: "2" });
  await startOn(app);
  await everyDialogFits("scale 2");
});
