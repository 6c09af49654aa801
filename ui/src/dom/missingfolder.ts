// The small dialog for a favourite whose folder is gone: its path, "Remove
// from hotlist" and "Close". Built on first use at the end of the page body;
// shown while it holds a path.

import { translate } from "../core/i18n";
import { el } from "./el";
import { giveKeysToPanels, takeKeys } from "./keyowner";
import { writeName } from "./nametext";

export class MissingFolderDialog {
  /** The gone folder's path; empty while the dialog is closed. */
  private path = "";
  private node: HTMLElement | null = null;

  /** `remove` runs for the Remove button, the dialog already closed, with the path. */
  constructor(private readonly remove: (path: string) => void) {}

  get isOpen(): boolean {
    return this.path !== "";
  }

  contains(node: Node): boolean {
    return !!this.node?.contains(node);
  }

  private dialog(): HTMLElement {
    if (this.node) return this.node;
    const node = el("div", "about");
    node.id = "missing";
    node.hidden = true;
    const box = el("div", "dlg");
    const remove = el("button");
    remove.id = "missingRemove";
    remove.type = "button";
    remove.addEventListener("click", () => this.removeShown());
    const close = el("button", "primary");
    close.type = "button";
    close.addEventListener("click", () => this.show(""));
    const p = el("p");
    p.id = "missingPath";
    const btns = el("div", "btns");
    btns.append(remove, close);
    box.append(el("h3"), p, btns);
    node.append(box);
    document.body.append(node);
    this.node = node;
    return node;
  }

  /** Writes the texts again, in the current language. */
  fill(): void {
    const d = this.dialog();
    d.querySelector("h3")!.textContent = translate("hotlist.missingTitle");
    writeName(d.querySelector<HTMLElement>("#missingPath")!, this.path);
    d.querySelector("#missingRemove")!.textContent = translate("hotlist.removeMissing");
    d.querySelector(".primary")!.textContent = translate("close");
  }

  /** Shows the dialog for a path; an empty path closes it. */
  show(path: string): void {
    this.path = path;
    const d = this.dialog();
    this.fill();
    d.hidden = path === "";
    if (path !== "") takeKeys(d);
    else giveKeysToPanels(d);
  }

  /** Closes the dialog and removes the entries of the path it showed. */
  removeShown(): void {
    const path = this.path;
    this.show("");
    if (path !== "") this.remove(path);
  }
}
