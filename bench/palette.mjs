// The command palette on 200 entries: from the opening key to the first
// drawing with the answer, and from a typed key to the redrawn list, as the
// page records them (__paletteOpenMs, __paletteKeyMs; the page's clock ticks
// in whole milliseconds). Printed, not judged.
//   node bench/palette.mjs <build-dir> [openings]
import { join } from 'node:path';
import { App, KEY, until } from '../tests/e2e/harness.mjs';

const build = process.argv[2] ?? 'build';
const runs = Number(process.argv[3] ?? 15);
const ENTRIES = 200;
const QUERY = 'folder 1';

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const app = new App(build);
try {
  await app.start();
  const count = (s) => ['commands', 'hotlist', 'places', 'recent', 'tabs'].reduce((n, k) => n + (s[k]?.length ?? 0), 0);
  const first = await app.invoke('palette_sources');
  const base = count(first) - first.hotlist.length;
  const items = Array.from({ length: Math.max(0, ENTRIES - base) }, (_, i) => ({
    type: 'folder',
    name: `Folder ${i}`,
    path: join(app.home, `folder-${i}`),
  }));
  await app.invoke('hotlist_save', { items });
  const entries = count(await app.invoke('palette_sources'));
  const open = [];
  const keys = [];
  for (let i = 0; i < runs; i++) {
    await app.exec(`document.activeElement?.blur(); window.__paletteOpenMs = undefined;`);
    await app.press(KEY.ctrl, 'k');
    open.push(await until('the palette drawn', () => app.exec(`return window.__paletteOpenMs ?? null;`)));
    const seq = [];
    for (const ch of QUERY) seq.push({ type: 'keyDown', value: ch }, { type: 'keyUp', value: ch });
    await app.wd('POST', app.s('/actions'), { actions: [{ type: 'key', id: 'kb', actions: seq }] });
    keys.push(...(await until('every key timed', () =>
      app.exec(`const k = window.__paletteKeyMs ?? []; return k.length >= arguments[0] ? k : null;`, [QUERY.length]))));
    await app.press(KEY.escape);
  }
  const f = (x) => x.toFixed(1);
  console.log(`palette: ${entries} entries, ${runs} openings: open to first draw median ${f(median(open))} ms (max ${f(Math.max(...open))}); key to redraw median ${f(median(keys))} ms (max ${f(Math.max(...keys))}) over ${keys.length} keys`);
} finally {
  await app.stop();
}
