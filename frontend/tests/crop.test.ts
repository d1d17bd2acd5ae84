import { describe, expect, it } from 'vitest';
import { adjustmentValueText, adjustments, previewFilter } from '../src/lib/adjustments';
import {
  appliedEdits,
  cropBox,
  cropCornersText,
  cropSizeText,
  dragCrop,
  handlePoint,
  imageBox,
  initialCrop,
  type CropDrag,
  type CropRect,
} from '../src/lib/crop';
import { defaultEdits } from '../src/lib/defaults';
import type { ImageEdits } from '../src/lib/records';

const rect = (x: number, y: number, w: number, h: number): CropRect => ({ x, y, w, h });

describe('dragCrop', () => {
  const mid = rect(0.2, 0.3, 0.5, 0.4);
  // [drag, start, dx, dy, expected]
  const cases: [string, CropDrag, CropRect, number, number, CropRect][] = [
    ['move inside', 'move', mid, 0.1, -0.1, rect(0.3, 0.2, 0.5, 0.4)],
    ['move a whole picture left stops at x 0', 'move', rect(0.5, 0.5, 0.5, 0.5), -1, 0, rect(0, 0.5, 0.5, 0.5)],
    ['move past the bottom right', 'move', mid, 5, 5, rect(0.5, 0.6, 0.5, 0.4)],
    ['tl inward keeps the far corner', 'tl', mid, 0.1, 0.1, rect(0.3, 0.4, 0.4, 0.3)],
    ['tl outward stops at the edges', 'tl', mid, -1, -1, rect(0, 0, 0.7, 0.7)],
    ['tl far past the far corner stops 4% short of it', 'tl', mid, 5, 5, rect(0.66, 0.66, 0.04, 0.04)],
    ['tc moves only the top edge', 'tc', mid, 0.3, -0.1, rect(0.2, 0.2, 0.5, 0.5)],
    ['tc past the bottom', 'tc', mid, 0, 2, rect(0.2, 0.66, 0.5, 0.04)],
    ['tr', 'tr', mid, 0.1, -0.2, rect(0.2, 0.1, 0.6, 0.6)],
    ['tr past the right edge and under the minimum height', 'tr', mid, 2, 2, rect(0.2, 0.66, 0.8, 0.04)],
    ['tr left past the left edge keeps 4% width', 'tr', mid, -2, 0, rect(0.2, 0.3, 0.04, 0.4)],
    ['ml', 'ml', mid, -0.1, 0.3, rect(0.1, 0.3, 0.6, 0.4)],
    ['ml past the right edge', 'ml', mid, 3, 0, rect(0.66, 0.3, 0.04, 0.4)],
    ['mr far right stops at the picture edge', 'mr', mid, 10, 0, rect(0.2, 0.3, 0.8, 0.4)],
    ['mr far left keeps 4%', 'mr', mid, -10, 0, rect(0.2, 0.3, 0.04, 0.4)],
    ['bl', 'bl', mid, -0.2, 0.1, rect(0, 0.3, 0.7, 0.5)],
    ['bl beyond both far edges', 'bl', mid, 3, -3, rect(0.66, 0.3, 0.04, 0.04)],
    ['bc past the bottom edge', 'bc', mid, 0.5, 5, rect(0.2, 0.3, 0.5, 0.7)],
    ['bc upwards keeps 4%', 'bc', mid, 0, -5, rect(0.2, 0.3, 0.5, 0.04)],
    ['br', 'br', mid, 0.1, 0.1, rect(0.2, 0.3, 0.6, 0.5)],
    ['br beyond the picture', 'br', mid, 9, 9, rect(0.2, 0.3, 0.8, 0.7)],
    // A rectangle already at the edge and at the minimum: lo wins over a smaller hi.
    ['mr on a sliver at the right edge', 'mr', rect(0.98, 0, 0.02, 1), 0.5, 0, rect(0.98, 0, 0.04, 1)],
    ['no movement changes nothing', 'br', mid, 0, 0, mid],
  ];

  it.each(cases)('%s', (_name, drag, start, dx, dy, expected) => {
    const r = dragCrop(drag, start, dx, dy);
    for (const k of ['x', 'y', 'w', 'h'] as const) expect(r[k]).toBeCloseTo(expected[k], 10);
  });

  it('keeps the rectangle inside the picture with no side under 4% for any drag', () => {
    const drags: CropDrag[] = ['move', 'tl', 'tc', 'tr', 'ml', 'mr', 'bl', 'bc', 'br'];
    const starts = [rect(0, 0, 1, 1), mid, rect(0.9, 0.9, 0.1, 0.1), rect(0, 0.5, 0.04, 0.04)];
    const moves = [-2, -0.3, 0, 0.25, 2];
    for (const d of drags)
      for (const s of starts)
        for (const dx of moves)
          for (const dy of moves) {
            const r = dragCrop(d, s, dx, dy);
            expect(r.x).toBeGreaterThanOrEqual(0);
            expect(r.y).toBeGreaterThanOrEqual(0);
            expect(r.w).toBeGreaterThanOrEqual(0.04 - 1e-12);
            expect(r.h).toBeGreaterThanOrEqual(0.04 - 1e-12);
            expect(r.x + r.w).toBeLessThanOrEqual(1 + 1e-12);
            expect(r.y + r.h).toBeLessThanOrEqual(1 + 1e-12);
          }
  });

  it('does not change the recorded rectangle', () => {
    const start = rect(0.2, 0.3, 0.5, 0.4);
    dragCrop('tl', start, 0.1, 0.1);
    expect(start).toEqual(rect(0.2, 0.3, 0.5, 0.4));
  });
});

