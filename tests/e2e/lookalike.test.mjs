// Two rows that look alike are two rows: Latin-1 names that are not UTF-8
// ("r\xe9sum\xe9.txt", "r\xe8sum\xe8.txt") both show as "r\ufffdsum\ufffd.txt".
// With the cursor on the second of them, F3 shows that file's bytes and F8
// then Return trashes exactly that file. Run by ctest (label "e2e") with
// KS_BUILD_DIR.
import assert from "node:assert/strict";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { App, KEY, until } from "./harness.mjs";

const app = new App(process.env.KS_BUILD_DIR);
const SHOWN = "r\ufffdsum\ufffd.txt";
// The names' bytes on disk and what each file holds (97 and 98 bytes).
const files = [
  { disk: Buffer.from("r\xe9sum\xe9.txt", "latin1"), bytes: "e".repeat(97) },
  { disk: Buffer.from("r\xe8sum\xe8.txt", "latin1"), bytes: "E".repeat(98) },
];
const inHome = (disk) => Buffer.concat([Buffer.from(app.home + "/"), disk]);

before(async () => {
  for (const f of files) writeFileSync(inHome(f.disk), f.bytes);
  await app.start();
  await until(
    "both look-alike rows drawn",
    async () => (await app.rows("left")).filter((r) => r.name === SHOWN).length === 2,
  );
});

after(async () => {
  await app.stop();
});

// The size column of a drawn row, as the pane shows it.
function sizeText(index) {
  return app.exec(
    `return document.querySelector('#pane-left .rows [data-i="' + arguments[0] + '"] .sz')?.textContent ?? '';`,
    [index],
  );
}

async function cursorRow() {
  return (await app.rows("left")).find((r) => /\bcur\b/.test(r.cls));
}

test("F3 and F8 on the second of two look-alike rows act on that row", async () => {
  await app.focusPanel();
  const alike = (await app.rows("left")).filter((r) => r.name === SHOWN);
  const second = alike[1].i;
  // Which file the second row is, told by its size: 97 or 98 bytes.
  const size = await sizeText(second);
  const mine = files.find((f) => size.includes(String(f.bytes.length)));
  const other = files.find((f) => f !== mine);
  assert.ok(mine, `the size cell "${size}" names neither file`);

  await app.press(KEY.home);
  await until("the cursor on the first row", async () => (await cursorRow())?.i === 0);
  while ((await cursorRow()).i < second) {
    const was = (await cursorRow()).i;
    await app.press(KEY.down);
    await until("the cursor moved", async () => (await cursorRow()).i !== was, 3000);
  }
  assert.equal((await cursorRow()).i, second);

  // F3: the second row's bytes, not its look-alike's.
  await app.press(KEY.f3);
  await until("the viewer", () => app.shown("viewer"));
  await until("its text", async () => ((await app.text("viewerBody")) ?? "").includes(mine.bytes.slice(0, 20)));
  assert.ok(!(await app.text("viewerBody")).includes(other.bytes.slice(0, 20)));
  await app.press(KEY.escape);
  await until("the viewer closed", async () => !(await app.shown("viewer")));
  assert.equal((await cursorRow()).i, second);

  // F8, then Return: that file goes to the Trash, its look-alike stays.
  await app.focusPanel();
  await app.press(KEY.f8);
  await until("the trash question", () => app.promptOpen());
  await app.press(KEY.enter);
  await until("gone from home", () => !existsSync(inHome(mine.disk)));
  await app.settled();
  assert.equal(readFileSync(inHome(other.disk), "utf8"), other.bytes);
  const trash = process.env.XDG_DATA_HOME
    ? join(process.env.XDG_DATA_HOME, "Trash")
    : join(app.home, ".local", "share", "Trash");
  assert.equal(readFileSync(Buffer.concat([Buffer.from(join(trash, "files") + "/"), mine.disk]), "utf8"), mine.bytes);
  await until(
    "one look-alike row left",
    async () => (await app.rows("left")).filter((r) => r.name === SHOWN).length === 1,
  );
});
