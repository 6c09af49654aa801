// The settings dialog in the real window: Ctrl+, opens it; each of the
// twenty icon sets changes the toolbar (and its colours and the panel icons
// where the set has them), with one screenshot per set in build/e2e/;
// appearance, interface size and language apply at once; the choices survive
// a restart in their files; the second application icon is set on the GTK
// window; a hotlist.json that cannot be read is kept beside at the first save,
// and a notice says so; a save that fails says so too. Run by ctest (label "e2e") with KS_BUILD_DIR.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import {
  mkdirSync,
  readdirSync,
  readFileSync,
  renameSync,
  rmdirSync,
  symlinkSync,
  unlinkSync,
  writeFileSync,
} from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { pageAliases } from "./aliases.mjs";
import { App, KEY, until } from "./harness.mjs";

const buildDir = process.env.KS_BUILD_DIR;
const shots = join(buildDir, "e2e");
mkdirSync(shots, { recursive: true });
const sets = JSON.parse(readFileSync(new URL("../../ui/public/icons/sets/sets.json", import.meta.url), "utf8"));
const setJson = (id) =>
  JSON.parse(readFileSync(new URL(`../../ui/public/icons/sets/${id}/set.json`, import.meta.url), "utf8"));

const app = new App(buildDir);
const settingsDir = () => join(app.config, "org.tarvelo.Tarvelo");
const readSetting = (name) => {
  try {
    return readFileSync(join(settingsDir(), name), "utf8");
  } catch {
    return null;
  }
};

before(async () => {
  for (let i = 0; i < 30; i++) writeFileSync(join(app.home, `file${String(i).padStart(2, "0")}.txt`), "x");
  writeFileSync(join(app.home, ".dotfile"), "x");
  await app.start();
});

after(async () => {
  await app.stop();
});

const { shown } = pageAliases(() => app);

async function openSettings() {
  if (await shown("settings")) return;
  await app.exec('document.querySelector("#toolbar [data-cmd=settings]").click();');
  await until("settings open", () => shown("settings"));
}

// Changes a list or a checkbox the way a user does: value, then "change".
function choose(id, value) {
  return app.exec(
    `const el = document.getElementById(arguments[0]);
     if (el.type === 'checkbox') el.checked = arguments[1]; else el.value = arguments[1];
     el.dispatchEvent(new Event('change', { bubbles: true }));`,
    [id, value],
  );
}

function chooseAppearance(value) {
  return app.exec(
    `const r = document.querySelector('#settings input[name=appearance][value=' + arguments[0] + ']');
     r.checked = true; r.dispatchEvent(new Event('change', { bubbles: true }));`,
    [value],
  );
}

// The toolbar, the body and a folder row as they are drawn now.
const LOOK = `
  const body = document.body;
  const bar = document.getElementById('toolbar');
  const imgs = [...bar.querySelectorAll('button[data-cmd] > img.ico-set')];
  const folder = document.querySelector('#pane-left .rows [data-name=Documents] .ic');
  const hex = (rgb) => '#' + (rgb.match(/\\d+/g) || []).slice(0, 3).map((n) => Number(n).toString(16).padStart(2, '0')).join('');
  return {
    classes: ['icon-set', 'icon-set-panel', 'icon-set-colors', 'icon-set-dark', 'theme-dark'].filter((c) => body.classList.contains(c)),
    images: imgs.map((i) => i.getAttribute('src')),
    loaded: imgs.every((i) => i.complete && i.naturalWidth > 0),
    imageShown: imgs.length > 0 && getComputedStyle(imgs[0]).display !== 'none',
    barColor: hex(getComputedStyle(bar).backgroundColor),
    barText: hex(getComputedStyle(bar.querySelector('button[data-cmd]')).color),
    folderIcon: folder ? getComputedStyle(folder).backgroundImage : null,
    selected: document.getElementById('setToolbarIcons').value,
  };`;
const look = () => app.exec(LOOK);

test("Ctrl+, opens the settings on the General section and Escape closes them", async () => {
  await app.exec('document.getElementById("pane-left").querySelector(".list")?.focus();');
  await app.press(KEY.ctrl, ",");
  await until("settings open", () => shown("settings"));
  assert.equal(await shown("setGeneral"), true);
  assert.equal(await shown("setAppearance"), false);
  await app.exec('document.querySelector("#settings [data-tab=appearance]").click();');
  assert.deepEqual(
    await app.exec(`return [!document.getElementById('setGeneral').hidden, !document.getElementById('setAppearance').hidden,
    document.querySelector('#settings [data-tab=appearance]').classList.contains('on')];`),
    [false, true, true],
  );
  // The two menu layouts still to come are offered disabled, with their wording.
  assert.deepEqual(
    await app.exec(`return [...document.querySelectorAll('#settings input[name=menuLayout]')]
    .map((r) => [r.value, r.disabled, r.checked, r.nextElementSibling.textContent]);`),
    [
      ["mac", true, false, "Mac (coming soon)"],
      ["tc", true, false, "Two-Panel Classic (coming soon)"],
      ["hybrid", false, true, "Hybrid"],
    ],
  );
  await app.exec('document.getElementById("settingsClose").focus();');
  await app.press(KEY.escape);
  await until("settings closed", async () => !(await shown("settings")));
});

