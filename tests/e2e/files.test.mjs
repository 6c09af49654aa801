// File work in the real window: F5 copies to the other panel and a conflict
// answered "Skip" leaves the target's bytes alone; F7 makes a folder; F3
// shows a text file with numbered lines; Return enters a folder and
// Backspace goes back; Shift+F6 renames (a bad name is refused in the
// dialog's error line); F8 trashes and Shift+F8 deletes after confirming; a
// copy whose conflicts were answered never shows its progress box once it
// has ended; F8 in the middle of a long list leaves the cursor on the file
// that followed, and F8 of a selection the cursor stands in on the first file
// after the gap.
// Run by ctest (label "e2e") with KS_BUILD_DIR.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { pageAliases } from "./aliases.mjs";
import { App, KEY as K, TRANSFER_TIMERS_MS, until } from "./harness.mjs";

const app = new App(process.env.KS_BUILD_DIR);

const { press, rows, cursorName, shown, text, promptOpen, cursorTo } = pageAliases(() => app);

// After a dialog closes, its queued action and any held listing finish
// before the next key; the panel gets the keys again.
async function settle() {
  await app.settled();
  await app.focusPanel();
}

before(async () => {
  writeFileSync(join(app.home, "a.txt"), "new bytes\nline two\n");
  mkdirSync(join(app.home, "dest"));
  writeFileSync(join(app.home, "dest", "a.txt"), "old bytes");
  writeFileSync(join(app.home, "b.txt"), "rename me");
  writeFileSync(join(app.home, "c.txt"), "trash me");
  writeFileSync(join(app.home, "d.txt"), "delete me");
  for (const name of ["x1.txt", "x2.txt"]) {
    writeFileSync(join(app.home, name), `new ${name}`);
    writeFileSync(join(app.home, "dest", name), `old ${name}`);
  }
  await app.start();
  await app.invoke("snapshot");
  await until("rows drawn", async () => (await rows("left")).some((r) => r.name === "a.txt"));
});

after(async () => {
  await app.stop();
});

test("F5 with a conflict answered Skip, F7 makes a folder, F3 views a text file", async () => {
  await app.exec(`document.activeElement?.blur(); document.body.focus();`);

  // The right panel goes into dest; the left one keeps home.
  await press(K.tab);
  await cursorTo("right", "dest");
  await press(K.enter);
  await until("the right panel in dest", async () => (await rows("right")).some((r) => r.name === "a.txt"));
  await press(K.tab);
  await cursorTo("left", "a.txt");

  await press(K.f5);
  await until("the copy dialog", promptOpen);
  assert.match(await text("promptTitle"), /a\.txt/);
  assert.match(await app.exec(`return document.getElementById('promptInput').value;`), /\/dest\/$/);
  await press(K.enter);
  await until("the conflict question", () => shown("promptChoices"));
  assert.match(await text("promptTitle"), /a\.txt/);
  await app.exec(`document.querySelector('#promptChoices [data-choice="skip"]').click();`);
  await until("the dialog closed", async () => !(await promptOpen()));
  // The copy's task ends with the transfer.
  await app.settled();
  assert.equal(readFileSync(join(app.home, "dest", "a.txt"), "utf8"), "old bytes");
  assert.equal(readFileSync(join(app.home, "a.txt"), "utf8"), "new bytes\nline two\n");

  // F7: a folder under a typed name.
  await press(K.f7);
  await until("the new-folder dialog", promptOpen);
  await app.exec(`const f = document.getElementById('promptInput'); f.value = 'made here';`);
  await press(K.enter);
  await until("the dialog closed", async () => !(await promptOpen()));
  assert.ok(existsSync(join(app.home, "made here")) && statSync(join(app.home, "made here")).isDirectory());
  await until("the cursor on the new folder", async () => (await cursorName("left")) === "made here");

  // F3: the text with line numbers; Escape closes the viewer.
  await cursorTo("left", "a.txt");
  await press(K.f3);
  await until("the viewer", () => shown("viewer"));
  assert.equal(await text("viewerBody"), "   1  new bytes\n   2  line two");
  assert.match(await text("viewerTitle"), /a\.txt/);
  await press(K.escape);
  await until("the viewer closed", async () => !(await shown("viewer")));
});

