// Going places in the real window: the command palette, the hotlist menu
// with its add editor and nested submenus, the drive menu, the missing-folder
// dialog and the hotlist sheet, whose save survives a restart.
// Run by ctest (label "e2e") with KS_BUILD_DIR.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, renameSync, rmdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { pageAliases } from "./aliases.mjs";
import { App, KEY as K, until } from "./harness.mjs";

const app = new App(process.env.KS_BUILD_DIR);
const hotFile = join(app.config, "org.tarvelo.Tarvelo", "hotlist.json");
const folder = (name, path) => ({ type: "folder", name, path });

const { press, shown, focusPanel } = pageAliases(() => app);
async function type(text) {
  const seq = [];
  for (const ch of text) seq.push({ type: "keyDown", value: ch }, { type: "keyUp", value: ch });
  await app.wd("POST", app.s("/actions"), { actions: [{ type: "key", id: "kb", actions: seq }] });
}
const leftPath = () => app.exec(`return document.querySelector('#pane-left .path')?.textContent ?? '';`);
const hotList = () => JSON.parse(readFileSync(hotFile, "utf8"));
// The names of the rows of one popup, with "*" before the highlighted one.
const menuNames = (sel) =>
  app.exec(
    `return [...document.querySelectorAll(arguments[0])].map((r) => (r.classList.contains('hl') ? '*' : '') + (r.querySelector('.nm')?.textContent ?? ''));`,
    [sel],
  );

async function openHotMenu() {
  await focusPanel();
  await press(K.ctrl, "d");
  await until("the hotlist menu", () => shown("pop"));
}

async function goHome() {
  await app.invoke("hotlist_open", { side: "left", path: app.home });
  await app.exec(`document.activeElement?.blur();`);
  await focusPanel();
  await press(K.ctrl, "r");
  await until("the left pane at home", async () => (await leftPath()) === "~");
}

before(async () => {
  for (const d of ["Projects", "Photos", "deep", "nested", "Documents"])
    mkdirSync(join(app.home, d), { recursive: true });
  mkdirSync(join(app.config, "org.tarvelo.Tarvelo"), { recursive: true });
  writeFileSync(
    hotFile,
    JSON.stringify([
      folder("Projects", join(app.home, "Projects")),
      {
        type: "group",
        name: "Work",
        children: [
          folder("Deep", join(app.home, "deep")),
          { type: "group", name: "Inner", children: [folder("Nested", join(app.home, "nested"))] },
        ],
      },
      folder("Gone", join(app.home, "gone")),
    ]),
  );
  await app.start();
  await until("rows drawn", async () => (await app.rows("left")).some((r) => r.name === "Projects"));
});

after(async () => {
  await app.stop();
});

test("Ctrl+K opens the palette, typing narrows it, Enter runs the command, Escape closes it", async () => {
  await focusPanel();
  await press(K.ctrl, "k");
  await until(
    "the palette with its sources",
    async () => (await shown("palwrap")) && app.exec(`return document.querySelectorAll('#palwrap .r').length > 0;`),
  );
  assert.equal(await app.exec(`return document.activeElement?.id;`), "paletteQuery");
  await type("brief vi");
  const first = await until('"Brief View" first', () =>
    app.exec(
      `const r = document.querySelector('#palwrap .r.hl'); return r && r.dataset.id === 'brief-view' ? r.querySelector('.nm').textContent : null;`,
    ),
  );
  assert.match(first, /^Brief View/);
  await press(K.enter);
  await until("the palette closed", async () => !(await shown("palwrap")));
  await until("the left pane in brief layout", async () => (await app.invoke("snapshot")).left.layout === "brief");

  // A query that matches nothing says so, and Enter does nothing.
  await press(K.ctrl, "k");
  await until("the palette open", () => shown("palwrap"));
  await type("qqqzzz");
  await until('"No results"', () =>
    app.exec(`return document.querySelector('#palwrap .gh.empty')?.textContent === 'No results';`),
  );
  await press(K.enter);
  await app.settled();
  assert.equal(await shown("palwrap"), true);
  await press(K.escape);
  await until("the palette closed by Escape", async () => !(await shown("palwrap")));
  assert.notEqual(await app.exec(`return document.activeElement?.id ?? '';`), "paletteQuery");
  // Keys reach the panels again.
  await press(K.ctrl, "2");
  await until("the full layout back", async () => (await app.invoke("snapshot")).left.layout === "full");

  // Ctrl+Enter opens a folder row in the other panel.
  await press(K.ctrl, "k");
  await until("the palette open", () => shown("palwrap"));
  await type("projects");
  await until("the Projects folder highlighted", () =>
    app.exec(`return document.querySelector('#palwrap .r.hl')?.dataset.path === arguments[0];`, [
      join(app.home, "Projects"),
    ]),
  );
  await press(K.ctrl, K.enter);
  await until("Projects open in the right pane", () =>
    app.exec(`return document.querySelector('#pane-right .path')?.textContent === '~/Projects';`),
  );
  assert.equal(await leftPath(), "~");
});

