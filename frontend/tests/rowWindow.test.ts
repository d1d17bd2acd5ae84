import { describe, expect, it } from 'vitest';
import { OVERSCAN, UNMEASURED_ROWS, rowWindow, rowsToDraw, scrollToShow } from '../src/lib/rowWindow';

describe('rowWindow', () => {
  // Rows 50 px high in a view 500 px high: 11 rows can be in view at once (one cut at each edge).
  it.each([
    ['the top of a long list', 0, 1000, { start: 0, end: 11 + OVERSCAN }],
    ['a part-way scroll', 5000, 1000, { start: 100 - OVERSCAN, end: 111 + OVERSCAN }],
    ['the very end', 49500, 1000, { start: 989 - OVERSCAN, end: 1000 }],
    ['a list shorter than the view', 0, 4, { start: 0, end: 4 }],
    ['a scroll left past the end of a list that shrank', 49500, 30, { start: 19 - OVERSCAN, end: 30 }],
    ['an empty list', 0, 0, { start: 0, end: 0 }],
  ])('draws the rows in view and a few beyond at %s', (_, scrollTop, count, expected) => {
    expect(rowWindow(scrollTop, 500, 50, count)).toEqual(expected);
  });

  it('draws a fixed number of rows from the top while the list has no height', () => {
    expect(rowWindow(0, 0, 50, 1000)).toEqual({ start: 0, end: UNMEASURED_ROWS });
    expect(rowWindow(300, 500, 0, 1000)).toEqual({ start: 0, end: UNMEASURED_ROWS });
    expect(rowWindow(0, 0, 50, 3)).toEqual({ start: 0, end: 3 });
  });
});

describe('rowsToDraw', () => {
  it.each([
    ['no focused row', -1, [10, 11, 12]],
    ['a focused row inside the window', 11, [10, 11, 12]],
    ['a focused row above it', 2, [2, 10, 11, 12]],
    ['a focused row below it', 500, [10, 11, 12, 500]],
  ])('keeps list order with %s', (_, keep, expected) => {
    expect(rowsToDraw({ start: 10, end: 13 }, keep)).toEqual(expected);
  });

  it.each([
    ['none yet', 0, -1, []],
    ['the first of the window', 2, -1, [10, 11]],
    ['more than the window holds', 8, -1, [10, 11, 12]],
    ['and keeps a focused row the limit leaves out', 1, 12, [10, 12]],
    ['and keeps a focused row above the window', 1, 2, [2, 10]],
  ])('draws a limited number of rows from the top of the window: %s', (_, limit, keep, expected) => {
    expect(rowsToDraw({ start: 10, end: 13 }, keep, limit)).toEqual(expected);
  });
});

describe('scrollToShow', () => {
  it.each([
    ['a row in view stays put', 12, 500, 500],
    ['a row above the view comes to its top', 3, 500, 150],
    ['a row below the view comes to its bottom', 30, 500, 1050],
    ['a row cut at the bottom edge comes fully in', 20, 500, 550],
  ])('%s', (_, index, scrollTop, expected) => {
    expect(scrollToShow(index, scrollTop, 500, 50)).toBe(expected);
  });
});
