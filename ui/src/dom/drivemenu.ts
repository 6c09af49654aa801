// The drive menu: the places, volumes and network rows of the back end's
// volume list, numbered 1 to 9, with their section titles, free-space bars
// and disconnect buttons, listed again every second while the menu is open.
// Its state is one object; the popups that hold it (hotmenu.ts) route keys
// and clicks to it. Labels, paths and server names go in as text.

import { MENU_SHORTCUTS } from "../core/contract.gen";
import { formatBytes } from "../core/format";
import { translate } from "../core/i18n";
import {
  buildDriveRows,
  driveHighlight,
  letterPick,
  shareProtocol,
  showsCheck,
  stepWrap,
  usedPercent,
  type DriveRow,
  type VolumeChoice,
} from "../core/hotrows";
import type { Side } from "../core/view";
import { el } from "./el";
import { writeName } from "./nametext";
import { headingLine, nameCell, type MenuFrame, type PopupMenu } from "./popupmenu";

/** The shown chord of the connect dialog. */
const CONNECT_CHORD = MENU_SHORTCUTS["connect-server"];
const REFRESH_MS = 1000;

function iconCell(row: DriveRow): HTMLElement {
  if (row.section === "place") return el("span", "icon f");
  if (row.section === "network") return el("span", "disk net");
  if (row.kind === "external") return el("span", "disk ext");
  return el("span", row.removable ? "disk usb" : "disk");
}

function detailCell(row: DriveRow): HTMLElement {
  const pth = el("span", "pth");
  if ((row.section === "volume" || row.kind === "network") && row.total > 0) {
    const used = usedPercent(row.free, row.total);
    const bar = el("span", "fb");
    const inner = el("i", used > 90 ? "warn" : "");
    inner.style.width = `${used}%`;
    bar.append(inner);
    const free = translate("drive.freeOf", { free: formatBytes(row.free), total: formatBytes(row.total) });
    pth.append(bar, document.createTextNode((row.server ? `${row.server} · ` : "") + free));
    return pth;
  }
  if (row.kind === "share") pth.textContent = shareProtocol(row.url);
  else if (row.kind === "connect") pth.textContent = CONNECT_CHORD;
  else if (row.kind === "network" && row.server) pth.textContent = row.server;
  else writeName(pth, row.path);
  return pth;
}

function driveRow(row: DriveRow, index: number, highlight: number): HTMLElement {
  const it = el("div", "it");
  if (index === highlight) it.classList.add("hl");
  if (row.current) it.classList.add("cur");
  it.dataset.menu = "drive";
  it.dataset.index = String(index);
  const nm = nameCell(row.label);
  if (row.removable && row.section === "volume") nm.append(el("span", "eject", " ⏏"));
  if (row.kind === "network") {
    const eject = el("span", "eject", " ⏏");
    eject.title = translate("drive.disconnect");
    eject.dataset.eject = row.id;
    nm.append(eject);
  }
  it.append(
    el("span", "k", row.digit),
    iconCell(row),
    nm,
    detailCell(row),
    el("span", "chk", showsCheck(row) ? "✓" : ""),
  );
  return it;
}

function drawDriveMenu(pop: HTMLElement, side: Side, rows: readonly DriveRow[], highlight: number): void {
  pop.append(headingLine(translate(side === "left" ? "drive.left" : "drive.right"), translate(`drive.hint.${side}`)));
  let volumes = false;
  let network = false;
  rows.forEach((row, i) => {
    if (i === 0 && row.section === "place") pop.append(el("div", "sec", translate("drive.section.places")));
    if (row.section === "volume" && !volumes) {
      volumes = true;
      pop.append(el("hr"), el("div", "sec", translate("drive.section.volumes")));
    }
    if (row.section === "network" && !network) {
      network = true;
      pop.append(el("hr"), el("div", "sec", translate("drive.section.network")));
    }
    pop.append(driveRow(row, i, highlight));
  });
}

export class DriveMenu implements PopupMenu {
  private drives: DriveRow[] = [];
  private highlight: number | null = null;
  private timer: ReturnType<typeof setInterval> | null = null;
  /** A listing of the refresh or after a disconnect is on its way. */
  private inFlight = false;

  constructor(private readonly frame: MenuFrame) {}

  private get open(): boolean {
    return this.frame.shown() === "drive";
  }

  /** The menu opens: no rows and no highlight until the first list arrives. */
  begin(): void {
    this.highlight = null;
    this.drives = [];
  }

  /** Lists the volumes again; a failure counts as an empty list. */
  async load(): Promise<void> {
    let volumes: VolumeChoice[] = [];
    try {
      const answer = await this.frame.host.volumes();
      volumes = Array.isArray(answer) ? answer : [];
    } catch {
      volumes = [];
    }
    this.take(volumes);
  }

  private take(volumes: VolumeChoice[]): void {
    const oldId = this.highlight !== null ? (this.drives[this.highlight]?.id ?? null) : null;
    this.drives = buildDriveRows(volumes, this.frame.host.volumeOf(this.frame.side()));
    this.highlight = driveHighlight(this.drives, this.highlight, oldId);
  }

  /** Lists the volumes every second while the menu stays open. */
  startRefresh(): void {
    this.stop();
    this.timer = setInterval(() => void this.tick(), REFRESH_MS);
  }

  stop(): void {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
  }

  private async tick(): Promise<void> {
    if (!this.open || this.inFlight) return;
    this.inFlight = true;
    try {
      const answer = await this.frame.host.volumes();
      if (this.open) {
        this.take(Array.isArray(answer) ? answer : []);
        this.frame.redraw();
      }
    } catch {
      // The next tick tries again.
    } finally {
      this.inFlight = false;
    }
  }

  /** A network row's disconnect button: the rows are listed again once it went. */
  eject(id: string): void {
    this.frame.host.ejectVolume(id).then(
      () => {
        if (!this.open) return;
        this.inFlight = true;
        void this.load()
          .then(() => {
            if (this.open) this.frame.redraw();
          })
          .finally(() => (this.inFlight = false));
      },
      () => undefined,
    );
  }

  draw(p: HTMLElement, sp: HTMLElement): void {
    drawDriveMenu(p, this.frame.side(), this.drives, this.highlight ?? -1);
    sp.hidden = true;
  }

  /** A row, by key, digit, letter or click. */
  activate(index: number): void {
    const row = this.drives[index];
    if (!row) return;
    this.highlight = index;
    const h = this.frame.host;
    const s = this.frame.side();
    this.frame.close();
    if (row.kind === "connect") return h.promptConnect(s);
    if (row.kind === "share") return h.mountShare(s, row.url);
    if (row.kind === "network" && row.path !== "") {
      h.openPath(s, row.path).catch(() => h.toast(translate("toast.shareOpenFailed")));
      return;
    }
    void h.openVolume(s, row.id);
  }

  move(delta: 1 | -1): void {
    if (this.drives.length === 0) return;
    this.highlight = stepWrap(this.drives.length, this.highlight ?? -1, delta);
    this.frame.redraw();
  }

  digit(d: number): void {
    if (d - 1 < this.drives.length) this.activate(d - 1);
  }

  letter(letter: string): void {
    const pick = letterPick(
      this.drives.map((r) => r.label),
      letter,
      this.highlight ?? -1,
    );
    if (!pick) return;
    if ("activate" in pick) return this.activate(pick.activate);
    this.highlight = pick.highlight;
    this.frame.redraw();
  }

  enter(): void {
    this.activate(this.highlight ?? -1);
  }
}
