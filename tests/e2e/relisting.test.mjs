// Cursor keys while another program keeps writing into the shown folder: it
// makes and removes a file above the rows, so the watcher lists the folder
// again and again with every row moved by one, and a listing that reaches
// the page before a key's report reaches the back end carries the back end's
// older cursor. Bursts of Down, Up, Home and End must leave the cursor where
// the keys say, in the window and in the back end.
// Run by ctest (label "e2e") with KS_BUILD_DIR.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { App, KEY as K, until } from "./harness.mjs";

const app = new App(process.env.KS_BUILD_DIR);
let writer = null;

// A folder that the window shows whole, and one longer than the window, where
// Home and End reach rows not drawn yet.
const short = { dir: join(app.home, "short"), count: 12 };
const long = { dir: join(app.home, "long"), count: 120 };
const fileName = (i) => `f${String(i).padStart(3, "0")}.txt`;

before(async () => {
  for (const f of [short, long]) {
    mkdirSync(f.dir);
    for (let i = 0; i < f.count; i++) writeFileSync(join(f.dir, fileName(i)), "x");
  }
  await app.start();
});

after(async () => {
  stopWriter();
  await app.stop();
});

function stopWriter() {
  if (writer && writer.exitCode === null) process.kill(writer.pid, "SIGTERM");
  writer = null;
}

// The left panel in `dir`, the cursor on "..".
async function showLeft(dir) {
  await app.invoke("panel_cd", { side: "left", path: dir });
  await app.invoke("panel_focus", { side: "left" });
  // The page shows what the back end holds once it is loaded again.
  await app.exec(`document.body.dataset.ready = ''; setTimeout(() => location.reload(), 0);`);
  await app.waitReady();
  await until("rows drawn", async () => (await app.rows("left")).some((r) => r.name === fileName(0)));
  await app.focusPanel();
}

async function keysUnderRelisting({ dir, count }) {
  await showLeft(dir);
  const files = Array.from({ length: count }, (_, i) => fileName(i));

  // The writer makes and removes a file that sorts above the others every
  // few milliseconds, so each listing moves every row below it by one.
  writer = spawn(
    process.execPath,
    [
      "-e",
      `const fs = require('fs'); const p = process.argv[1];
       setInterval(() => { try { fs.unlinkSync(p); } catch { fs.writeFileSync(p, ''); } }, 3);`,
      join(dir, "a-churn.txt"),
    ],
    { stdio: "ignore" },
  );
  const gens = new Set();
  const gen = async () => gens.add((await app.invoke("snapshot")).left.gen);
  await gen();
  await until("the folder listed again", async () => (await gen()).size > 2);

  // Where the keys put the cursor: ".." for Home, else a file by its place.
  // Down from ".." would land on the writer's file or the first one, so no
  // burst goes down from the top.
  const bursts = [
    [K.end],
    [K.up, K.up, K.up],
    [K.down, K.down],
    [K.home],
    [K.end, K.up, K.up, K.up, K.up, K.up],
    [K.down, K.down, K.up],
    [K.home],
    [K.end],
    Array(11).fill(K.up),
    [K.down, K.down, K.down, K.down],
    [K.home],
  ];
  let at = -1;
  for (const [n, burst] of [...bursts, ...bursts].entries()) {
    for (const key of burst) {
      if (key === K.home) at = -1;
      else if (key === K.end) at = files.length - 1;
      else at = Math.min(files.length - 1, Math.max(0, at + (key === K.down ? 1 : -1)));
      await app.press(key);
    }
    await app.settled();
    const want = at < 0 ? ".." : files[at];
    const said = `burst ${n} (${burst.length} keys)`;
    assert.equal(await app.cursorName("left"), want, `${said}: the window's cursor`);
    assert.equal((await app.invoke("snapshot")).left.focus_name, want, `${said}: the back end's cursor`);
    await gen();
  }
  stopWriter();
  // The listings kept coming while the keys were pressed.
  assert.ok(gens.size > 4, `only ${gens.size} listings seen`);
}

test("bursts of cursor keys land where the keys say while the folder is listed again and again", async () => {
  await keysUnderRelisting(short);
});

test("the same in a folder longer than the window, where Home and End reach rows not drawn yet", async () => {
  await keysUnderRelisting(long);
});
