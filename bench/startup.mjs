// Start-up time: from asking WebKitWebDriver for a session (which launches
// the program with --automation, under a fresh Xvfb) to the page's ready
// mark. Tarvelo, with both panes drawn on a folder of 1 000 files (its home),
// and, when a big folder is given, with both panes on that folder (made its
// HOME), against the bare window (bench/bare_window.cpp: GTK, one
// WebKitWebView, a one-line page), launched in turn by the same harness;
// medians of the alternating runs.
//   node bench/startup.mjs <build-dir> [runs] [big-folder]
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join, resolve } from 'node:path';
import { App } from '../tests/e2e/harness.mjs';

const build = resolve(process.argv[2] ?? 'build');
const runs = Number(process.argv[3] ?? 15);
const big = process.argv[4] ? resolve(process.argv[4]) : null;

// `home`: a folder to make HOME (what the program keeps under HOME then goes
// to a folder of its own); else the harness's home with `files` files.
async function once(binary, files, home = null) {
  const keep = home ? mkdtempSync(join(tmpdir(), 'tarvelo-startup-')) : null;
  const env = home ? { HOME: home, XDG_CACHE_HOME: join(keep, 'cache'), XDG_DATA_HOME: join(keep, 'data') } : {};
  const app = new App(build, { binary, env });
  try {
    for (let i = 0; i < files; i++) writeFileSync(join(app.home, `file-${String(i).padStart(4, '0')}.txt`), 'x');
    await app.start();
    return app.readyMs;
  } finally {
    await app.stop();
    if (keep) rmSync(keep, { recursive: true, force: true });
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const bare = [];
const ours = [];
const oursBig = [];
for (let i = 0; i < runs; i++) {
  bare.push(await once(join(build, 'bench/bare_window'), 0));
  ours.push(await once(null, 1000));
  if (big) oursBig.push(await once(null, 0, big));
}
const b = median(bare);
const line = (what, xs) => {
  const t = median(xs);
  const ratio = t / b;
  console.log(`${what} median ${t} ms of ${runs} (min ${Math.min(...xs)}, max ${Math.max(...xs)})`);
  console.log(`  tarvelo / bare window  ${ratio.toFixed(2)}  (goal <= 1.25: ${ratio <= 1.25 ? 'ok' : 'MISSED'})`);
};
console.log(`bare window (one WebKitWebView, one-line page): median ${b} ms of ${runs} (min ${Math.min(...bare)}, max ${Math.max(...bare)})`);
line('tarvelo, both panes on 1 000 files:           ', ours);
if (big) line(`tarvelo, both panes on ${basename(big)}:`, oursBig);
