// Runs `fn` before the next frame is drawn; where there are no frames (a page without a
// window), after about one frame's time.
export function nextFrame(fn: () => void): void {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(fn);
  else setTimeout(fn, 16);
}

// Items that come many to a frame (rows of a walk, results of a run), handed on together
// once a frame: each change of the queue is a new list for the page to draw and walk.
export class PerFrame<T> {
  private items: T[] = [];
  private frameAsked = false;

  constructor(private readonly take: (items: T[]) => void) {}

  add(items: Iterable<T>): void {
    for (const item of items) this.items.push(item);
    if (this.frameAsked || this.items.length === 0) return;
    this.frameAsked = true;
    nextFrame(() => {
      this.frameAsked = false;
      this.flush();
    });
  }

  // Hands on at once what waits, ahead of what the caller does next.
  flush(): void {
    if (this.items.length === 0) return;
    const items = this.items;
    this.items = [];
    this.take(items);
  }

  clear(): void {
    this.items = [];
  }
}
