// Which rows of a long list of equal-height rows to put in the document: those in view and a
// few on either side, so that a thousand queued files cost no more to draw, lay out or update
// than the dozen the user can see, and scrolling by a few rows or tabbing to the next one finds
// it already there.

export interface RowWindow {
  // The first row drawn and one past the last.
  start: number;
  end: number;
}

// Rows drawn beyond each edge of the view.
export const OVERSCAN = 6;
// Rows drawn while the list has no height yet (not laid out, or hidden).
export const UNMEASURED_ROWS = 40;
// Rows a list that has just appeared adds per frame until its view is full (see ImageList).
export const ROWS_PER_FRAME = 4;

export function rowWindow(
  scrollTop: number,
  viewportHeight: number,
  rowHeight: number,
  count: number,
  overscan = OVERSCAN,
): RowWindow {
  if (count <= 0) return { start: 0, end: 0 };
  if (!(viewportHeight > 0) || !(rowHeight > 0)) return { start: 0, end: Math.min(count, UNMEASURED_ROWS) };
  const inView = Math.ceil(viewportHeight / rowHeight) + 1;
  // A scroll position past the end (the list has just become shorter and the browser has not
  // yet moved the view up) shows the last rows rather than nothing.
  const first = Math.min(Math.max(0, Math.floor(scrollTop / rowHeight)), Math.max(0, count - inView));
  return {
    start: Math.max(0, first - overscan),
    end: Math.min(count, first + inView + overscan),
  };
}

// The rows to draw: the window (its first `limit` rows while a new list fills its view), and a
// row outside them that must stay in the document because it holds the focus (removing it would
// drop the focus to the page), in list order.
export function rowsToDraw(window: RowWindow, keep: number, limit = Infinity): number[] {
  const end = Math.min(window.end, window.start + limit);
  const rows: number[] = [];
  if (keep >= 0 && keep < window.start) rows.push(keep);
  for (let i = window.start; i < end; i++) rows.push(i);
  if (keep >= end) rows.push(keep);
  return rows;
}

// The scroll position that brings row `index` fully into view, moving as little as possible.
export function scrollToShow(index: number, scrollTop: number, viewportHeight: number, rowHeight: number): number {
  const top = index * rowHeight;
  const bottom = top + rowHeight;
  if (top < scrollTop) return top;
  if (bottom > scrollTop + viewportHeight) return Math.max(0, bottom - viewportHeight);
  return scrollTop;
}