test("each of the twenty icon sets changes the toolbar, its colours and the panel icons", async () => {
  await openSettings();
  const offered = await app.exec(
    `return [...document.getElementById('setToolbarIcons').options].map((o) => [o.value, o.textContent]);`,
  );
  assert.deepEqual(offered, [["", "Standard"], ...sets.map((id) => [id, setJson(id).name])]);
  const standard = await look();
  for (const id of sets) {
    const meta = setJson(id);
    // Panel icons show in the theme the set was drawn for.
    await chooseAppearance(meta.dark ? "dark" : "light");
    await choose("setToolbarIcons", id);
    const got = await until(`${id} drawn`, async () => {
      const l = await look();
      return l.loaded && l.images.length === 15 && l.images.every((s) => s.includes(`/${id}/`)) ? l : null;
    });
    assert.equal(got.selected, id);
    assert.equal(got.imageShown, true, id);
    assert.ok(got.images.includes(`icons/sets/${id}/toolbar/f9.svg`), id);
    assert.ok(got.images.includes(`icons/sets/${id}/toolbar/new-tab.svg`), id);
    assert.ok(got.folderIcon.includes(`/icons/sets/${id}/panel/folder.svg`), `${id}: ${got.folderIcon}`);
    assert.ok(got.classes.includes("icon-set-panel"), id);
    if (meta.colors) {
      assert.equal(got.barColor, meta.colors.bar, id);
      assert.ok(got.classes.includes("icon-set-colors"), id);
      assert.equal(got.classes.includes("icon-set-dark"), meta.dark, id);
    } else {
      assert.equal(got.barColor, standard.barColor, id);
      assert.equal(got.classes.includes("icon-set-colors"), false, id);
    }
    await app.exec('document.getElementById("settings").hidden = true;');
    await app.settled();
    app.screenshot(join(shots, `iconset-${id}.png`));
    await app.exec('document.getElementById("settings").hidden = false;');
  }
  // A dark set in the light theme keeps its toolbar but not its row icons.
  await chooseAppearance("light");
  await choose("setToolbarIcons", "accessibility-contrast");
  const light = await look();
  assert.deepEqual(light.classes, ["icon-set", "icon-set-colors", "icon-set-dark"]);
  assert.equal(light.barText, "#ffffff");
  assert.ok(!light.folderIcon.includes("/icons/sets/"));
  await choose("setToolbarIcons", "");
  const back = await look();
  assert.deepEqual(back.classes, []);
  assert.equal(back.imageShown, false);
  assert.equal(back.barColor, standard.barColor);
});

test("switching icon sets twenty times leaves no extra images or listeners behind", async () => {
  await openSettings();
  await choose("setToolbarIcons", sets[0]);
  const counts = await app.exec(`
    const t = EventTarget.prototype;
    if (!window.__listenerCount) {
      window.__listenerCount = 0;
      const add = t.addEventListener, remove = t.removeEventListener;
      t.addEventListener = function (...a) { window.__listenerCount++; return add.apply(this, a); };
      t.removeEventListener = function (...a) { window.__listenerCount--; return remove.apply(this, a); };
    }
    window.__listenerCount = 0;
    return document.getElementsByTagName('img').length;`);
  for (let i = 0; i < 20; i++) await choose("setToolbarIcons", sets[(i * 7) % sets.length]);
  const afterCounts = await app.exec('return [document.getElementsByTagName("img").length, window.__listenerCount];');
  assert.deepEqual(afterCounts, [counts, 0]);
  await choose("setToolbarIcons", "");
});

test("light, dark and system appearance change the page", async () => {
  await openSettings();
  const background = () =>
    app.exec(
      'return [document.body.classList.contains("theme-dark"), getComputedStyle(document.body).backgroundColor];',
    );
  await chooseAppearance("dark");
  const dark = await background();
  await chooseAppearance("light");
  const light = await background();
  await chooseAppearance("system");
  const system = await background();
  assert.equal(dark[0], true);
  assert.equal(light[0], false);
  assert.notEqual(dark[1], light[1]);
  // Xvfb's GTK theme is light, so "system" is the light page.
  assert.deepEqual(system, light);
});

