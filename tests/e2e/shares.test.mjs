// Network shares in the real window, against the loopback servers of
// tests/support/share_servers (smbd on 127.0.0.1:4445, gvfs on a private
// session bus, avahi in a namespace of its own): Alt+F1 shows the announced
// server as text; choosing it asks in the share chooser which of its shares
// to open, and the chosen one opens in the pane; F5 copies a file from the
// share with its bytes; the drive menu's eject unmounts it; the password
// share asks in the GTK dialog. Where a server cannot start the tests that
// need it say why and skip. Nothing here reaches beyond 127.0.0.1.
// Run by ctest (label "e2e") with KS_BUILD_DIR.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";

import { pageAliases } from "./aliases.mjs";
import { App, ELEMENT, KEY as K, sleep, until } from "./harness.mjs";

const SCRIPT = fileURLToPath(new URL("../support/share_servers", import.meta.url));
// Markup and a control character in the announced name stay text.
const SERVER = "Tarvelo <b>Test</b>\t&amp;";
let servers = null;
let values = {};
let publisher = null;
let app = null;
// Why the tests cannot run: smbd or gvfs missing stops them all; avahi
// missing only the one that finds the server.
let skipShares = "";
let skipAvahi = "";

// Starts the servers and reads their KEY=VALUE lines up to "READY".
function startServers() {
  return new Promise((resolve, reject) => {
    const proc = spawn(SCRIPT, [], { stdio: ["pipe", "pipe", "inherit"] });
    const found = {};
    const timer = setTimeout(() => reject(new Error("the share servers did not start")), 60000);
    createInterface({ input: proc.stdout }).on("line", (line) => {
      if (line === "READY") {
        clearTimeout(timer);
        resolve({ proc, found });
        return;
      }
      const eq = line.indexOf("=");
      if (eq > 0) found[line.slice(0, eq)] = line.slice(eq + 1);
    });
    proc.once("error", reject);
  });
}

const fuseFolder = (share) =>
  join(values.XDG_RUNTIME_DIR, "gvfs", `smb-share:port=4445,server=127.0.0.1,share=${share}`);
const { shown, text, focusPanel, promptOpen } = pageAliases(() => app);
// A drive row's name: its text without the eject mark.
const NAME_OF = `const nameOf = (row) => [...(row.querySelector('.nm')?.childNodes ?? [])]
  .filter((n) => !n.classList?.contains('eject')).map((n) => n.textContent).join('');`;
const driveNames = () =>
  app.exec(`${NAME_OF} return [...document.querySelectorAll('#pop [data-menu=drive]')].map(nameOf);`);

async function openDriveMenu() {
  await focusPanel();
  await app.press(K.alt, K.f1);
  await until("the drive menu", async () => (await shown("pop")) && (await driveNames()).length > 0);
}

before(async () => {
  const started = await startServers();
  servers = started.proc;
  values = started.found;
  if (values.SMB !== "ready") skipShares = `smbd: ${values.SMB}`;
  else if (!(values.GVFS_FUSE ?? "").startsWith("/")) skipShares = `gvfs: ${values.GVFS_FUSE}`;
  if (values.AVAHI !== "ready") skipAvahi = `avahi: ${values.AVAHI}`;
  if (skipShares) return;
  const env = {
    KS_NETWORK_SHARES: "1",
    DBUS_SESSION_BUS_ADDRESS: values.DBUS_SESSION_BUS_ADDRESS,
    XDG_RUNTIME_DIR: values.XDG_RUNTIME_DIR,
    GVFS_REMOTE_VOLUME_MONITOR_IGNORE: "1",
  };
  if (!skipAvahi) {
    env.DBUS_SYSTEM_BUS_ADDRESS = values.DBUS_SYSTEM_BUS_ADDRESS;
    publisher = spawn("/usr/bin/avahi-publish-service", [SERVER, "_smb._tcp", "4445"], {
      env: { ...process.env, DBUS_SYSTEM_BUS_ADDRESS: values.DBUS_SYSTEM_BUS_ADDRESS },
      stdio: "ignore",
    });
  }
  app = new App(process.env.KS_BUILD_DIR, { env });
  await app.start();
  await app.invoke("snapshot");
  // The program says when a mount asks the user (the password dialog, the
  // share chooser) and when the question closes.
  await app.recordEvents();
});

after(async () => {
  await app?.stop();
  if (publisher && publisher.exitCode === null) publisher.kill("SIGTERM");
  if (servers) {
    // Closing its input makes it end every server by its pid.
    const ended = new Promise((resolve) => servers.once("exit", resolve));
    servers.stdin.end();
    await Promise.race([ended, sleep(20000)]);
    if (servers.exitCode === null) servers.kill("SIGTERM");
  }
});

