// The icon sets on the page: loading the list once, and applying the chosen
// set to the toolbar images, the toolbar colours and the panel row icons.

import { readSetJson, setLook, type IconSet } from "../core/iconsets";

let loaded: IconSet[] = [];

export function iconSets(): readonly IconSet[] {
  return loaded;
}

async function fetchJson(url: string): Promise<unknown> {
  const r = await fetch(url, { cache: "no-cache" });
  if (!r.ok) throw new Error(`${url}: ${r.status}`);
  return r.json();
}

async function probe(url: string): Promise<boolean> {
  try {
    return (await fetch(url, { cache: "no-cache" })).ok;
  } catch {
    return false;
  }
}

/**
 * Reads "icons/sets/sets.json" and every set's "set.json", keeps the sets
 * that name themselves, probes each one's panel icons and adds one option
 * per set to the toolbar-icons list. A list that cannot be read leaves only
 * "Standard".
 */
export async function loadIconSets(): Promise<readonly IconSet[]> {
  let sets: IconSet[] = [];
  try {
    const ids = await fetchJson("icons/sets/sets.json");
    const list = Array.isArray(ids) ? ids.filter((x): x is string => typeof x === "string") : [];
    const metas = await Promise.all(list.map((id) => fetchJson(`icons/sets/${encodeURIComponent(id)}/set.json`)));
    const kept = metas.map(readSetJson).filter((s): s is Omit<IconSet, "panel"> => s !== null);
    const panels = await Promise.all(kept.map((s) => probe(`icons/sets/${encodeURIComponent(s.id)}/panel/folder.svg`)));
    sets = kept.map((s, i) => ({ ...s, panel: panels[i] === true }));
  } catch {
    sets = [];
  }
  loaded = sets;
  const select = document.getElementById("setToolbarIcons") as HTMLSelectElement | null;
  if (select) {
    for (const set of sets) {
      const option = document.createElement("option");
      option.value = set.id;
      option.textContent = set.name;
      select.append(option);
    }
  }
  return sets;
}

function toolbarImage(button: HTMLElement): HTMLImageElement {
  const first = button.firstElementChild;
  if (first instanceof HTMLImageElement && first.classList.contains("ico-set")) return first;
  const img = document.createElement("img");
  img.className = "ico-set";
  img.alt = "";
  button.prepend(img);
  return img;
}

/**
 * Applies the set named `id` (empty, or a set that is not loaded: the
 * standard icons) in the page's current theme. The images made for a set
 * stay in the buttons and are reused; without a set the style sheet hides
 * them.
 */
export function applyIconSet(id: string): void {
  const set = id === "" ? undefined : loaded.find((s) => s.id === id);
  const body = document.body;
  const look = setLook(set, body.classList.contains("theme-dark"));
  for (const [name, on] of Object.entries(look.classes)) body.classList.toggle(name, on);
  for (const [name, value] of Object.entries(look.props)) {
    if (value === null) body.style.removeProperty(name);
    else body.style.setProperty(name, value);
  }
  if (set) {
    for (const button of document.querySelectorAll<HTMLElement>("#toolbar button[data-cmd]")) {
      if (!button.querySelector(":scope > svg.ico")) continue;
      const icon = button.dataset.icon ?? button.dataset.cmd ?? "";
      const src = `icons/sets/${encodeURIComponent(set.id)}/toolbar/${encodeURIComponent(icon)}.svg`;
      const img = toolbarImage(button);
      if (img.getAttribute("src") !== src) img.src = src;
    }
  }
  const select = document.getElementById("setToolbarIcons") as HTMLSelectElement | null;
  if (select) select.value = set ? set.id : "";
}
