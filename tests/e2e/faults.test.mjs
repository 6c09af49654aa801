// Transfer faults driven in the real window (see README.md, "Fault table"):
// F5 of a 1 GiB file cancelled from the progress box; the program killed
// with SIGKILL while it overwrites a file, then the same copy again; Quit
// while it overwrites a file; F6 of a folder tree to another folder, and to
// a small tmpfs, once fitting and once not. Run by ctest (label "e2e") with
// KS_BUILD_DIR; the tmpfs cases need KS_PRIVATE_MOUNTS=1 (ctest runs this
// file in a mount namespace of its own where it can).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash, randomBytes } from "node:crypto";
import {
  closeSync,
  existsSync,
  lstatSync,
  mkdirSync,
  openSync,
  readdirSync,
  readlinkSync,
  readSync,
  symlinkSync,
  writeFileSync,
  writeSync,
} from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { App, KEY, running, until } from "./harness.mjs";

const K = KEY;
const MiB = 1 << 20;
let app = new App(process.env.KS_BUILD_DIR);
const apps = [app];

// A file of `mib` MiB of random bytes; answers its SHA-256.
function randomFile(path, mib) {
  const hash = createHash("sha256");
  const fd = openSync(path, "w");
  const chunk = randomBytes(MiB);
  for (let i = 0; i < mib; i++) {
    chunk.writeUInt32LE(i, 0); // no two MiB alike
    writeSync(fd, chunk);
    hash.update(chunk);
  }
  closeSync(fd);
  return hash.digest("hex");
}

function sha(path) {
  const hash = createHash("sha256");
  const fd = openSync(path, "r");
  const buf = Buffer.alloc(8 * MiB);
  try {
    for (let n; (n = readSync(fd, buf)) > 0;) hash.update(buf.subarray(0, n));
  } finally {
    closeSync(fd);
  }
  return hash.digest("hex");
}

// Every entry below `dir`, with a file's checksum or a link's target.
function manifest(dir, prefix = "") {
  const out = {};
  for (const name of readdirSync(dir).sort()) {
    const path = join(dir, name);
    const rel = prefix + name;
    const st = lstatSync(path);
    if (st.isSymbolicLink()) out[rel] = `link ${readlinkSync(path)}`;
    else if (st.isDirectory()) Object.assign(out, { [rel]: "folder" }, manifest(path, rel + "/"));
    else out[rel] = sha(path);
  }
  return out;
}

const hiddenLeftovers = (dir) => readdirSync(dir).filter((n) => /\.ks(part|bak)$/.test(n));

// F5 or F6 of the cursor's item to the other panel; `choice` answers a
// conflict question. Answers once the progress box shows.
async function transfer(a, key, choice) {
  await a.focusPanel();
  await a.press(key);
  await until("the copy dialog", () => a.promptOpen());
  await a.press(K.enter);
  if (choice) {
    await until("the conflict question", () => a.shown("promptChoices"), 20000);
    await a.exec(`document.querySelector('#promptChoices [data-choice="' + arguments[0] + '"]').click();`, [choice]);
  }
}

async function startApp(a) {
  await a.start();
  await a.invoke("snapshot");
}

// The left panel in `dir` and active, the right one in `other`, the cursor
// on `name`. The page is loaded again to show where the panels went.
async function show(a, dir, other, name) {
  await a.invoke("panel_cd", { side: "left", path: dir });
  await a.invoke("panel_cd", { side: "right", path: other });
  await a.invoke("panel_focus", { side: "left" });
  await a.exec(`document.body.dataset.ready = ''; setTimeout(() => location.reload(), 0);`);
  await a.waitReady();
  await until("rows drawn", async () => (await a.rows("left")).some((r) => r.name === name), 15000);
  await a.focusPanel();
  await a.cursorTo("left", name);
}

before(async () => {
  await startApp(app);
});

after(async () => {
  for (const a of apps.reverse()) await a.stop();
});

