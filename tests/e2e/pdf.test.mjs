// PDF files in the viewer, in the real window: F3 draws the first page in the
// sandboxed frame (a screenshot under build/e2e/ with dark pixels in it), the
// find box finds a word of page 2 and scrolls a hit low on a later page into
// view, Escape closes. The frame cannot reach the back end: a script run
// inside it is refused the message handler, the row scheme and the top
// window, and its parser runs in a worker. Damaged files end in an error line
// while the page keeps answering; a file over the payload limit says it is
// too large.
// Run by ctest (label "e2e") with KS_BUILD_DIR.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { pageAliases } from "./aliases.mjs";
import { App, ELEMENT, KEY, until } from "./harness.mjs";
import { makePdf, truncated } from "./pdf_fixture.mjs";

const app = new App(process.env.KS_BUILD_DIR);
const shotDir = join(process.env.KS_BUILD_DIR, "e2e");

const { shown, text } = pageAliases(() => app);
const frameData = (key) =>
  app.exec(`return document.getElementById('viewerFrame').dataset[arguments[0]] ?? null;`, [key]);

// Puts the cursor on a row by name through the page's own quick path: the
// row is clicked, as a user would.
async function cursorTo(name) {
  await until(`the row ${name}`, () =>
    app.exec(`return !!document.querySelector('#pane-left .rows [data-name="' + arguments[0] + '"]');`, [name]),
  );
  await app.exec(
    `document.querySelector('#pane-left .rows [data-name="' + arguments[0] + '"]').dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }));`,
    [name],
  );
  await until(`the cursor on ${name}`, async () => (await app.cursorName("left")) === name);
}

async function view(name) {
  await cursorTo(name);
  await app.press(KEY.f3);
  await until("the viewer", () => shown("viewer"));
}

async function closeViewer() {
  await app.exec(`document.activeElement?.blur?.(); window.focus();`);
  await app.press(KEY.escape);
  await until("the viewer closed", async () => !(await shown("viewer")));
}

const inFrame = (body) => app.inFrame("#viewerFrame", body);

before(async () => {
  const pages = ["Alpha first page", "Bravo zebra second", "Charlie third page"];
  writeFileSync(join(app.home, "doc.pdf"), makePdf(pages));
  writeFileSync(join(app.home, "e-truncated.pdf"), truncated(makePdf(pages)));
  writeFileSync(join(app.home, "f-loop.pdf"), makePdf(["only page"], { loop: true, count: 2 }));
  writeFileSync(join(app.home, "g-many.pdf"), makePdf(["only page"], { count: 2000000000 }));
  writeFileSync(join(app.home, "h-big.pdf"), Buffer.alloc(9 << 20, 0x20));
  writeFileSync(join(app.home, "i-wide.pdf"), makePdf(["wide"], { box: [0, 0, 14400000, 10] }));
  writeFileSync(join(app.home, "j-long.pdf"), makePdf(Array.from({ length: 60 }, (_, i) => `Page ${i + 1}`)));
  // The word sits at the foot of the third page, below what the frame shows of it.
  writeFileSync(join(app.home, "k-find.pdf"), makePdf(["Alpha", "Bravo", `${"filler\n".repeat(20)}the quokka`]));
  await app.start();
  await until("rows drawn", async () => (await app.rows("left")).some((r) => r.name === "doc.pdf"));
});

after(async () => {
  await app.stop();
});

