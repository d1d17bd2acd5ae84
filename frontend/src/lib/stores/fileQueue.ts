import { derived, writable } from 'svelte/store';
import type { FileStatus, ImageFile, Result } from '../records';

// Every operation replaces the list by a new one, and a changed row by a new record, so
// observers see the change and keyed rows that did not change keep their identity.
function createFileQueue() {
  const { subscribe, update, set } = writable<ImageFile[]>([]);

  return {
    subscribe,
    add(records: ImageFile[]) {
      update((rows) => {
        const known = new Set(rows.map((r) => r.path));
        // Duplicates inside one batch are kept: only paths already queued are dropped.
        const fresh = records.filter((r) => !known.has(r.path));
        return fresh.length > 0 ? [...rows, ...fresh] : rows;
      });
    },
    remove(id: string) {
      update((rows) => rows.filter((r) => r.id !== id));
    },
    removeSelected(ids: ReadonlySet<string>) {
      update((rows) => rows.filter((r) => !ids.has(r.id)));
    },
    clear() {
      set([]);
    },
    setStatus(id: string, status: FileStatus, error = '') {
      update((rows) => rows.map((r) => (r.id === id ? { ...r, status, error } : r)));
    },
    applyResult(result: Result) {
      update((rows) =>
        rows.map((r) =>
          r.id === result.id
            ? {
                ...r,
                status: result.success ? 'done' : 'error',
                error: result.error ?? '',
                output: result.output ?? '',
              }
            : r,
        ),
      );
    },
  };
}

export const fileQueue = createFileQueue();

export const doneCount = derived(fileQueue, (rows) => rows.filter((r) => r.status === 'done').length);
export const errorCount = derived(fileQueue, (rows) => rows.filter((r) => r.status === 'error').length);
