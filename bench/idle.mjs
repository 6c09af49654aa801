// What an idle window costs: Tarvelo with both panes on one folder (its HOME),
// nothing changing, in the real window (Xvfb, WebKitWebDriver). After the
// panes are drawn and `settle` seconds have passed, the CPU time of the
// program and of its web processes is read from /proc (schedstat, in
// nanoseconds) at the start and the end of a `window`-second stretch in which
// nobody talks to the window; printed as a share of one core, with the
// program's busiest threads.
//   node bench/idle.mjs <build-dir> <folder> [settle-s] [window-s]
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { App, sleep } from '../tests/e2e/harness.mjs';

const build = resolve(process.argv[2] ?? 'build');
const folder = resolve(process.argv[3]);
const settleS = Number(process.argv[4] ?? 5);
const windowS = Number(process.argv[5] ?? 10);

function parentOf(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
}

function below(root) {
  const parent = new Map();
  for (const p of readdirSync('/proc')) {
    if (!/^\d+$/.test(p)) continue;
    try {
      parent.set(Number(p), parentOf(p));
    } catch {}
  }
  return [...parent.keys()].filter((p) => {
    for (let q = parent.get(p); q; q = parent.get(q)) if (q === root) return true;
    return false;
  });
}

const comm = (path) => readFileSync(`${path}/comm`, 'utf8').trim();
const onCpuNs = (path) => Number(readFileSync(`${path}/schedstat`, 'utf8').split(' ')[0]);

// CPU nanoseconds of every thread below `root`: { "name/pid": { thread: ns } }.
function sample(root) {
  const out = {};
  for (const pid of below(root)) {
    try {
      const name = comm(`/proc/${pid}`);
      const threads = {};
      for (const tid of readdirSync(`/proc/${pid}/task`)) {
        const t = `/proc/${pid}/task/${tid}`;
        threads[`${comm(t)}/${tid}`] = onCpuNs(t);
      }
      out[`${name}/${pid}`] = threads;
    } catch {}
  }
  return out;
}

const sum = (o) => Object.values(o).reduce((s, v) => s + v, 0);
const pct = (ns, s) => ((100 * ns) / (s * 1e9)).toFixed(2);

// The folder is HOME, so what the program and the engine keep under HOME goes
// elsewhere.
const keep = mkdtempSync(join(tmpdir(), 'tarvelo-idle-'));
const app = new App(build, { env: { HOME: folder, XDG_CACHE_HOME: join(keep, 'cache'), XDG_DATA_HOME: join(keep, 'data') } });
try {
  await app.start();
  const driver = app.procs.find((p) => p.spawnargs?.[0] === 'WebKitWebDriver').pid;
  await sleep(settleS * 1000);
  const a = sample(driver);
  const t0 = process.hrtime.bigint();
  await sleep(windowS * 1000);
  const b = sample(driver);
  const secs = Number(process.hrtime.bigint() - t0) / 1e9;
  let program = 0;
  let web = 0;
  const threads = [];
  const webThreads = [];
  for (const [proc, now] of Object.entries(b)) {
    const was = a[proc] ?? {};
    const used = {};
    for (const [t, ns] of Object.entries(now)) used[t] = ns - (was[t] ?? 0);
    const total = sum(used);
    if (proc.startsWith('tarvelo/')) {
      program += total;
      for (const [t, ns] of Object.entries(used)) threads.push([t.split('/')[0], ns]);
    } else if (proc.startsWith('WebKit')) {
      web += total;
      for (const [t, ns] of Object.entries(used)) webThreads.push([`${proc.split('/')[0]}:${t.split('/')[0]}`, ns]);
    }
  }
  const all = program + web;
  const top = (list) => list.sort((x, y) => y[1] - x[1]).slice(0, 4).map(([t, ns]) => `${t} ${pct(ns, secs)} %`).join(', ');
  console.log(`  program ${pct(program, secs)} %, web processes ${pct(web, secs)} %, together ${pct(all, secs)} % of one core over ${secs.toFixed(1)} s (goal <= 2: ${(100 * all) / (secs * 1e9) <= 2 ? 'ok' : 'MISSED'})`);
  console.log(`  busiest threads: program ${top(threads)}; web processes ${top(webThreads)}`);
} finally {
  await app.stop();
  rmSync(keep, { recursive: true, force: true });
}
