#!/usr/bin/env node
// Draws the twenty toolbar icon sets into public/icons/sets/: one small set
// of base glyphs on a 16 x 16 grid, rendered in twenty styles (line,
// two-tone, solid, glossy gradient, pixel, glow). Run it again after
// changing a glyph or a style:  node scripts/draw-icons.mjs
//
// A glyph is a list of parts; each part has a role that a style paints:
//   shape  a closed outline: filled (two-tone, solid, gradient) and stroked
//   line   an open stroke in the style's line colour
//   inner  a stroke drawn over a shape: line colour in line styles, the
//          style's inner colour where shapes are filled
//   accent a closed outline filled with the accent colour
//   mark   an open stroke in the accent colour
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const out = join(dirname(fileURLToPath(import.meta.url)), '..', 'public', 'icons', 'sets');

const r2 = (n) => Math.round(n * 100) / 100;
const circle = (cx, cy, r) => `M${r2(cx - r)} ${cy}a${r} ${r} 0 1 0 ${r2(2 * r)} 0a${r} ${r} 0 1 0 ${r2(-2 * r)} 0z`;

function star(cx, cy, outer, inner, points = 5) {
  const pts = [];
  for (let i = 0; i < points * 2; i++) {
    const r = i % 2 === 0 ? outer : inner;
    const a = -Math.PI / 2 + (i * Math.PI) / points;
    pts.push(`${r2(cx + r * Math.cos(a))} ${r2(cy + r * Math.sin(a))}`);
  }
  return `M${pts.join('L')}z`;
}

function gear(cx, cy, outer, inner, teeth = 8) {
  const pts = [];
  const step = (Math.PI * 2) / teeth;
  for (let i = 0; i < teeth; i++) {
    const a = i * step;
    for (const [da, r] of [[-0.22, inner], [-0.13, outer], [0.13, outer], [0.22, inner]]) {
      const t = a + da * step * 2;
      pts.push(`${r2(cx + r * Math.cos(t))} ${r2(cy + r * Math.sin(t))}`);
    }
  }
  return `M${pts.join('L')}z`;
}

const PAGE = 'M3.5 1.5h5.5l3.5 3.5v9.5h-9z';
const FOLD = 'M9 1.5V5h3.5';
const FOLDER = 'M1.5 4c0-.6.4-1 1-1h3.5l1.5 1.5h6c.6 0 1 .4 1 1v7c0 .6-.4 1-1 1h-11c-.6 0-1-.4-1-1z';
const HOUSE = 'M2 8 8 2.5 14 8h-1.8v5.5H3.8V8z';
const EYE = 'M1.5 8C3 5 5.3 3.5 8 3.5S13 5 14.5 8C13 11 10.7 12.5 8 12.5S3 11 1.5 8z';

const shape = (d) => ({ role: 'shape', d });
const line = (d) => ({ role: 'line', d });
const inner = (d) => ({ role: 'inner', d });
const accent = (d) => ({ role: 'accent', d });
const mark = (d) => ({ role: 'mark', d });

