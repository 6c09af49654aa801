// The window as a desktop user meets it, driven by real X pointer and key
// events (xdotool) where WebDriver's own could hide a fault: one click on
// the other pane's controls acts at once; every popup, dialog and menu, also
// one opened by a menu accelerator while the command line has the focus,
// gives the keys back to the panels when it closes; the command line's
// output box goes with Escape and with the next command; a conflict's new
// name that is taken is asked for again; a finished copy never shows its
// box again after Rename (typed, with Return), Skip, Overwrite or All; both
// panes show one free-space figure for one file system; and a pane of nine
// tabs keeps its active tab and its plus in view, and scrolls its strip by
// the wheel.
// Run by ctest (label "e2e") with KS_BUILD_DIR.
import assert from "node:assert/strict";
import {
  closeSync,
  existsSync,
  readdirSync,
  fsyncSync,
  mkdirSync,
  openSync,
  readFileSync,
  rmSync,
  writeSync,
  writeFileSync,
} from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { pageAliases } from "./aliases.mjs";
import { App, TRANSFER_TIMERS_MS, sleep, until } from "./harness.mjs";

// Connect to server is one of the dialogs, and it needs network shares on.
const app = new App(process.env.KS_BUILD_DIR, { env: { KS_NETWORK_SHARES: "1" } });
let x = null;
// Page coordinates plus this offset are screen coordinates.
let offset = null;

const { activeSide, shown } = pageAliases(() => app);
const popShown = () => shown("pop");
const paneText = (side, role) =>
  app.exec(
    `return document.querySelector('#pane-' + arguments[0] + ' [data-role=' + arguments[1] + ']')?.textContent ?? null;`,
    [side, role],
  );

// The page's offset on the screen, from a real pointer move: a mouse event
// carries both its screen and its page position.
async function findOffset() {
  await app.exec(`window.__moved = null;
    addEventListener('mousemove', (e) => { window.__moved = [e.screenX - e.clientX, e.screenY - e.clientY]; });`);
  const id = await app.mainWindow();
  const geo = Object.fromEntries(
    x("getwindowgeometry", "--shell", id)
      .trim()
      .split("\n")
      .map((l) => l.split("="))
      .map(([k, v]) => [k, Number(v)]),
  );
  const cx = geo.X + Math.round(geo.WIDTH / 2);
  const cy = geo.Y + Math.round(geo.HEIGHT / 2);
  x("mousemove", String(cx), String(cy));
  await sleep(100);
  x("mousemove", String(cx + 10), String(cy + 10));
  return until("the page saw the pointer", () => app.exec("return window.__moved;"));
}

// A real click of the main button on the middle of an element's text (the
// glyphs, where a repaint that rewrites the text would take the press's
// target away), or of the element itself when it has none.
async function clickOn(css) {
  const at = await app.exec(
    `const el = document.querySelector(arguments[0]);
    if (!el) return null;
    const range = document.createRange();
    range.selectNodeContents(el);
    const text = range.getBoundingClientRect();
    const r = text.width > 0 ? text : el.getBoundingClientRect();
    return [r.x + r.width / 2, r.y + r.height / 2];`,
    [css],
  );
  assert.ok(at, `nothing at ${css}`);
  x("mousemove", String(Math.round(at[0] + offset[0])), String(Math.round(at[1] + offset[1])));
  await sleep(50);
  x("click", "1");
}

const key = (...keys) => x("key", "--delay", "40", ...keys);
// Types a line and presses Return.
function typeLine(text) {
  x("type", "--delay", "20", text);
  key("Return");
}

// The left pane active with its cursor on a.txt, every overlay closed.
async function leftOnFile() {
  await clickOn('#pane-left .rows [data-name="a.txt"]');
  await until(
    "the left pane active on a.txt",
    async () => (await activeSide()) === "left" && (await app.cursorName("left")) === "a.txt",
  );
}