test("F5 of a 1 GiB file cancelled from the progress box leaves no trace", { timeout: 120000 }, async (t) => {
  const src = join(app.home, "src1"),
    dst = join(app.home, "dst1");
  mkdirSync(src);
  mkdirSync(dst);
  writeFileSync(join(dst, "keep.txt"), "already here");
  const sum = randomFile(join(src, "big.bin"), 1024);
  // Read from the disk, not from memory, the copy outlasts the moment the
  // box takes to show by far (from memory it can end before it).
  execFileSync("sync", [join(src, "big.bin")]);
  execFileSync("dd", [`if=${join(src, "big.bin")}`, "iflag=nocache", "count=0", "status=none"]);
  const before = manifest(dst);
  await show(app, src, dst, "big.bin");

  // The box's Cancel is pressed the moment the box shows, from inside the page.
  await app.exec(`
    const prog = document.getElementById('promptProg');
    const watch = new MutationObserver(() => {
      if (!prog.hidden) { watch.disconnect(); document.getElementById('promptCancel').click(); }
    });
    watch.observe(prog, { attributes: true });`);
  await transfer(app, K.f5);
  await until("the box closed", async () => !(await app.promptOpen()), 60000);
  const end = await until(
    "the transfer ended",
    async () => {
      const p = await app.invoke("panel_transfer_phase");
      return p.phase !== "run" && p;
    },
    60000,
  );
  assert.equal(end.phase, "cancel", JSON.stringify(end));
  assert.deepEqual(manifest(dst), before, "the target folder is as before");
  assert.deepEqual(hiddenLeftovers(dst), []);
  assert.equal(sha(join(src, "big.bin")), sum, "the source is intact");
});

// F5 of `mib` MiB over an existing 3 MiB file in the folders `src` + `n`
// and `dst` + `n`, "Overwrite"; answers once its hidden partial shows.
async function overwriting(n, mib) {
  const src = join(app.home, `src${n}`),
    dst = join(app.home, `dst${n}`);
  mkdirSync(src);
  mkdirSync(dst);
  const sum = randomFile(join(src, "data.bin"), mib);
  const oldSum = randomFile(join(dst, "data.bin"), 3);
  await show(app, src, dst, "data.bin");
  await transfer(app, K.f5, "overwrite");
  const partial = join(dst, ".data.bin.kspart");
  await until("the hidden partial", () => existsSync(partial), 60000);
  return { src, dst, sum, oldSum, partial };
}

// The program again, on the same home and settings.
async function startAgain() {
  const again = new App(process.env.KS_BUILD_DIR);
  again.home = app.home;
  again.config = app.config;
  apps.push(again);
  await startApp(again);
  app = again;
}

test(
  "SIGKILL while overwriting keeps the old target; the next copy clears the stale partial",
  { timeout: 180000 },
  async (t) => {
    const { src, dst, sum, oldSum, partial } = await overwriting(2, 512);
    const pid = app.programPid();
    process.kill(pid, "SIGKILL");
    await until("the program ended", () => !running(pid), 10000);
    assert.equal(sha(join(dst, "data.bin")), oldSum, "the old target is intact");
    assert.equal(sha(join(src, "data.bin")), sum, "the source is intact");
    assert.ok(existsSync(partial), "the killed copy left its hidden partial");

    await startAgain();
    await show(app, src, dst, "data.bin");
    await transfer(app, K.f5, "overwrite");
    await until(
      "the copy done",
      async () =>
        existsSync(join(dst, "data.bin")) &&
        !existsSync(partial) &&
        (await app.invoke("panel_transfer_phase")).phase === "done",
      90000,
    );
    assert.equal(sha(join(dst, "data.bin")), sum, "the new bytes arrived");
    assert.deepEqual(hiddenLeftovers(dst), [], "no stale partial or backup left");
  },
);

