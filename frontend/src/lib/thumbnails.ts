// Thumbnails reach the page one by one, after the rows they belong to: the backend answers
// intake with the rows as soon as their headers are read and makes the thumbnails in the
// background. They are applied to the queue once per frame, so a thousand of them arriving do
// not update the list a thousand times. Rows that leave the queue before their thumbnail is
// made tell the backend, which then drops that work.
import { CancelThumbnails, THUMBNAIL_READY, onEvent } from './bridge';
import type { ImageFile } from './records';
import { nextFrame } from './nextFrame';
import { fileQueue } from './stores/fileQueue';

// Thumbnails not yet applied, and those that came before their rows (the event can overtake
// the answer that carries the rows).
const waiting = new Map<string, string>();
let flushScheduled = false;

function flush() {
  flushScheduled = false;
  if (waiting.size === 0) return;
  // Keep only those whose rows have not arrived yet.
  for (const id of fileQueue.setThumbs(waiting)) waiting.delete(id);
}

// Queues the records of one intake answer, with any thumbnails that already came for them.
// Records the queue refuses (paths already queued) have their thumbnails cancelled.
export function addToQueue(records: ImageFile[]): void {
  const withThumbs = records.map((r) => {
    const thumb = waiting.get(r.id);
    return thumb !== undefined && !r.thumb ? { ...r, thumb } : r;
  });
  for (const r of records) waiting.delete(r.id);
  const refused = fileQueue.add(withThumbs);
  if (refused.length > 0) CancelThumbnails(refused.map((r) => r.id)).catch(() => {});
}

// Listens for thumbnails and for rows leaving the queue, for the life of the page.
export function deliverThumbnails(): () => void {
  let previous: ImageFile[] = [];
  const unsubscribe = fileQueue.subscribe((rows) => {
    // Rows gone before their thumbnail came: the backend need not make it any more.
    if (rows.length < previous.length) {
      const now = new Set(rows.map((r) => r.id));
      const gone = previous.filter((r) => !now.has(r.id));
      for (const r of gone) waiting.delete(r.id);
      const unmade = gone.filter((r) => !r.thumb).map((r) => r.id);
      if (unmade.length > 0) CancelThumbnails(unmade).catch(() => {});
    }
    previous = rows;
  });
  const off = onEvent(THUMBNAIL_READY, (id: string, dataUrl: string) => {
    if (typeof id !== 'string' || typeof dataUrl !== 'string') return;
    waiting.set(id, dataUrl);
    if (!flushScheduled) {
      flushScheduled = true;
      nextFrame(flush);
    }
  });
  return () => {
    off();
    unsubscribe();
    waiting.clear();
  };
}