before(async () => {
  for (const name of ["a.txt", "b.txt", "c.txt"]) writeFileSync(join(app.home, name), `${name}\n`);
  mkdirSync(join(app.home, "dest"));
  writeFileSync(join(app.home, "dest", "a.txt"), "old a");
  writeFileSync(join(app.home, "dest", "other.txt"), "other");
  for (const n of ["p1", "p2", "p3", "p4"]) {
    writeFileSync(join(app.home, `${n}.txt`), `new ${n}`);
    writeFileSync(join(app.home, "dest", `${n}.txt`), `old ${n}`);
  }
  await app.start();
  x = app.xdotool();
  assert.ok(x, "xdotool is needed for real pointer and key events");
  await until("rows drawn", async () => (await app.rows("left")).some((r) => r.name === "a.txt"));
  offset = await findOffset();
});

after(async () => {
  await app.stop();
});

test("one click on a control of the other pane acts at once", async () => {
  /** @type {[string, string, () => Promise<boolean>][]} */
  const cases = [
    [
      "the volume button opens its drive menu",
      "#pane-right .drive",
      async () =>
        (await popShown()) &&
        (await app.exec(`return document.querySelector('#pop .hint span')?.textContent;`)) === "Right drive",
    ],
    [
      "a column header sorts it",
      "#pane-right .cols [data-col=size]",
      async () => app.exec(`return document.querySelector('#pane-right .cols .s')?.dataset.col === 'size';`),
    ],
    [
      "the star opens its hotlist",
      "#pane-right .star",
      async () =>
        (await popShown()) &&
        (await app.exec(`return document.querySelector('#pop .hint span')?.textContent;`)) === "Directory Hotlist",
    ],
    ["the up button goes up", "#pane-right .nav", async () => (await paneText("right", "path")) !== "~"],
  ];
  for (const [what, css, acted] of cases) {
    await leftOnFile();
    await clickOn(css);
    await until(what, acted, 3000);
    assert.equal(await activeSide(), "right", what);
    key("Escape");
    await until("the popup closed", async () => !(await popShown()));
  }
  key("ctrl+bracketleft");
  await until("the right pane back in home", async () => (await paneText("right", "path")) === "~");
});

test("every popup, dialog and menu gives the keys back to the panels when it closes", async () => {
  const fromCommandLine = async () => clickOn("#cmdInput");
  const fromPanel = async () => undefined;
  /** @type {[string, () => Promise<unknown>, () => unknown, string, () => unknown][]} */
  const cases = [
    // [what, where the focus is, open, the element shown, close]
    ["drive menu", fromCommandLine, () => key("alt+F1"), "pop", () => key("Escape")],
    ["drive menu, a choice", fromCommandLine, () => key("alt+F1"), "pop", () => key("Return")],
    ["hotlist menu", fromCommandLine, () => key("ctrl+d"), "pop", () => key("Escape")],
    [
      "hotlist sheet",
      fromCommandLine,
      async () => {
        key("ctrl+d");
        await until("the hotlist", popShown);
        await app.exec(
          `[...document.querySelectorAll('#pop .it')].find((r) => r.querySelector('.k')?.textContent === '\u2699').id = 'configRow';`,
        );
        await clickOn("#configRow");
      },
      "sheetwrap",
      () => key("Escape", "Escape"),
    ],
    ["command palette", fromCommandLine, () => key("ctrl+k"), "palwrap", () => key("Escape")],
    ["find files", fromCommandLine, () => key("alt+F7"), "find", () => key("Escape")],
    ["connect to server", fromCommandLine, () => key("ctrl+shift+k"), "netconnect", () => key("Escape")],
    ["settings", fromCommandLine, () => key("ctrl+comma"), "settings", () => key("Escape")],
    ["keyboard help", fromPanel, () => key("F1"), "help", () => key("Escape")],
    ["viewer", fromCommandLine, () => key("F3"), "viewer", () => key("Escape")],
    ["prompt", fromCommandLine, () => key("F7"), "prompt", () => key("Escape")],
    ["command output", fromCommandLine, () => typeLine("echo hi"), "shell", () => key("Escape")],
  ];
  for (const [what, focus, open, id, close] of cases) {
    await leftOnFile();
    await focus();
    await open();
    await until(`${what} open`, () => shown(id), 5000);
    await app.settled();
    await close();
    await until(`${what} closed`, async () => !(await shown(id)) && !(await popShown()), 5000);
    await app.settled();
    const was = await activeSide();
    key("Tab");
    await until(`Tab switches panels after the ${what}`, async () => (await activeSide()) !== was, 3000);
    const side = await activeSide();
    const rows = await app.rows(side);
    const cursor = await app.cursorName(side);
    key(cursor === rows[rows.length - 1]?.name ? "Up" : "Down");
    await until(
      `an arrow moves the cursor after the ${what}`,
      async () => (await app.cursorName(side)) !== cursor,
      3000,
    );
  }
});