test("interface sizes 80 % and 150 % scale the page and the row height", async () => {
  await openSettings();
  const measure = () =>
    app.exec(`
    const row = document.querySelector('#pane-left .rows [data-name]');
    return { scale: document.documentElement.style.getPropertyValue('--ui-scale'),
      zoom: document.getElementById('toolbarZoom').textContent,
      row: row ? Math.round(row.getBoundingClientRect().height) : 0,
      font: getComputedStyle(document.querySelector('#toolbar button[data-cmd]')).fontSize };`);
  const normal = await measure();
  for (const [size, scale, row] of [
    ["80", "0.8", 16],
    ["150", "1.5", 30],
  ]) {
    await choose("setScale", size);
    const got = await until(`size ${size}`, async () => {
      const m = await measure();
      return m.scale === scale && m.row === row ? m : null;
    });
    assert.equal(got.zoom, `${size}%`);
    assert.notEqual(got.font, normal.font);
    assert.equal(readSetting("interface-size"), size);
    // The appearance tab, the longest, stays inside the window.
    await app.exec('document.querySelector("#settings [data-tab=appearance]").click();');
    assert.ok(
      await app.exec(`return document.querySelector('#settings .dlg').getBoundingClientRect().bottom <= innerHeight;`),
      `size ${size}`,
    );
  }
  await choose("setScale", "100");
  await until("size 100", async () => (await measure()).row === 20);
});

test("the language switch re-draws the page in German without a reload", async () => {
  await openSettings();
  await app.exec("window.__sameDocument = true;");
  await choose("setLanguage", "de");
  // A language other than English is loaded when first chosen.
  await until("German applied", async () => (await app.exec("return document.documentElement.lang;")) === "de");
  const got = await app.exec(`return { same: window.__sameDocument === true, lang: document.documentElement.lang,
    f3: document.querySelector('#fbar [data-cmd=f3]').textContent,
    title: document.getElementById('settingsTitle').textContent,
    open: !document.getElementById('settings').hidden };`);
  assert.deepEqual(got, { same: true, lang: "de", f3: "F3Ansicht", title: "Einstellungen", open: true });
  await choose("setLanguage", "system");
  await until("English again", async () => (await app.exec("return document.documentElement.lang;")) === "en");
});

// The window's icon as the X server holds it for the desktop: width and height.
function windowIcon() {
  const env = { ...process.env, DISPLAY: app.display };
  for (const { id } of app.xWindows().filter((w) => w.kind === "normal" && w.mapped)) {
    const out = execFileSync("xprop", ["-id", id, "-notype", "32c", "_NET_WM_ICON"], { env, encoding: "utf8" });
    const m = out.match(/_NET_WM_ICON = (\d+), (\d+)/);
    if (m) return `${m[1]}x${m[2]}`;
  }
  return null;
}

test("the choices survive a restart in their own files; hidden files start off", async () => {
  await openSettings();
  await choose("setLabels", true);
  await chooseAppearance("dark");
  await choose("setToolbarIcons", "cyber-neon");
  await choose("setAppIcon", "2");
  await choose("setLanguage", "de");
  await choose("setBold", true);
  await choose("setScale", "120");
  await choose("setHidden", true);
  await until("hidden files shown", () =>
    app.exec("return !!document.querySelector(\"#pane-left [data-name='.dotfile']\");"),
  );
  const prefs = await until("preferences saved", () => {
    const text = readSetting("ui-prefs.json");
    return text && JSON.parse(text).locale === "de" ? JSON.parse(text) : null;
  });
  assert.deepEqual(prefs, {
    show_labels: true,
    appearance: "dark",
    viewer_large: false,
    viewer_width: 0,
    viewer_height: 0,
    locale: "de",
    toolbar_icons: "cyber-neon",
    app_icon: "2",
  });
  await until("bold folders saved", () => readSetting("bold-folders") === "1");
  await until("size saved", () => readSetting("interface-size") === "120");
  await until("second icon on the window", () => windowIcon() === "64x64");

  await app.relaunch();
  const got = await until("stored look applied", async () => {
    const l = await app.exec(`const b = document.body;
      return { labels: b.classList.contains('labels'), dark: b.classList.contains('theme-dark'),
        set: b.classList.contains('icon-set'), bold: b.classList.contains('bold-dirs'),
        lang: document.documentElement.lang, scale: document.documentElement.style.getPropertyValue('--ui-scale'),
        image: document.querySelector('#toolbar button[data-cmd=f5] > img.ico-set')?.getAttribute('src') ?? null,
        appIcon: document.getElementById('setAppIcon').value,
        hidden: !!document.querySelector("#pane-left [data-name='.dotfile']") };`);
    return l.set && l.lang === "de" ? l : null;
  });
  assert.deepEqual(got, {
    labels: true,
    dark: true,
    set: true,
    bold: true,
    lang: "de",
    scale: "1.2",
    image: "icons/sets/cyber-neon/toolbar/f5.svg",
    appIcon: "2",
    hidden: false,
  });
  await until("second icon after the restart", () => windowIcon() === "64x64");
  await openSettings();
  assert.equal(await app.exec('return document.getElementById("setHidden").checked;'), false);
  // The menu layout is not a preference: nothing else was written.
  assert.deepEqual(Object.keys(JSON.parse(readSetting("ui-prefs.json"))), Object.keys(prefs));

  // The standard icon again, once chosen.
  await choose("setAppIcon", "");
  await until("standard icon on the window", () => windowIcon() === "32x32");
  await until("choice saved", () => JSON.parse(readSetting("ui-prefs.json")).app_icon === "");
});

