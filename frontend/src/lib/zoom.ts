// The page zoom is the root font size in percent: everything sized in rem follows it, pixel
// sizes do not. It is never stored, so each start is at 100%.
const STEP = 10;
const MIN = 50;
const MAX = 200;

function root(): HTMLElement {
  return document.documentElement;
}

export function zoomLevel(): number {
  const value = parseFloat(root().style.fontSize);
  return Number.isFinite(value) ? value : 100;
}

function setZoom(level: number): void {
  root().style.fontSize = `${level}%`;
}

export function zoomIn(): void {
  setZoom(Math.min(MAX, zoomLevel() + STEP));
}

export function zoomOut(): void {
  setZoom(Math.max(MIN, zoomLevel() - STEP));
}

export function zoomReset(): void {
  setZoom(100);
}
