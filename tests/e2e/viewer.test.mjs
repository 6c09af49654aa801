// The viewer in the real window: a binary file as a hex dump, a PNG drawn
// at its own size, a picture and a text filling the large box, find in the viewer (Ctrl+F, typing marks the first
// match; Escape hides the field, then closes the viewer), and every opening
// at the top whatever the last file was scrolled to. Run by ctest (label
// "e2e") with KS_BUILD_DIR; needs ImageMagick's convert.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { App, KEY, until } from "./harness.mjs";
import { makePdf } from "./pdf_fixture.mjs";

const K = KEY;
const app = new App(process.env.KS_BUILD_DIR);

// The text area or the image the viewer shows, against the room inside the
// box: its width, and the height between the title and the buttons.
const contentBox = () =>
  app.exec(`const v = document.getElementById('viewer');
    const cs = getComputedStyle(v);
    const shown = ['viewerBody', 'viewerImage'].map((id) => document.getElementById(id)).find((e) => !e.hidden);
    const r = shown.getBoundingClientRect();
    const title = v.querySelector('h3').getBoundingClientRect();
    const buttons = v.querySelector('.btns').getBoundingClientRect();
    const out = { large: v.classList.contains('large'), width: r.width, height: r.height,
      inner: v.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight),
      room: buttons.top - title.bottom - parseFloat(getComputedStyle(v.querySelector('h3')).marginBottom) };
    // The picture drawn inside the image's box keeps its proportions.
    if (shown.tagName === 'IMG') out.drawn = Math.min(r.width / shown.naturalWidth, r.height / shown.naturalHeight) * shown.naturalHeight;
    return out;`);

// The bytes 0..255, twice, then "needle": 518 bytes.
const blob = Buffer.concat([Buffer.from([...Array(512).keys()].map((i) => i % 256)), Buffer.from("needle")]);

// The dump the viewer shows: offset, sixteen bytes in two groups, the
// printable ones.
function hexDump(bytes) {
  const lines = [];
  for (let row = 0; row < bytes.length; row += 16) {
    let line = row.toString(16).padStart(8, "0") + "  ";
    for (let k = 0; k < 16; k++) {
      if (k === 8) line += " ";
      line += row + k < bytes.length ? bytes[row + k].toString(16).padStart(2, "0") + " " : "   ";
    }
    line += " ";
    for (const c of bytes.subarray(row, row + 16)) line += c >= 32 && c <= 126 ? String.fromCharCode(c) : ".";
    lines.push(line);
  }
  return lines.join("\n");
}

async function type(text) {
  const seq = [];
  for (const ch of text) seq.push({ type: "keyDown", value: ch }, { type: "keyUp", value: ch });
  await app.wd("POST", app.s("/actions"), { actions: [{ type: "key", id: "kb", actions: seq }] });
}

// The text the find box marks (a highlight over the text area).
const selected = () =>
  app.exec(`const h = globalThis.CSS && CSS.highlights && CSS.highlights.get('viewer-find');
  const r = h ? [...h][0] : null; return r ? r.toString() : '';`);

async function view(name) {
  await app.focusPanel();
  await app.cursorTo("left", name);
  await app.press(K.f3);
  await until("the viewer", () => app.shown("viewer"));
}

async function closeViewer() {
  await app.press(K.escape);
  await until("the viewer closed", async () => !(await app.shown("viewer")));
}

before(async () => {
  writeFileSync(join(app.home, "blob.bin"), blob);
  execFileSync("convert", ["-size", "7x5", "xc:#ff0000", join(app.home, "pic.png")]);
  execFileSync("convert", ["-size", "1600x1000", "gradient:#3366cc-#cc6633", join(app.home, "wide.jpg")]);
  writeFileSync(join(app.home, "find.txt"), "first line\nhaystack needle haystack\nlast line\n");
  writeFileSync(join(app.home, "long.txt"), Array.from({ length: 2000 }, (_, i) => `line ${i + 1}`).join("\n"));
  writeFileSync(join(app.home, "doc.pdf"), makePdf(["one", "two", "three"]));
  await app.start();
  await app.invoke("snapshot");
  await until("rows drawn", async () => (await app.rows("left")).some((r) => r.name === "pic.png"));
});

after(async () => {
  await app.stop();
});

test("a binary file shows as its hex dump, and find works in it", { timeout: 60000 }, async (t) => {
  await view("blob.bin");
  assert.equal(await app.text("viewerBody"), hexDump(blob) + "\n");
  assert.equal(await app.shown("viewerImage"), false);
  await app.press(K.ctrl, "f");
  await until("the find field", () => app.shown("viewerFind"));
  await type("6e 65 65");
  await until("the match marked", async () => (await selected()) === "6e 65 65");
  await app.press(K.escape);
  await until("the find field hidden", async () => !(await app.shown("viewerFind")));
  assert.ok(await app.shown("viewer"), "the viewer stays open");
  await closeViewer();
});