test("the command line: the output box goes with Escape and with the next command", async () => {
  await leftOnFile();
  await clickOn("#cmdInput");
  typeLine("echo one");
  await until(
    "the output of the first command",
    async () => (await shown("shell")) && (await app.text("shellBody")) === "one\n",
  );
  // The command line keeps the focus: the next command replaces the output.
  typeLine("echo two");
  await until("the output of the second command", async () => (await app.text("shellBody")) === "two\n");
  // A command without output (cd) closes the box.
  typeLine("cd dest");
  await until(
    "the box closed and the pane in dest",
    async () => !(await shown("shell")) && (await paneText("left", "path")) === "~/dest",
  );
  typeLine("echo three");
  await until("the output of the third command", () => shown("shell"));
  key("Escape");
  await until("Escape closes the box", async () => !(await shown("shell")));
  assert.notEqual(await app.exec(`return document.activeElement?.id ?? '';`), "cmdInput");
  // The command line takes a click again.
  await clickOn("#cmdInput");
  await until("the command line focused", () => app.exec(`return document.activeElement?.id === 'cmdInput';`), 3000);
  typeLine(`cd ${app.home}`);
  await until("back in home", async () => (await paneText("left", "path")) === "~");
  key("Escape");
});

test("a conflict renamed to a taken or a bad name is asked again, and the transfer keeps every choice", async () => {
  // The right pane shows dest, which holds a.txt and other.txt.
  await clickOn("#pane-right .status");
  await until("the right pane active", async () => (await activeSide()) === "right");
  await clickOn("#cmdInput");
  typeLine(`cd ${join(app.home, "dest")}`);
  await until("the right pane in dest", async () => (await paneText("right", "path")) === "~/dest");
  await leftOnFile();
  // a.txt (a conflict) and b.txt (free) are copied.
  await app.cursorTo("left", "a.txt");
  key("Insert", "Insert");
  await until("two selected", async () => (await app.rows("left")).filter((r) => /\bsel\b/.test(r.cls)).length === 2);
  key("F5");
  await until("the copy dialog", () => app.promptOpen());
  key("Return");
  await until("the conflict question", () => shown("promptChoices"));
  await app.exec(`document.querySelector('#promptChoices [data-choice="rename"]').click();`);
  await until("the new-name field", () => app.exec(`return !document.getElementById('promptInput').hidden;`));

  const errorFor = async (name) => {
    await app.exec(`const f = document.getElementById('promptInput'); f.value = arguments[0]; f.focus();`, [name]);
    key("Return");
    return until(`the error for ${name}`, () => app.text("promptErr"), 3000);
  };
  assert.equal(await errorFor("other.txt"), "other.txt already exists");
  assert.equal(await errorFor("b.txt"), "b.txt already exists");
  assert.equal(await errorFor("a.txt"), "a.txt already exists");
  assert.equal(await errorFor("x/y"), "Choose a different name");
  assert.ok(await app.promptOpen());
  await app.exec(`const f = document.getElementById('promptInput'); f.value = 'a2.txt'; f.focus();`);
  key("Return");
  await until(
    "both items copied",
    () => existsSync(join(app.home, "dest", "a2.txt")) && existsSync(join(app.home, "dest", "b.txt")),
  );
  await until("the transfer over", async () => !(await app.promptOpen()));
  assert.equal(readFileSync(join(app.home, "dest", "a2.txt"), "utf8"), "a.txt\n");
  assert.equal(readFileSync(join(app.home, "dest", "b.txt"), "utf8"), "b.txt\n");
  assert.equal(readFileSync(join(app.home, "dest", "a.txt"), "utf8"), "old a");
  assert.equal(readFileSync(join(app.home, "dest", "other.txt"), "utf8"), "other");
});