test(
  "Quit while a copy overwrites a file ends the program without a partial, the old target kept",
  { timeout: 180000 },
  async (t) => {
    const { src, dst, sum, oldSum } = await overwriting(5, 1024);
    const pid = app.programPid();
    // The menu's Quit (its accelerator, a real key); the page's F10 waits
    // while the progress box is up, and asks the same of the program.
    await app.realKey("ctrl+q", () =>
      app.exec(
        `window.webkit.messageHandlers.tarvelo.postMessage(JSON.stringify({ cmd: 'quit_app', args: {} })); return true;`,
      ),
    );
    await until("the program ended", () => !running(pid), 20000);
    assert.deepEqual(hiddenLeftovers(dst), [], "no hidden partial left behind");
    assert.equal(sha(join(dst, "data.bin")), oldSum, "the old target is intact");
    assert.equal(sha(join(src, "data.bin")), sum, "the source is intact");
    await startAgain(); // for the tests after this one
  },
);

// A tree with nested folders, an empty folder, a link and a 4 MiB file.
function tree(root, bigMiB = 4) {
  mkdirSync(join(root, "a", "b", "c"), { recursive: true });
  mkdirSync(join(root, "empty"));
  for (let i = 0; i < 30; i++) writeFileSync(join(root, "a", `f${i}.txt`), `file ${i}\n`.repeat(i + 1));
  writeFileSync(join(root, "a", "b", "c", "deep.txt"), "deep");
  symlinkSync("a/f1.txt", join(root, "link"));
  randomFile(join(root, "a", "b", "big.bin"), bigMiB);
}

// F6 of the folder `name` from `from` to `to`; answers once the transfer ended.
async function moveTree(from, to, name) {
  await show(app, from, to, name);
  await transfer(app, K.f6);
  await until("the box closed", async () => !(await app.promptOpen()), 60000);
  return until(
    "the transfer ended",
    async () => {
      const p = await app.invoke("panel_transfer_phase");
      return p.phase !== "run" && p;
    },
    60000,
  );
}

test("F6 of a folder tree to another folder moves every byte, then the source", { timeout: 60000 }, async (t) => {
  const from = join(app.home, "from3"),
    to = join(app.home, "to3");
  mkdirSync(from);
  mkdirSync(to);
  tree(join(from, "tree"));
  const want = manifest(join(from, "tree"));
  const phase = await moveTree(from, to, "tree");
  assert.deepEqual(phase, { phase: "done", error: "" });
  assert.deepEqual(manifest(join(to, "tree")), want);
  assert.ok(!existsSync(join(from, "tree")), "the source went");
  assert.deepEqual(hiddenLeftovers(to), []);
});

test(
  "F6 of a folder tree to a small tmpfs: a tree that fits moves, one that does not stays",
  { timeout: 60000 },
  async (t) => {
    if (process.env.KS_PRIVATE_MOUNTS !== "1") {
      return t.skip("needs a mount namespace of its own (root): cannot mount a private tmpfs here");
    }
    const from = join(app.home, "from4"),
      mnt = join(app.home, "small");
    mkdirSync(from);
    mkdirSync(mnt);
    execFileSync("mount", ["-t", "tmpfs", "-o", "size=16m", "tmpfs", mnt]);
    try {
      tree(join(from, "fits"), 4);
      tree(join(from, "toolarge"), 24);
      const want = manifest(join(from, "fits"));
      let phase = await moveTree(from, mnt, "fits");
      assert.deepEqual(phase, { phase: "done", error: "" });
      assert.deepEqual(manifest(join(mnt, "fits")), want);
      assert.ok(!existsSync(join(from, "fits")), "the source went");

      const kept = manifest(join(from, "toolarge"));
      phase = await moveTree(from, mnt, "toolarge");
      assert.match(String(phase.error), /No space left on device/, "a full disk is not reported as success");
      assert.deepEqual(manifest(join(from, "toolarge")), kept, "the source is intact");
      assert.ok(!existsSync(join(mnt, "toolarge")), "nothing under the real name");
      assert.deepEqual(hiddenLeftovers(mnt), [], "no partial left");
      assert.deepEqual(manifest(join(mnt, "fits")), want, "what was there is untouched");
    } finally {
      await app.invoke("panel_cd", { side: "right", path: app.home }).catch(() => undefined);
      execFileSync("umount", ["-l", mnt]);
    }
  },
);
