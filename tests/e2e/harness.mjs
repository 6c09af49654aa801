// Starts the real program under a private X server (or a private Weston, see
// `wayland` below), driven by WebKitWebDriver, with a fixture HOME and
// configuration folder. Everything it starts is stopped by `stop()`, by
// process id.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Longer than any timer the page sets around a transfer (its progress box
// shows 200 ms in, it asks for the phase every 50 ms): for \`settled({ after })\`.
export const TRANSFER_TIMERS_MS = 500;

// WebDriver's codes for the keys the tests press.
const KEY = {
  backspace: "\uE003",
  tab: "\uE004",
  enter: "\uE007",
  shift: "\uE008",
  ctrl: "\uE009",
  alt: "\uE00A",
  escape: "\uE00C",
  f9: "\uE039",
  space: "\uE00D",
  home: "\uE011",
  up: "\uE013",
  down: "\uE015",
  insert: "\uE016",
  delete: "\uE017",
  end: "\uE010",
  left: "\uE012",
  right: "\uE014",
  f1: "\uE031",
  f3: "\uE033",
  f5: "\uE035",
  f6: "\uE036",
  f7: "\uE037",
  f8: "\uE038",
};

// Polls `fn` every 50 ms until it answers something truthy, which it returns;
// fails naming `what` and the last answer after `timeout` ms.
async function until(what, fn, timeout = 10000) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    last = await fn();
    if (last) return last;
    await sleep(50);
  }
  assert.fail(`${what} (last: ${JSON.stringify(last)})`);
}

// Whether a process runs (a zombie waiting for its parent has ended).
function running(pid) {
  try {
    return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, "utf8"));
  } catch {
    return false;
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.once("error", reject);
    srv.listen(0, "127.0.0.1", () => {
      const { port } = /** @type {import('node:net').AddressInfo} */ (srv.address());
      srv.close(() => resolve(port));
    });
  });
}

// Starts a service that prints one line once it is ready (a display number,
// a bus address) and answers the process with that line.
function startPrintingLine(command, args, env, what) {
  return new Promise((resolve, reject) => {
    const proc = spawn(command, args, { env, stdio: ["ignore", "pipe", "ignore"] });
    let out = "";
    const timer = setTimeout(() => reject(new Error(`${what} did not start`)), 10000);
    proc.stdout.on("data", (d) => {
      out += d;
      if (out.includes("\n")) {
        clearTimeout(timer);
        resolve({ proc, line: out.trim() });
      }
    });
    proc.once("error", reject);
  });
}

async function startXvfb() {
  const args = ["-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"];
  const { proc, line } = await startPrintingLine("Xvfb", args, process.env, "Xvfb");
  return { proc, display: `:${line}` };
}

// Starts Weston on a socket of its own in `runtimeDir` and waits for the
// socket. On `xDisplay` it runs as a window of that X server, whose pointer
// and keyboard become the compositor's seat (xdotool can drive them);
// without it, the headless back end, which has no seat: no pointer, no
// keyboard, no clipboard.
async function startWeston(runtimeDir, xDisplay) {
  const socket = "wayland-tarvelo";
  const args = [`--socket=${socket}`, "--use-pixman", "--idle-time=0", "--no-config", "--width=1600", "--height=1000"];
  /** @type {NodeJS.ProcessEnv} */
  const env = { ...process.env, XDG_RUNTIME_DIR: runtimeDir };
  delete env.WAYLAND_DISPLAY;
  if (xDisplay) {
    args.push("--backend=x11-backend.so");
    env.DISPLAY = xDisplay;
  } else {
    args.push("--backend=headless-backend.so");
    delete env.DISPLAY;
  }
  const proc = spawn("weston", args, { env, stdio: "ignore" });
  for (let i = 0; !existsSync(join(runtimeDir, socket)); i++) {
    if (proc.exitCode !== null || i > 200) {
      proc.kill("SIGKILL");
      throw new Error("weston did not start");
    }
    await sleep(50);
  }
  return { proc, socket };
}