test("Return and Backspace, Shift+F6 renames, F8 trashes, Shift+F8 deletes", async () => {
  await app.exec(`document.activeElement?.blur(); document.body.focus();`);
  const onDisk = (name) => existsSync(join(app.home, name));

  // Into a folder and back: the cursor comes back to the folder's row.
  await cursorTo("left", "dest");
  await press(K.enter);
  await until("the left panel in dest", async () => !(await rows("left")).some((r) => r.name === "b.txt"));
  await press(K.backspace);
  await until("back in home", async () => (await cursorName("left")) === "dest");

  // Shift+F6: a name with a slash stays in the dialog with its error shown;
  // a good name renames the file.
  await cursorTo("left", "b.txt");
  await press(K.shift, K.f6);
  await until("the rename dialog", promptOpen);
  await app.exec(`document.getElementById('promptInput').value = 'x/y';`);
  await press(K.enter);
  await until("the error line", async () => ((await text("promptErr")) ?? "").length > 0);
  assert.ok(await promptOpen());
  assert.ok(onDisk("b.txt") && !onDisk("x"));
  await app.exec(`document.getElementById('promptInput').value = 'renamed.txt';`);
  await press(K.enter);
  await until("the dialog closed", async () => !(await promptOpen()));
  await until("renamed on disk", () => onDisk("renamed.txt") && !onDisk("b.txt"));
  assert.equal(readFileSync(join(app.home, "renamed.txt"), "utf8"), "rename me");

  // F8: the file goes to the Trash once confirmed.
  await settle();
  await cursorTo("left", "c.txt");
  await press(K.f8);
  await until("the trash question", promptOpen);
  await app.exec(`document.getElementById('promptOk').click();`);
  await until("the dialog closed", async () => !(await promptOpen()) || (await text("promptErr")));
  assert.equal((await text("promptErr")) || "", "");
  await until("gone from home", () => !onDisk("c.txt"));
  const trashed = join(app.home, ".local", "share", "Trash", "files", "c.txt");
  assert.equal(
    readFileSync(
      process.env.XDG_DATA_HOME ? join(process.env.XDG_DATA_HOME, "Trash", "files", "c.txt") : trashed,
      "utf8",
    ),
    "trash me",
  );

  // Shift+F8: Escape keeps the file; confirming deletes it.
  await settle();
  await cursorTo("left", "d.txt");
  await press(K.shift, K.f8);
  await until("the delete question", promptOpen);
  await press(K.escape);
  await until("the dialog closed", async () => !(await promptOpen()));
  await app.settled();
  assert.ok(onDisk("d.txt"));
  await settle();
  await press(K.shift, K.f8);
  await until("the delete question again", promptOpen);
  await app.exec(`document.getElementById('promptOk').click();`);
  await until("deleted", () => !onDisk("d.txt"));
  await until("the row gone", async () => !(await rows("left")).some((r) => r.name === "d.txt"));
});

// Watches the dialog from inside the page: every time it shows or goes,
// and when the transfer's end reached the page.
const watchBox = () =>
  app.exec(`const veil = document.getElementById('veil');
    const prompt = document.getElementById('prompt');
    const box = (window.__box = { changes: [], endedAt: null });
    let shownNow = null;
    const look = () => {
      const now = veil.classList.contains('on') && !prompt.hidden;
      if (now !== shownNow) box.changes.push([performance.now(), now, document.getElementById('promptTitle').textContent]);
      shownNow = now;
    };
    look();
    window.__boxWatch?.disconnect();
    window.__boxWatch = new MutationObserver(look);
    window.__boxWatch.observe(veil, { attributes: true, subtree: true, attributeFilter: ['class', 'hidden'] });
    const deliver = window.__boxDeliver ?? window.__tarveloEvent;
    window.__boxDeliver = deliver;
    window.__tarveloEvent = (name, payload) => {
      if (name === 'transfer' && payload.phase !== 'run') box.endedAt = performance.now();
      return deliver(name, payload);
    };`);