const GLYPHS = {
  toolbar: {
    'history-back': [shape('M7.5 2.5 2 8l5.5 5.5v-3H14v-5H7.5z')],
    'history-forward': [shape('M8.5 2.5 14 8l-5.5 5.5v-3H2v-5h6.5z')],
    'go-home': [shape(HOUSE), accent('M6.8 13.5v-3.3h2.4v3.3z')],
    reread: [line('M13 8.5a5 5 0 1 1-1.6-4.1'), accent('M13.8 1.8v4.4H9.4z')],
    f5: [shape('M2.5 2h7v9h-7z'), shape('M6.5 5h7v9.5h-7z'), inner('M8.5 8h3M8.5 10.5h3')],
    f6: [shape('M2.5 2.5h6v11h-6z'), accent('M7.5 6.3h3V4l3.8 3.8-3.8 3.8V9.3h-3z')],
    f7: [shape(FOLDER), inner('M8 6.8v4.5M5.75 9.05h4.5')],
    f8: [shape('M4 4.5h8l-.8 9a1 1 0 0 1-1 .9H5.8a1 1 0 0 1-1-.9z'), line('M2.5 4.5h11M6.2 4.5V2.5h3.6v2'), inner('M6.8 7v5M9.2 7v5')],
    f3: [shape(EYE), accent(circle(8, 8, 2.2))],
    f4: [shape('M10.8 2.3l2.9 2.9-8 8H2.8v-2.9z'), inner('M9.3 3.8l2.9 2.9'), accent('M2.8 10.3l2.9 2.9H2.8z')],
    f9: [line('M10.5 10.5 14.2 14.2'), shape(circle(6.8, 6.8, 4.6)), inner('M4.6 5.6a2.6 2.6 0 0 1 2-1.8')],
    'new-tab': [shape('M1.5 13.5V5c0-.6.4-1 1-1h4.5l1.5 1.8h4.5c.6 0 1 .4 1 1v6.7z'), line('M.8 13.5h14.4'), inner('M10.5 7.6v3.8M8.6 9.5h3.8')],
    terminal: [shape('M1.8 3.2c0-.6.4-1 1-1h10.4c.6 0 1 .4 1 1v9.6c0 .6-.4 1-1 1H2.8c-.6 0-1-.4-1-1z'), inner('M4.5 6.3l2.3 2-2.3 2'), mark('M8.3 10.6h3.2')],
    'toggle-hidden': [shape(EYE), accent(circle(8, 8, 2.2)), line('M2.5 13.5 13.5 2.5')],
    settings: [shape(gear(8, 8, 6.6, 4.8)), inner(circle(8, 8, 2))],
  },
  panel: {
    folder: [shape(FOLDER), inner('M1.5 6.5h13')],
    parent: [line('M11.5 13V6.5H4.5'), line('M7.2 3.8 4.5 6.5l2.7 2.7')],
    file: [shape(PAGE), inner(FOLD)],
    link: [accent(circle(11, 11, 4)), inner('M9.4 12.6l3-3M10.6 9.6h1.8v1.8')],
  },
  places: {
    desktop: [shape('M1.5 3h13v8.5h-13z'), line('M5.5 14h5M8 11.5V14'), inner('M3.5 9.5h9')],
    disk: [shape('M1.5 9.5 3.3 4h9.4l1.8 5.5v3.5h-13z'), inner('M1.5 9.5h13'), accent(circle(11.5, 11.3, 0.9))],
    documents: [shape(PAGE), inner(`${FOLD}M5.5 8h5M5.5 10h5M5.5 12h3.5`)],
    downloads: [line('M2 10v3.5h12V10'), accent('M6.5 1.8h3v5h2.3L8 10.6 4.2 6.8h2.3z')],
    home: [shape(HOUSE), accent('M6.8 13.5v-3.3h2.4v3.3z')],
    network: [shape(circle(8, 8, 6.3)), inner('M1.7 8h12.6M8 1.7c-2.4 2.4-2.4 10.2 0 12.6M8 1.7c2.4 2.4 2.4 10.2 0 12.6')],
    removable: [shape('M4.8 6.5h6.4v8H4.8z'), line('M6.2 6.5V2h3.6v4.5'), mark('M7.2 3.8h.01M8.8 3.8h.01')],
    star: [accent(star(8, 8.3, 7, 3))],
  },
  types: {
    app: [shape('M4.5 2h7a2.5 2.5 0 0 1 2.5 2.5v7a2.5 2.5 0 0 1-2.5 2.5h-7A2.5 2.5 0 0 1 2 11.5v-7A2.5 2.5 0 0 1 4.5 2z'), accent(star(8, 8.2, 4, 1.8, 4))],
    archive: [shape('M2.3 5.8h11.4v8H2.3z'), shape('M1.5 2.5h13v3.3h-13z'), inner('M6.5 8.3h3')],
    audio: [line('M6.3 12.2V3.6l7-1.6v8.6'), accent(circle(4.5, 12.2, 1.9)), accent(circle(11.5, 10.6, 1.9))],
    code: [line('M5.3 4 1.6 8l3.7 4M10.7 4l3.7 4-3.7 4'), mark('M9.2 2.6 6.8 13.4')],
    image: [shape('M1.5 2.5h13v11h-13z'), inner('M2.5 12l3.5-4 2.5 2.5 2-2 3 3.5'), accent(circle(10.8, 5.6, 1.4))],
    pdf: [shape(PAGE), inner(FOLD), accent('M1.8 8.3h9.4v4.2H1.8z')],
    text: [shape(PAGE), inner(`${FOLD}M5.5 8h5M5.5 10h5M5.5 12h5`)],
    video: [shape('M1.5 3.5h9.5v9h-9.5z'), accent('M11 6.9l3.5-2.4v7L11 9.1z'), inner('M4.8 6v4l3.2-2z')],
  },
};

