// Quick search on a French keyboard layout, with real X keys (xdotool) in
// this test's own X server switched to it (setxkbmap): Alt with a key types
// the letter the layout gives it, not the letter of its place on a US
// keyboard. Run by ctest (label "e2e") with KS_BUILD_DIR.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { pageAliases } from "./aliases.mjs";
import { App, until } from "./harness.mjs";

const app = new App(process.env.KS_BUILD_DIR);
const { rows, cursorName, focusPanel } = pageAliases(() => app);

before(async () => {
  for (const name of ["Downloads", "music", "zoo"]) mkdirSync(join(app.home, name));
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