test("Alt+F1 shows the found server as text; choosing it asks which share to open, and the chosen one opens in the pane", async (t) => {
  if (skipShares || skipAvahi) return t.skip(skipShares || skipAvahi);
  // Listed at once by name, the server gets its address when avahi has
  // resolved it; only then is it chosen.
  await until(
    "the found server resolved",
    async () => (await app.invoke("volumes")).some((r) => r.label === SERVER && r.url === "smb://127.0.0.1:4445"),
    15000,
  );
  const chooseServer = async () => {
    await openDriveMenu();
    await until(
      "the found server",
      async () => {
        if ((await driveNames()).includes(SERVER)) return true;
        await app.press(K.escape);
        await until("the drive menu closed", async () => !(await shown("pop")), 3000);
        await openDriveMenu();
        return false;
      },
      15000,
    );
    assert.equal(await app.exec(`return document.querySelector('#pop b') === null;`), true);
    const opened = await questionsOpened();
    await app.exec(
      `${NAME_OF} [...document.querySelectorAll('#pop [data-menu=drive]')].find((r) => nameOf(r) === arguments[0]).click();`,
      [SERVER],
    );
    await until("the connect dialog", () => shown("netconnect"), 3000);
    // The server names no share: the chooser, a window of its own, asks.
    const chooser = await questionWindow("the share chooser", "Connect to Server", opened);
    xdo("windowfocus", "--sync", chooser);
    return chooser;
  };

  // Cancelled: the attempt ends and nothing is mounted.
  const first = await chooseServer();
  xdo("key", "Escape");
  await until("the chooser closed", () => !app.xWindows().some((w) => w.id === first && w.mapped), 5000);
  await until("the attempt ended", async () => !(await shown("netconnect")), 5000);
  assert.equal(existsSync(fuseFolder("public")), false);
  assert.equal(existsSync(fuseFolder("private")), false);

  // The shares are listed by name, "private" then "public": Down picks
  // "public" and Return opens it. The user takes longer than the dialog
  // waits for a silent server: the attempt is still on.
  const second = await chooseServer();
  await waitAsUser();
  assert.ok(
    app.xWindows().some((w) => w.id === second && w.mapped),
    "the chooser stayed open",
  );
  await assertStillConnecting();
  xdo("windowfocus", "--sync", second);
  xdo("key", "--delay", "50", "Down", "Return");
  await until("the dialog closed", async () => !(await shown("netconnect")), 10000);
  await until(
    "the share in the left pane",
    async () => {
      const names = (await app.rows("left")).map((r) => r.name);
      return names.includes("hello.txt") && names.includes("folder");
    },
    10000,
  );
  assert.ok(existsSync(join(fuseFolder("public"), "hello.txt")));
  assert.equal(existsSync(fuseFolder("private")), false);
});

// The public share in the left pane: already there after the test above, or
// connected to by its full address when that test could not run.
async function openPublic() {
  const names = (await app.rows("left")).map((r) => r.name);
  if (names.includes("hello.txt") && names.includes("folder")) return;
  await connectTo("smb://127.0.0.1:4445/public");
  await until("the dialog closed", async () => !(await shown("netconnect")), 10000);
  await until(
    "the share in the left pane",
    async () => (await app.rows("left")).some((r) => r.name === "hello.txt"),
    10000,
  );
}

test("F5 copies a file from the share to the other panel with its bytes", async (t) => {
  if (skipShares) return t.skip(skipShares);
  await openPublic();
  await focusPanel();
  await app.cursorTo("left", "hello.txt");
  await app.press(K.f5);
  await until("the copy dialog", promptOpen);
  await app.press(K.enter);
  const target = join(app.home, "hello.txt");
  await until("the copy", () => existsSync(target) && readFileSync(target).length > 0, 10000);
  assert.deepEqual(readFileSync(target), readFileSync(join(values.SMB_ROOT, "public", "hello.txt")));
});

test("the drive menu's eject unmounts the share", async (t) => {
  if (skipShares) return t.skip(skipShares);
  await until("no dialog", async () => !(await promptOpen()), 5000);
  // The left pane leaves the share first, as a user would go home.
  await focusPanel();
  await app.invoke("panel_cd", { side: "left", path: app.home });
  await openDriveMenu();
  const ejected = await app.exec(
    `${NAME_OF} const e = [...document.querySelectorAll('#pop [data-eject]')].find((x) => nameOf(x.closest('[data-menu=drive]')) === 'public on 127.0.0.1');
     if (!e) return false; e.click(); return true;`,
  );
  assert.equal(ejected, true, `drive rows: ${await driveNames()}`);
  await until("unmounted", () => !existsSync(fuseFolder("public")), 10000);
  await app.press(K.escape);
  await openDriveMenu();
  assert.equal((await driveNames()).includes("public on 127.0.0.1"), false);
  await app.press(K.escape);
});

