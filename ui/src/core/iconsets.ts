// Icon sets as the page loads them, the rules that decide what a set
// changes, and the contrast rule for a set's toolbar text.

export interface SetColors {
  bar: string;
  button: string;
  foreground: string;
  accent: string;
}

export interface IconSet {
  id: string;
  name: string;
  license: string;
  monochrome: boolean;
  dark: boolean;
  colors?: SetColors;
  /** Whether the set's "panel/folder.svg" could be fetched. */
  panel: boolean;
}

export const TOOLBAR_ICONS = [
  "history-back",
  "history-forward",
  "go-home",
  "reread",
  "f5",
  "f6",
  "f7",
  "f8",
  "f3",
  "f4",
  "f9",
  "new-tab",
  "terminal",
  "toggle-hidden",
  "settings",
] as const;
export const PANEL_ICONS = ["folder", "parent", "file", "link"] as const;
export const PLACE_ICONS = [
  "desktop",
  "disk",
  "documents",
  "downloads",
  "home",
  "network",
  "removable",
  "star",
] as const;
export const TYPE_ICONS = ["app", "archive", "audio", "code", "image", "pdf", "text", "video"] as const;

/** Every file a set carries, relative to its folder. */
export function setFiles(): string[] {
  const group = (dir: string, names: readonly string[]) => names.map((n) => `${dir}/${n}.svg`);
  return [
    ...group("toolbar", TOOLBAR_ICONS),
    ...group("panel", PANEL_ICONS),
    ...group("places", PLACE_ICONS),
    ...group("types", TYPE_ICONS),
  ];
}

const COLOR = /^#[0-9a-fA-F]{6}$/;

function readColors(value: unknown): SetColors | undefined {
  if (!value || typeof value !== "object") return undefined;
  const c = value as Record<string, unknown>;
  const out: Partial<SetColors> = {};
  for (const key of ["bar", "button", "foreground", "accent"] as const) {
    const v = c[key];
    if (typeof v !== "string" || !COLOR.test(v)) return undefined;
    out[key] = v;
  }
  return out as SetColors;
}

/**
 * A set's "set.json" read into an IconSet (without its panel probe), or null
 * when its id or name is missing or empty. A colour table that is not four
 * "#rrggbb" colours counts as none.
 */
export function readSetJson(json: unknown): Omit<IconSet, "panel"> | null {
  if (!json || typeof json !== "object") return null;
  const j = json as Record<string, unknown>;
  const id = typeof j.id === "string" ? j.id : "";
  const name = typeof j.name === "string" ? j.name : "";
  if (id === "" || name === "") return null;
  const colors = readColors(j.colors);
  return {
    id,
    name,
    license: typeof j.license === "string" ? j.license : "",
    monochrome: j.monochrome === true,
    dark: j.dark === true,
    ...(colors ? { colors } : {}),
  };
}

/** A set's panel icons show only in the theme it was drawn for. */
export function panelIconsApply(set: IconSet | undefined, darkTheme: boolean): boolean {
  return !!set && set.panel && set.dark === darkTheme;
}

function channel(hex: string): number {
  const c = parseInt(hex, 16) / 255;
  return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
}

/** WCAG 2 relative luminance of a "#rrggbb" colour. */
export function relativeLuminance(color: string): number {
  const hex = color.replace(/^#/, "");
  return 0.2126 * channel(hex.slice(0, 2)) + 0.7152 * channel(hex.slice(2, 4)) + 0.0722 * channel(hex.slice(4, 6));
}

export function contrastRatio(a: string, b: string): number {
  const la = relativeLuminance(a);
  const lb = relativeLuminance(b);
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

const NEAR_BLACK = "#1d1d1f";
const NEAR_WHITE = "#f5f5f7";

/** The set's own text colour when it reads well on its bar, else near black or near white. */
export function readableForeground(foreground: string, bar: string): string {
  if (contrastRatio(foreground, bar) >= 4.5) return foreground;
  return contrastRatio(NEAR_BLACK, bar) >= contrastRatio(NEAR_WHITE, bar) ? NEAR_BLACK : NEAR_WHITE;
}

/** What an icon set changes on the page body: its four classes and eight style properties. */
export interface SetLook {
  classes: Record<"icon-set" | "icon-set-panel" | "icon-set-colors" | "icon-set-dark", boolean>;
  /** Each property's value, or null where it is removed. */
  props: Record<string, string | null>;
}

/** The look of `set` (undefined: the standard icons) in the light or dark theme. */
export function setLook(set: IconSet | undefined, darkTheme: boolean): SetLook {
  const panel = panelIconsApply(set, darkTheme);
  const c = set?.colors;
  const props: Record<string, string | null> = {
    "--set-bar": c?.bar ?? null,
    "--set-btn": c?.button ?? null,
    "--set-fg": c ? readableForeground(c.foreground, c.bar) : null,
    "--set-accent": c?.accent ?? null,
  };
  for (const name of PANEL_ICONS) {
    props[`--ic-${name}`] = panel && set ? `url("/icons/sets/${set.id}/panel/${name}.svg")` : null;
  }
  return {
    classes: {
      "icon-set": !!set,
      "icon-set-panel": panel,
      "icon-set-colors": !!c,
      "icon-set-dark": !!c && !!set?.dark,
    },
    props,
  };
}
