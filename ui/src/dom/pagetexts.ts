// Writes the current language's texts into the fixed elements of the page.
// Missing elements are skipped. Only the help paragraphs carry markup, and
// only key caps, which are built as elements.

import { buildKeyCaps } from "../core/helpbuild";
import { languageCodes, systemLanguage, translate } from "../core/i18n";

function byId(id: string): HTMLElement | null {
  return document.getElementById(id);
}

function setText(id: string, key: string): void {
  const node = byId(id);
  if (node) node.textContent = translate(key);
}

function setAttr(node: Element | null, attr: string, key: string): void {
  node?.setAttribute(attr, translate(key));
}

function setKeyCaps(node: HTMLElement | null, key: string): void {
  if (!node) return;
  const parts = buildKeyCaps<Node>(translate(key), {
    keyCap: (text) => {
      const kbd = document.createElement("kbd");
      kbd.textContent = text;
      return kbd;
    },
    text: (text) => document.createTextNode(text),
  });
  node.replaceChildren(...parts);
}

const TOOLBAR: ReadonlyArray<readonly [string, string, string | null]> = [
  ["history-back", "toolbar.backTitle", "toolbar.back"],
  ["history-forward", "toolbar.forwardTitle", "toolbar.forward"],
  ["go-home", "toolbar.homeTitle", null],
  ["reread", "toolbar.refreshTitle", "toolbar.refresh"],
  ["f5", "toolbar.copyTitle", "copy"],
  ["f6", "toolbar.moveTitle", "move"],
  ["f7", "toolbar.newFolderTitle", "toolbar.newFolder"],
  ["f8", "toolbar.deleteTitle", "toolbar.delete"],
  ["f3", "toolbar.viewTitle", "toolbar.view"],
  ["f4", "toolbar.editTitle", "toolbar.edit"],
  ["search", "toolbar.findTitle", "toolbar.find"],
  ["tab-new", "toolbar.newTabTitle", "toolbar.newTab"],
  ["open-terminal", "toolbar.terminalTitle", "toolbar.terminal"],
  ["toggle-hidden", "toolbar.hiddenTitle", "toolbar.hidden"],
  ["settings", "toolbar.settingsTitle", "toolbar.settings"],
];

export const fbarLabels: ReadonlyArray<readonly [string, string, string]> = [
  ["f3", "F3", "fbar.view"],
  ["f4", "F4", "fbar.edit"],
  ["f5", "F5", "fbar.copy"],
  ["f6", "F6", "fbar.move"],
  ["f7", "F7", "fbar.newFolder"],
  ["f8", "F8", "fbar.trash"],
  ["search", "F9", "fbar.find"],
  ["quit", "F10", "fbar.quit"],
];

const PLAIN: ReadonlyArray<readonly [string, string]> = [
  ["viewerClose", "close"],
  ["promptCancel", "cancel"],
  ["promptOk", "ok"],
  ["promptPreserveLbl", "dialog.preserveDates"],
  ["promptOnlyNewerLbl", "dialog.onlyNewer"],
  ["grantTitle", "grant.title"],
  ["grantCancel", "cancel"],
  ["grantPrivacy", "grant.privacy"],
  ["grantAllow", "grant.allow"],
  ["accessTitle", "access.title"],
  ["accessBody", "access.body"],
  ["accessDownloads", "access.downloads"],
  ["accessDocuments", "access.documents"],
  ["accessDesktop", "access.desktop"],
  ["accessFull", "access.fullDisk"],
  ["accessDone", "done"],
  ["findTitle", "find.title"],
  ["findLblRoot", "find.searchIn"],
  ["findLblMask", "find.nameMask"],
  ["findLblContent", "find.content"],
  ["findLblCase", "find.caseSensitive"],
  ["findLblSub", "find.subfolders"],
  ["findLblRegex", "find.regex"],
  ["findGo", "find.goTo"],
  ["findOpen", "open"],
  ["findClose", "close"],
  ["netTitle", "net.title"],
  ["netCancel", "cancel"],
  ["netOk", "connect"],
  ["shellTitle", "shell.title"],
  ["shellClose", "close"],
  ["infoTitle", "info.title"],
  ["infoClose", "close"],
  ["aboutOpen", "help.about"],
  ["settingsTitle", "settings.title"],
  ["setHiddenLbl", "settings.showHidden"],
  ["setBoldLbl", "settings.boldFolders"],
  ["setLabelsLbl", "settings.showLabels"],
  ["setAppearanceLegend", "settings.appearanceLegend"],
  ["setAppearanceSystemLbl", "settings.appearance.system"],
  ["setAppearanceLightLbl", "settings.appearance.light"],
  ["setAppearanceDarkLbl", "settings.appearance.dark"],
  ["setToolbarIconsCaption", "settings.toolbarIcons"],
  ["setToolbarIconsStandard", "settings.toolbarIcons.standard"],
  ["setAppIconCaption", "settings.appIcon"],
  ["setAppIconStandard", "settings.appIcon.standard"],
  ["setAppIconSecond", "settings.appIcon.folder"],
  ["setMenuLayoutLegend", "settings.menuLayoutLegend"],
  ["setMenuMacLbl", "settings.menuMac"],
  ["setMenuTcLbl", "settings.menuTc"],
  ["setMenuHybridLbl", "settings.menuHybrid"],
  ["openAccess", "settings.folderAccess"],
  ["setScaleCaption", "settings.interfaceSize"],
  ["settingsClose", "close"],
  ["setLanguageCaption", "settings.language"],
];

