// Names as the real window shows them: names that differ only in their
// spaces give rows and find hits that look different, a space before the
// extension included.
// Run by ctest (label "e2e") with KS_BUILD_DIR.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { pageAliases } from './aliases.mjs';
import { App, KEY as K, until } from './harness.mjs';

const buildDir = process.env.KS_BUILD_DIR;
const app = new App(buildDir);
const { press, rows, shown, focusPanel } = pageAliases(() => app);

const LOOKALIKES = ['report final.txt', 'report  final.txt', 'report final .txt'];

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
  for (const name of LOOKALIKES) writeFileSync(join(app.home, name), 'x');
  await app.start();
  await until('rows drawn', async () => (await rows('left')).some((r) => r.name === LOOKALIKES[0]));
});

after(() => app.stop());

test('names that differ only in their spaces look different, in the list and in find', async () => {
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
  await until('the find dialog', () => shown('find'));
  await app.exec(
    `const f = { findRoot: arguments[0], findMask: 'report*', findContent: '' };
     for (const [id, v] of Object.entries(f)) document.getElementById(id).value = v;
     document.getElementById('findContent').dispatchEvent(new Event('input'));`,
    [app.home],
  );
  await until('three hits', () => app.exec(`return document.querySelectorAll('#findList [data-path]').length === 3;`));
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
  await until('the find dialog closed', async () => !(await shown('find')));
});