test("a PNG is drawn at its own size", { timeout: 60000 }, async (t) => {
  await view("pic.png");
  assert.ok(await app.shown("viewerImage"));
  assert.equal(await app.shown("viewerBody"), false);
  assert.match(
    await app.exec(`return document.getElementById('viewerImage').src.slice(0, 22);`),
    /^data:image\/png;base64/,
  );
  const size = await until("the image decoded", () =>
    app.exec(
      `const i = document.getElementById('viewerImage'); return i.complete && i.naturalWidth > 0 && [i.naturalWidth, i.naturalHeight];`,
    ),
  );
  assert.deepEqual(size, [7, 5]);
  await closeViewer();
});

test(
  "large, a picture and a text take the box's whole width and the height it leaves them",
  { timeout: 60000 },
  async () => {
    for (const name of ["wide.jpg", "long.txt"]) {
      await view(name);
      if (name.endsWith(".jpg")) {
        await until("the image decoded", () =>
          app.exec(`return document.getElementById('viewerImage').naturalWidth > 0;`),
        );
      }
      const normal = await contentBox();
      assert.ok(!normal.large && normal.height <= 330, `${name} normal: ${JSON.stringify(normal)}`);
      await app.press(K.ctrl, K.shift, "L");
      const large = await until(`${name} large`, async () => {
        const box = await contentBox();
        return box.large && box;
      });
      assert.ok(Math.abs(large.width - large.inner) <= 1, `${name} large: ${JSON.stringify(large)}`);
      assert.ok(
        large.height > 330 && Math.abs(large.height - large.room) <= 2,
        `${name} large: ${JSON.stringify(large)}`,
      );
      if (name.endsWith(".jpg")) assert.ok(large.drawn > 330, `the picture drawn ${large.drawn} px high`);
      await app.press(K.ctrl, K.shift, "L");
      await until(`${name} normal again`, async () => !(await contentBox()).large);
      await closeViewer();
    }
  },
);

test(
  "find in a text file marks the first match of its text, never a line number; Escape hides the field, then closes",
  { timeout: 60000 },
  async (t) => {
    await view("find.txt");
    assert.equal(await app.text("viewerBody"), "   1  first line\n   2  haystack needle haystack\n   3  last line");
    await app.press(K.ctrl, "f");
    await until("the find field, focused", () =>
      app.exec(`return document.activeElement === document.getElementById('viewerFind');`),
    );
    // The file holds no digit: "2" matches nothing, not the second line's number.
    await type("2");
    await until(
      "the digit typed",
      async () => (await app.exec(`return document.getElementById('viewerFind').value;`)) === "2",
    );
    await app.settled({ after: 50 });
    assert.equal(await selected(), "", "a line number is not the file's text");
    await app.press(K.backspace);
    await type("needle");
    await until("the match marked", async () => (await selected()) === "needle");
    // Typing on, into no match, keeps the box's text and the last match marked.
    await type("zz");
    await until(
      "the text typed",
      async () => (await app.exec(`return document.getElementById('viewerFind').value;`)) === "needlezz",
    );
    assert.equal(await selected(), "needle");
    // Backspace edits the box too, and the match follows the text.
    await app.press(K.backspace);
    await app.press(K.backspace);
    await type(" h");
    await until("the longer match", async () => (await selected()) === "needle h");
    assert.ok(await app.shown("viewer"));
    await app.press(K.escape);
    await until("the find field hidden", async () => !(await app.shown("viewerFind")));
    assert.ok(await app.shown("viewer"), "the first Escape only hides the field");
    await closeViewer();
  },
);

test("every opening starts at the top, whatever the last file was scrolled to", { timeout: 120000 }, async (t) => {
  // The scroll offsets of the text area, of the box itself and, for a PDF,
  // of the document in its frame.
  const offsets = async (pdf) => {
    const page = await app.exec(`return ['viewerBody', 'viewer'].map((id) => {
      const e = document.getElementById(id); return [e.scrollTop, e.scrollLeft]; });`);
    if (!pdf) return page;
    await until(
      "the first page drawn",
      () => app.exec(`return document.getElementById('viewerFrame').dataset.state === 'drawn';`),
      15000,
    );
    const inside = await app.inFrame(
      "#viewerFrame",
      `const e = document.scrollingElement; return [e.scrollTop, e.scrollLeft];`,
    );
    return [...page, inside.ok];
  };
  for (const name of ["long.txt", "blob.bin", "find.txt", "pic.png", "doc.pdf"]) {
    await view("long.txt");
    const end = await app.exec(`const b = document.getElementById('viewerBody');
      b.scrollTop = b.scrollHeight; b.scrollLeft = b.scrollWidth; return b.scrollTop;`);
    assert.ok(end > 1000, `the long file scrolled (${end})`);
    await closeViewer();
    await view(name);
    const pdf = name.endsWith(".pdf");
    const top = pdf
      ? [
          [0, 0],
          [0, 0],
          [0, 0],
        ]
      : [
          [0, 0],
          [0, 0],
        ];
    assert.deepEqual(await offsets(pdf), top, `${name} after the long file was left at its end`);
    await closeViewer();
  }
});