describe('picture geometry', () => {
  it.each([
    ['wide picture, bands above and below', 800, 600, 1600, 900, { x: 0, y: 75, width: 800, height: 450 }],
    ['tall picture, bands at the sides', 800, 600, 300, 600, { x: 250, y: 0, width: 300, height: 600 }],
    ['small picture is enlarged to fit', 800, 600, 80, 60, { x: 0, y: 0, width: 800, height: 600 }],
    ['unknown picture size: the whole area', 800, 600, 0, 0, { x: 0, y: 0, width: 800, height: 600 }],
    ['area not measured yet', 0, 0, 1600, 900, { x: 0, y: 0, width: 0, height: 0 }],
  ])('%s', (_name, aw, ah, nw, nh, expected) => {
    expect(imageBox(aw, ah, nw, nh)).toEqual(expected);
  });

  it('places the crop box and its handles on the picture, not the area', () => {
    const box = imageBox(800, 600, 1600, 900);
    const c = cropBox(box, rect(0.25, 0.5, 0.5, 0.5));
    expect(c).toEqual({ x: 200, y: 300, width: 400, height: 225 });
    expect(handlePoint(c, 'tl')).toEqual({ x: 200, y: 300 });
    expect(handlePoint(c, 'bc')).toEqual({ x: 400, y: 525 });
    expect(handlePoint(c, 'mr')).toEqual({ x: 600, y: 412.5 });
  });
});

describe('crop texts and the applied record', () => {
  it('shows corners and size as whole percentages', () => {
    const r = rect(0.1234, 0, 0.5, 1);
    expect(cropCornersText(r)).toBe('12%, 0% → 62%, 100%');
    expect(cropSizeText(r)).toBe('50% × 100%');
    expect(cropCornersText(rect(0.005, 0.125, 0.99, 0.5))).toBe('1%, 13% → 100%, 63%');
  });

  it('starts from the stored crop only while it is on', () => {
    const stored = { ...defaultEdits, cropX: 0.1, cropY: 0.2, cropW: 0.3, cropH: 0.4 };
    expect(initialCrop({ ...stored, cropEnabled: true })).toEqual(rect(0.1, 0.2, 0.3, 0.4));
    expect(initialCrop(stored)).toEqual(rect(0, 0, 1, 1));
  });

  it.each([
    ['switch on, full picture: stored as no crop', true, rect(0, 0, 1, 1), false],
    ['switch on, dragged rectangle', true, rect(0.1234, 0, 0.5, 1), true],
    ['switch off after dragging keeps the values', false, rect(0.1234, 0, 0.5, 1), false],
    ['switch on, a hair under the full width still crops', true, rect(0, 0, 0.999, 1), true],
  ])('%s', (_name, on, r, enabled) => {
    const out = appliedEdits({ ...defaultEdits, cropEnabled: on, brightness: 7 }, r);
    expect(out).toEqual({
      ...defaultEdits,
      brightness: 7,
      cropEnabled: enabled,
      cropX: r.x,
      cropY: r.y,
      cropW: r.w,
      cropH: r.h,
    });
  });
});

describe('adjustments', () => {
  it.each([
    [{ brightness: 0, contrast: 0, saturation: 0 }, 'none'],
    [{ brightness: 25, contrast: -10, saturation: 50 }, 'brightness(1.25) contrast(0.9) saturate(1.5)'],
    [{ brightness: 0, contrast: 0, saturation: -100 }, 'saturate(0)'],
    [{ brightness: -40, contrast: 0, saturation: 0 }, 'brightness(0.6)'],
    [{ brightness: 0, contrast: 100, saturation: 1 }, 'contrast(2) saturate(1.01)'],
  ])('filter of %o is %s', (values, expected) => {
    expect(previewFilter(values)).toBe(expected);
  });

  it('leaves sharpness out of the preview', () => {
    const sharpened: ImageEdits = { ...defaultEdits, sharpness: 4 };
    expect(previewFilter(sharpened)).toBe('none');
  });

  it.each([
    [25, true, '+25'],
    [-10, true, '-10'],
    [0, true, '0'],
    [1.5, false, '1.5'],
    [0, false, '0'],
  ])('value %d (signed %s) reads %s', (value, signed, expected) => {
    expect(adjustmentValueText(value, signed)).toBe(expected);
  });

  it('offers the four sliders with their ranges', () => {
    expect(adjustments.map((a) => [a.label, a.min, a.max, a.step])).toEqual([
      ['Brightness', -100, 100, 1],
      ['Contrast', -100, 100, 1],
      ['Saturation', -100, 100, 1],
      ['Sharpness', 0, 10, 0.5],
    ]);
  });
});
