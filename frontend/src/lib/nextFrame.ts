// Runs `fn` before the next frame is drawn; where there are no frames (a page without a
// window), after about one frame's time.
export function nextFrame(fn: () => void): void {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(fn);
  else setTimeout(fn, 16);
}
