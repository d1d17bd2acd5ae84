// Whether "Rename originals" may be switched on for the queued files, asked of the backend
// whenever the queue, the edits or the working settings change: only the backend knows whether
// every file would be copied as it is (a resize may leave a small photo unchanged), so the page
// makes no guess of its own.
import { writable, type Readable } from 'svelte/store';
import { CanMoveOriginals } from './bridge';
import { freshEdits } from './defaults';
import { PLAN_DELAY_MS, plannedRows } from './outputNames';
import type { ImageEdits, ImageFile, MoveCheck, Settings } from './records';

// Until the first answer the switch stays off, without a reason to show.
export const unknownMoveCheck: MoveCheck = Object.freeze({ allowed: false, reason: '', message: '' });

// The catalogue key of the text that says why the switch is off.
export function moveReasonKey(reason: string): string {
  switch (reason) {
    case 'format':
    case 'strip':
    case 'overwrite':
    case 'pixels':
      return `output.moveOff.${reason}`;
    default:
      return '';
  }
}

export class MoveChecker {
  private readonly state = writable<MoveCheck>(unknownMoveCheck);
  readonly check: Readable<MoveCheck> = { subscribe: this.state.subscribe };
  private timer: ReturnType<typeof setTimeout> | undefined;
  private serial = 0;
  private last = '';
  private lastEdits: ReadonlyMap<string, ImageEdits> | undefined;

  update(queue: ImageFile[], settings: Settings, edits: ReadonlyMap<string, ImageEdits>): void {
    const rows = plannedRows(queue);
    // The answer does not depend on the switch itself.
    const question = JSON.stringify([rows.map((f) => [f.id, f.path]), { ...settings, moveOriginals: false }]);
    if (question === this.last && edits === this.lastEdits) return;
    this.last = question;
    this.lastEdits = edits;
    const snapshot: Settings = { ...JSON.parse(JSON.stringify(settings)), moveOriginals: false };
    clearTimeout(this.timer);
    this.timer = setTimeout(() => void this.ask(rows, snapshot, edits), PLAN_DELAY_MS);
  }

  private async ask(rows: ImageFile[], settings: Settings, edits: ReadonlyMap<string, ImageEdits>) {
    const serial = ++this.serial;
    const records = rows.map((f) => ({ ...f, thumb: '', edits: edits.get(f.id) ?? freshEdits() }));
    let next: MoveCheck;
    try {
      next = await CanMoveOriginals(records, settings);
    } catch {
      next = unknownMoveCheck;
    }
    // Only the newest question may answer.
    if (serial === this.serial) this.state.set(next);
  }

  dispose(): void {
    clearTimeout(this.timer);
    this.serial++;
  }
}