// The styles. `stroke` draws outlines and lines, `fill` (and `fill2`, the
// lower end of a gradient) fills shapes, `inner` draws over filled shapes.
const SETS = [
  { id: 'retro-modern', name: 'Retro Modern', dark: false,
    style: { mode: 'duo', stroke: '#3b4a63', fill: '#f3c969', inner: '#3b4a63', accent: '#e2734a', width: 1.4 } },
  { id: 'mac-classic', name: 'Mac Classic', dark: false, monochrome: true,
    style: { mode: 'pixel', stroke: '#000000', fill: '#ffffff', inner: '#000000', accent: '#777777', width: 1 } },
  { id: 'nextstep-openstep', name: 'NeXTSTEP / OpenStep', dark: true,
    colors: { bar: '#30343c', button: '#505862', foreground: '#e2e8ef', accent: '#f3af64' },
    style: { mode: 'solid', stroke: '#0f1114', fill: '#c3c9d1', fill2: '#8c949e', inner: '#1b1e23', accent: '#f3af64', width: 1, shadow: '#000000' } },
  { id: 'mac-os-platinum', name: 'Mac OS Platinum', dark: false,
    colors: { bar: '#cbd0d6', button: '#eef0f3', foreground: '#56667a', accent: '#739ac5' },
    style: { mode: 'gradient', stroke: '#3c4656', fill: '#f4f5f7', fill2: '#c4cad2', inner: '#3c4656', accent: '#739ac5', width: 1, shadow: '#56667a' } },
  { id: 'aqua-classic', name: 'Aqua Classic', dark: false,
    colors: { bar: '#c5e2f9', button: '#f4faff', foreground: '#258cdd', accent: '#ffb14f' },
    style: { mode: 'gradient', stroke: '#14589a', fill: '#a9dbff', fill2: '#258cdd', inner: '#ffffff', accent: '#ffb14f', width: 1, gloss: true } },
  { id: 'fluent-3d', name: 'Fluent 3D', dark: false,
    colors: { bar: '#e7eafd', button: '#ffffff', foreground: '#6479e6', accent: '#ff9e71' },
    style: { mode: 'gradient', stroke: '#3d4fb8', fill: '#a9b5f6', fill2: '#6479e6', inner: '#ffffff', accent: '#ff9e71', width: 0.8, shadow: '#3d4fb8' } },
  { id: 'windows-xp-luna', name: 'Windows XP / Luna', dark: false,
    colors: { bar: '#c9e0ff', button: '#ecf6ff', foreground: '#2070d7', accent: '#79bd46' },
    style: { mode: 'gradient', stroke: '#0d4a9e', fill: '#7fb6f5', fill2: '#2070d7', inner: '#ffffff', accent: '#79bd46', width: 1, gloss: true } },
  { id: 'industrial-pro-tools', name: 'Industrial / Pro Tools', dark: true,
    colors: { bar: '#242d33', button: '#384851', foreground: '#b2c9cb', accent: '#ffb13b' },
    style: { mode: 'line', stroke: '#b2c9cb', inner: '#b2c9cb', accent: '#ffb13b', width: 1.5, cap: 'square', join: 'miter' } },
  { id: 'pixel-perfect', name: 'Pixel Perfect', dark: true,
    colors: { bar: '#202e48', button: '#364765', foreground: '#76b9ed', accent: '#ffcf68' },
    style: { mode: 'pixel', stroke: '#76b9ed', fill: '#2b3d5e', inner: '#76b9ed', accent: '#ffcf68', width: 1 } },
  { id: 'modern-skeuomorphic', name: 'Modern Skeuomorphic', dark: false,
    colors: { bar: '#e9ddd0', button: '#fffaf1', foreground: '#a88865', accent: '#8aac9a' },
    style: { mode: 'gradient', stroke: '#6e5538', fill: '#e8d6bf', fill2: '#a88865', inner: '#fffaf1', accent: '#8aac9a', width: 1, shadow: '#6e5538', gloss: true } },
  { id: 'sf-symbols-color', name: 'SF Symbols Color', dark: false,
    colors: { bar: '#eff1f5', button: '#ffffff', foreground: '#59697c', accent: '#298be6' },
    style: { mode: 'line', stroke: '#59697c', inner: '#59697c', accent: '#298be6', width: 1.2 } },
  { id: 'blueprint-technical', name: 'Blueprint / Technical', dark: true,
    colors: { bar: '#142e47', button: '#20415c', foreground: '#70c8ed', accent: '#fac669' },
    style: { mode: 'duo', stroke: '#70c8ed', fill: '#1b3d5c', inner: '#70c8ed', accent: '#fac669', width: 1, join: 'miter', cap: 'butt', dash: true } },
  { id: 'midnight-terminal', name: 'Midnight Terminal', dark: true,
    colors: { bar: '#0c1420', button: '#1d2b3c', foreground: '#b8e4db', accent: '#55e6bb' },
    style: { mode: 'line', stroke: '#b8e4db', inner: '#b8e4db', accent: '#55e6bb', width: 1.3, glow: '#55e6bb' } },
  { id: 'graphite-monochrome', name: 'Graphite Monochrome', dark: true, monochrome: true,
    colors: { bar: '#1c2027', button: '#333943', foreground: '#e5e9ef', accent: '#adb8c4' },
    style: { mode: 'solid', stroke: '#adb8c4', fill: '#adb8c4', inner: '#1c2027', accent: '#e5e9ef', width: 1 } },
  { id: 'ivory-paper', name: 'Ivory Paper', dark: false,
    colors: { bar: '#f5eedb', button: '#e6dbbf', foreground: '#584a3a', accent: '#bb8159' },
    style: { mode: 'duo', stroke: '#584a3a', fill: '#efe2c4', inner: '#584a3a', accent: '#bb8159', width: 1.3 } },
  { id: 'cyber-neon', name: 'Cyber Neon', dark: true,
    colors: { bar: '#120e2c', button: '#2a1d4c', foreground: '#54dcf8', accent: '#f169db' },
    style: { mode: 'line', stroke: '#54dcf8', inner: '#54dcf8', accent: '#f169db', width: 1.3, glow: '#54dcf8' } },
  { id: 'nordic-frost', name: 'Nordic Frost', dark: false,
    colors: { bar: '#e8f2f5', button: '#d2e7ed', foreground: '#3f6677', accent: '#7aada9' },
    style: { mode: 'duo', stroke: '#3f6677', fill: '#d2e7ed', inner: '#3f6677', accent: '#7aada9', width: 1.2 } },
  { id: 'copper-workshop', name: 'Copper Workshop', dark: true,
    colors: { bar: '#302820', button: '#514237', foreground: '#f1c39e', accent: '#cf7d42' },
    style: { mode: 'gradient', stroke: '#f1c39e', fill: '#e09a64', fill2: '#8f4f22', inner: '#302820', accent: '#f1c39e', width: 0.9 } },
  { id: 'solarized-desk', name: 'Solarized Desk', dark: true,
    colors: { bar: '#002b36', button: '#073642', foreground: '#93a1a1', accent: '#b58900' },
    style: { mode: 'duo', stroke: '#93a1a1', fill: '#073642', inner: '#93a1a1', accent: '#b58900', width: 1.2 } },
  { id: 'accessibility-contrast', name: 'Accessibility Contrast', dark: true, monochrome: false,
    colors: { bar: '#050505', button: '#202020', foreground: '#ffffff', accent: '#f9d93d' },
    style: { mode: 'line', stroke: '#ffffff', inner: '#ffffff', accent: '#f9d93d', width: 1.8 } },
];

