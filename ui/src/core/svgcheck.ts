// The check an icon drawing passes before the page may show it: one
// well-formed SVG element on a 16 by 16 view box, made only of drawing
// elements, with no script, no event attribute and no reference outside the
// file. The page shows icons as images, which run no script anyway; the
// check keeps a drawing that would need more than an image from being
// offered at all.

const ALLOWED = new Set([
  "svg",
  "g",
  "path",
  "circle",
  "ellipse",
  "rect",
  "line",
  "polyline",
  "polygon",
  "defs",
  "lineargradient",
  "radialgradient",
  "stop",
  "clippath",
  "mask",
  "title",
  "desc",
]);

const TAG = /<(\/?)([A-Za-z][\w:.-]*)((?:\s+[^\s=/>]+\s*=\s*(?:"[^"]*"|'[^']*'))*)\s*(\/?)>/y;
const ATTR = /([^\s=/>]+)\s*=\s*(?:"([^"]*)"|'([^']*)')/g;

function attributes(text: string): Map<string, string> | null {
  const out = new Map<string, string>();
  for (const m of text.matchAll(ATTR)) {
    const name = (m[1] ?? "").toLowerCase();
    if (out.has(name)) return null;
    out.set(name, m[2] ?? m[3] ?? "");
  }
  return out;
}

/** Why the value may not stand, or null when it may. */
function badValue(name: string, value: string): string | null {
  if (name.startsWith("on")) return `event attribute ${name}`;
  const lower = value.toLowerCase();
  if (lower.includes("javascript:") || lower.includes("data:")) return `${name} names a script or data`;
  if ((name === "href" || name.endsWith(":href")) && !value.startsWith("#")) return `${name} points outside the file`;
  for (const m of lower.matchAll(/url\(\s*(['"]?)(.)/g)) {
    if (m[2] !== "#") return `${name} points outside the file`;
  }
  if (lower.includes("@import")) return `${name} imports`;
  return null;
}

/** Null when the drawing passes; otherwise the first reason it does not. */
export function svgProblem(text: string): string | null {
  let src = text.replace(/^\uFEFF/, "").replace(/^\s*<\?xml[^?]*\?>/, "");
  src = src.replace(/<!--[\s\S]*?-->/g, "");
  if (src.includes("<!")) return "declarations are not allowed";
  const stack: string[] = [];
  let roots = 0;
  let pos = 0;
  while (pos < src.length) {
    const next = src.indexOf("<", pos);
    const between = src.slice(pos, next < 0 ? src.length : next);
    if (between.trim() !== "" && stack.length === 0) return "text outside the drawing";
    if (next < 0) break;
    TAG.lastIndex = next;
    const m = TAG.exec(src);
    if (!m) return "malformed tag";
    pos = TAG.lastIndex;
    const [, closing, rawName = "", attrText = "", selfClosing] = m;
    const name = rawName.toLowerCase();
    if (closing) {
      if (attrText.trim() !== "" || selfClosing) return "malformed closing tag";
      if (stack.pop() !== name) return `unbalanced </${rawName}>`;
      continue;
    }
    if (!ALLOWED.has(name)) return `element <${rawName}> is not allowed`;
    const attrs = attributes(attrText);
    if (!attrs) return "repeated attribute";
    for (const [k, v] of attrs) {
      const why = badValue(k, v);
      if (why) return why;
    }
    if (stack.length === 0) {
      roots += 1;
      if (roots > 1 || name !== "svg") return "the drawing must be one <svg> element";
      if (attrs.get("xmlns") !== "http://www.w3.org/2000/svg") return "missing SVG namespace";
      const box = (attrs.get("viewbox") ?? "")
        .trim()
        .split(/[\s,]+/)
        .map(Number);
      if (box.length !== 4 || box.join(" ") !== "0 0 16 16") return "view box is not 0 0 16 16";
      if (attrs.get("width") !== "16" || attrs.get("height") !== "16") return "width and height are not 16";
    }
    if (!selfClosing) stack.push(name);
  }
  if (stack.length > 0) return `unclosed <${stack[stack.length - 1]}>`;
  if (roots !== 1) return "no drawing";
  return null;
}
