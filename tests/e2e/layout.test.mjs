// Quick search and chords on a French keyboard layout, with real X keys
// (xdotool) in this test's own X server switched to it (setxkbmap): Alt
// with a key types the character the layout gives it, and a chord named
// with a letter is the key marked with it, not the letter of its place on a
// US keyboard. Run by ctest (label "e2e") with KS_BUILD_DIR.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { pageAliases } from "./aliases.mjs";
import { App, until } from "./harness.mjs";

const app = new App(process.env.KS_BUILD_DIR);
const { rows, cursorName, focusPanel } = pageAliases(() => app);

before(async () => {
  for (const name of ["Downloads", "music", "zoo"]) mkdirSync(join(app.home, name));
  for (const name of ["_notes.txt", "plain.txt"]) writeFileSync(join(app.home, name), "x");
  writeFileSync(join(app.home, "zoo", "inside.txt"), "x");
  // Open Folder… answers this folder in place of its dialog.
  app.extraEnv = { TARVELO_TEST_PICK_FOLDER: join(app.home, "zoo") };
  await app.start();
  await until("rows drawn", async () => (await rows("left")).some((r) => r.name === "music"));
  execFileSync("setxkbmap", ["-display", app.display, "fr"]);
  const layout = execFileSync("setxkbmap", ["-display", app.display, "-query"], { encoding: "utf8" });
  assert.match(layout, /^layout:\s+fr$/m);
});

const qsText = () =>
  app.exec(`return document.querySelector('#pane-left [data-role="qs-text"]')?.textContent ?? null;`);

after(async () => {
  await app.stop();
});

// Presses each key (xdotool's names, found on the French layout) as a real
// X key, and waits until the page has handled them.
async function realKeys(...keys) {
  const x = app.xdotool();
  assert.ok(x, "xdotool is needed for real X keys");
  await focusPanel();
  const seen = await app.keysSeen();
  x("mousemove", "550", "400");
  for (const k of keys) x("key", k);
  await until("the keys reached the page", async () => (await app.keysSeen()) >= seen + keys.length);
  await app.settled();
}

test('Alt with the key marked M (Semicolon on a US keyboard) finds "music"', async () => {
  await realKeys("alt+m");
  assert.equal(await cursorName("left"), "music");
  assert.equal(await qsText(), "m");
  await realKeys("Escape");
});

test('Alt+D, Alt+O, Alt+W reach "Downloads": W is where a US keyboard has Z', async () => {
  await realKeys("alt+d", "alt+o", "alt+w");
  assert.equal(await qsText(), "dow");
  assert.equal(await cursorName("left"), "Downloads");
});

test("Ctrl with the key marked A (Q on a US keyboard) selects every row, and the program keeps running", async () => {
  const pid = app.programPid();
  await realKeys("Escape", "ctrl+a");
  const names = (await rows("left")).filter((r) => r.name !== "..");
  assert.ok(names.length >= 5, JSON.stringify(names));
  for (const r of names) assert.match(r.cls, /\bsel\b/, r.name);
  assert.equal(app.programPid(), pid);
  await realKeys("ctrl+shift+a");
  assert.equal((await rows("left")).filter((r) => /\bsel\b/.test(r.cls)).length, 0);
});

test('Alt with the key marked _ (8 on a US keyboard) starts a quick search for "_" and asks nothing', async () => {
  await realKeys("alt+underscore");
  assert.equal(await qsText(), "_");
  assert.equal(await cursorName("left"), "_notes.txt");
  assert.equal(await app.promptOpen(), false);
  await realKeys("Escape");
});

test("on a Russian layout Ctrl with the key at the US O place reaches the menu's Open Folder…", async () => {
  execFileSync("setxkbmap", ["-display", app.display, "ru"]);
  try {
    await realKeys("ctrl+Cyrillic_shcha");
    await until("the picked folder shown", async () => (await rows("left")).some((r) => r.name === "inside.txt"));
  } finally {
    execFileSync("setxkbmap", ["-display", app.display, "fr"]);
  }
});
