// The file clipboard between Tarvelo and a second X program (xclip) on the
// same display, both ways, and a clipboard holding a web address, which is
// not a file. Run by ctest (label "e2e") with KS_BUILD_DIR; needs xclip.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { App, KEY, until } from "./harness.mjs";

const K = KEY;
const app = new App(process.env.KS_BUILD_DIR);
let owner = null; // the xclip that holds the clipboard

// What the other program reads for `target`.
const otherReads = (target) =>
  execFileSync("xclip", ["-selection", "clipboard", "-o", "-t", target], {
    env: { ...process.env, DISPLAY: app.display },
    encoding: "utf8",
    timeout: 5000,
    stdio: ["ignore", "pipe", "ignore"],
  });

// The other program takes the clipboard with `text` under `target`, and
// keeps serving it (in the foreground) until the next one replaces it.
async function otherOffers(target, text) {
  stopOwner();
  owner = spawn("xclip", ["-quiet", "-selection", "clipboard", "-t", target, "-i"], {
    env: { ...process.env, DISPLAY: app.display },
    stdio: ["pipe", "ignore", "ignore"],
  });
  owner.stdin.end(text);
  await until("the other program owns the clipboard", () => {
    try {
      return otherReads(target) === text;
    } catch {
      return false;
    }
  });
}

function stopOwner() {
  if (owner && owner.exitCode === null) owner.kill("SIGTERM");
  owner = null;
}

const fileUri = (path) => "file://" + path.split("/").map(encodeURIComponent).join("/");

// The left panel in `dir`, the cursor on its first row.
async function showLeft(dir) {
  await app.invoke("panel_cd", { side: "left", path: dir });
  await app.invoke("panel_focus", { side: "left" });
  await app.exec(`document.body.dataset.ready = ''; setTimeout(() => location.reload(), 0);`);
  await app.waitReady();
  await app.focusPanel();
}

before(async () => {
  mkdirSync(join(app.home, "out"));
  writeFileSync(join(app.home, "out", "give me.txt"), "from tarvelo");
  mkdirSync(join(app.home, "elsewhere"));
  writeFileSync(join(app.home, "elsewhere", "taken.txt"), "from the other program");
  mkdirSync(join(app.home, "in"));
  await app.start();
  await app.invoke("snapshot");
});

after(async () => {
  stopOwner();
  await app.stop();
});

test("Ctrl+C in Tarvelo, read by another program; Ctrl+V of what it copied after", { timeout: 60000 }, async (t) => {
  await showLeft(join(app.home, "out"));
  await app.cursorTo("left", "give me.txt");
  await app.press(K.ctrl, "c");
  const uri = fileUri(join(app.home, "out", "give me.txt"));
  await until("the other program sees the file", () => {
    try {
      return otherReads("text/uri-list").split(/\r?\n/).includes(uri);
    } catch {
      return false;
    }
  });
  assert.equal(otherReads("x-special/gnome-copied-files").split(/\r?\n/).filter(Boolean).join("|"), `copy|${uri}`);

  // Now the other program copies a file; Tarvelo's own earlier copy is
  // stale and must not be what arrives.
  await otherOffers("text/uri-list", fileUri(join(app.home, "elsewhere", "taken.txt")) + "\r\n");
  await showLeft(join(app.home, "in"));
  await app.press(K.ctrl, "v");
  await until("the pasted file", () => readdirSync(join(app.home, "in")).includes("taken.txt"));
  await app.settled();
  assert.deepEqual(readdirSync(join(app.home, "in")), ["taken.txt"]);
  assert.equal(readFileSync(join(app.home, "in", "taken.txt"), "utf8"), "from the other program");
  await until("the pasted row", async () => (await app.rows("left")).some((r) => r.name === "taken.txt"));
});

test("a clipboard holding a web address is not taken as a file", { timeout: 60000 }, async () => {
  // The clipboard then offers no file, so a paste falls back to the files
  // this program copied last ("give me.txt", from the test above), never to
  // the address.
  const folder = join(app.home, "in");
  const before = readdirSync(folder);
  for (const [target, text] of [
    ["text/uri-list", "https://example.com/taken.txt\r\n"],
    ["UTF8_STRING", "https://example.com/x"],
  ]) {
    await otherOffers(target, text);
    assert.equal(await app.invoke("clipboard_count"), 1, target);
  }
  await showLeft(folder);
  await app.press(K.ctrl, "v");
  await until("the own copy pasted", () => readdirSync(folder).includes("give me.txt"));
  await app.settled();
  assert.deepEqual(readdirSync(folder).sort(), [...before, "give me.txt"].sort());
});
