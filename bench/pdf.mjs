// The viewer's PDF path: from F3 on a 100-page PDF to its first page drawn
// in the frame, over several openings; printed, not asserted. When poppler's
// pdftoppm is installed, its time to render the same first page at the same
// width is printed beside it as the ratio.
//   node bench/pdf.mjs <build-dir> [runs]
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { App, KEY, until } from '../tests/e2e/harness.mjs';
import { makePdf } from '../tests/e2e/pdf_fixture.mjs';

const build = process.argv[2] ?? 'build';
const runs = Number(process.argv[3] ?? 5);
const pages = Array.from({ length: 100 }, (_, i) => `Page ${i + 1}\n${'lorem ipsum dolor sit amet '.repeat(3)}`);
const bytes = makePdf(pages);

const app = new App(build);
const times = [];
let width = 0;
try {
  writeFileSync(join(app.home, 'hundred.pdf'), bytes);
  await app.start();
  await until('rows', async () => (await app.rows('left')).some((r) => r.name === 'hundred.pdf'));
  await app.exec(`document.querySelector('#pane-left .rows [data-name="hundred.pdf"]').dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }));`);
  for (let i = 0; i < runs; i++) {
    const start = Date.now();
    await app.press(KEY.f3);
    await until('drawn', () => app.exec(`return document.getElementById('viewerFrame').dataset.state === 'drawn';`), 30000);
    times.push(Date.now() - start);
    width = await app.exec(`return document.getElementById('viewerFrame').clientWidth;`);
    await app.press(KEY.escape);
    await until('closed', () => app.exec(`return document.getElementById('viewer').hidden;`));
  }
} finally {
  await app.stop();
}
times.sort((a, b) => a - b);
const median = times[Math.floor(times.length / 2)];
let peer = '';
try {
  const dir = mkdtempSync(join(tmpdir(), 'ks-pdf-bench-'));
  writeFileSync(join(dir, 'hundred.pdf'), bytes);
  const peerTimes = [];
  for (let i = 0; i < runs; i++) {
    const start = process.hrtime.bigint();
    execFileSync('pdftoppm', ['-f', '1', '-l', '1', '-png', '-scale-to-x', String(width), '-scale-to-y', '-1', join(dir, 'hundred.pdf'), join(dir, 'p')]);
    peerTimes.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  rmSync(dir, { recursive: true, force: true });
  peerTimes.sort((a, b) => a - b);
  const p = peerTimes[Math.floor(peerTimes.length / 2)];
  peer = `; pdftoppm first page ${p.toFixed(0)} ms, ratio ${(median / p).toFixed(2)}x`;
} catch {
  peer = '; pdftoppm not installed, no peer ratio';
}
console.log(`pdf: F3 to first page drawn, 100-page PDF (${bytes.length} bytes), median ${median} ms of ${runs} (min ${times[0]}, max ${times.at(-1)})${peer}`);