test("F3 draws the first page, the find box finds a word of page 2, Escape closes", async () => {
  await view("doc.pdf");
  assert.match(await text("viewerTitle"), /doc\.pdf/);
  assert.equal(await shown("viewerBody"), false);
  await until("the first page drawn", async () => (await frameData("state")) === "drawn", 15000);

  mkdirSync(shotDir, { recursive: true });
  const shot = join(shotDir, "pdf-viewer.png");
  const ref = await app.wd("POST", app.s("/element"), { using: "css selector", value: "#viewerFrame" });
  const png = await app.wd("GET", app.s(`/element/${ref[ELEMENT]}/screenshot`));
  writeFileSync(shot, Buffer.from(png, "base64"));
  // The page is white on a grey column; its text and its blue bar are dark.
  const darkest = Number(
    execFileSync("convert", [shot, "-colorspace", "Gray", "-format", "%[fx:minima]", "info:"]).toString(),
  );
  assert.ok(darkest < 0.3, `no dark pixels in the frame (darkest ${darkest})`);

  await app.press(KEY.ctrl, "f");
  await until("the find box", () => shown("viewerFind"));
  await app.exec(
    `const f = document.getElementById('viewerFind'); f.value = 'ZEBRA'; f.dispatchEvent(new Event('input'));`,
  );
  await until("a match", async () => (await frameData("found")) === "true", 15000);
  const selected = await inFrame(`const s = getSelection();
    return { text: s.toString(), page: s.anchorNode?.parentElement?.closest('.page')?.dataset.page ?? null };`);
  assert.deepEqual(selected.ok, { text: "zebra", page: "2" });

  await app.exec(
    `document.getElementById('viewerFind').value = 'nowhere-at-all'; document.getElementById('viewerFind').dispatchEvent(new Event('input'));`,
  );
  await until("no match", async () => (await frameData("found")) === "false", 15000);
  // Escape still closes the viewer while the frame has the focus.
  await app.wd("POST", app.s(`/element/${ref[ELEMENT]}/click`), {});
  await until("the frame focused", () => app.exec(`return document.activeElement?.id === 'viewerFrame';`));
  await app.press(KEY.escape);
  await until("the viewer closed", async () => !(await shown("viewer")));
  assert.equal(await app.exec(`return document.getElementById('viewerFrame').getAttribute('src');`), null);
});

test("the next file's frame is made ahead with its parser warm, and serves that one file", async () => {
  const spare = () =>
    app.exec(`const f = [...document.querySelectorAll('#viewer iframe')].find((e) => e.id !== 'viewerFrame');
    if (f) f.__madeAhead = true;
    return f ? { hidden: f.hidden, sandbox: f.getAttribute('sandbox'), src: f.getAttribute('src'), state: f.dataset.state ?? null } : null;`);
  for (const name of ["doc.pdf", "j-long.pdf"]) {
    // Made while the viewer is idle, before any file is chosen: hidden,
    // sandboxed, on the frame page, its parser started.
    await until("a warm frame made ahead", async () => (await spare())?.state === "warm", 20000);
    assert.deepEqual(await spare(), { hidden: true, sandbox: "allow-scripts", src: "/pdf.html", state: "warm" });
    await view(name);
    await until("the first page drawn", async () => (await frameData("state")) === "drawn", 15000);
    assert.deepEqual(
      await app.exec(
        `return [...document.querySelectorAll('#viewer iframe')].map((f) => [f.id, f.__madeAhead === true]);`,
      ),
      [["viewerFrame", true]],
      `${name} went to the frame made ahead, and no other is made while it shows`,
    );
    // Nothing of the file before is in this frame's document.
    assert.deepEqual(
      (await inFrame(`const seen = window.__file ?? null; window.__file = ${JSON.stringify(name)}; return seen;`)).ok,
      null,
    );
    await closeViewer();
  }
});

