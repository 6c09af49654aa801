// Builds the help paragraphs from their table texts. The only markup they
// carry is key caps (<kbd>…</kbd>): those become key-cap nodes, everything
// else, another tag included, becomes text. The builder never sees a
// placeholder's value or a text from the back end.

import { parseKeyCaps } from "./keycaps";

export interface HelpNodes<N> {
  keyCap(text: string): N;
  text(text: string): N;
}

export function buildKeyCaps<N>(markup: string, make: HelpNodes<N>): N[] {
  return parseKeyCaps(markup).map((piece) => (piece.kbd ? make.keyCap(piece.text) : make.text(piece.text)));
}
