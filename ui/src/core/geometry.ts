// Virtual-scrolling arithmetic shared by both panes.

export const ROW_HEIGHT = 20;
export const OVERSCAN = 8;

let rowHeightPx = ROW_HEIGHT;

export function rowHeight(): number {
  return rowHeightPx;
}

/** Sets the row height from the interface-size factor and answers it. */
export function setRowHeight(factor: number): number {
  rowHeightPx = Math.max(1, Math.round(ROW_HEIGHT * factor));
  return rowHeightPx;
}

/** The page step of Page Up and Page Down for a list of that client height. */
export function pageRows(height: number): number {
  const h = height > 0 ? height : 400;
  return Math.max(1, Math.floor(h / rowHeightPx) - 1);
}

export function columnsFor(layout: string | undefined): number {
  return layout === "brief" ? 3 : 1;
}

export function lineCount(total: number, columns: number): number {
  return Math.ceil(total / columns);
}

export interface LineRange {
  first: number;
  last: number;
}

/** Lines to draw for a scroll offset and height, with the overscan around them. */
export function visibleRange(offset: number, height: number, lines: number, rh = rowHeightPx): LineRange {
  const first = Math.max(0, Math.floor(offset / rh) - OVERSCAN);
  const last = Math.min(lines, Math.ceil((offset + height) / rh) + OVERSCAN);
  return { first, last };
}

/** The display positions [from, to) a line range asks for. */
export function rowsForRange(range: LineRange, columns: number, total: number): { from: number; to: number } {
  return { from: range.first * columns, to: Math.min(total, range.last * columns) };
}

/**
 * The scroll offset, moved as little as it can be, that brings the span from
 * `start` to `end` into the view of `size` at `offset`, or null when it is in
 * view.
 */
export function spanIntoView(start: number, end: number, offset: number, size: number): number | null {
  if (start < offset) return start;
  if (end > offset + size) return end - size;
  return null;
}

/** The scroll offset that brings the cursor's line into view, or null when it is in view. */
export function scrollToShow(
  cursor: number,
  columns: number,
  offset: number,
  height: number,
  rh = rowHeightPx,
): number | null {
  const top = Math.floor(cursor / columns) * rh;
  return spanIntoView(top, top + rh, offset, height);
}
