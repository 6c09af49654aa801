// A long session in the real window (Xvfb, WebKitWebDriver): a fixed-seed mix
// of real X key presses (xdotool) over a small tree of folders — cursor
// moves, folders in and out, tabs, quick search, the viewer, sorts, the
// palette, history, copies and the Trash — with the page left to settle
// after each action. Every `every` actions the program's own memory is read
// from /proc (resident and anonymous), and the web processes' resident
// memory beside it. Its figure: the program's growth per 1 000 actions
// after the first `warmup` actions (a least-squares line through the
// samples), and the same over the last quarter of the run; goal: at most
// 1 MiB.
//   node bench/soak.mjs <build-dir> [actions] [seed] [every] [warmup]
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { App, until } from '../tests/e2e/harness.mjs';

const build = resolve(process.argv[2] ?? 'build');
const actions = Number(process.argv[3] ?? 3000);
const seed = Number(process.argv[4] ?? 54);
const every = Number(process.argv[5] ?? 100);
const warmup = Number(process.argv[6] ?? Math.min(1000, Math.floor(actions / 4)));

// A small deterministic generator (mulberry32): the same seed gives the same keys.
function generator(s) {
  let a = s >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
const random = generator(seed);
const pick = (list) => list[Math.floor(random() * list.length)];

// Three levels of folders below HOME, each folder with text files.
function fixture(home) {
  const text = Array.from({ length: 120 }, (_, i) => `line ${i} of a text the viewer shows`).join('\n');
  const fill = (dir, depth) => {
    mkdirSync(dir, { recursive: true });
    for (let i = 0; i < 30; i++) writeFileSync(join(dir, `file-${i}.txt`), text);
    if (depth < 3) for (let i = 0; i < 5 - depth; i++) fill(join(dir, `dir-${i}`), depth + 1);
  };
  fill(home, 0);
}

const status = (pid) => {
  const out = {};
  for (const line of readFileSync(`/proc/${pid}/status`, 'utf8').split('\n')) {
    const m = /^(\w+):\s+(\d+) kB/.exec(line);
    if (m) out[m[1]] = Number(m[2]);
  }
  return out;
};

function webProcesses(program) {
  const found = [];
  for (const p of readdirSync('/proc')) {
    if (!/^\d+$/.test(p)) continue;
    try {
      const stat = readFileSync(`/proc/${p}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (parent === program && /^\d+ \(WebKit/.test(stat)) found.push(Number(p));
    } catch {}
  }
  return found;
}

// What the driver needs to know of the window before choosing a key.
const STATE = `const side = document.querySelector('#pane-left.active') ? 'left' : 'right';
  const pane = document.getElementById('pane-' + side);
  const cur = pane.querySelector('.rows [data-name].cur');
  const shown = (id) => { const e = document.getElementById(id); return !!e && !e.hidden; };
  return { name: cur ? cur.dataset.name : null, dir: !!cur && cur.classList.contains('dir'),
    path: pane.querySelector('[data-role=path]')?.title ?? '',
    tabs: pane.querySelectorAll('[data-role=tabs] .tab:not(.add)').length,
    prompt: document.getElementById('veil').classList.contains('on') && shown('prompt'),
    viewer: shown('viewer'), palette: shown('palwrap') };`;

const MiB = (kb) => (Number.isFinite(kb) ? (kb / 1024).toFixed(1) : '-');

// Least-squares slope of y over x.
function slope(points) {
  const n = points.length;
  if (n < 2) return NaN;
  const mx = points.reduce((s, p) => s + p[0], 0) / n;
  const my = points.reduce((s, p) => s + p[1], 0) / n;
  const num = points.reduce((s, p) => s + (p[0] - mx) * (p[1] - my), 0);
  const den = points.reduce((s, p) => s + (p[0] - mx) ** 2, 0);
  return num / den;
}

const app = new App(build);
fixture(app.home);
try {
  await app.start();
  const x = app.xdotool();
  if (!x) throw new Error('the soak needs xdotool');
  const pid = app.programPid();
  const home = app.home;
  await app.focusPanel();
  x('mousemove', '550', '400');
  const key = (...keys) => x('key', '--clearmodifiers', ...keys);
  const depth = (p) => (p.startsWith(home) ? p.slice(home.length).split('/').length - 1 : -1);

  const mix = [
    [30, 'move'], [8, 'in'], [7, 'out'], [5, 'pane'], [6, 'tab'], [6, 'quick'], [5, 'view'],
    [5, 'sort'], [4, 'palette'], [6, 'history'], [4, 'select'], [3, 'copy'], [3, 'trash'],
  ];
  const total = mix.reduce((s, [w]) => s + w, 0);
  const choose = () => {
    let r = random() * total;
    for (const [w, what] of mix) if ((r -= w) < 0) return what;
    return 'move';
  };

  const samples = [];
  const sample = (done) => {
    const own = status(pid);
    const web = webProcesses(pid).reduce((s, p) => s + (status(p).VmRSS ?? 0), 0);
    samples.push({ done, rss: own.VmRSS, anon: own.RssAnon, web, at: Date.now() });
    console.log(`  ${String(done).padStart(6)} actions: program ${MiB(own.VmRSS)} MiB (anon ${MiB(own.RssAnon)}), web processes ${MiB(web)} MiB`);
  };
  await app.settled({ after: 500, timeout: 30000 });
  sample(0);
  const counts = {};
  for (let done = 1; done <= actions; done++) {
    const s = await app.exec(STATE);
    // Whatever an earlier action left open goes first.
    let what = s.prompt || s.viewer || s.palette ? 'close' : choose();
    const file = s.name !== null && !s.dir;
    if (what === 'in' && !(s.dir && s.name !== '..' && depth(s.path) < 3)) what = 'move';
    if (what === 'out' && depth(s.path) <= 0) what = 'move';
    if (['view', 'select', 'copy', 'trash'].includes(what) && !file) what = 'move';
    counts[what] = (counts[what] ?? 0) + 1;
    switch (what) {
      case 'close': key('Escape'); break;
      case 'move': key(pick(['Down', 'Down', 'Down', 'Up', 'Up', 'Next', 'Prior', 'Home', 'End'])); break;
      case 'in': key('Return'); break;
      case 'out': key('BackSpace'); break;
      case 'pane': key('Tab'); break;
      case 'tab':
        key(s.tabs < 4 && random() < 0.4 ? 'ctrl+t' : s.tabs > 1 && random() < 0.5 ? 'ctrl+w' : 'ctrl+Tab');
        break;
      case 'quick':
        key(`alt+${pick(['f', 'd', 'i', 'l'])}`, `alt+${pick(['i', 'e', 'r', '1', '2'])}`);
        key('Escape');
        break;
      case 'view':
        key('F3');
        await until('the viewer', () => app.shown('viewer'), 20000);
        key('Escape');
        break;
      case 'sort': key(pick(['ctrl+F3', 'ctrl+F4', 'ctrl+F5', 'ctrl+F6'])); break;
      case 'palette':
        key('ctrl+k');
        await until('the palette', () => app.shown('palwrap'), 20000);
        key(pick(['f', 'd', 's', 'h']), pick(['o', 'i', 'e']));
        key('Escape');
        break;
      case 'history': key(pick(['ctrl+bracketleft', 'ctrl+bracketright'])); break;
      case 'select': key('Insert'); break;
      case 'copy':
      case 'trash':
        key(what === 'copy' ? 'F5' : 'F8');
        await until('the question', () => app.promptOpen(), 20000);
        key('Return');
        break;
    }
    await app.settled({ timeout: 30000 });
    if (done % every === 0) sample(done);
  }
  const keys = await app.keysSeen();
  const line = (from) => slope(samples.filter((p) => p.done >= from).map((p) => [p.done, p.anon])) * 1000;
  const rssLine = slope(samples.filter((p) => p.done >= warmup).map((p) => [p.done, p.rss])) * 1000;
  const minutes = (samples.at(-1).at - samples[0].at) / 60000;
  console.log(`  ${actions} actions (seed ${seed}) in ${minutes.toFixed(1)} min, ${keys} keys reached the page; ${Object.entries(counts).map(([k, n]) => `${k} ${n}`).join(', ')}`);
  const growth = line(warmup);
  console.log(`  program from ${MiB(samples[0].rss)} to ${MiB(samples.at(-1).rss)} MiB; growth per 1 000 actions after the first ${warmup}: ${MiB(growth)} MiB anonymous, ${MiB(rssLine)} MiB resident (goal <= 1: ${growth <= 1024 ? 'ok' : 'MISSED'}); over the last quarter: ${MiB(line(Math.floor((actions * 3) / 4)))} MiB anonymous`);
} finally {
  await app.stop();
}
