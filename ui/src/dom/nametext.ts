// Writes a name, a path or a text holding one into an element, as
// core/shownname shows it: the white space at its edges as blocks of class
// "ws" that the style sheet makes visible. Every piece goes in as text.

import { shownPieces, type Lines, type ShownPiece } from "../core/shownname";
import { el } from "./el";

function pieceNode(piece: ShownPiece): Node {
  if (!piece.edge) return document.createTextNode(piece.text);
  const span = document.createElement("span");
  span.className = "ws";
  span.textContent = piece.text;
  return span;
}

/** Writes only when what is shown changes, so a press on the element keeps its target. */
export function writeName(node: HTMLElement, text: string, lines: Lines = "one"): void {
  const pieces = shownPieces(text, lines);
  const shown = pieces.map((p) => p.text).join("");
  const edges = pieces.filter((p) => p.edge).length;
  if (node.textContent === shown && node.childElementCount === edges) return;
  if (edges === 0) node.textContent = shown;
  else node.replaceChildren(...pieces.map(pieceNode));
}

/**
 * A menu name: its first character underlined (the key that picks it), the
 * rest after it, edges shown as everywhere else.
 */
export function keyedName(node: HTMLElement, name: string): void {
  const pieces = shownPieces(name, "one");
  const first = pieces[0];
  if (!first) return;
  const [head, ...tail] = Array.from(first.text);
  const u = document.createElement("u");
  if (first.edge) u.className = "ws";
  u.textContent = head ?? "";
  const rest = tail.length > 0 ? [{ text: tail.join(""), edge: first.edge }, ...pieces.slice(1)] : pieces.slice(1);
  node.append(u, ...rest.map(pieceNode));
}

/** One element of a class holding a name, written as `writeName` does. */
export function shownEl<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  cls: string,
  text: string,
): HTMLElementTagNameMap[K] {
  const node = el(tag, cls);
  writeName(node, text);
  return node;
}
