// How a name or a path is written where the page shows it. The page keeps
// every space a name holds (its style sheet does not collapse them), but a
// run of white space at the start or the end of a name, or of one of its
// parts, has nothing beside it to show its width: "report " and "report" would
// read alike. Such runs are edges, which the page draws as a visible block of
// their own width. A one-line place shows a line feed as its sign, so that a
// name never breaks its row.

export const LINE_FEED_SIGN = "␊";

/**
 * "one": a row, a tab, a menu item, a title: line feeds show as their sign.
 * "many": a body of several lines, each with its own edges.
 */
export type Lines = "one" | "many";

export interface ShownPiece {
  text: string;
  /** White space that begins or ends the text (or one of its lines). */
  edge: boolean;
}

const LEAD = /^\s+/u;
const TRAIL = /\s+$/u;

function linePieces(line: string, out: ShownPiece[]): void {
  const lead = LEAD.exec(line)?.[0] ?? "";
  if (lead.length === line.length) {
    if (lead) out.push({ text: lead, edge: true });
    return;
  }
  const trail = TRAIL.exec(line)?.[0] ?? "";
  if (lead) out.push({ text: lead, edge: true });
  out.push({ text: line.slice(lead.length, line.length - trail.length), edge: false });
  if (trail) out.push({ text: trail, edge: true });
}

/** The pieces a text shows as, in order; joined, they are the text as shown. */
export function shownPieces(text: string, lines: Lines): ShownPiece[] {
  const out: ShownPiece[] = [];
  if (lines === "one") {
    linePieces(text.replaceAll("\n", LINE_FEED_SIGN), out);
    return out;
  }
  text.split("\n").forEach((line, i) => {
    if (i > 0) out.push({ text: "\n", edge: false });
    linePieces(line, out);
  });
  return out;
}