// The GTK dialogs (the password question, the share chooser) are windows of
// their own, outside the page: they are found and typed into through the X
// server.
const xdo = (...args) =>
  execFileSync("xdotool", args, { env: { ...process.env, DISPLAY: app.display }, encoding: "utf8" }).trim();

const questionsOpened = async () => (await app.eventsSeen("mount-question")).filter((q) => q?.open === true).length;

// The GTK window of a question the mount asks the user: once the program
// says it asked one more than `opened` questions, its mapped dialog titled
// `title` (GTK's password dialog has none), other than those in `not`.
async function questionWindow(what, title, opened, not = []) {
  await until(`${what}: the question asked`, async () => (await questionsOpened()) > opened, 10000);
  return app.xDialog(what, title, { not });
}

// Longer than the connect dialog gives a server that does not answer.
const USER_PAUSE_MS = 9500;
// How often the connect dialog looks at its job.
const CONNECT_POLL_MS = 100;

// The user takes longer to answer than the dialog waits for a silent server;
// by the end the page's own look at the job has come round several times.
async function waitAsUser() {
  await sleep(USER_PAUSE_MS);
  await app.settled({ after: 3 * CONNECT_POLL_MS });
}

async function assertStillConnecting() {
  assert.equal(await shown("netconnect"), true);
  assert.equal(await text("netErr"), "");
}

// Answers the dialog as the share's user with `password`.
function answerDialog(dialog, password) {
  xdo("windowfocus", "--sync", dialog);
  // GTK offers the guest login first: from the Connect button, three steps
  // back reach its radio button (the disabled fields are skipped); Down picks
  // "Registered User". Then the user field (it holds gvfs's suggestion), the
  // domain and the password follow.
  xdo("key", "--delay", "50", "shift+Tab", "shift+Tab", "shift+Tab", "Down", "Tab", "ctrl+a");
  xdo("type", "--delay", "5", values.SMB_USER);
  xdo("key", "--delay", "50", "Tab", "Tab");
  xdo("type", "--delay", "5", password);
  xdo("key", "Return");
}

// Ctrl+Shift+K, the address typed, Return.
async function connectTo(address) {
  await focusPanel();
  await app.press(K.ctrl, K.shift, "k");
  await until("the connect dialog", () => shown("netconnect"), 3000);
  const field = await app.wd("POST", app.s("/element"), { using: "css selector", value: "#netUrl" });
  await app.wd("POST", app.s(`/element/${field[ELEMENT]}/clear`), {});
  await app.wd("POST", app.s(`/element/${field[ELEMENT]}/value`), { text: address });
  await app.press(K.enter);
}

async function connectPrivate() {
  const opened = await questionsOpened();
  await connectTo("smb://127.0.0.1:4445/private");
  const dialog = await questionWindow("the password dialog", "", opened);
  return { dialog, opened: await questionsOpened() };
}

test("the password share: the GTK dialog asks; a wrong password mounts nothing, the right one mounts", async (t) => {
  if (skipShares) return t.skip(skipShares);
  // A wrong password is refused: the dialog asks again; closing it ends the
  // attempt and nothing is mounted.
  const first = await connectPrivate();
  answerDialog(first.dialog, "not-the-password");
  const again = await questionWindow("the question asked again", "", first.opened, [first.dialog]);
  assert.equal(existsSync(fuseFolder("private")), false);
  xdo("windowfocus", "--sync", again);
  xdo("key", "Escape");
  await until("the attempt ended", async () => !(await shown("netconnect")) || (await text("netErr")) !== "", 8000);
  assert.equal(existsSync(fuseFolder("private")), false);
  if (await shown("netconnect")) {
    await app.press(K.escape);
    await until("closed", async () => !(await shown("netconnect")), 3000);
  }

  // Typed slowly: the attempt waits for the user.
  const second = await connectPrivate();
  await waitAsUser();
  await assertStillConnecting();
  answerDialog(second.dialog, values.SMB_PASSWORD);
  await until("the dialog closed", async () => !(await shown("netconnect")), 8000);
  await until(
    "the share in the left pane",
    async () => (await app.rows("left")).some((r) => r.name === "secret.txt"),
    8000,
  );
  assert.ok(existsSync(join(fuseFolder("private"), "secret.txt")));
  // The password went to the server only: not into the settings or the page.
  assert.equal(
    await app.exec(`return document.documentElement.outerHTML.includes(arguments[0]);`, [values.SMB_PASSWORD]),
    false,
  );
  for (const folder of [app.config, app.home]) {
    let hits = "";
    try {
      hits = execFileSync("grep", ["-rlF", values.SMB_PASSWORD, folder], { encoding: "utf8" });
    } catch {}
    assert.equal(hits, "", `the password in ${hits}`);
  }
});