test("a script inside the frame cannot reach the back end or the top window", async () => {
  const target = join(app.home, "made-by-frame");
  const gen = (await app.invoke("snapshot")).left.gen;
  await view("doc.pdf");
  await until("the first page drawn", async () => (await frameData("state")) === "drawn", 15000);
  await app.exec(`window.__beforeFrameScript = true;`);
  // Each attempt would succeed from the page itself: the real generation, a
  // real command, a real row window.
  const r = await inFrame(`
    const gen = ${Number(gen)};
    const out = {};
    const h = window.webkit?.messageHandlers?.tarvelo;
    if (!h) out.bridge = 'absent';
    else {
      try {
        await h.postMessage(JSON.stringify({ cmd: 'panel_mkdir', args: { side: 'left', gen, name: 'made-by-frame' } }));
        out.bridge = 'answered';
      } catch (e) { out.bridge = 'refused'; }
    }
    try { const res = await fetch('ks://localhost/rows/left/' + gen + '?from=0&to=10'); out.rows = 'status ' + res.status; }
    catch (e) { out.rows = 'refused'; }
    try { top.location.href = 'app://localhost/?from-frame'; } catch (e) {}
    try { out.parentDoc = String(!!parent.document.body); } catch (e) { out.parentDoc = 'refused'; }
    out.origin = String(self.origin);
    out.parserHere = typeof globalThis.pdfjsWorker !== 'undefined';
    return out;`);
  assert.ok(r.ok, JSON.stringify(r));
  assert.ok(["absent", "refused"].includes(r.ok.bridge), r.ok.bridge);
  assert.equal(r.ok.rows, "refused");
  assert.equal(r.ok.parentDoc, "refused");
  assert.equal(r.ok.origin, "null");
  // The parser ran in the frame's worker, not on the page's thread.
  assert.equal(r.ok.parserHere, false);
  await app.settled();
  assert.equal(existsSync(target), false);
  // The page was not replaced: same address, same document.
  assert.equal(await app.wd("GET", app.s("/url")), "app://localhost/");
  assert.equal(await app.exec(`return window.__beforeFrameScript === true;`), true);
  // The page's own call with the same generation is answered, so the refusal above was the frame's.
  assert.deepEqual(
    await app.execAsync(
      `try { await invoke('panel_mkdir', { side: 'left', gen: ${Number(gen)}, name: 'made-by-page' }); return 'answered'; } catch (e) { return String(e.message); }`,
    ),
    { ok: "answered" },
  );
  assert.equal(existsSync(join(app.home, "made-by-page")), true);
  await closeViewer();
});

test("damaged files end in an error line or their real pages, and the page keeps answering", async () => {
  // Truncated: nothing to draw. A page tree that holds itself: the first page
  // draws, the second says why not. A page count of two thousand million in a
  // one-page file: the real page draws, and nothing more is laid out.
  const cases = [
    { name: "e-truncated.pdf", errors: 1, slots: 0 },
    { name: "f-loop.pdf", errors: 1, slots: 2 },
    { name: "g-many.pdf", errors: 0, slots: 1 },
    { name: "i-wide.pdf", errors: 0, slots: 1 },
  ];
  for (const c of cases) {
    await view(c.name);
    const inside = await until(
      `${c.name}: settled`,
      async () => {
        const r = await inFrame(`const status = document.getElementById('status');
        return { errors: [...document.querySelectorAll('#status.error, .page .error')].map((e) => e.textContent),
          canvases: document.querySelectorAll('.page canvas').length, slots: document.querySelectorAll('.page').length };`);
        return r.ok && r.ok.errors.length === c.errors && r.ok.canvases + r.ok.errors.length >= c.slots ? r.ok : null;
      },
      20000,
    );
    assert.ok(
      inside.errors.every((l) => /cannot be shown: ./.test(l)),
      `${c.name}: ${JSON.stringify(inside)}`,
    );
    assert.equal(inside.slots, c.slots, `${c.name}: ${JSON.stringify(inside)}`);
    // However large a page claims to be, its canvas stays within the frame's width.
    const widest = await inFrame(
      `return Math.max(0, ...[...document.querySelectorAll('.page canvas')].map((c) => c.width * c.height));`,
    );
    assert.ok(widest.ok <= 2 * 2 * 1100 * 1100 * 10, `${c.name}: canvas of ${widest.ok} pixels`);
    // The page still answers a command and its keys.
    assert.ok((await app.invoke("snapshot")).left);
    await closeViewer();
  }
});

