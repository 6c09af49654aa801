// Start-up time: from asking WebKitWebDriver for a session (which launches
// tarvelo --automation) to the page's ready mark, over several launches.
//   node bench/startup.mjs <build-dir> [runs]
import { App } from '../tests/e2e/harness.mjs';

const build = process.argv[2] ?? 'build';
const runs = Number(process.argv[3] ?? 7);
const times = [];
for (let i = 0; i < runs; i++) {
  const app = new App(build);
  try {
    await app.start();
    times.push(app.readyMs);
  } finally {
    await app.stop();
  }
}
times.sort((a, b) => a - b);
const median = times[Math.floor(times.length / 2)];
console.log(`startup: launch to page ready, median ${median} ms of ${runs} (min ${times[0]}, max ${times.at(-1)}); aim < 400 ms`);