export class App {
  // `wayland`: run the program as a Wayland client of a private Weston
  // instead of under X: "headless" (no seat), or "seat" (Weston inside a
  // private X server, so that a real pointer and keyboard exist).
  // `firstRun`: leave out the marker of a completed folder-access wizard, so
  // the wizard shows at start; every other test starts past it.
  // `env`: more environment for the driver and the program.
  // `binary`: another program to launch in its place (the bench's peers).
  // `wayland`: 'headless' or 'seat' runs the window as a Wayland client of a
  // private Weston (see startWeston).
  // `windowManager`: a window manager to run on the X server first
  // ("openbox"), as a desktop without a compositor has.
  // `display`: the X server of another App to show this one on (a second
  // program beside the first), instead of one of its own.
  constructor(
    buildDir,
    { firstRun = false, env = {}, binary = null, wayland = null, windowManager = null, display = null } = {},
  ) {
    this.windowManager = windowManager;
    this.sharedDisplay = display;
    this.extraEnv = env;
    this.binary = binary;
    this.wayland = wayland;
    this.buildDir = buildDir;
    this.procs = [];
    this.root = mkdtempSync(join(tmpdir(), "tarvelo-e2e-"));
    this.home = join(this.root, "home");
    this.config = join(this.root, "config");
    mkdirSync(join(this.home, "Documents"), { recursive: true });
    writeFileSync(join(this.home, "notes.txt"), "hello\n");
    mkdirSync(this.config, { recursive: true });
    if (!firstRun) {
      mkdirSync(join(this.config, "org.tarvelo.Tarvelo"), { recursive: true });
      writeFileSync(join(this.config, "org.tarvelo.Tarvelo", "access-wizard"), "1");
    }
  }

  async start() {
    if (this.sharedDisplay) {
      this.display = this.sharedDisplay;
    } else if (this.wayland !== "headless") {
      const x = await startXvfb();
      this.procs.push(x.proc);
      this.display = x.display;
      if (this.windowManager) await this.startWindowManager();
    }
    this.port = await freePort();
    /** @type {NodeJS.ProcessEnv} */
    const env = {
      ...process.env,
      DISPLAY: this.display,
      HOME: this.home,
      XDG_CONFIG_HOME: this.config,
      WEBKIT_DISABLE_DMABUF_RENDERER: "1",
      GSETTINGS_BACKEND: "memory",
      NO_AT_BRIDGE: "1",
      ...this.extraEnv,
    };
    delete env.WAYLAND_DISPLAY;
    if (this.wayland) {
      const runtime = join(this.root, "run");
      mkdirSync(runtime, { mode: 0o700 });
      const w = await startWeston(runtime, this.display);
      this.procs.push(w.proc);
      // What a second Wayland program (wl-copy, wl-paste) needs to reach the
      // same compositor.
      this.waylandEnv = { XDG_RUNTIME_DIR: runtime, WAYLAND_DISPLAY: w.socket };
      Object.assign(env, this.waylandEnv, { GDK_BACKEND: "wayland" });
      delete env.DISPLAY;
      // Under Wayland the older renderer never presents a frame, so the
      // driver's screenshot waits for ever; the default one draws.
      if (!("WEBKIT_DISABLE_DMABUF_RENDERER" in this.extraEnv)) delete env.WEBKIT_DISABLE_DMABUF_RENDERER;
    }
    if (!("DBUS_SESSION_BUS_ADDRESS" in this.extraEnv)) delete env.DBUS_SESSION_BUS_ADDRESS;
    const driver = spawn("WebKitWebDriver", [`--port=${this.port}`], { env, stdio: "ignore" });
    this.procs.push(driver);
    this.driver = driver;
    this.env = env;
    this.base = `http://127.0.0.1:${this.port}`;
    for (let i = 0; ; i++) {
      try {
        const r = await fetch(`${this.base}/status`, { signal: AbortSignal.timeout(1000) });
        if (r.ok) break;
      } catch {}
      if (i > 100) throw new Error("WebKitWebDriver did not start");
      await sleep(50);
    }
    await this.launch();
  }