test("Ctrl+Shift+D adds the current folder with the typed name, and hotlist.json holds it", async () => {
  await app.invoke("hotlist_open", { side: "left", path: join(app.home, "Photos") });
  await focusPanel();
  await press(K.ctrl, "r");
  await until("the left pane in Photos", async () => (await leftPath()) === "~/Photos");
  await press(K.ctrl, K.shift, "d");
  await until("the add editor", () => shown("pop") && app.exec(`return !!document.getElementById('hotAddName');`));
  assert.equal(await app.exec(`return document.getElementById('hotAddName').value;`), "Photos");
  await type("Pics");
  await press(K.enter);
  await until("hotlist.json holds the new entry", () =>
    hotList().some((e) => e.name === "Pics" && e.path === join(app.home, "Photos")),
  );
  await until("the new entry highlighted", async () =>
    (await menuNames("#pop [data-menu=hot]")).includes("*Pics — current"),
  );
  await press(K.escape);
  await until("the menu closed", async () => !(await shown("pop")));
});

test("Ctrl+D opens a folder by its digit, and a nested submenu opens its own groups", async () => {
  await goHome();
  await openHotMenu();
  await press("1");
  await until("Projects open in the left pane", async () => (await leftPath()) === "~/Projects");
  assert.equal(await shown("pop"), false);

  await openHotMenu();
  await press("2"); // "Work" is a group: its submenu opens
  await until(
    "the Work submenu",
    async () => (await shown("subpop")) && (await menuNames("#subpop [data-menu=sub]")).join() === "*Deep,Inner",
  );
  await press(K.down);
  await press(K.right);
  await until("the Inner submenu", async () => (await menuNames("#subpop [data-menu=sub]")).join() === "*Nested");
  // Escape closes one level at a time.
  await press(K.escape);
  await until("back in Work", async () => (await menuNames("#subpop [data-menu=sub]")).join() === "Deep,*Inner");
  await press(K.enter);
  await press(K.enter);
  await until("the nested folder open", async () => (await leftPath()) === "~/nested");
});

test("a hotlist folder that no longer exists shows the missing-folder dialog; Remove drops it", async () => {
  await openHotMenu();
  const names = await menuNames("#pop [data-menu=hot]");
  const digit = names.findIndex((n) => n.replace("*", "") === "Gone") + 1;
  assert.ok(digit > 0, `Gone in ${names}`);
  await press(String(digit));
  await until("the missing-folder dialog", () => shown("missing"));
  assert.equal(await app.exec(`return document.getElementById('missingPath').textContent;`), join(app.home, "gone"));
  assert.equal(await shown("pop"), true, "the menu stays open beneath");
  await app.exec(`document.getElementById('missingRemove').click();`);
  await until("the entry removed from hotlist.json", () => !hotList().some((e) => e.name === "Gone"));
  await until(
    "the menu redrawn without it",
    async () => !(await menuNames("#pop [data-menu=hot]")).some((n) => n.includes("Gone")),
  );
  await press(K.escape);
  await until("the menu closed", async () => !(await shown("pop")));
});

test("Remove for a missing folder inside a submenu keeps that submenu open without it", async () => {
  const kept = hotList();
  await app.invoke("hotlist_save", {
    items: [
      folder("Projects", join(app.home, "Projects")),
      {
        type: "group",
        name: "Trip",
        children: [folder("Lost", join(app.home, "lost")), folder("Photos", join(app.home, "Photos"))],
      },
    ],
  });
  await openHotMenu();
  await press("2");
  await until("the Trip submenu", async () => (await menuNames("#subpop [data-menu=sub]")).join() === "*Lost,Photos");
  await press(K.enter);
  await until("the missing-folder dialog", () => shown("missing"));
  await app.exec(`document.getElementById('missingRemove').click();`);
  await until("Lost removed from hotlist.json", () => hotList()[1].children.length === 1);
  await until(
    "the submenu open on Trip without Lost",
    async () => (await shown("subpop")) && (await menuNames("#subpop [data-menu=sub]")).join() === "*Photos",
  );
  await press(K.escape);
  await until("only the submenu closed", async () => !(await shown("subpop")) && (await shown("pop")));
  await press(K.escape);
  await until("the menu closed", async () => !(await shown("pop")));
  await app.invoke("hotlist_save", { items: kept });
});

