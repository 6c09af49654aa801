// A huge folder and a fast-changing one in the real window (Xvfb,
// WebKitWebDriver, as the end-to-end tests run it).
// 1. Both panes on an empty folder, then the left and the right pane sent to a
//    folder of N files by the command line ("cd PATH", Enter): the time from
//    the Enter key to the first rows of that folder drawn, against `ks_list -q`
//    on the same folder (whole program), timed in turn; and the resident
//    memory of the program and of its web processes on the empty folder and
//    with the big folder in both panes.
// 2. A folder shown in the left pane while a script creates 50 000 files in
//    it and deletes them: the time from the script's end until the pane
//    shows the folder empty again, and the worst time from a key (Down, Up, in
//    the right pane) to its cursor drawn, seen through the driver, meanwhile.
//   node bench/window.mjs <build-dir> <big-folder> [rounds]
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { App, KEY, sleep, until } from '../tests/e2e/harness.mjs';

const build = resolve(process.argv[2] ?? 'build');
const big = resolve(process.argv[3]);
const rounds = Number(process.argv[4] ?? 3);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const mib = (kb) => (kb / 1024).toFixed(0);

// Resident KiB of every process below `pid`, by program name.
function residentBelow(pid) {
  const parent = new Map();
  for (const p of readdirSync('/proc')) {
    if (!/^\d+$/.test(p)) continue;
    try {
      const stat = readFileSync(`/proc/${p}/stat`, 'utf8');
      parent.set(Number(p), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {}
  }
  const below = (p) => {
    for (let q = parent.get(p); q; q = parent.get(q)) if (q === pid) return true;
    return false;
  };
  const out = {};
  for (const p of parent.keys()) {
    if (!below(p)) continue;
    try {
      const status = readFileSync(`/proc/${p}/status`, 'utf8');
      const name = /^Name:\s*(.*)$/m.exec(status)[1];
      const kb = Number(/^VmRSS:\s*(\d+)/m.exec(status)?.[1] ?? 0);
      out[name] = (out[name] ?? 0) + kb;
    } catch {}
  }
  return out;
}

function memoryLine(what, driverPid) {
  const r = residentBelow(driverPid);
  const prog = r.tarvelo ?? 0;
  const web = Object.entries(r).filter(([n]) => n.startsWith('WebKit')).reduce((s, [, kb]) => s + kb, 0);
  const page = r.WebKitWebProces ?? r.WebKitWebProcess ?? 0;
  console.log(`  ${what}: program ${mib(prog)} MiB, web processes ${mib(web)} MiB (the page's ${mib(page)} MiB)`);
  return { prog, page };
}

async function cd(app, path) {
  await app.exec(`const i = document.getElementById('cmdInput'); i.focus(); i.value = arguments[0];`, ['cd ' + path]);
  const t0 = Date.now();
  await app.press(KEY.enter);
  return t0;
}

const hasRows = (app, side) => app.exec(
  `return document.querySelectorAll('#pane-' + arguments[0] + ' .rows [data-name]:not([data-name=".."])').length;`, [side]);

const app = new App(build);
const empty = join(app.root, 'empty');
const churn = join(app.root, 'churn');
mkdirSync(empty);
mkdirSync(churn);
for (let i = 0; i < 20; i++) writeFileSync(join(app.home, `keep-${i}.txt`), 'x');
try {
  await app.start();
  const driver = app.procs.find((p) => p.spawnargs?.[0] === 'WebKitWebDriver').pid;
  // Makes pane `s` the active one: Tab on the panel switches panes.
  const side = async (s) => {
    await app.exec(`document.activeElement?.blur(); document.body.focus();`);
    const active = () => app.exec(`return document.getElementById('pane-' + arguments[0]).classList.contains('active');`, [s]);
    if (!(await active())) await app.press(KEY.tab);
    await until(`the ${s} pane active`, active);
  };

  console.log(`-- ${big.split('/').pop()}: the folder opened in the window, ${rounds} rounds, in turn with ks_list -q`);
  const win = [];
  const lst = [];
  let onEmpty;
  let onBig;
  for (let r = 0; r < rounds; r++) {
    for (const s of ['left', 'right']) {
      await side(s);
      await cd(app, empty);
      await until(`the ${s} pane empty`, async () => (await hasRows(app, s)) === 0, 60000);
    }
    await sleep(500);
    if (r === 0) onEmpty = memoryLine('both panes on an empty folder', driver);
    const l0 = Date.now();
    execFileSync(join(build, 'bench/ks_list'), ['-q', big], { stdio: 'ignore' });
    lst.push(Date.now() - l0);
    await side('left');
    const t0 = await cd(app, big);
    await until('the first rows drawn', async () => (await hasRows(app, 'left')) > 0, 120000);
    win.push(Date.now() - t0);
    await side('right');
    await cd(app, big);
    await until('the right pane drawn', async () => (await hasRows(app, 'right')) > 0, 120000);
    await sleep(500);
    if (r === 0) onBig = memoryLine('both panes on the big folder', driver);
  }
  const w = median(win);
  const l = median(lst);
  console.log(`  command to first rows drawn: median ${w} ms (${win.join(', ')}); ks_list -q median ${l} ms (${lst.join(', ')})`);
  console.log(`  window / ks_list -q  ${(w / l).toFixed(2)}  (goal <= 1.3: ${w / l <= 1.3 ? 'ok' : 'MISSED'})`);
  const grew = onBig.page - onEmpty.page;
  console.log(`  the page grew by ${mib(grew)} MiB with the big folder in both panes; the program by ${mib(onBig.prog - onEmpty.prog)} MiB`);

  console.log('-- a folder changing fast: 50 000 files created, then deleted, by a script');
  for (const s of ['left', 'right']) {
    await side(s);
    await cd(app, s === 'left' ? churn : app.home);
    await until(`the ${s} pane there`, async () => (s === 'left' ? (await hasRows(app, s)) === 0 : (await hasRows(app, s)) > 0), 60000);
  }
  await side('right');
  const script = `const fs = require('fs'); const d = process.argv[1];
    for (let i = 0; i < 50000; i++) fs.writeFileSync(d + '/f' + i, '');
    for (let i = 0; i < 50000; i++) fs.unlinkSync(d + '/f' + i);`;
  const child = spawn(process.execPath, ['-e', script, churn], { stdio: 'ignore' });
  const ended = new Promise((r) => child.once('exit', () => r(Date.now())));
  let done = null;
  ended.then((t) => (done = t));
  const keys = [];
  let down = true;
  while (done === null) {
    const before = await app.cursorName('right');
    const k0 = Date.now();
    await app.press(down ? KEY.down : KEY.up);
    await until('the cursor moved', async () => (await app.cursorName('right')) !== before, 30000);
    keys.push(Date.now() - k0);
    down = !down;
  }
  const scriptEnd = await ended;
  await until('the pane settled', async () => (await hasRows(app, 'left')) === 0, 60000);
  const settle = Date.now() - scriptEnd;
  console.log(`  settled ${settle} ms after the script ended (goal <= 1000: ${settle <= 1000 ? 'ok' : 'MISSED'})`);
  console.log(`  key to cursor drawn meanwhile: ${keys.length} keys, median ${median(keys)} ms, worst ${Math.max(...keys)} ms`);
} finally {
  await app.stop();
}