// Samples, from inside the page, whether the dialog shows: every 2 ms and at
// every change of the veil's or the dialog's state, with the page's time.
const sampleBox = () =>
  app.exec(`clearInterval(window.__boxTimer);
    window.__boxWatch?.disconnect();
    const veil = document.getElementById('veil');
    const prompt = document.getElementById('prompt');
    const box = (window.__box = { samples: [], answeredAt: null });
    const look = () => {
      const now = veil.classList.contains('on') && !prompt.hidden;
      const last = box.samples[box.samples.length - 1];
      if (!last || last[1] !== now) box.samples.push([performance.now(), now, document.getElementById('promptTitle').textContent]);
    };
    look();
    window.__boxTimer = setInterval(look, 2);
    window.__boxWatch = new MutationObserver(look);
    window.__boxWatch.observe(veil, { attributes: true, subtree: true, attributeFilter: ['class', 'hidden'] });`);

test("a finished copy never shows its box again after Rename typed with Return, Skip, Overwrite and All", async () => {
  // The right pane shows dest (the conflict test went there), where p1 to p4 stand.
  assert.equal(await paneText("right", "path"), "~/dest");
  /** @type {[string, string, (() => Promise<void>) | null, () => boolean][]} */
  const cases = [
    [
      "Rename",
      "p1.txt",
      async () => {
        await clickOn('#promptChoices [data-choice="rename"]');
        await until("the new-name field, its proposal selected", () =>
          app.exec(`const f = document.getElementById('promptInput');
        return !f.hidden && document.activeElement === f && f.selectionStart === 0 && f.selectionEnd === f.value.length;`),
        );
        x("type", "--delay", "20", "p1 renamed.txt");
        await until("the name typed", () =>
          app.exec(`return document.getElementById('promptInput').value === 'p1 renamed.txt';`),
        );
        await app.exec(`window.__box.answeredAt = performance.now();`);
        key("Return");
      },
      () => readFileSync(join(app.home, "dest", "p1 renamed.txt"), "utf8") === "new p1",
    ],
    ["Skip", "p2.txt", null, () => readFileSync(join(app.home, "dest", "p2.txt"), "utf8") === "old p2"],
    ["Overwrite", "p3.txt", null, () => readFileSync(join(app.home, "dest", "p3.txt"), "utf8") === "new p3"],
    ["All", "p4.txt", null, () => readFileSync(join(app.home, "dest", "p4.txt"), "utf8") === "new p4"],
  ];
  for (const [what, name, answer, arrived] of cases) {
    await clickOn(`#pane-left .rows [data-name="${name}"]`);
    await until(
      `the left pane on ${name}`,
      async () => (await activeSide()) === "left" && (await app.cursorName("left")) === name,
    );
    key("ctrl+shift+a");
    await until("nothing selected", async () => !(await app.rows("left")).some((r) => /\bsel\b/.test(r.cls)));
    key("F5");
    await until("the copy dialog", () => app.promptOpen());
    key("Return");
    await until("the conflict question", () => shown("promptChoices"));
    await sampleBox();
    if (answer) await answer();
    else {
      await app.exec(`window.__box.answeredAt = performance.now();`);
      await clickOn(`#promptChoices [data-choice="${what.toLowerCase()}"]`);
    }
    await until(`${what}: the copy done`, async () => {
      try {
        return arrived();
      } catch {
        return false;
      }
    }).catch(async (e) =>
      assert.fail(
        `${e.message}: the dialog says ${JSON.stringify(
          await app.exec(
            `return [document.getElementById('promptTitle').textContent, document.getElementById('promptErr').textContent];`,
          ),
        )}, dest holds ${JSON.stringify(readdirSync(join(app.home, "dest")))}`,
      ),
    );
    await until(`${what}: the box closed`, async () => !(await app.promptOpen()));
    await app.transferOver();
    await app.settled({ after: TRANSFER_TIMERS_MS });
    const box = await app.exec(
      `clearInterval(window.__boxTimer); window.__boxWatch.disconnect(); return window.__box;`,
    );
    // From the answer on: the dialog goes, and nothing shows it again.
    const after = box.samples.filter(([at]) => at >= box.answeredAt);
    const closed = after.findIndex(([, on]) => !on);
    const again = closed < 0 ? [] : after.slice(closed).filter(([, on]) => on);
    assert.ok(closed >= 0, `${what}: the dialog closed ${JSON.stringify(box)}`);
    assert.deepEqual(again, [], `${what}: shown again ${JSON.stringify(box)}`);
  }
});

