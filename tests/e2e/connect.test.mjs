// Connect to server in the real window, with network shares on and a private
// session bus, so gvfs mounts on behalf of the program: a loopback port that
// accepts and then stays silent is given up after 8 s; a closed port and an
// afp: address fail with their own texts; Cancel ends a pending job and
// nothing stays mounted. Nothing here reaches beyond 127.0.0.1.
// Run by ctest (label "e2e") with KS_BUILD_DIR.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { pageAliases } from "./aliases.mjs";
import { App, ELEMENT, KEY as K, startPrintingLine, until } from "./harness.mjs";

let bus = null;
let busAddress = "";
let app = null;
const sockets = new Set();
const silent = createServer((socket) => {
  // Accept, then say nothing: a server that never answers.
  sockets.add(socket);
  socket.on("close", () => sockets.delete(socket));
  socket.on("error", () => undefined);
});
let silentPort = 0;
let closedPort = 0;

const listen = (server) =>
  new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server.address().port)));

async function startBus(runtimeDir) {
  /** @type {NodeJS.ProcessEnv} */
  const env = { ...process.env, XDG_RUNTIME_DIR: runtimeDir };
  delete env.DBUS_SESSION_BUS_ADDRESS;
  const args = ["--session", "--nofork", "--print-address=1"];
  const { proc, line } = await startPrintingLine("dbus-daemon", args, env, "dbus-daemon");
  return { proc, address: line };
}

// The mounts gvfs holds on the private bus, as `gio mount -l` lists them.
function mounts() {
  const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: busAddress };
  return execFileSync("gio", ["mount", "-l"], { env, encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
}

const { shown, text } = pageAliases(() => app);
const fieldDisabled = () => app.exec(`return document.getElementById('netUrl').disabled;`);

async function openDialog() {
  await app.exec(`document.activeElement?.blur(); document.body.focus();`);
  await app.press(K.ctrl, K.shift, "k");
  await until("the connect dialog", () => shown("netconnect"));
}

async function typeAddress(address) {
  const el = await app.wd("POST", app.s("/element"), { using: "css selector", value: "#netUrl" });
  await app.wd("POST", app.s(`/element/${el[ELEMENT]}/clear`), {});
  if (address !== "") await app.wd("POST", app.s(`/element/${el[ELEMENT]}/value`), { text: address });
  await app.press(K.enter);
}

before(async () => {
  silentPort = await listen(silent);
  const probe = createServer();
  closedPort = await listen(probe);
  await new Promise((resolve) => probe.close(resolve));
  app = new App(process.env.KS_BUILD_DIR);
  const runtime = join(app.root, "runtime");
  mkdirSync(runtime, { mode: 0o700 });
  const started = await startBus(runtime);
  bus = started.proc;
  busAddress = started.address;
  app.extraEnv = { KS_NETWORK_SHARES: "1", DBUS_SESSION_BUS_ADDRESS: busAddress, XDG_RUNTIME_DIR: runtime };
  await app.start();
});

after(async () => {
  // The program first, then the servers and the bus, so that nothing keeps
  // this process alive if removing the fixture fails.
  await app?.stopProcesses();
  for (const s of sockets) s.destroy();
  silent.close();
  // gvfs's daemons leave with the bus they were started on; its FUSE folder
  // inside the fixture must be let go before the fixture can be removed.
  if (bus && bus.exitCode === null) {
    const gone = new Promise((resolve) => bus.once("exit", resolve));
    bus.kill("SIGTERM");
    await gone;
  }
  if (app) {
    try {
      execFileSync("fusermount", ["-u", "-z", join(app.root, "runtime", "gvfs")], { stdio: "ignore" });
    } catch {
      // Not mounted: gvfs never started its FUSE daemon for this run.
    }
  }
  await app?.stop();
});

test("Ctrl+Shift+K opens the dialog; an empty address is refused; help names the chord", async () => {
  assert.equal(await shown("helpPNetwork"), true);
  await openDialog();
  await typeAddress("   ");
  assert.equal(await text("netErr"), "Enter a server address");
  assert.equal(await fieldDisabled(), false);
});

test("a port that accepts and stays silent is given up after 8 s", async () => {
  const address = `smb://127.0.0.1:${silentPort}/share`;
  await typeAddress(address);
  const began = Date.now();
  await until("busy", async () => (await text("netBody")) === `Connecting to ${address}`, 3000);
  assert.equal(await fieldDisabled(), true);
  await until("the time-out", async () => (await text("netErr")) === "Could not connect to the share", 15000);
  const waited = Date.now() - began;
  assert.ok(waited >= 7500 && waited < 12000, `gave up after ${waited} ms`);
  assert.equal(await fieldDisabled(), false);
  assert.equal(await text("netBody"), "Server address");
  assert.doesNotMatch(mounts(), /smb/i);
});

test("a closed port and an afp: address fail with their own texts", async () => {
  /** @type {[string, RegExp][]} */
  const cases = [
    [`smb://127.0.0.1:${closedPort}/share`, /Connection refused/],
    ["afp://127.0.0.1/vol", /^AFP shares cannot be mounted on this system; use an smb address$/],
  ];
  for (const [address, error] of cases) {
    await typeAddress(address);
    await until(`the error of ${address}`, async () => error.test((await text("netErr")) ?? ""), 10000);
    assert.equal(await shown("netconnect"), true);
  }
});

test("Cancel ends a pending job and nothing stays mounted", async () => {
  await typeAddress(`smb://127.0.0.1:${silentPort}/other`);
  await until("busy", fieldDisabled, 3000);
  await until("the mount under way", () => sockets.size > 0, 5000);
  const el = await app.wd("POST", app.s("/element"), { using: "css selector", value: "#netCancel" });
  await app.wd("POST", app.s(`/element/${el[ELEMENT]}/click`), {});
  await until("the dialog closed", async () => !(await shown("netconnect")), 3000);
  assert.doesNotMatch(mounts(), /smb/i);
  // Reopened, the dialog is empty and editable again.
  await openDialog();
  assert.equal(await app.exec(`return document.getElementById('netUrl').value;`), "");
  assert.equal(await text("netErr"), "");
  await app.press(K.escape);
  await until("closed by Escape", async () => !(await shown("netconnect")), 3000);
});