test("only the pages in view are drawn while a long PDF scrolls", async () => {
  await view("j-long.pdf");
  await until("the first page drawn", async () => (await frameData("state")) === "drawn", 15000);
  const seen = [];
  for (const at of [0.25, 0.5, 1]) {
    const r = await until(`drawn at ${at}`, async () => {
      const v = await inFrame(`const el = document.scrollingElement;
        el.scrollTop = (el.scrollHeight - innerHeight) * ${at};
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        await new Promise((r) => setTimeout(r, 100));
        return { pages: [...document.querySelectorAll('.page')].map((p) => Number(p.dataset.page)),
          canvases: document.querySelectorAll('.page canvas').length };`);
      return v.ok && v.ok.canvases > 0 ? v.ok : null;
    });
    assert.ok(r.pages.length <= 6, JSON.stringify(r));
    seen.push(Math.max(...r.pages));
  }
  assert.equal(seen.at(-1), 60);
  assert.ok(seen[0] < seen[1] && seen[1] < seen[2], JSON.stringify(seen));
  await closeViewer();
});

test("find scrolls the hit into view, however far down its page it sits", async () => {
  const where = () =>
    inFrame(`const s = getSelection();
    const r = s.rangeCount ? s.getRangeAt(0).getBoundingClientRect() : null;
    return { text: s.toString(), page: s.anchorNode?.parentElement?.closest('.page')?.dataset.page ?? null,
      inView: !!r && r.height > 0 && r.top >= 0 && r.bottom <= innerHeight };`);
  const cases = [
    { file: "k-find.pdf", query: "QUOKKA", want: { text: "quokka", page: "3", inView: true } },
    { file: "j-long.pdf", query: "page 40", want: { text: "Page 40", page: "40", inView: true } },
  ];
  for (const c of cases) {
    await view(c.file);
    await until("the first page drawn", async () => (await frameData("state")) === "drawn", 15000);
    await app.press(KEY.ctrl, "f");
    await until("the find box, focused", () => app.exec(`return document.activeElement?.id === 'viewerFind';`));
    const seq = [...c.query].flatMap((ch) => [
      { type: "keyDown", value: ch },
      { type: "keyUp", value: ch },
    ]);
    await app.wd("POST", app.s("/actions"), { actions: [{ type: "key", id: "kb", actions: seq }] });
    // Each key typed searches again; the last search's answer is the one that stays.
    const seen = await until(
      `${c.file}: the match in view`,
      async () => {
        const w = await where();
        return JSON.stringify(w.ok) === JSON.stringify(c.want) ? w.ok : null;
      },
      15000,
    ).catch(async () => (await where()).ok);
    assert.deepEqual(seen, c.want, c.file);
    await closeViewer();
  }
});

test("a PDF over the payload limit says it is too large", async () => {
  await view("h-big.pdf");
  assert.equal(await text("viewerBody"), "This file is too large to preview.");
  assert.equal(await shown("viewerFrame"), false);
  await closeViewer();
});

// Last, because it replaces the page: the frame's page loaded as the top
// document is still sandboxed, and the host answers it no command and no rows.
test("the frame page as the top document gets no commands and no rows", async () => {
  const gen = (await app.invoke("snapshot")).left.gen;
  await app.exec(`location.href = 'app://localhost/pdf.html?top';`);
  await until("the frame page on top", async () => {
    try {
      return (
        (await app.exec(`return location.href;`)) === "app://localhost/pdf.html?top" &&
        (await app.exec(`return document.readyState;`)) === "complete"
      );
    } catch {
      return false;
    }
  });
  const r = await app.execAsync(`
    const out = { origin: String(self.origin) };
    try { await invoke('panel_mkdir', { side: 'left', gen: ${Number(gen)}, name: 'made-from-top-frame-page' }); out.bridge = 'answered'; }
    catch (e) { out.bridge = 'refused'; }
    try { const res = await fetch('ks://localhost/rows/left/${Number(gen)}?from=0&to=10'); out.rows = 'status ' + res.status; }
    catch (e) { out.rows = 'refused'; }
    return out;`);
  assert.deepEqual(r.ok, { origin: "null", bridge: "refused", rows: "refused" });
  assert.equal(existsSync(join(app.home, "made-from-top-frame-page")), false);
});
