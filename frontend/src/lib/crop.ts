// The crop rectangle of the image editor, as fractions of the picture's width and height, and
// the geometry that places it over the letterboxed picture.
import type { ImageEdits } from './records';

export interface CropRect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

export type CropHandle = 'tl' | 'tc' | 'tr' | 'ml' | 'mr' | 'bl' | 'bc' | 'br';
export type CropDrag = 'move' | CropHandle;

export const cropHandles: readonly CropHandle[] = ['tl', 'tc', 'tr', 'ml', 'mr', 'bl', 'bc', 'br'];

// No side may become smaller than this share of the picture, so a crop never collapses to
// nothing under the pointer.
export const MIN_CROP_SIDE = 0.04;

export function fullCrop(): CropRect {
  return { x: 0, y: 0, w: 1, h: 1 };
}

export function isFullCrop(r: CropRect): boolean {
  return r.x === 0 && r.y === 0 && r.w === 1 && r.h === 1;
}

// lo wins when hi is smaller, which keeps a side at the minimum even against an edge.
function clamp(v: number, lo: number, hi: number): number {
  return Math.max(lo, Math.min(hi, v));
}

// The rectangle after dragging by (dx, dy), given as fractions of the picture, from the
// rectangle recorded when the drag began. Edges the drag does not hold stay where they were.
export function dragCrop(drag: CropDrag, start: CropRect, dx: number, dy: number): CropRect {
  const m = MIN_CROP_SIDE;
  const { x: X, y: Y, w: W, h: H } = start;
  const r = { ...start };
  const dragLeft = () => {
    r.x = clamp(X + dx, 0, X + W - m);
    r.w = X + W - r.x;
  };
  const dragTop = () => {
    r.y = clamp(Y + dy, 0, Y + H - m);
    r.h = Y + H - r.y;
  };
  const dragRight = () => {
    r.w = clamp(W + dx, m, 1 - X);
  };
  const dragBottom = () => {
    r.h = clamp(H + dy, m, 1 - Y);
  };
  switch (drag) {
    case 'move':
      r.x = clamp(X + dx, 0, 1 - W);
      r.y = clamp(Y + dy, 0, 1 - H);
      break;
    case 'tl':
      dragLeft();
      dragTop();
      break;
    case 'tc':
      dragTop();
      break;
    case 'tr':
      dragTop();
      dragRight();
      break;
    case 'ml':
      dragLeft();
      break;
    case 'mr':
      dragRight();
      break;
    case 'bl':
      dragLeft();
      dragBottom();
      break;
    case 'bc':
      dragBottom();
      break;
    case 'br':
      dragRight();
      dragBottom();
      break;
  }
  return r;
}

// Where the picture is drawn inside the area: scaled to fit with its aspect ratio kept and
// centred. Before the picture's size is known (or without a picture) it is the whole area.
export function imageBox(areaW: number, areaH: number, naturalW: number, naturalH: number): Box {
  if (areaW === 0 || areaH === 0 || naturalW === 0 || naturalH === 0) {
    return { x: 0, y: 0, width: areaW, height: areaH };
  }
  const s = Math.min(areaW / naturalW, areaH / naturalH);
  const width = naturalW * s;
  const height = naturalH * s;
  return { x: (areaW - width) / 2, y: (areaH - height) / 2, width, height };
}

export function cropBox(box: Box, r: CropRect): Box {
  return {
    x: box.x + r.x * box.width,
    y: box.y + r.y * box.height,
    width: r.w * box.width,
    height: r.h * box.height,
  };
}

// Corners and edge midpoints of a box, in handle order.
export function handlePoint(box: Box, handle: CropHandle): { x: number; y: number } {
  const col = handle[1] === 'l' ? 0 : handle[1] === 'r' ? 1 : 0.5;
  const row = handle[0] === 't' ? 0 : handle[0] === 'b' ? 1 : 0.5;
  return { x: box.x + col * box.width, y: box.y + row * box.height };
}

export const handleCursors: Readonly<Record<CropHandle, string>> = {
  tl: 'nwse-resize',
  br: 'nwse-resize',
  tc: 'ns-resize',
  bc: 'ns-resize',
  tr: 'nesw-resize',
  bl: 'nesw-resize',
  ml: 'ew-resize',
  mr: 'ew-resize',
};

function percent(v: number): string {
  return `${Math.round(v * 100)}%`;
}

// "12%, 0% → 62%, 100%": the top-left and bottom-right corners.
export function cropCornersText(r: CropRect): string {
  return `${percent(r.x)}, ${percent(r.y)} → ${percent(r.x + r.w)}, ${percent(r.y + r.h)}`;
}

// "50% × 100%"
export function cropSizeText(r: CropRect): string {
  return `${percent(r.w)} × ${percent(r.h)}`;
}

// The rectangle the editor starts from: the stored crop while it is on, else the whole picture.
export function initialCrop(edits: ImageEdits): CropRect {
  return edits.cropEnabled
    ? { x: edits.cropX, y: edits.cropY, w: edits.cropW, h: edits.cropH }
    : fullCrop();
}

// The record the editor hands back: the rectangle unrounded, and a crop of the whole picture
// stored as no crop at all.
export function appliedEdits(edits: ImageEdits, r: CropRect): ImageEdits {
  return {
    ...edits,
    cropEnabled: edits.cropEnabled && !isFullCrop(r),
    cropX: r.x,
    cropY: r.y,
    cropW: r.w,
    cropH: r.h,
  };
}
