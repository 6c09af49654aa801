// The page's dialogs in the real window, on a first start: the folder-access
// wizard shows and Done ends it for good; F9 finds files by content while the
// search runs, stops at 400 hits, opens a hit in the active pane, shows a bad
// regular expression's error, and Escape cancels a running search; F1 shows
// the keyboard help and the about box shows the version.
// Run by ctest (label "e2e") with KS_BUILD_DIR.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { pageAliases } from "./aliases.mjs";
import { App, ELEMENT, KEY as K, until } from "./harness.mjs";

const app = new App(process.env.KS_BUILD_DIR, { firstRun: true });
const { press, shown, text, focusPanel } = pageAliases(() => app);

async function click(selector) {
  const el = await app.wd("POST", app.s("/element"), { using: "css selector", value: selector });
  await app.wd("POST", app.s(`/element/${el[ELEMENT]}/click`), {});
}

// From now on, every text the status line shows, in order.
const RECORD_STATUS = `window.__findSeen = [];
  window.__findWatch?.disconnect();
  window.__findWatch = new MutationObserver(() => window.__findSeen.push(document.getElementById('findStatus').textContent));
  window.__findWatch.observe(document.getElementById('findStatus'), { childList: true, characterData: true, subtree: true });`;
const recordStatus = () => app.exec(RECORD_STATUS);
const seenStatus = () => app.exec(`return window.__findSeen.slice();`);

// Sets the find dialog's fields as typed, then reports one input, so exactly
// one search starts from them. `record`: the status lines are recorded from
// the same moment, so every one recorded is this search's.
function setFind(fields, { record = false } = {}) {
  return app.exec(
    `${record ? RECORD_STATUS : ""}
     const f = arguments[0];
     for (const [id, v] of Object.entries(f)) {
       const el = document.getElementById(id);
       if (typeof v === 'boolean') el.checked = v; else el.value = v;
     }
     document.getElementById('findContent').dispatchEvent(new Event('input'));`,
    [fields],
  );
}

const countOf = (status) => Number(/^(\d+)/.exec(status)?.[1] ?? NaN);

const TREE_MATCHES = 150;
// How often the find dialog asks for its search's hits.
const FIND_POLL_MS = 80;
const SLOW_FILES = 30;

before(async () => {
  // 3 000 files of 8 KB in 20 folders; every 20th holds the text searched for.
  const filler = "lorem ipsum dolor sit amet ".repeat(300);
  for (let d = 0; d < 20; d++) {
    const folder = join(app.home, "tree", `d${String(d).padStart(2, "0")}`);
    mkdirSync(folder, { recursive: true });
    for (let f = 0; f < 150; f++) {
      const n = d * 150 + f;
      const body = n % 20 === 7 ? `${filler}the needle is here\n` : filler;
      writeFileSync(join(folder, `f${String(n).padStart(4, "0")}.txt`), body);
    }
  }
  mkdirSync(join(app.home, "many"));
  for (let i = 0; i < 450; i++) writeFileSync(join(app.home, "many", `m${String(i).padStart(3, "0")}.txt`), "x");
  // Non-ASCII text searched for non-ASCII words in any case is the slow path
  // of a content search: these keep a search running long enough to be
  // cancelled.
  mkdirSync(join(app.home, "slow"));
  const wide = "Ärger über Öl — Ωμέγα ".repeat(30000);
  for (let i = 0; i < SLOW_FILES; i++) writeFileSync(join(app.home, "slow", `s${i}.txt`), wide);
  mkdirSync(join(app.home, "Downloads"));
  await app.start();
});

after(async () => {
  await app.stop();
});

