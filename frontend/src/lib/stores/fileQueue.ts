import { derived, writable } from 'svelte/store';
import type { FileStatus, ImageFile, Result } from '../records';

// `outputs` is how many outputs each file of the run has: one per variant. A row with several
// is still converting until all have come, and failed when any of them failed.
function withResult(row: ImageFile, result: Result, outputs = 1): ImageFile {
  if (outputs > 1) {
    const list = [...(row.outputs ?? [])];
    list[result.variant ?? 0] = result;
    const arrived = list.filter((r): r is Result => r !== undefined);
    const failed = arrived.find((r) => !r.success);
    return {
      ...row,
      outputs: list,
      status: arrived.length < outputs ? 'converting' : failed ? 'error' : 'done',
      error: failed?.error ?? '',
      output: arrived.find((r) => r.success)?.output ?? '',
      lossless: undefined,
    };
  }
  return {
    ...row,
    status: result.success ? 'done' : 'error',
    error: result.error ?? '',
    output: result.output ?? '',
    // Only a written copy of the source's own bytes says so; anything else leaves it unset.
    lossless: (result.success && result.lossless) || undefined,
  };
}

// Every operation replaces the list by a new one, and a changed row by a new record, so
// observers see the change and keyed rows that did not change keep their identity.
function createFileQueue() {
  const { subscribe, update, set } = writable<ImageFile[]>([]);

  return {
    subscribe,
    // Answers the records that were not added.
    add(records: ImageFile[]): ImageFile[] {
      let refused: ImageFile[] = [];
      update((rows) => {
        const known = new Set(rows.map((r) => r.path));
        // Duplicates inside one batch are kept: only paths already queued are dropped.
        const fresh = records.filter((r) => !known.has(r.path));
        refused = records.filter((r) => known.has(r.path));
        return fresh.length > 0 ? [...rows, ...fresh] : rows;
      });
      return refused;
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
    // One change for many rows, so a run of a thousand files is one update, not a thousand. A row
    // that starts converting forgets the outputs of its last run.
    setStatusMany(ids: ReadonlySet<string>, status: FileStatus, error = '') {
      const fresh = status === 'converting' ? { outputs: undefined } : {};
      update((rows) => rows.map((r) => (ids.has(r.id) ? { ...r, status, error, ...fresh } : r)));
    },
    setThumbs(thumbs: ReadonlyMap<string, string>) {
      update((rows) => {
        let changed = false;
        const next = rows.map((r) => {
          const thumb = thumbs.get(r.id);
          if (thumb === undefined || thumb === r.thumb) return r;
          changed = true;
          return { ...r, thumb };
        });
        return changed ? next : rows;
      });
    },
    applyResults(results: Result[], outputs = 1) {
      const byId = new Map<string, Result[]>();
      for (const result of results) byId.set(result.id, [...(byId.get(result.id) ?? []), result]);
      update((rows) =>
        rows.map((r) => (byId.get(r.id) ?? []).reduce((row, result) => withResult(row, result, outputs), r)),
      );
    },
    applyResult(result: Result, outputs = 1) {
      update((rows) => rows.map((r) => (r.id === result.id ? withResult(r, result, outputs) : r)));
    },
  };
}

export const fileQueue = createFileQueue();

export const doneCount = derived(fileQueue, (rows) => rows.filter((r) => r.status === 'done').length);
export const errorCount = derived(fileQueue, (rows) => rows.filter((r) => r.status === 'error').length);
