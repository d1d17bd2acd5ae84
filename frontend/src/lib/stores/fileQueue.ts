import { derived, writable } from 'svelte/store';
import type { FileStatus, ImageFile, Result } from '../records';

// `outputs` is how many outputs each file of the run has: one per variant. A row with several
// is still converting until all have come, and failed when any of them failed; its sizes are
// the source's and the sum of the outputs written.
function withResult(row: ImageFile, result: Result, outputs = 1): ImageFile {
  if (outputs > 1) {
    const list = [...(row.outputs ?? [])];
    list[result.variant ?? 0] = result;
    const arrived = list.filter((r): r is Result => r !== undefined);
    const failed = arrived.find((r) => !r.success);
    const written = arrived.filter((r) => r.success && !r.skipped && r.output);
    return {
      ...row,
      outputs: list,
      status: arrived.length < outputs ? 'converting' : failed ? 'error' : 'done',
      error: failed?.error ?? '',
      output: written[0]?.output ?? '',
      lossless: undefined,
      overBudget: written.some((r) => r.overBudget) || undefined,
      sourceSize: arrived[0]?.sourceSize,
      outputSize: written.reduce((sum, r) => sum + (r.outputSize ?? 0), 0),
      keptOriginal: undefined,
      // Only when no output was written does the row say why.
      skipped: (written.length === 0 && arrived.find((r) => r.success && r.skipped)?.skipped) || undefined,
    };
  }
  return {
    ...row,
    status: result.success ? 'done' : 'error',
    error: result.error ?? '',
    output: result.output ?? '',
    // Only a written copy of the source's own bytes says so; anything else leaves it unset.
    lossless: (result.success && result.lossless) || undefined,
    overBudget: (result.success && result.overBudget) || undefined,
    sourceSize: result.sourceSize,
    outputSize: result.outputSize,
    keptOriginal: (result.success && result.keptOriginal) || undefined,
    skipped: (result.success && result.skipped) || undefined,
  };
}

// Every operation replaces the list by a new one, and a changed row by a new record, so
// observers see the change and keyed rows that did not change keep their identity.
function createFileQueue() {
  const { subscribe, update, set } = writable<ImageFile[]>([]);
  // How many rows hold each path, kept beside the list so that a batch added to a queue of a
  // hundred thousand rows is checked against it without walking them all.
  let paths = new Map<string, number>();
  const count = (path: string, by: number) => {
    const n = (paths.get(path) ?? 0) + by;
    if (n > 0) paths.set(path, n);
    else paths.delete(path);
  };
  const dropRows = (keep: (r: ImageFile) => boolean) =>
    update((rows) =>
      rows.filter((r) => {
        if (keep(r)) return true;
        count(r.path, -1);
        return false;
      }),
    );

  return {
    subscribe,
    // Answers the records that were not added.
    add(records: ImageFile[]): ImageFile[] {
      let refused: ImageFile[] = [];
      update((rows) => {
        // Duplicates inside one batch are kept: only paths already queued are dropped.
        const fresh = records.filter((r) => !paths.has(r.path));
        refused = records.filter((r) => paths.has(r.path));
        for (const r of fresh) count(r.path, 1);
        return fresh.length > 0 ? [...rows, ...fresh] : rows;
      });
      return refused;
    },
    remove(id: string) {
      dropRows((r) => r.id !== id);
    },
    removeSelected(ids: ReadonlySet<string>) {
      dropRows((r) => !ids.has(r.id));
    },
    clear() {
      paths = new Map();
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

// The status bar's figures, in one walk over the queue per change.
const counts = derived(fileQueue, (rows) => {
  let done = 0;
  let errors = 0;
  for (const r of rows) {
    if (r.status === 'done') done++;
    else if (r.status === 'error') errors++;
  }
  return { done, errors, saved: savedTotals(rows) };
});
export const doneCount = derived(counts, (c) => c.done);
export const errorCount = derived(counts, (c) => c.errors);

// What the converted rows came to: how many were written, and their sizes before and after in
// bytes. A row written as the source's own bytes counts too; one left unwritten does not.
export interface SavedTotals {
  files: number;
  sourceBytes: number;
  outputBytes: number;
}
export function savedTotals(rows: readonly ImageFile[]): SavedTotals {
  const totals = { files: 0, sourceBytes: 0, outputBytes: 0 };
  for (const r of rows) {
    if (r.status !== 'done' || r.skipped || !r.output) continue;
    totals.files++;
    totals.sourceBytes += r.sourceSize ?? 0;
    totals.outputBytes += r.outputSize ?? 0;
  }
  return totals;
}
export const savedTotalsOfQueue = derived(counts, (c) => c.saved);