test("a finished copy never shows its progress box again: Rename, and Skip then All", async () => {
  const choose = (choice) =>
    app.exec(`document.querySelector('#promptChoices [data-choice="' + arguments[0] + '"]').click();`, [choice]);
  const cases = [
    {
      name: "Rename",
      pick: ["x1.txt"],
      answer: async () => {
        await choose("rename");
        await until("the new-name field", () => app.exec(`return !document.getElementById('promptInput').hidden;`));
        await app.exec(`document.getElementById('promptInput').value = 'x1 renamed.txt';`);
        await watchBox();
        await app.exec(`document.getElementById('promptOk').click();`);
      },
      arrived: () => existsSync(join(app.home, "dest", "x1 renamed.txt")),
    },
    {
      name: "Skip then All",
      pick: ["x1.txt", "x2.txt"],
      answer: async () => {
        await choose("skip");
        await until("the second conflict", async () => (await text("promptTitle")) === "x2.txt already exists");
        await watchBox();
        await choose("all");
      },
      arrived: () => readFileSync(join(app.home, "dest", "x2.txt"), "utf8") === "new x2.txt",
    },
  ];
  for (const c of cases) {
    await settle();
    await cursorTo("left", c.pick[0]);
    if (c.pick.length > 1) {
      for (const _ of c.pick) await press(K.insert);
      await until(
        "the items selected",
        async () => (await rows("left")).filter((r) => /\bsel\b/.test(r.cls)).length === c.pick.length,
      );
    }
    await press(K.f5);
    await until("the copy dialog", promptOpen);
    await press(K.enter);
    await until("the conflict question", () => shown("promptChoices"));
    await c.answer();
    await until(`${c.name}: the copy done`, c.arrived);
    await until(`${c.name}: the end reached the page and the box closed`, () =>
      app.exec(`return window.__box.endedAt !== null && !document.getElementById('veil').classList.contains('on');`),
    );
    // The host's transfer is over, whatever it still sent has reached the
    // page, and the page's own timers around a transfer have had their time.
    await app.transferOver();
    await app.settled({ after: TRANSFER_TIMERS_MS });
    const box = await app.exec("return window.__box;");
    const late = box.changes.filter(([at, shownNow]) => shownNow && at > box.endedAt);
    assert.deepEqual(late, [], `${c.name}: ${JSON.stringify(box)}`);
  }
});

test("F8 in the middle of a long list leaves the cursor on the following file, in view", async () => {
  const long = join(app.home, "long");
  mkdirSync(long);
  for (let i = 0; i < 3000; i++) writeFileSync(join(long, `n${String(i).padStart(4, "0")}`), "");
  // The home folder is shown: the new folder reaches it through the watcher, not at once.
  await until("the new folder listed", async () => (await rows("left")).some((r) => r.name === "long"));
  await cursorTo("left", "long");
  await press(K.enter);
  await until("the long list", async () => (await rows("left")).some((r) => r.name === "n0000"));
  // Quick search (Alt with the keys) takes the cursor far down the list.
  for (const ch of "n2500") await press(K.alt, ch);
  await until("the cursor on n2500", async () => (await cursorName("left")) === "n2500");
  await press(K.escape);
  await press(K.f8);
  await until("the trash question", promptOpen);
  await app.exec(`document.getElementById('promptOk').click();`);
  await until("gone from the folder", () => !existsSync(join(long, "n2500")));
  await until("the cursor on the following file", async () => (await cursorName("left")) === "n2501");
  const seen = await app.exec(`
    const list = document.querySelector('#pane-left .list').getBoundingClientRect();
    const row = document.querySelector('#pane-left .rows .cur').getBoundingClientRect();
    return row.top >= list.top && row.bottom <= list.bottom;`);
  assert.equal(seen, true, "the cursor row is in view");
});

test("F8 of a selection the cursor stands in leaves it on the first file after the gap", async () => {
  const sel = join(app.home, "sel");
  mkdirSync(sel);
  for (let i = 0; i < 20; i++) writeFileSync(join(sel, `f${String(i).padStart(2, "0")}`), "");
  await press(K.backspace);
  await until("the new folder listed", async () => (await rows("left")).some((r) => r.name === "sel"));
  await cursorTo("left", "sel");
  await press(K.enter);
  await until("the twenty files", async () => (await rows("left")).some((r) => r.name === "f19"));
  await cursorTo("left", "f05");
  for (let i = 0; i < 3; i++) await press(K.insert);
  await until(
    "f05 to f07 selected, the cursor on f08",
    async () =>
      (await rows("left"))
        .filter((r) => /\bsel\b/.test(r.cls))
        .map((r) => r.name)
        .join() === "f05,f06,f07" && (await cursorName("left")) === "f08",
  );
  await press(K.up);
  await until("the cursor on f07", async () => (await cursorName("left")) === "f07");
  await press(K.f8);
  await until("the trash question", promptOpen);
  await app.exec(`document.getElementById('promptOk').click();`);
  await until("the three gone", () => ["f05", "f06", "f07"].every((n) => !existsSync(join(sel, n))));
  await until("the listing without them", async () => !(await rows("left")).some((r) => r.name === "f06"));
  await app.settled();
  assert.equal(await cursorName("left"), "f08");
  assert.equal((await app.invoke("snapshot")).left.focus_name, "f08");
});