test("the first start shows the folder-access wizard until Done", async () => {
  await until("the wizard", () => shown("access"));
  assert.equal(await app.exec(`return document.getElementById('accessDocuments').disabled;`), true);
  assert.equal(await app.exec(`return document.getElementById('accessDownloads').disabled;`), false);
  // The home folder reads, so the full-access step is done.
  await until("full access marked", () =>
    app.exec(`return document.getElementById('accessFull').dataset.state === 'granted';`),
  );
  assert.doesNotMatch(await text("accessBody"), /Finder|macOS|Privacy/);
  // The marks show as drawn: a green tick after a granted step, nothing
  // (its room kept) after an unmarked one, the primary button's own colour
  // on it; disabled steps look disabled.
  const look = () =>
    app.exec(`const out = {};
      for (const id of ['accessDownloads', 'accessDocuments', 'accessDesktop', 'accessFull']) {
        const b = document.getElementById(id);
        const mark = getComputedStyle(b, '::after');
        const own = getComputedStyle(b);
        out[id] = { state: b.dataset.state ?? '', mark: mark.visibility, content: mark.content, markColor: mark.color,
          color: own.color, opacity: Number(own.opacity), cursor: own.cursor };
      }
      return out;`);
  let steps = await look();
  assert.deepEqual(
    [steps.accessFull.mark, steps.accessFull.markColor, steps.accessFull.content],
    ["visible", "rgb(46, 157, 79)", '" ✓"'],
  );
  assert.equal(steps.accessDownloads.mark, "hidden");
  for (const id of ["accessDocuments", "accessDesktop"]) {
    assert.ok(steps[id].opacity < 0.8 && steps[id].cursor === "default", `${id} ${JSON.stringify(steps[id])}`);
  }
  assert.ok(steps.accessDownloads.opacity === 1 && steps.accessDownloads.cursor === "pointer");
  await click("#accessDownloads");
  await until("Downloads marked", async () => (await look()).accessDownloads.state === "granted");
  steps = await look();
  assert.deepEqual(
    [steps.accessDownloads.mark, steps.accessDownloads.markColor, steps.accessDownloads.content],
    ["visible", steps.accessDownloads.color, '" ✓"'],
  );
  assert.ok(steps.accessDocuments.opacity === 1 && steps.accessDocuments.cursor === "pointer");
  await click("#accessDone");
  await until("the wizard closed", async () => !(await shown("access")));
  assert.ok(existsSync(join(app.config, "org.tarvelo.Tarvelo", "access-wizard")));
});

test("F9 lists content hits while the search runs and ends with the right total", async () => {
  await focusPanel();
  await press(K.f9);
  await until("the find dialog", () => shown("find"));
  assert.equal(await app.exec(`return document.getElementById('findRoot').value;`), app.home);
  // Each field's caption is one line beside its field.
  const lines = await app.exec(`return ['findLblRoot', 'findLblMask', 'findLblContent'].map((id) => {
    const r = document.createRange();
    r.selectNodeContents(document.getElementById(id));
    return new Set([...r.getClientRects()].map((b) => Math.round(b.top))).size;
  });`);
  assert.deepEqual(lines, [1, 1, 1]);
  // It searched at once with the mask "*"; wait for its end, so no answer of
  // it is taken for one of the next search.
  await until("the first search done", async () => /^\d+ found$/.test(await text("findStatus")));

  await recordStatus();
  await setFind({ findRoot: join(app.home, "tree"), findContent: "needle" });
  await until(`${TREE_MATCHES} found`, async () => (await text("findStatus")) === `${TREE_MATCHES} found`);
  const seen = await seenStatus();
  const running = seen.filter((s) => s.includes("scanning"));
  assert.ok(running.length >= 1, JSON.stringify(seen));
  const counts = seen.map(countOf);
  for (let i = 1; i < counts.length; i++) assert.ok(counts[i] >= counts[i - 1], JSON.stringify(seen));
  assert.ok(counts[0] < TREE_MATCHES, `the first poll already had every hit: ${JSON.stringify(seen)}`);
  assert.equal(await app.exec(`return document.querySelectorAll('#findList [data-path]').length;`), TREE_MATCHES);
  const paths = await app.exec(
    `return [...document.querySelectorAll('#findList [data-path]')].map((b) => b.textContent);`,
  );
  assert.ok(paths.every((p) => p.startsWith(join(app.home, "tree"))));
});

test("a search with more hits stops at 400", async () => {
  await setFind({ findRoot: join(app.home, "many"), findContent: "" });
  await until("400 found", async () => (await text("findStatus")) === "400 found");
  assert.equal(await app.exec(`return document.querySelectorAll('#findList [data-path]').length;`), 400);
});

test("a double click on a hit opens its folder with the hit under the cursor", async () => {
  await setFind({ findRoot: join(app.home, "tree"), findContent: "needle" });
  await until(`${TREE_MATCHES} found`, async () => (await text("findStatus")) === `${TREE_MATCHES} found`);
  const target = join(app.home, "tree", "d03", "f0467.txt");
  const el = await app.wd("POST", app.s("/element"), {
    using: "css selector",
    value: `#findList [data-path="${target}"]`,
  });
  await app.exec(`arguments[0].scrollIntoView({ block: 'center' });`, [el]);
  const origin = { [ELEMENT]: el[ELEMENT] };
  await app.wd("POST", app.s("/actions"), {
    actions: [
      {
        type: "pointer",
        id: "mouse",
        parameters: { pointerType: "mouse" },
        actions: [
          { type: "pointerMove", origin, x: 0, y: 0 },
          { type: "pointerDown", button: 0 },
          { type: "pointerUp", button: 0 },
          { type: "pointerDown", button: 0 },
          { type: "pointerUp", button: 0 },
        ],
      },
    ],
  });
  await until("the dialog closed", async () => !(await shown("find")));
  const side = await app.exec(
    `return document.querySelector('#pane-left').classList.contains('active') ? 'left' : 'right';`,
  );
  await until("the hit under the cursor", async () => (await app.cursorName(side)) === "f0467.txt");
  const snapshot = await app.invoke("snapshot");
  assert.equal(snapshot[side].path, join(app.home, "tree", "d03"));
  // Open on a file views it; close the viewer for the next test.
  if (await app.exec(`return !document.getElementById('viewer')?.hidden;`)) await press(K.escape);
});