const LICENSE = 'Drawn for Tarvelo by ui/scripts/draw-icons.mjs; same licence as the program';

function strokeAttrs(s, color, width = s.width) {
  const pixel = s.mode === 'pixel';
  const cap = pixel ? 'square' : (s.cap ?? 'round');
  const join = pixel ? 'miter' : (s.join ?? 'round');
  return `stroke="${color}" stroke-width="${width}" stroke-linecap="${cap}" stroke-linejoin="${join}"`;
}

function render(parts, s) {
  const filled = s.mode !== 'line';
  const defs = [];
  const body = [];
  let shapeFill = s.fill ?? 'none';
  if (s.mode === 'gradient' || (s.mode === 'solid' && s.fill2)) {
    defs.push(`<linearGradient id="g" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="${s.fill}"/><stop offset="1" stop-color="${s.fill2}"/></linearGradient>`);
    shapeFill = 'url(#g)';
  }
  if (s.gloss) {
    defs.push('<linearGradient id="h" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#ffffff" stop-opacity=".6"/><stop offset=".5" stop-color="#ffffff" stop-opacity="0"/></linearGradient>');
  }
  const shapes = parts.filter((p) => p.role === 'shape' || p.role === 'accent');
  if (s.shadow && shapes.length > 0) {
    body.push(`<g transform="translate(.6 .8)" fill="${s.shadow}" fill-opacity=".28" stroke="none">${shapes.map((p) => `<path d="${p.d}"/>`).join('')}</g>`);
  }
  if (s.glow) {
    body.push(`<g fill="none" ${strokeAttrs(s, s.glow, s.width + 2)} stroke-opacity=".25">${parts.map((p) => `<path d="${p.d}"/>`).join('')}</g>`);
  }
  const dash = s.dash ? ' stroke-dasharray="1.4 .9"' : '';
  for (const p of parts) {
    switch (p.role) {
      case 'shape':
        if (filled) body.push(`<path d="${p.d}" fill="${shapeFill}" ${strokeAttrs(s, s.mode === 'solid' && !s.fill2 ? s.fill : s.stroke)}/>`);
        else body.push(`<path d="${p.d}" fill="none" ${strokeAttrs(s, s.stroke)}/>`);
        if (s.gloss && filled) body.push(`<path d="${p.d}" fill="url(#h)" stroke="none"/>`);
        break;
      case 'line':
        body.push(`<path d="${p.d}" fill="none" ${strokeAttrs(s, s.stroke)}/>`);
        break;
      case 'inner':
        body.push(`<path d="${p.d}" fill="none" ${strokeAttrs(s, filled ? s.inner : s.stroke, Math.min(s.width, 1.3))}${dash}/>`);
        break;
      case 'accent':
        body.push(`<path d="${p.d}" fill="${s.accent}" ${strokeAttrs(s, filled && s.mode !== 'solid' ? s.stroke : s.accent, Math.min(s.width, 1))}/>`);
        break;
      case 'mark':
        body.push(`<path d="${p.d}" fill="none" ${strokeAttrs(s, s.accent)}/>`);
        break;
      default:
        throw new Error(`unknown role ${p.role}`);
    }
  }
  const crisp = s.mode === 'pixel' ? ' shape-rendering="crispEdges"' : '';
  const head = `<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16"${crisp}>`;
  return `${head}${defs.length ? `<defs>${defs.join('')}</defs>` : ''}${body.join('')}</svg>\n`;
}

rmSync(out, { recursive: true, force: true });
for (const set of SETS) {
  const dir = join(out, set.id);
  for (const [group, glyphs] of Object.entries(GLYPHS)) {
    mkdirSync(join(dir, group), { recursive: true });
    for (const [name, parts] of Object.entries(glyphs)) writeFileSync(join(dir, group, `${name}.svg`), render(parts, set.style));
  }
  const meta = { id: set.id, name: set.name, license: LICENSE, monochrome: set.monochrome === true, dark: set.dark };
  if (set.colors) meta.colors = set.colors;
  writeFileSync(join(dir, 'set.json'), `${JSON.stringify(meta, null, 2)}\n`);
}
writeFileSync(join(out, 'sets.json'), `${JSON.stringify(SETS.map((s) => s.id), null, 2)}\n`);
console.log(`drew ${SETS.length} sets into ${out}`);
