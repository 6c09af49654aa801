// The real window: opens on the fixture HOME, answers commands, serves row
// windows and pushes events. Run by ctest (label "e2e") with KS_BUILD_DIR.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { App, until } from "./harness.mjs";

const buildDir = process.env.KS_BUILD_DIR;
const app = new App(buildDir);

before(async () => {
  await app.start();
});

after(async () => {
  await app.stop();
});

test("the page becomes ready and answers commands", async () => {
  assert.equal(await app.exec("return location.origin;"), "app://localhost");
  assert.equal(await app.invoke("interface_scale"), "100");
  const about = await app.invoke("about");
  assert.deepEqual(Object.keys(about), ["commit", "version"]);
  const r = await app.execAsync('return await invoke("panel_up", { side: "left" });');
  assert.match(r.err, /^invalid args `gen` for command `panel_up`/);
  const unknown = await app.execAsync('return await invoke("Snapshot");');
  assert.equal(unknown.err, "Command Snapshot not found");
  assert.equal(typeof (await app.invoke("plugin:event|listen", { event: "e2e" })), "number");
  const refused = await app.execAsync('return await invoke("plugin:window|close");');
  assert.match(refused.err, /not allowed/);
});

test("a command nested too deeply is refused and the window carries on", async () => {
  // 100 000 hotlist groups inside each other, written out as text: the
  // page's own JSON writer would run out of stack first.
  const r = await app.execAsync(`
    const levels = 100000;
    const text = '{"cmd":"hotlist_save","args":{"items":[' +
      '{"type":"group","name":"g","children":['.repeat(levels) + ']}'.repeat(levels) + ']}}';
    try {
      await window.webkit.messageHandlers.tarvelo.postMessage(text);
      return 'saved';
    } catch (e) {
      return String(e && e.message || e);
    }`);
  assert.equal(r.ok, "The request is nested too deeply");
  assert.equal((await app.invoke("snapshot")).left.path, app.home);
});

test("the window opens on the fixture home and serves a row window", async () => {
  const snap = await app.execAsync('return await invoke("snapshot");');
  assert.ok(snap.ok, `snapshot: ${snap.err}`);
  assert.equal(snap.ok.left.path, app.home);
  const gen = snap.ok.left.gen;
  const rows = await app.execAsync(`
    const r = await fetch('ks://localhost/rows/left/${gen}?from=0&to=50');
    const b = new DataView(await r.arrayBuffer());
    return { status: r.status,
      gen: b.getUint32(0, true), total: b.getUint32(4, true), count: b.getUint32(12, true) };`);
  assert.equal(rows.ok.status, 200);
  assert.equal(rows.ok.gen, gen);
  assert.ok(rows.ok.count >= 2, `rows: ${JSON.stringify(rows.ok)}`);
  const stale = await app.execAsync(`
    const r = await fetch('ks://localhost/rows/left/${gen + 1000}?from=0&to=5');
    return { status: r.status, body: await r.text() };`);
  assert.deepEqual(stale.ok, { status: 409, body: "StaleGen" });
});

test("a listing event arrives after a file appears", async () => {
  await app.recordEvents();
  writeFileSync(join(app.home, "appeared.txt"), "new\n");
  await until(
    "a listing event after the file appeared",
    async () => (await app.eventsSeen("listing")).length > 0,
    5000,
  );
});

// The web process carries the font rules for the style sheet's Mac-only
// names, and with them text still falls through those names to the same font
// as without them.
test("the web process loads its module and the Mac-only font names fall through", async () => {
  const children = execFileSync("ps", ["-o", "pid=,comm=", "--ppid", String(app.programPid())], { encoding: "utf8" });
  const web = children
    .split("\n")
    .map((l) => l.trim().split(/\s+/))
    .find(([, comm]) => comm?.startsWith("WebKitWebProc"));
  assert.ok(web, `no web process under the program: ${children}`);
  assert.match(readFileSync(`/proc/${web[0]}/maps`, "utf8"), /libtarvelo-webext\.so/);
  const rules = readFileSync(join(app.home, ".cache/org.tarvelo.Tarvelo/fontconfig.conf"), "utf8");
  assert.match(rules, /<string>SF Pro Text<\/string>/);
  const widths = await app.exec(`
    const width = (family, weight) => {
      const s = document.createElement('span');
      s.style.fontFamily = family;
      s.style.fontWeight = weight;
      s.style.fontSize = '13px';
      s.textContent = 'Tarvelo 0123456789 WWWWW iiiii';
      document.body.append(s);
      const w = s.getBoundingClientRect().width;
      s.remove();
      return w;
    };
    const list = '-apple-system, BlinkMacSystemFont, "SF Pro Text", "Helvetica Neue", system-ui, sans-serif';
    return [400, 600].map((weight) => [width(list, weight), width('system-ui, sans-serif', weight),
      width('"SF Pro Text", serif', weight), width('serif', weight), width('Menlo, monospace', weight), width('monospace', weight)]);`);
  for (const [list, plain, sfSerif, serif, menlo, mono] of widths) {
    assert.ok(list > 0);
    assert.equal(list, plain);
    assert.equal(sfSerif, serif);
    assert.equal(menlo, mono);
  }
});

test("a screenshot is saved under the build folder", async () => {
  const dir = join(buildDir, "e2e");
  mkdirSync(dir, { recursive: true });
  const path = join(dir, "window.png");
  app.screenshot(path);
  assert.equal(readFileSync(path).subarray(1, 4).toString(), "PNG");
});
