import { get } from 'svelte/store';
import { CancelConversion, ConvertImages, onEvent } from './bridge';
import { announceRunEnd } from './runNotice';
import type { ImageFile, Result, Settings } from './records';
import { editsByFile } from './stores/editsByFile';
import { PerFrame } from './nextFrame';
import { fileQueue } from './stores/fileQueue';

export function isConvertible(file: ImageFile): boolean {
  return file.status === 'pending' || file.status === 'error';
}

function failureText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}

// The state of conversion runs, held by the main layout for the life of the page. Rows that
// are added while a run is under way stay pending for the next run. A cancelled run converts
// no further file; the files under way finish and rows that did not run become pending again.
export class ConversionRun {
  converting = $state(false);
  cancelling = $state(false);
  cancelled = $state(false);
  showSummary = $state(false);
  succeeded = $state(0);
  failed = $state(0);
  // Of the succeeded, those written at the lowest quality and still over the size limit.
  overBudget = $state(0);
  // How many outputs each file of the run under way has: one per variant, else one. Results
  // (and the counts above) are per output.
  outputsPerFile = 1;

  // Results that came as events, applied once a frame: a run of ten thousand small files can
  // finish hundreds of them in a frame.
  private readonly arrived = new PerFrame<Result>((results) =>
    fileQueue.applyResults(results, this.outputsPerFile),
  );

  // Applies the run's results to the queue as they come, for the life of the page.
  listen(): () => void {
    const off = onEvent('conversion:result', (result: Result) => this.arrived.add([result]));
    return () => {
      off();
      this.arrived.clear();
    };
  }

  cancel(): void {
    if (!this.converting || this.cancelling) return;
    this.cancelling = true;
    // A failed request leaves the run to end by itself.
    CancelConversion().catch(() => {});
  }

  hideSummary(): void {
    this.showSummary = false;
  }

  async start(settings: Settings): Promise<void> {
    if (this.converting) return;
    const ids = get(fileQueue)
      .filter(isConvertible)
      .map((f) => f.id);
    if (ids.length === 0) return;

    this.converting = true;
    this.cancelling = false;
    this.cancelled = false;
    this.showSummary = false;
    this.succeeded = 0;
    this.failed = 0;
    this.overBudget = 0;

    const wanted = new Set(ids);
    fileQueue.setStatusMany(wanted, 'converting');
    // Thumbnails stay on the page: the backend has no use for them, and a thousand of them
    // would be megabytes to send with the call. A row without edits of its own sends none,
    // which the backend reads as none: ten thousand copies of the neutral edits were most of
    // the time the click took.
    const edits = get(editsByFile);
    const records = get(fileQueue)
      .filter((f) => wanted.has(f.id))
      .map((f) => ({ ...f, thumb: '', edits: edits.get(f.id) }));
    // The settings travel with the call: edits made during the run apply to the next one.
    const snapshot: Settings = { ...settings };
    this.outputsPerFile = Math.max(1, snapshot.variants?.length ?? 0);

    try {
      const results = await ConvertImages(records, snapshot);
      // Events still waiting for their frame are older than the answer, which holds them too.
      this.arrived.clear();
      let ok = 0;
      let bad = 0;
      let over = 0;
      const ran = new Set<string>();
      fileQueue.applyResults(results, this.outputsPerFile);
      for (const result of results) {
        ran.add(result.id);
        if (result.success) ok++;
        else bad++;
        if (result.success && result.overBudget) over++;
      }
      const notRun = new Set(ids.filter((id) => !ran.has(id)));
      if (notRun.size > 0) fileQueue.setStatusMany(notRun, 'pending');
      this.succeeded = ok;
      this.failed = bad;
      this.overBudget = over;
      this.cancelled = this.cancelling && ran.size < ids.length;
    } catch (error) {
      const text = failureText(error);
      fileQueue.setStatusMany(wanted, 'error', text);
      this.failed = ids.length;
    } finally {
      this.converting = false;
      this.cancelling = false;
      this.showSummary = true;
      announceRunEnd(this.succeeded, this.failed);
    }
  }
}