test("both panes show one free-space figure for one file system", async () => {
  // Home and dest are on one file system; 64 MiB written there moves its
  // free space. Only the right pane is read again.
  const before = await app.invoke("snapshot");
  const big = join(app.home, "big.bin");
  const fd = openSync(big, "w");
  const block = Buffer.alloc(1 << 20, 1);
  for (let i = 0; i < 64; i++) writeSync(fd, block);
  fsyncSync(fd);
  closeSync(fd);
  try {
    await clickOn("#pane-right .status");
    await until("the right pane active", async () => (await activeSide()) === "right");
    key("ctrl+r");
    const now = await until("the right pane read again", async () => {
      const s = await app.invoke("snapshot");
      return s.right.gen !== before.right.gen && s;
    });
    assert.notEqual(now.right.free_bytes, before.left.free_bytes);
    assert.equal(now.left.free_bytes, now.right.free_bytes);
    assert.equal(now.left.total_bytes, now.right.total_bytes);
    await until(
      "the page shows one figure",
      async () => (await paneText("left", "free")) === (await paneText("right", "free")),
      3000,
    );
  } finally {
    rmSync(big, { force: true });
  }
});

test("with nine tabs the active one stays in view, the plus can be clicked and the wheel scrolls the strip", async () => {
  await leftOnFile();
  const tabs = () => app.exec(`return document.querySelectorAll('#pane-left .tabs .tab:not(.add)').length;`);
  // Where the active tab and the plus are against the strip's visible box.
  const strip = () =>
    app.exec(`const s = document.querySelector('#pane-left .tabs');
    const box = s.getBoundingClientRect();
    const on = s.querySelector('.tab.on').getBoundingClientRect();
    const add = s.querySelector('.add').getBoundingClientRect();
    const inside = (r) => r.left >= box.left - 0.5 && r.right <= box.right + 0.5;
    const hit = document.elementFromPoint(add.left + add.width / 2, add.top + add.height / 2);
    return { on: inside(on) && hit !== s.querySelector('.tab.on') && (() => {
        const at = document.elementFromPoint(on.left + on.width / 2, on.top + on.height / 2);
        return !!at && at.closest('.tab') === s.querySelector('.tab.on');
      })(),
      add: inside(add) && !!hit && hit.closest('.add') !== null,
      index: [...s.querySelectorAll('.tab:not(.add)')].indexOf(s.querySelector('.tab.on')),
      scroll: s.scrollLeft, overflow: s.scrollWidth > s.clientWidth };`);
  const first = await tabs();
  for (let i = first; i < 8; i++) {
    key("ctrl+t");
    await until(`tab ${i + 1}`, async () => (await tabs()) === i + 1);
    const s = await strip();
    assert.ok(s.on && s.add, `with ${i + 1} tabs: ${JSON.stringify(s)}`);
  }
  assert.ok((await strip()).overflow, "eight tabs overflow the strip");
  await clickOn("#pane-left .tabs .add");
  await until("the ninth tab by the plus", async () => (await tabs()) === 9);
  await until("the ninth tab active and shown", async () => {
    const s = await strip();
    return s.index === 8 && s.on && s.add;
  });
  // The first tab again (Ctrl+Tab wraps), brought into view.
  key("ctrl+Tab");
  let seen = null;
  await until("the first tab active and shown", async () => {
    seen = await strip();
    return seen.index === 0 && seen.on;
  }).catch((e) => assert.fail(`${e.message} ${JSON.stringify(seen)}`));
  // The wheel over the strip scrolls it sideways.
  const at = await app.exec(`const r = document.querySelector('#pane-left .tabs .tab:not(.on)').getBoundingClientRect();
    return [r.x + r.width / 2, r.y + r.height / 2];`);
  x("mousemove", String(Math.round(at[0] + offset[0])), String(Math.round(at[1] + offset[1])));
  const was = (await strip()).scroll;
  x("click", "5");
  const on = await until("the strip scrolled by the wheel", async () => {
    const now = (await strip()).scroll;
    return now > was && now;
  });
  x("click", "4");
  await until("and back", async () => (await strip()).scroll < on);
  for (let n = 9; n > first; n--) {
    key("ctrl+w");
    await until(`${n - 1} tabs`, async () => (await tabs()) === n - 1);
  }
});
