// The help paragraphs hold key caps written as <kbd>…</kbd> and nothing else.
// They are split here into text and key-cap pieces, so the page builds them
// as elements and text nodes; any other "<" stays literal text.

export interface KeyCapPiece {
  kbd: boolean;
  text: string;
}

const KBD = /<kbd>([^<]*)<\/kbd>/g;

export function parseKeyCaps(markup: string): KeyCapPiece[] {
  const pieces: KeyCapPiece[] = [];
  let last = 0;
  for (const m of markup.matchAll(KBD)) {
    const at = m.index ?? 0;
    if (at > last) pieces.push({ kbd: false, text: markup.slice(last, at) });
    pieces.push({ kbd: true, text: m[1] ?? "" });
    last = at + m[0].length;
  }
  if (last < markup.length) pieces.push({ kbd: false, text: markup.slice(last) });
  return pieces;
}