const HELP: ReadonlyArray<readonly [string, string]> = [
  ["helpP1", "help.p1"],
  ["helpP2", "help.p2"],
  ["helpP3", "help.p3"],
  ["helpP4", "help.p4"],
  ["helpP5", "help.p5"],
  ["helpP6", "help.p6"],
  ["helpPNetwork", "help.pNetwork"],
  ["helpP7", "help.p7"],
  ["helpP8", "help.p8"],
  ["helpP9", "help.p9"],
  ["helpP10", "help.p10"],
  ["helpP11", "help.p11"],
  ["helpP12", "help.p12"],
  ["helpP13", "help.p13"],
  ["helpP14", "help.p14"],
];

export function applyPageTexts(): void {
  document.title = translate("app.title");

  const toolbar = byId("toolbar");
  for (const [cmd, titleKey, labelKey] of TOOLBAR) {
    const button = toolbar?.querySelector(`[data-cmd="${cmd}"]`) ?? null;
    if (!button) continue;
    setAttr(button, "title", titleKey);
    if (cmd === "go-home") setAttr(button, "aria-label", "toolbar.homeAria");
    const label = button.querySelector(".lbl");
    if (label && labelKey) label.textContent = translate(labelKey);
  }
  setAttr(byId("toolbarSearch"), "placeholder", "toolbar.searchPlaceholder");
  setAttr(byId("cmdInput"), "placeholder", "cmd.placeholder");

  const fbar = byId("fbar");
  for (const [cmd, keyTag, key] of fbarLabels) {
    const button = fbar?.querySelector(`[data-cmd="${cmd}"]`);
    if (!button) continue;
    const b = document.createElement("b");
    b.textContent = keyTag;
    button.replaceChildren(b, document.createTextNode(translate(key)));
  }

  setAttr(byId("viewerFind"), "placeholder", "viewer.findPlaceholder");
  setAttr(byId("viewerFrame"), "title", "viewer.pdfTitle");
  setAttr(byId("findContent"), "placeholder", "find.contentOptional");
  setAttr(byId("netUrl"), "placeholder", "net.urlPlaceholder");
  for (const [id, key] of PLAIN) setText(id, key);

  const choices = byId("promptChoices");
  const choiceKeys: Record<string, string> = {
    overwrite: "overwrite",
    skip: "skip",
    rename: "rename",
    all: "conflict.all",
  };
  for (const button of choices?.querySelectorAll<HTMLElement>("[data-choice]") ?? []) {
    const key = choiceKeys[button.dataset.choice ?? ""];
    if (key) button.textContent = translate(key);
  }

  const ctxKeys: Record<string, string> = {
    open: "ctx.open",
    "open-with": "ctx.openWith",
    copy: "ctx.copy",
    move: "ctx.move",
    rename: "ctx.rename",
    trash: "ctx.trash",
    info: "ctx.info",
    reveal: "ctx.reveal",
    terminal: "ctx.terminal",
  };
  for (const button of byId("ctx")?.querySelectorAll<HTMLElement>("[data-act]") ?? []) {
    const key = ctxKeys[button.dataset.act ?? ""];
    if (key) button.textContent = translate(key);
  }

  const helpHeading = byId("help")?.querySelector("h4");
  if (helpHeading) helpHeading.textContent = translate("help.title");
  for (const [id, key] of HELP) setKeyCaps(byId(id), key);

  const tabKeys: Record<string, string> = { general: "settings.tab.general", appearance: "settings.tab.appearance" };
  for (const button of byId("settings")?.querySelectorAll<HTMLElement>("[data-tab]") ?? []) {
    const key = tabKeys[button.dataset.tab ?? ""];
    if (key) button.textContent = translate(key);
  }
  fillLanguageOptions();

  setText("aboutTitle", "about.title");
  setText("aboutClose", "close");
}

export function fillLanguageOptions(): void {
  const select = byId("setLanguage") as HTMLSelectElement | null;
  if (!select) return;
  const keep = select.value || "system";
  const system = document.createElement("option");
  system.value = "system";
  system.textContent = translate("settings.language.system", {
    name: translate(`settings.language.${systemLanguage()}`),
  });
  const options = [system];
  for (const code of languageCodes) {
    const option = document.createElement("option");
    option.value = code;
    option.textContent = translate(`settings.language.${code}`);
    options.push(option);
  }
  select.replaceChildren(...options);
  select.value = keep;
}