test("a hotlist.json that cannot be read is kept beside at the first save, and a notice says so", async () => {
  const bookmarks = '[{"type":"folder","name":"MyProject","path":"/p"},{"type":"folder","name":"Wo';
  writeFileSync(join(settingsDir(), "hotlist.json"), bookmarks);
  await app.relaunch();
  mkdirSync(join(app.home, "Projects"), { recursive: true });
  await app.invoke("panel_cd", { side: "left", path: join(app.home, "Projects") });
  await app.invoke("hotlist_add", { side: "left", name: "Here" });
  const kept = readdirSync(settingsDir()).filter((n) => n.startsWith("hotlist.json.unreadable-"));
  assert.equal(kept.length, 1);
  assert.equal(readFileSync(join(settingsDir(), kept[0]), "utf8"), bookmarks);
  assert.ok(JSON.parse(readSetting("hotlist.json")).some((e) => e.name === "Here"));
  const notice = await until("the notice", () =>
    app.exec('const t = document.getElementById("toast"); return t.classList.contains("on") ? t.textContent : null;'),
  );
  assert.ok(notice.includes("hotlist.json") && notice.includes(join(settingsDir(), kept[0])), notice);
});

// The shown notice once it holds every one of `parts` (the words around them
// are those of the page's language).
const noticeWith = (...parts) =>
  until(`a notice with ${parts.join(", ")}`, () =>
    app.exec(
      'const t = document.getElementById("toast"); return t.classList.contains("on") && arguments[0].every((p) => t.textContent.includes(p)) ? t.textContent : null;',
      [parts],
    ),
  );

test("a save that fails says so: adding to the hotlist, a choice in the settings, the tabs", async () => {
  // A folder where a file should be, or a link to itself: every save of it
  // fails, as on a full disk.
  const aside = (name) => {
    try {
      renameSync(join(settingsDir(), name), join(settingsDir(), `${name}.aside`));
    } catch {
      // not written yet
    }
  };
  for (const name of ["hotlist.json", "tabs.json"]) {
    aside(name);
    mkdirSync(join(settingsDir(), name));
  }
  aside("ui-prefs.json");
  symlinkSync("ui-prefs.json", join(settingsDir(), "ui-prefs.json"));
  try {
    mkdirSync(join(app.home, "Unsaved"), { recursive: true });
    await app.invoke("panel_cd", { side: "left", path: join(app.home, "Unsaved") });
    await noticeWith("tabs.json", ": Is a directory (os error 21)");

    await app.focusPanel();
    await app.press(KEY.ctrl, KEY.shift, "d");
    await until("the add editor", () => app.exec(`return !!document.getElementById('hotAddName');`));
    await app.press(KEY.enter);
    await noticeWith("Io: Is a directory (os error 21)");
    await app.press(KEY.escape);

    await openSettings();
    const labels = await app.exec('return document.getElementById("setLabels").checked;');
    await choose("setLabels", !labels);
    await noticeWith("Io: Too many levels of symbolic links (os error 40)");
    await choose("setLabels", labels);
    await app.press(KEY.escape);
  } finally {
    for (const name of ["hotlist.json", "tabs.json"]) rmdirSync(join(settingsDir(), name));
    unlinkSync(join(settingsDir(), "ui-prefs.json"));
    for (const name of ["hotlist.json", "tabs.json", "ui-prefs.json"]) {
      try {
        renameSync(join(settingsDir(), `${name}.aside`), join(settingsDir(), name));
      } catch {
        // there was none
      }
    }
  }
});