  // Starts the window manager and waits until it has taken the screen: it
  // names itself on the root window then.
  async startWindowManager() {
    const env = { ...process.env, DISPLAY: this.display, HOME: this.home, XDG_CONFIG_HOME: this.config };
    const wm = spawn(this.windowManager, [], { env, stdio: "ignore" });
    this.procs.push(wm);
    await until(`${this.windowManager} running`, () => {
      try {
        return /window id # 0x/.test(
          execFileSync("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], {
            env,
            encoding: "utf8",
            stdio: ["ignore", "pipe", "ignore"],
          }),
        );
      } catch {
        return false;
      }
    });
  }

  async launch() {
    const binary = this.binary ?? join(this.buildDir, "src/app/tarvelo");
    const started = Date.now();
    const res = await this.wd(
      "POST",
      "/session",
      {
        capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args: ["--automation"] } } },
      },
      30000,
    );
    this.session = res.sessionId;
    await this.waitReady();
    this.readyMs = Date.now() - started;
  }

  // Ends the program (deleting the session closes its window) and starts it
  // again on the same HOME and configuration folder, once the first one has
  // ended: two at once would share the settings files.
  async relaunch() {
    const pid = this.programPid();
    await this.wd("DELETE", this.s(""), undefined, 10000);
    this.session = null;
    await until("the program ended", () => !running(pid), 10000);
    await this.launch();
  }

  async wd(method, path, body, timeout = 15000) {
    const r = await fetch(`${this.base}${path}`, {
      method,
      headers: { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeout),
    });
    const json = /** @type {{ value: any }} */ (await r.json());
    if (!r.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
    return json.value;
  }

  s(path) {
    return `/session/${this.session}${path}`;
  }

  exec(script, args = []) {
    return this.wd("POST", this.s("/execute/sync"), { script, args });
  }

  // Runs `body` (async function text with `invoke` in scope) in the page.
  execAsync(body, args = []) {
    const script = `const done = arguments[arguments.length - 1];
      const invoke = async (cmd, a = {}) => JSON.parse(await window.webkit.messageHandlers.tarvelo.postMessage(JSON.stringify({ cmd, args: a })));
      (async () => { ${body} })().then((v) => done({ ok: v }), (e) => done({ err: String(e && e.message || e) }));`;
    return this.wd("POST", this.s("/execute/async"), { script, args });
  }

  async invoke(cmd, args = {}) {
    const r = await this.execAsync(`return await invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)});`);
    if ("err" in r) throw new Error(r.err);
    return r.ok;
  }

  // Waits until the page has finished what it was given: its queued work
  // done (or waiting for the user's answer in its dialog), every command it
  // sent answered, every event the host sent before arrived, and a frame
  // drawn after. `after` (ms) first lets the page's own timers run that
  // long, so one it set for less has fired. Fails naming what is still
  // going on. Checking that something did NOT happen is sound only after
  // this (or another positive sign), never after a sleep.
  async settled({ after = 0, timeout = 10000 } = {}) {
    const r = await this.execAsync(`await window.__tarveloProbe.settled(arguments[0]); return true;`, [
      { after, timeout },
    ]);
    if ("err" in r) assert.fail(r.err);
  }

  // Waits until the host's transfer is no longer running (its phase, asked
  // of the host itself).
  transferOver() {
    return until(
      "the transfer over in the host",
      async () => (await this.invoke("panel_transfer_phase"))?.phase !== "run",
    );
  }

  // How many keys (modifiers left out) have reached the page, and how many
  // times it has sent the command `cmd`, since it was loaded.
  keysSeen() {
    return this.exec(`return window.__tarveloProbe.keys();`);
  }

  sentOf(cmd) {
    return this.exec(`return window.__tarveloProbe.sentOf(arguments[0]);`, [cmd]);
  }

  // From now until the page is loaded again, every event the host sends is
  // kept; `eventsSeen(name)` answers the payloads of those named `name`.
  recordEvents() {
    return this.exec(`window.__e2eEvents = [];
      const orig = window.__tarveloEvent;
      window.__tarveloEvent = (n, p) => { window.__e2eEvents.push([n, p]); return orig && orig(n, p); };`);
  }

  eventsSeen(name) {
    return this.exec(`return window.__e2eEvents.filter(([n]) => n === arguments[0]).map(([, p]) => p);`, [name]);
  }

  async waitReady(timeout = 20000) {
    const until = Date.now() + timeout;
    while (Date.now() < until) {
      try {
        const v = await this.exec('return document.body ? document.body.dataset.ready || "" : "";');
        if (v === "true") return;
      } catch {}
      await sleep(20);
    }
    throw new Error("the page never became ready");
  }

  // The whole window, what GTK draws over the page included, straight from
  // the X server (the driver's screenshot covers only the web view); or the
  // rectangle of the screen given.
  screenshot(path, { left = 0, top = 0, width = 1100, height = 740 } = {}) {
    // Under a headless Weston there is no X server to read: the driver's
    // screenshot of the view is all there is.
    if (!this.display) throw new Error("a screenshot of the whole window needs X");
    const env = { ...process.env, DISPLAY: this.display };
    execFileSync("import", ["-window", "root", "-crop", `${width}x${height}+${left}+${top}`, path], { env });
    execFileSync("convert", [path, "+repage", path], { env });
  }

  // Runs xdotool on the app's display and answers its output; null when
  // xdotool is not installed.
  xdotool() {
    try {
      execFileSync("xdotool", ["--version"], { stdio: "ignore" });
    } catch {
      return null;
    }
    const env = { ...process.env, DISPLAY: this.display };
    return (...args) => execFileSync("xdotool", args, { env, encoding: "utf8" });
  }

  // The program's own top-level X windows as they are now: the X id
  // (decimal), the title, the kind GTK gave it ("normal", "dialog",
  // "popup_menu", "tooltip"…) and whether it is mapped. The windows GDK
  // keeps for itself (no kind) are left out; so is one that goes while it is
  // looked at.
  xWindows() {
    const env = { ...process.env, DISPLAY: this.display };
    const run = (cmd, args) => {
      try {
        return execFileSync(cmd, args, { env, encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
      } catch {
        return null;
      }
    };
    const found = [];
    for (const line of (run("xwininfo", ["-root", "-children"]) ?? "").split("\n")) {
      // A window whose title is empty "has no name".
      const m = /^\s+(0x[0-9a-f]+) (?:"((?:[^"\\]|\\.)*)"|\(has no name\)): \("[^"]*" "Tarvelo"\)/.exec(line);
      if (!m) continue;
      const kind = /_NET_WM_WINDOW_TYPE_(\w+)/.exec(run("xprop", ["-id", m[1], "_NET_WM_WINDOW_TYPE"]) ?? "")?.[1];
      const info = run("xwininfo", ["-id", m[1]]);
      if (!kind || info === null) continue;
      found.push({
        id: String(parseInt(m[1], 16)),
        title: m[2] ?? "",
        kind: kind.toLowerCase(),
        mapped: /Map State: IsViewable/.test(info),
      });
    }
    return found;
  }

  // The X id of the program's main window.
  async mainWindow() {
    const w = await until("the main window", () => this.xWindows().find((w) => w.kind === "normal" && w.mapped));
    return w.id;
  }

  // Waits for a mapped dialog window of the program titled `title` whose id
  // is not in `not`, and answers its X id.
  async xDialog(what, title, { not = [], timeout = 10000 } = {}) {
    const w = await until(
      what,
      () => this.xWindows().find((w) => w.kind === "dialog" && w.mapped && w.title === title && !not.includes(w.id)),
      timeout,
    );
    return w.id;
  }

  // Presses `keys` (xdotool's names: "ctrl+q") as a real X key over the
  // window where xdotool is installed; runs `otherwise` where it is not.
  async realKey(keys, otherwise) {
    const x = this.xdotool();
    if (!x) return otherwise();
    x("mousemove", "550", "400");
    x("key", keys);
  }

  // A real drag with the left button (xdotool): a press at (x, y), a move by
  // (dx, dy) in five steps, the release.
  async xDrag(x, y, dx, dy) {
    const xdo = this.xdotool();
    xdo("mousemove", String(x), String(y));
    await sleep(150);
    xdo("mousedown", "1");
    await sleep(200);
    for (let i = 1; i <= 5; i++) {
      xdo("mousemove", String(x + (dx * i) / 5), String(y + (dy * i) / 5));
      await sleep(50);
    }
    xdo("mouseup", "1");
    await sleep(200);
  }

  // One chord: the modifiers held down around the key.
  async press(...chord) {
    const seq = [];
    for (const k of chord) seq.push({ type: "keyDown", value: k });
    for (const k of [...chord].reverse()) seq.push({ type: "keyUp", value: k });
    await this.wd("POST", this.s("/actions"), { actions: [{ type: "key", id: "kb", actions: seq }] });
  }

  // The drawn rows of a pane: index, name and class.
  rows(side) {
    return this.exec(
      `return [...document.querySelectorAll('#pane-' + arguments[0] + ' .rows [data-name]')]
         .map((r) => ({ i: Number(r.dataset.i), name: r.dataset.name, cls: r.className }));`,
      [side],
    );
  }

  async cursorName(side) {
    return (await this.rows(side)).find((r) => /\bcur\b/.test(r.cls))?.name ?? null;
  }

  // Runs `body` (async function text) inside the frame that `selector` finds
  // in the page, answering { ok } or { err }, and comes back to the page.
  async inFrame(selector, body) {
    const ref = await this.wd("POST", this.s("/element"), { using: "css selector", value: selector });
    await this.wd("POST", this.s("/frame"), { id: ref });
    try {
      return await this.wd("POST", this.s("/execute/async"), {
        script: `const done = arguments[arguments.length - 1];
          (async () => { ${body} })().then((v) => done({ ok: v }), (e) => done({ err: String(e && e.message || e) }));`,
        args: [],
      });
    } finally {
      await this.wd("POST", this.s("/frame/parent"), {});
    }
  }

  // Whether the element is there and not hidden; its text.
  shown(id) {
    return this.exec(`const e = document.getElementById(arguments[0]); return !!e && !e.hidden;`, [id]);
  }

  text(id) {
    return this.exec(`return document.getElementById(arguments[0])?.textContent ?? null;`, [id]);
  }

  promptOpen() {
    return this.exec(
      `return document.getElementById('veil').classList.contains('on') && !document.getElementById('prompt').hidden;`,
    );
  }

  // Gives the keys back to the panels.
  focusPanel() {
    return this.exec(`document.activeElement?.blur(); document.body.focus();`);
  }

  // Moves the cursor row by row, waiting for each step to be drawn so a busy
  // machine cannot make the walk overshoot.
  async cursorTo(side, name) {
    await this.press(KEY.home);
    await until(
      "the cursor on the first row",
      async () => (await this.cursorName(side)) === (await this.rows(side))[0]?.name,
    );
    for (let i = 0; i < 12 && (await this.cursorName(side)) !== name; i++) {
      const was = await this.cursorName(side);
      await this.press(KEY.down);
      await until("the cursor moved", async () => (await this.cursorName(side)) !== was, 3000);
    }
    assert.equal(await this.cursorName(side), name);
  }

  // The process id of the program the driver started.
  programPid() {
    const out = execFileSync("ps", ["-o", "pid=,comm=", "--ppid", String(this.driver.pid)], { encoding: "utf8" });
    const line = out.split("\n").find((l) => /\btarvelo\b/.test(l));
    assert.ok(line, `no tarvelo process under the driver: ${out}`);
    return Number(line.trim().split(/\s+/)[0]);
  }

  // Ends the program, the driver and the X server, keeping the fixture folders.
  async stopProcesses() {
    if (this.session) {
      try {
        await this.wd("DELETE", this.s(""), undefined, 5000);
      } catch {}
      this.session = null;
    }
    for (const p of this.procs.reverse()) {
      if (p.exitCode === null) p.kill("SIGTERM");
    }
    await sleep(100);
    for (const p of this.procs) {
      if (p.exitCode === null) p.kill("SIGKILL");
    }
    this.procs = [];
  }

  async stop() {
    await this.stopProcesses();
    rmSync(this.root, { recursive: true, force: true });
  }
}

export { ELEMENT, KEY, running, sleep, startPrintingLine, until };