test("Alt+F1 opens the left drive menu, and choosing a place opens it; the right one stays inside the window", async () => {
  await goHome();
  await press(K.alt, K.f1);
  await until(
    "the drive menu",
    async () =>
      (await shown("pop")) && app.exec(`return document.querySelectorAll('#pop [data-menu=drive]').length > 0;`),
  );
  const labels = await menuNames("#pop [data-menu=drive]");
  const at = labels.findIndex((l) => l.replace("*", "") === "Documents");
  assert.ok(at >= 0 && at < 9, `Documents in ${labels}`);
  await press(String(at + 1));
  await until("Documents open in the left pane", async () => (await leftPath()) === "~/Documents");
  assert.equal(await shown("pop"), false);

  // The right pane's menu, anchored near the window's middle, is wider than
  // the room to its right: it moves left to stay whole in the window.
  await press(K.alt, "\uE032");
  await until("the right drive menu", () => shown("pop"));
  const edge = await app.exec(`return [document.getElementById('pop').getBoundingClientRect().right, innerWidth];`);
  await press(K.escape);
  assert.ok(edge[0] <= edge[1] - 8, JSON.stringify(edge));
});

async function openSheet() {
  await openHotMenu();
  await app.exec(
    `[...document.querySelectorAll('#pop [data-menu=hot]')].find((r) => r.querySelector('.k').textContent === '⚙').click();`,
  );
  await until("the sheet", () => shown("sheetwrap"));
}

test("the sheet: Cancel leaves hotlist.json unchanged; OK saves, and the save survives a restart", async () => {
  const bytes = readFileSync(hotFile);
  await openSheet();
  await press(K.delete); // the first entry goes
  await app.exec(`document.querySelector('#sheetwrap [data-act=add-separator]').click();`);
  await until("the edits drawn", () =>
    app.exec(`return document.querySelectorAll('#sheetwrap .r.sepr').length === 1;`),
  );
  await app.exec(`document.querySelector('#sheetwrap [data-act=cancel]').click();`);
  await until("the sheet closed", async () => !(await shown("sheetwrap")));
  assert.deepEqual(readFileSync(hotFile), bytes);

  // A save that fails says why and keeps the sheet open with its edits.
  renameSync(hotFile, `${hotFile}.kept`);
  mkdirSync(hotFile);
  await openSheet();
  await app.exec(`document.querySelector('#sheetwrap [data-act=add-submenu]').click();`);
  await until("the new submenu highlighted", () =>
    app.exec(`return document.querySelector('#sheetwrap .r.hl .nm2')?.textContent === 'New menu';`),
  );
  await app.exec(`const f = document.getElementById('sheetName'); f.focus(); f.select();`);
  await type("Saved group");
  await press(K.ctrl, K.enter);
  const notice = await until("the failure shown", () =>
    app.exec(`const t = document.getElementById('toast'); return t.classList.contains('on') ? t.textContent : '';`),
  );
  assert.match(notice, /os error/);
  assert.equal(await shown("sheetwrap"), true);
  rmdirSync(hotFile);
  renameSync(`${hotFile}.kept`, hotFile);
  assert.equal(await app.exec(`return document.querySelector('#sheetwrap .r.hl .nm2')?.textContent;`), "Saved group");
  await press(K.ctrl, K.enter);
  await until("the sheet closed after saving", async () => !(await shown("sheetwrap")));
  await until("hotlist.json holds the group", () =>
    hotList().some((e) => e.type === "group" && e.name === "Saved group"),
  );
  assert.ok((await menuNames("#pop [data-menu=hot]")).some((n) => n.replace("*", "") === "Saved group"));

  await app.relaunch();
  await openHotMenu();
  assert.ok((await menuNames("#pop [data-menu=hot]")).some((n) => n.replace("*", "") === "Saved group"));
  assert.ok(existsSync(hotFile));
});