test("a bad regular expression shows its error", async () => {
  await focusPanel();
  await press(K.f9);
  await until("the find dialog", () => shown("find"));
  await setFind({ findRoot: join(app.home, "many"), findContent: "", findRegex: true, findMask: "([" });
  await until("the error notice", async () => /missing/.test((await text("toast")) ?? ""));
  assert.equal(await text("findStatus"), "0 found");
  await setFind({ findRegex: false, findMask: "*" });
});

test("Escape cancels a running search and nothing keeps polling", async () => {
  // Escape must come while the search runs. On a loaded machine the search
  // may still end first (every file scanned): that try shows nothing about
  // the cancel, and the search is made again, a few times at most.
  let cancelled = null;
  for (let attempt = 1; attempt <= 5 && !cancelled; attempt++) {
    if (!(await shown("find"))) {
      await focusPanel();
      await press(K.f9);
      await until("the find dialog", () => shown("find"));
    }
    await app.exec(`document.getElementById('findMask').focus();`);
    await setFind({ findRoot: join(app.home, "slow"), findContent: "über nichts" }, { record: true });
    await until("the search answered", async () => (await seenStatus()).length > 0);
    await press(K.escape);
    await until("the dialog closed", async () => !(await shown("find")));
    const polled = (await seenStatus()).length;
    // The search's threads end with the file each is reading.
    const answer = await until("the search stopped", async () => {
      const poll = await app.invoke("find_poll");
      return poll.done && poll;
    });
    // Long enough on the page's own clock for several of its polls.
    const polls = await app.sentOf("find_poll");
    await app.settled({ after: 4 * FIND_POLL_MS });
    assert.equal(await app.sentOf("find_poll"), polls);
    assert.equal((await seenStatus()).length, polled);
    if (answer.scanned < SLOW_FILES) cancelled = answer;
  }
  assert.ok(cancelled, "every search ran to its end: Escape never stopped one");
});

test("F1 shows the keyboard help and Escape closes it; the about box shows the version", async () => {
  await focusPanel();
  // Closed, the overlay carries the hidden attribute, as every closed dialog does.
  assert.equal(await shown("help"), false);
  await press(K.f1);
  await until("the help", () => app.exec(`return document.getElementById('help').classList.contains('on');`));
  assert.equal(await shown("help"), true);
  const caps = await app.exec(`return [...document.querySelectorAll('#helpP7 kbd')].map((k) => k.textContent);`);
  assert.ok(caps.includes("Shift+F6"), JSON.stringify(caps));
  assert.equal(await shown("helpPNetwork"), false);
  // At twice the size the help still sits below the title strip (whose right
  // end holds the window's buttons) and inside the window, scrolling instead.
  const fit = await app.exec(`const root = document.documentElement;
    const was = root.style.getPropertyValue('--ui-scale');
    root.style.setProperty('--ui-scale', '2');
    const h = document.getElementById('help').getBoundingClientRect();
    const strip = document.querySelector('.titlebar').getBoundingClientRect();
    const got = { belowStrip: h.top >= strip.bottom, inside: h.bottom <= innerHeight };
    root.style.setProperty('--ui-scale', was);
    return got;`);
  assert.deepEqual(fit, { belowStrip: true, inside: true });
  await press(K.escape);
  await until("the help closed", () => app.exec(`return !document.getElementById('help').classList.contains('on');`));
  assert.equal(await shown("help"), false);

  await press(K.f1);
  await until("the help", () => app.exec(`return document.getElementById('help').classList.contains('on');`));
  await click("#aboutOpen");
  await until("the about box", () => shown("about"));
  assert.equal(await text("aboutVersion"), "Version 0.1.1");
  // Escape closes the about box first, then the help.
  await press(K.escape);
  await until("the about box closed", async () => !(await shown("about")));
  assert.equal(await app.exec(`return document.getElementById('help').classList.contains('on');`), true);
  await press(K.escape);
});

test("after Done and a restart the wizard stays closed", async () => {
  await app.relaunch();
  // The page has asked whether the wizard is needed and has its answer.
  await until("the wizard asked for", async () => (await app.sentOf("access_wizard_needed")) > 0);
  await app.settled();
  assert.equal(await shown("access"), false);
});
