// The four drawings every row's icon holder carries; the style sheet shows
// the ones its classes ask for (folder, file, parent arrow, link badge).

const SVG_NS = "http://www.w3.org/2000/svg";

function svg(cls: string): SVGSVGElement {
  const el = document.createElementNS(SVG_NS, "svg");
  el.setAttribute("viewBox", "0 0 14 14");
  el.setAttribute("aria-hidden", "true");
  el.setAttribute("class", cls);
  return el;
}

function path(d: string, attrs: Record<string, string> = {}): SVGPathElement {
  const el = document.createElementNS(SVG_NS, "path");
  el.setAttribute("d", d);
  for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, v);
  return el;
}

const STROKE = {
  fill: "none",
  stroke: "currentColor",
  "stroke-width": "1.5",
  "stroke-linecap": "round",
  "stroke-linejoin": "round",
};

let template: HTMLSpanElement | null = null;

function buildTemplate(): HTMLSpanElement {
  const holder = document.createElement("span");
  holder.className = "ic";

  const dir = svg("i-dir");
  dir.append(
    path(
      "M1.15 4.55c0-.62.48-1.1 1.1-1.1h2.35l.95-1.15h6.15c.62 0 1.1.5 1.15 1.12V11.2c0 .62-.5 1.12-1.12 1.12H2.25c-.62 0-1.1-.5-1.1-1.12V4.55z",
      { fill: "currentColor" },
    ),
  );

  const file = svg("i-file");
  file.append(
    path(
      "M3.05 1.25h4.85L11.9 5.2v7.15c0 .35-.28.6-.62.6H3.05c-.34 0-.62-.25-.62-.6V1.85c0-.35.28-.6.62-.6zm4.7.15.05 3.2 3.15.05-3.2-3.25z",
      { fill: "currentColor", "fill-rule": "evenodd" },
    ),
  );

  const up = svg("i-up");
  up.append(path("M9.9 11.15V5.35H4.15", STROKE), path("M6.35 3.15 4.15 5.35 6.35 7.55", STROKE));

  const link = svg("i-link");
  const disc = document.createElementNS(SVG_NS, "circle");
  disc.setAttribute("class", "badge-bg");
  disc.setAttribute("cx", "10.5");
  disc.setAttribute("cy", "10.5");
  disc.setAttribute("r", "3.15");
  link.append(
    disc,
    path("M8.9 11.4 11.5 8.8M10.3 8.8H11.5V10", { ...STROKE, class: "badge-fg", "stroke-width": "1.15" }),
  );

  holder.append(dir, file, up, link);
  return holder;
}

/** A fresh icon holder with all four drawings. */
export function iconHolder(): HTMLSpanElement {
  template ??= buildTemplate();
  return template.cloneNode(true) as HTMLSpanElement;
}
