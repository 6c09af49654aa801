import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { isMenuAction } from "../src/core/actions";
import { MENU_ITEM_IDS, MENU_ITEM_IDS_OFF } from "../src/core/contract.gen";

// What the menu's entry and the toolbar and function-key bar pass on to
// runAction, as the page has always passed it on.
const PASSED_ON = (
  "f3 f4 f5 f6 f7 f8 f8-delete rename select-mask unselect-mask invert-select sort-name sort-ext sort-date " +
  "sort-size drive-left drive-right history-back history-forward go-home help about select-all select-none " +
  "calc-dirs reread toggle-hidden enter back switch-pane tab-new tab-close tab-next tab-prev ui-larger ui-smaller " +
  "ui-reset copy-files paste-files quick-look open-terminal settings search hotlist hotlist-add brief-view " +
  "full-view quit folder-access go-desktop go-downloads command-palette connect-server"
).split(" ");

describe("the ids passed on to the dispatcher", () => {
  it("passes menu ids on and refuses the key-only ones", () => {
    expect(isMenuAction("f5")).toBe(true);
    expect(isMenuAction("connect-server")).toBe(true);
    expect(isMenuAction("cursor-up")).toBe(false);
    expect(isMenuAction("qs-type")).toBe(false);
    expect(isMenuAction("check-updates")).toBe(false);
  });

  it("are the 53 of the menu table and the page, and no item the menu or the shell runs itself", () => {
    const known = new Set<string>([...MENU_ITEM_IDS, ...MENU_ITEM_IDS_OFF, ...PASSED_ON, "cursor-up", "qs-close"]);
    expect([...known].filter(isMenuAction).sort()).toEqual([...PASSED_ON].sort());
    for (const id of ["menu-layout-hybrid", "help-keys", "bold-folders", "open-folder", "pack", "sync", ""]) {
      expect(isMenuAction(id), id).toBe(false);
    }
  });
});

describe("the page's buttons", () => {
  // A button's id is read from the HTML at run time, where no compiler sees
  // it: one the dispatcher does not know would do nothing when clicked.
  it("each run an action the dispatcher knows", () => {
    const html = readFileSync(new URL("../index.html", import.meta.url).pathname, "utf8");
    const ids = [...html.matchAll(/data-cmd="([^"]*)"/g)].map((m) => m[1] ?? "");
    expect(ids.length).toBeGreaterThan(20);
    expect(ids.filter((id) => !isMenuAction(id))).toEqual([]);
  });
});
