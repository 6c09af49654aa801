// The viewer's PDF path: from F3 on a 100-page PDF to its first page drawn
// in the frame, against poppler's pdftoppm drawing the same first page at the
// same width, measured in turn (one opening, one pdftoppm run, and so on).
// Tarvelo is timed inside the page, from the F3 key event to the frame's
// "drawn" state, so the driver's polling adds nothing; each opening starts
// once the frame made ahead for the next file says its parser is warm, as it
// is when a user opens a file. pdftoppm is timed as a whole program. The
// window runs twice, with WebKit's older renderer and with its default one.
//   node bench/pdf.mjs <build-dir> [runs]
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { App, KEY, until } from '../tests/e2e/harness.mjs';
import { makePdf } from '../tests/e2e/pdf_fixture.mjs';

const build = process.argv[2] ?? 'build';
const runs = Number(process.argv[3] ?? 15);
const GOAL = 1.5;
const pages = Array.from({ length: 100 }, (_, i) => `Page ${i + 1}\n${'lorem ipsum dolor sit amet '.repeat(3)}`);
const bytes = makePdf(pages);

let pdftoppm = true;
try {
  execFileSync('pdftoppm', ['-v'], { stdio: 'ignore' });
} catch {
  pdftoppm = false;
}
const dir = mkdtempSync(join(tmpdir(), 'ks-pdf-bench-'));
writeFileSync(join(dir, 'hundred.pdf'), bytes);

// The same page at the same width, written as a PNG, as the whole program.
function peerOnce(width) {
  const start = process.hrtime.bigint();
  execFileSync('pdftoppm', ['-f', '1', '-l', '1', '-png', '-scale-to-x', String(width), '-scale-to-y', '-1',
    join(dir, 'hundred.pdf'), join(dir, 'p')]);
  return Number(process.hrtime.bigint() - start) / 1e6;
}

// Records, in the page, the F3 key event's time and the moment the frame
// reports its first page drawn.
const RECORDER = `
  const marks = (window.__pdfBench = { key: null, drawn: null });
  window.addEventListener('keydown', (e) => { if (e.key === 'F3' && marks.key === null) marks.key = e.timeStamp; }, true);
  new MutationObserver(() => {
    const f = document.getElementById('viewerFrame');
    if (marks.key !== null && marks.drawn === null && f && f.dataset.state === 'drawn') marks.drawn = performance.now();
  }).observe(document.getElementById('viewer'), { subtree: true, attributes: true, attributeFilter: ['data-state', 'id'] });`;

// The window as the tests run it (WebKit's older renderer, which the harness
// picks for its faster start under Xvfb), then with WebKit's own default, the
// renderer a desktop session gets: the two paint on different threads and
// their costs differ (a blurred shadow round the page cost the older one
// some 50 ms a frame and the default one next to nothing).
const RENDERERS = [
  ['the tests\' renderer (WEBKIT_DISABLE_DMABUF_RENDERER=1)', {}],
  ['WebKit\'s default renderer', { WEBKIT_DISABLE_DMABUF_RENDERER: '0' }],
];

// Opens the PDF `runs` times in one window, each in turn with one pdftoppm
// run; the times of both.
async function measure(env) {
  const app = new App(build, { env });
  const ours = [];
  const peer = [];
  try {
    writeFileSync(join(app.home, 'hundred.pdf'), bytes);
    await app.start();
    await until('rows', async () => (await app.rows('left')).some((r) => r.name === 'hundred.pdf'));
    await app.exec(`document.querySelector('#pane-left .rows [data-name="hundred.pdf"]').dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }));`);
    await app.exec(RECORDER);
    let width = 0;
    for (let i = 0; i < runs; i++) {
      await until('the next frame warm', () => app.exec(`return !!document.querySelector('#viewer iframe[data-state="warm"]');`), 30000);
      await app.exec(`window.__pdfBench.key = null; window.__pdfBench.drawn = null;`);
      await app.press(KEY.f3);
      const ms = await until('drawn', () => app.exec(`const m = window.__pdfBench; return m.drawn !== null && m.drawn - m.key;`), 30000);
      ours.push(ms);
      width = await app.exec(`return document.getElementById('viewerFrame').clientWidth;`);
      await app.press(KEY.escape);
      await until('closed', () => app.exec(`return document.getElementById('viewer').hidden;`));
      if (pdftoppm) peer.push(peerOnce(width));
    }
  } finally {
    await app.stop();
  }
  return { ours, peer };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const spread = (xs) => `min ${Math.min(...xs).toFixed(0)}, max ${Math.max(...xs).toFixed(0)}`;
try {
  for (const [label, env] of RENDERERS) {
    const { ours, peer } = await measure(env);
    const t = median(ours);
    console.log(`pdf, ${label}: F3 to first page drawn, 100-page PDF (${bytes.length} bytes), median ${t.toFixed(0)} ms of ${runs} (${spread(ours)})`);
    if (pdftoppm) {
      const p = median(peer);
      const ratio = t / p;
      console.log(`  pdftoppm -f 1 -l 1, same page and width:  median ${p.toFixed(0)} ms of ${runs} (${spread(peer)})`);
      console.log(`  tarvelo / pdftoppm  ${ratio.toFixed(2)}  (goal <= ${GOAL}: ${ratio <= GOAL ? 'ok' : 'MISSED'})`);
    } else {
      console.log('  pdftoppm not installed, no peer ratio');
    }
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}
