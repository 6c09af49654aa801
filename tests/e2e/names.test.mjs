// Names as the real window shows them: names that differ only in their
// spaces give rows and find hits that look different, a space before the
// extension included; and a narrow window keeps a 20-character name readable
// (the other columns give way) and the toolbar's search field whole, with
// screenshots at build/e2e/narrow-<width>.png.
// Run by ctest (label "e2e") with KS_BUILD_DIR.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { pageAliases } from "./aliases.mjs";
import { App, KEY as K, until } from "./harness.mjs";

const buildDir = process.env.KS_BUILD_DIR;
const shots = join(buildDir, "e2e");
const app = new App(buildDir);
const { press, rows, shown, focusPanel } = pageAliases(() => app);

const LOOKALIKES = ["report final.txt", "report  final.txt", "report final .txt"];
const LONG = "Quarterly summary 24.txt";

// How an element's text is drawn: its width, where the word "final" starts
// in it, and the width of the blocks that show white space at its edges.
const DRAWN = `const measure = (el) => {
    const all = document.createRange();
    all.selectNodeContents(el);
    const box = all.getBoundingClientRect();
    let final = null;
    const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let n = walk.nextNode(); n && final === null; n = walk.nextNode()) {
      const at = n.data.indexOf('final');
      if (at < 0) continue;
      const word = document.createRange();
      word.setStart(n, at);
      word.setEnd(n, at + 5);
      final = word.getBoundingClientRect().left - box.left;
    }
    const edges = [...el.querySelectorAll('.ws')].reduce((w, e) => w + e.getBoundingClientRect().width, 0);
    return [box.width, final, edges].map((v) => Math.round(v * 10) / 10);
  };`;

before(async () => {
  mkdirSync(shots, { recursive: true });
  for (const name of [...LOOKALIKES, LONG]) writeFileSync(join(app.home, name), "x");
  await app.start();
  await until("rows drawn", async () => (await rows("left")).some((r) => r.name === LONG));
});

after(() => app.stop());

test("names that differ only in their spaces look different, in the list and in find", async () => {
  const inList = await app.exec(
    `${DRAWN}
     return arguments[0].map((name) => {
       const row = [...document.querySelectorAll('#pane-left .rows .row')].find((r) => r.dataset.name === name);
       return row ? measure(row.querySelector('.n b')) : null;
     });`,
    [LOOKALIKES],
  );
  assert.equal(new Set(inList.map((m) => JSON.stringify(m))).size, 3, JSON.stringify(inList));
  // The space before the dot shows as a block of its own width.
  assert.ok(inList[2][2] > 2, `the edge of "report final " is ${inList[2][2]} px wide`);

  await focusPanel();
  await press(K.f9);
  await until("the find dialog", () => shown("find"));
  await app.exec(
    `const f = { findRoot: arguments[0], findMask: 'report*', findContent: '' };
     for (const [id, v] of Object.entries(f)) document.getElementById(id).value = v;
     document.getElementById('findContent').dispatchEvent(new Event('input'));`,
    [app.home],
  );
  await until("three hits", () => app.exec(`return document.querySelectorAll('#findList [data-path]').length === 3;`));
  const inFind = await app.exec(
    `${DRAWN}
     return arguments[0].map((path) => {
       const hit = [...document.querySelectorAll('#findList [data-path]')].find((b) => b.dataset.path === path);
       return hit ? measure(hit) : null;
     });`,
    [LOOKALIKES.map((name) => join(app.home, name))],
  );
  assert.equal(new Set(inFind.map((m) => JSON.stringify(m))).size, 3, JSON.stringify(inFind));
  await press(K.escape);
  await until("the find dialog closed", async () => !(await shown("find")));
});

// The columns of the left pane and what the toolbar shows, at the window's size.
const LAYOUT = `const pane = document.getElementById('pane-left');
  const w = (el) => Math.round(el.getBoundingClientRect().width);
  const row = [...pane.querySelectorAll('.rows .row')].find((r) => r.dataset.name === arguments[0]);
  const b = row.querySelector('.n b');
  const search = document.querySelector('#toolbar .search').getBoundingClientRect();
  const list = pane.querySelector('.list').getBoundingClientRect();
  const first = pane.querySelector('.rows .row').getBoundingClientRect();
  return {
    window: [innerWidth, innerHeight],
    pane: w(pane),
    columns: [...pane.querySelector('.cols').children].map(w),
    name: w(row.querySelector('.n')),
    cut: b.scrollWidth > b.clientWidth,
    search: [search.left, search.right, w(document.getElementById('toolbarSearch'))],
    rowShown: first.top >= list.top && first.bottom <= list.bottom,
  };`;

async function sized(width, height) {
  await app.wd("POST", app.s("/window/rect"), { width, height });
  return until(`the page at ${width}×${height}`, async () => {
    const l = await app.exec(LAYOUT, [LONG]);
    return l.window[0] === width && l.window[1] === height && l;
  });
}

test("a narrow window keeps a 20-character name readable and the search field whole", async () => {
  try {
    const wide = await sized(1100, 740);
    // Where they fit, the columns keep their widths.
    assert.deepEqual(wide.columns.slice(1), [44, 72, 148]);
    for (const [width, height] of [
      [683, 740],
      [560, 400],
      [400, 300],
    ]) {
      const l = await sized(width, height);
      await app.settled();
      app.screenshot(join(shots, `narrow-${width}.png`), { width, height });
      const what = `${width}×${height}: ${JSON.stringify(l)}`;
      assert.ok(l.name >= 0.4 * l.pane, what);
      assert.ok(l.rowShown, what);
      assert.ok(l.search[0] >= 0 && l.search[1] <= width && l.search[2] >= 140, what);
      if (width >= 560) assert.ok(l.name >= 160 && !l.cut, what);
    }
  } finally {
    await sized(1100, 740);
  }
});
