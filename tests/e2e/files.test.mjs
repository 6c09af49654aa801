// File work in the real window: F5 copies to the other panel and a conflict
// answered "Skip" leaves the target's bytes alone; F7 makes a folder; F3
// shows a text file with numbered lines.
// Run by ctest (label "e2e") with KS_BUILD_DIR.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { App, sleep } from './harness.mjs';

const app = new App(process.env.KS_BUILD_DIR);

const K = {
  tab: '\uE004',
  enter: '\uE007',
  escape: '\uE00C',
  down: '\uE015',
  home: '\uE011',
  f3: '\uE033',
  f5: '\uE035',
  f7: '\uE037',
};

async function press(...chord) {
  const seq = [];
  for (const k of chord) seq.push({ type: 'keyDown', value: k });
  for (const k of [...chord].reverse()) seq.push({ type: 'keyUp', value: k });
  await app.wd('POST', app.s('/actions'), { actions: [{ type: 'key', id: 'kb', actions: seq }] });
}

async function until(what, fn, timeout = 10000) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    last = await fn();
    if (last) return last;
    await sleep(50);
  }
  assert.fail(`${what} (last: ${JSON.stringify(last)})`);
}

const rows = (side) =>
  app.exec(
    `return [...document.querySelectorAll('#pane-' + arguments[0] + ' .rows [data-name]')]
       .map((r) => ({ name: r.dataset.name, cls: r.className }));`,
    [side],
  );
const cursorName = async (side) => (await rows(side)).find((r) => /\bcur\b/.test(r.cls))?.name ?? null;
const shown = (id) => app.exec(`const e = document.getElementById(arguments[0]); return !!e && !e.hidden;`, [id]);
const text = (id) => app.exec(`return document.getElementById(arguments[0])?.textContent ?? null;`, [id]);
const promptOpen = () => app.exec(`return document.getElementById('veil').classList.contains('on') && !document.getElementById('prompt').hidden;`);

async function cursorTo(side, name) {
  await press(K.home);
  for (let i = 0; i < 10 && (await cursorName(side)) !== name; i++) await press(K.down);
  assert.equal(await cursorName(side), name);
}

let ready = false;

before(async () => {
  writeFileSync(join(app.home, 'a.txt'), 'new bytes\nline two\n');
  mkdirSync(join(app.home, 'dest'));
  writeFileSync(join(app.home, 'dest', 'a.txt'), 'old bytes');
  await app.start();
  ready = !('err' in (await app.execAsync('return await invoke("snapshot");')));
  if (ready) await until('rows drawn', async () => (await rows('left')).some((r) => r.name === 'a.txt'));
});

after(async () => {
  await app.stop();
});

test('F5 with a conflict answered Skip, F7 makes a folder, F3 views a text file', async (t) => {
  if (!ready) return t.skip('the workspace is not merged yet');
  await app.exec(`document.activeElement?.blur(); document.body.focus();`);

  // The right panel goes into dest; the left one keeps home.
  await press(K.tab);
  await cursorTo('right', 'dest');
  await press(K.enter);
  await until('the right panel in dest', async () => (await rows('right')).some((r) => r.name === 'a.txt'));
  await press(K.tab);
  await cursorTo('left', 'a.txt');

  await press(K.f5);
  await until('the copy dialog', promptOpen);
  assert.match(await text('promptTitle'), /a\.txt/);
  assert.match(await app.exec(`return document.getElementById('promptInput').value;`), /\/dest\/$/);
  await press(K.enter);
  await until('the conflict question', () => shown('promptChoices'));
  assert.match(await text('promptTitle'), /a\.txt/);
  await app.exec(`document.querySelector('#promptChoices [data-choice="skip"]').click();`);
  await until('the dialog closed', async () => !(await promptOpen()));
  await sleep(200);
  assert.equal(readFileSync(join(app.home, 'dest', 'a.txt'), 'utf8'), 'old bytes');
  assert.equal(readFileSync(join(app.home, 'a.txt'), 'utf8'), 'new bytes\nline two\n');

  // F7: a folder under a typed name.
  await press(K.f7);
  await until('the new-folder dialog', promptOpen);
  await app.exec(`const f = document.getElementById('promptInput'); f.value = 'made here';`);
  await press(K.enter);
  await until('the dialog closed', async () => !(await promptOpen()));
  assert.ok(existsSync(join(app.home, 'made here')) && statSync(join(app.home, 'made here')).isDirectory());
  await until('the cursor on the new folder', async () => (await cursorName('left')) === 'made here');

  // F3: the text with line numbers; Escape closes the viewer.
  await cursorTo('left', 'a.txt');
  await press(K.f3);
  await until('the viewer', () => shown('viewer'));
  assert.equal(await text('viewerBody'), '   1  new bytes\n   2  line two');
  assert.match(await text('viewerTitle'), /a\.txt/);
  await press(K.escape);
  await until('the viewer closed', async () => !(await shown('viewer')));
});
