// Start-up time: from asking WebKitWebDriver for a session (which launches
// the program with --automation, under a fresh Xvfb) to the page's ready
// mark. Tarvelo, with both panes drawn on a folder of 1 000 files, against the
// bare window (bench/bare_window.cpp: GTK, one WebKitWebView, a one-line
// page), launched in turn by the same harness; medians of the alternating runs.
//   node bench/startup.mjs <build-dir> [runs]
import { writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { App } from '../tests/e2e/harness.mjs';

const build = resolve(process.argv[2] ?? 'build');
const runs = Number(process.argv[3] ?? 15);

async function once(binary, files) {
  const app = new App(build, { binary });
  try {
    for (let i = 0; i < files; i++) writeFileSync(join(app.home, `file-${String(i).padStart(4, '0')}.txt`), 'x');
    await app.start();
    return app.readyMs;
  } finally {
    await app.stop();
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const bare = [];
const ours = [];
for (let i = 0; i < runs; i++) {
  bare.push(await once(join(build, 'bench/bare_window'), 0));
  ours.push(await once(null, 1000));
}
const b = median(bare);
const t = median(ours);
const ratio = t / b;
console.log(`bare window (one WebKitWebView, one-line page): median ${b} ms of ${runs} (min ${Math.min(...bare)}, max ${Math.max(...bare)})`);
console.log(`tarvelo, both panes on 1 000 files:            median ${t} ms of ${runs} (min ${Math.min(...ours)}, max ${Math.max(...ours)})`);
console.log(`  tarvelo / bare window  ${ratio.toFixed(2)}  (goal <= 1.25: ${ratio <= 1.25 ? 'ok' : 'MISSED'})`);
