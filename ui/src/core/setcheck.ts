// Which bundled icon sets may be offered: a set is offered only when its
// "set.json" names it and every one of its drawings passes the SVG check.
// Runs where files can be read (the build and the tests), not in the page.

import { readSetJson, setFiles } from "./iconsets";
import { svgProblem } from "./svgcheck";

export type ReadFile = (path: string) => string | null;

/** Null when the set in folder `id` may be offered; otherwise why not. */
export function setProblem(id: string, read: ReadFile): string | null {
  if (!/^[a-z0-9-]+$/.test(id)) return "the id holds other characters than a-z, 0-9 and -";
  const text = read(`${id}/set.json`);
  let meta: unknown = null;
  try {
    meta = text === null ? null : JSON.parse(text);
  } catch {
    return "set.json is not JSON";
  }
  const set = readSetJson(meta);
  if (!set) return "set.json has no id or name";
  if (set.id !== id) return `set.json names "${set.id}"`;
  for (const file of setFiles()) {
    const svg = read(`${id}/${file}`);
    if (svg === null) return `${file} is missing`;
    const why = svgProblem(svg);
    if (why) return `${file}: ${why}`;
  }
  return null;
}
