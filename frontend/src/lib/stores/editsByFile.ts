import { get, writable } from 'svelte/store';
import { freshEdits } from '../defaults';
import type { ImageEdits } from '../records';

function isNeutral(e: ImageEdits): boolean {
  return !e.cropEnabled && e.brightness === 0 && e.contrast === 0 && e.saturation === 0 && e.sharpness === 0;
}

// Edits live only while the page does; entries of files that left the queue are never read
// again because file identifiers are never reused, so they are not cleaned up.
function createEditsByFile() {
  const store = writable<ReadonlyMap<string, ImageEdits>>(new Map());

  return {
    subscribe: store.subscribe,
    setEdits(id: string, edits: ImageEdits) {
      store.update((m) => new Map(m).set(id, { ...edits }));
    },
    // A copy, so a caller that changes it cannot change what is stored.
    getEdits(id: string): ImageEdits {
      const stored = get(store).get(id);
      return stored ? { ...stored } : freshEdits();
    },
    hasEdits(id: string): boolean {
      return editsAreActive(get(store).get(id));
    },
  };
}

export const editsByFile = createEditsByFile();

// Whether a stored record changes anything; the row badge follows it.
export function editsAreActive(edits: ImageEdits | undefined): boolean {
  return edits !== undefined && !isNeutral(edits);
}
