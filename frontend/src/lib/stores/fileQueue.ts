import { derived, writable, type Readable } from 'svelte/store';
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
  const store = writable<ImageFile[]>([]);
  const { subscribe } = store;
  // The same list as the run and the output names see it: it changes when rows come, go or
  // change state, not when a thumbnail arrives, so the walks over the whole queue that those
  // observers make are not repeated for every frame of thumbnails (a hundred thousand rows
  // fill in theirs over many seconds). Its records may lack thumbnails the list has since had.
  const forRun = writable<ImageFile[]>([]);
  let current: ImageFile[] = [];
  const publish = (rows: ImageFile[], runSees = true) => {
    current = rows;
    store.set(rows);
    if (runSees) forRun.set(rows);
  };
  const update = (change: (rows: ImageFile[]) => ImageFile[]) => {
    const next = change(current);
    if (next !== current) publish(next);
  };
  // How many rows hold each path, kept beside the list so that a batch added to a queue of a
  // hundred thousand rows is checked against it without walking them all.
  let paths = new Map<string, number>();
  const count = (path: string, by: number) => {
    const n = (paths.get(path) ?? 0) + by;
    if (n > 0) paths.set(path, n);
    else paths.delete(path);
  };
  // Where each id stands in the list, so that thumbnails reach their rows without a walk over
  // all the others. Rows leaving the queue (rare, and a walk in any case) renumber it.
  let places = new Map<string, number>();
  const renumber = (rows: ImageFile[]) => {
    places = new Map();
    rows.forEach((r, i) => places.set(r.id, i));
  };
  const dropRows = (keep: (r: ImageFile) => boolean) =>
    update((rows) => {
      const kept = rows.filter((r) => {
        if (keep(r)) return true;
        count(r.path, -1);
        return false;
      });
      if (kept.length === rows.length) return rows;
      renumber(kept);
      return kept;
    });
  // Rows are found by their place, so only the list itself is copied, once per change.
  const applyResults = (results: Iterable<Result>, outputs = 1) => {
    let next: ImageFile[] | undefined;
    for (const result of results) {
      const at = places.get(result.id);
      if (at === undefined) continue;
      next ??= current.slice();
      next[at] = withResult(next[at], result, outputs);
    }
    if (next) publish(next);
  };

  return {
    subscribe,
    forRun: { subscribe: forRun.subscribe } as Readable<ImageFile[]>,
    // Answers the records that were not added.
    add(records: ImageFile[]): ImageFile[] {
      // Duplicates inside one batch are kept: only paths already queued are dropped.
      const fresh: ImageFile[] = [];
      const refused: ImageFile[] = [];
      for (const r of records) (paths.has(r.path) ? refused : fresh).push(r);
      if (fresh.length === 0) return refused;
      const rows = current.concat(fresh);
      for (let i = current.length; i < rows.length; i++) {
        count(rows[i].path, 1);
        places.set(rows[i].id, i);
      }
      publish(rows);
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
      places = new Map();
      publish([]);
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
    // Answers the ids whose rows are queued: thumbnails of rows not (or no longer) here are
    // left to the caller.
    setThumbs(thumbs: ReadonlyMap<string, string>): Set<string> {
      const found = new Set<string>();
      let next: ImageFile[] | undefined;
      for (const [id, thumb] of thumbs) {
        const at = places.get(id);
        if (at === undefined) continue;
        found.add(id);
        const row = (next ?? current)[at];
        if (row.thumb === thumb) continue;
        next ??= current.slice();
        next[at] = { ...row, thumb };
      }
      if (next) publish(next, false);
      return found;
    },
    // Many results in one change: a run's results are applied a frame's worth at a time, and its
    // answer all at once.
    applyResults,
    applyResult(result: Result, outputs = 1) {
      applyResults([result], outputs);
    },
  };
}

export const fileQueue = createFileQueue();

// The status bar's figures, in one walk over the queue per change (a thumbnail is none).
const counts = derived(fileQueue.forRun, (rows) => {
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
