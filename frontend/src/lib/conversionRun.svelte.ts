import { get } from 'svelte/store';
import { ConvertImages } from './bridge';
import { announceRunEnd } from './runNotice';
import type { ImageFile, Settings } from './records';
import { editsByFile } from './stores/editsByFile';
import { fileQueue } from './stores/fileQueue';

export function isConvertible(file: ImageFile): boolean {
  return file.status === 'pending' || file.status === 'error';
}

function failureText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}

// The state of conversion runs, held by the main layout for the life of the page. Rows that
// are added while a run is under way stay pending for the next run.
export class ConversionRun {
  converting = $state(false);
  showSummary = $state(false);
  succeeded = $state(0);
  failed = $state(0);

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
    this.showSummary = false;
    this.succeeded = 0;
    this.failed = 0;

    for (const id of ids) fileQueue.setStatus(id, 'converting', '');
    const wanted = new Set(ids);
    const records = get(fileQueue)
      .filter((f) => wanted.has(f.id))
      .map((f) => ({ ...f, edits: editsByFile.getEdits(f.id) }));
    // The settings travel with the call: edits made during the run apply to the next one.
    const snapshot: Settings = { ...settings };

    try {
      const results = await ConvertImages(records, snapshot);
      let ok = 0;
      let bad = 0;
      for (const result of results) {
        fileQueue.applyResult(result);
        if (result.success) ok++;
        else bad++;
      }
      this.succeeded = ok;
      this.failed = bad;
    } catch (error) {
      const text = failureText(error);
      for (const id of ids) fileQueue.setStatus(id, 'error', text);
      this.failed = ids.length;
    } finally {
      this.converting = false;
      this.showSummary = true;
      announceRunEnd(this.succeeded, this.failed);
    }
  }
}
