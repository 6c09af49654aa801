// Draws the drive menu into the popup: a heading, the place, volume and
// network rows with their section titles, free-space bars and disconnect
// buttons. Labels, paths and server names go in as text.

import { MENU_SHORTCUTS } from "../core/contract.gen";
import { formatBytes } from "../core/format";
import { translate } from "../core/i18n";
import { shareProtocol, showsCheck, usedPercent, type DriveRow } from "../core/hotrows";
import type { Side } from "../core/view";
import { el } from "./el";
import { keyedName, writeName } from "./nametext";

/** The shown chord of the connect dialog. */
const CONNECT_CHORD = MENU_SHORTCUTS["connect-server"];

/** A name with its first character underlined, the rest as text. */
export function nameCell(name: string): HTMLElement {
  const nm = el("span", "nm");
  keyedName(nm, name);
  return nm;
}

export function headingLine(left: string, right: string): HTMLElement {
  const line = el("div", "hint");
  line.append(el("span", "", left), el("span", "grow"), el("span", "", right));
  return line;
}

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

export function drawDriveMenu(pop: HTMLElement, side: Side, rows: readonly DriveRow[], highlight: number): void {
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
