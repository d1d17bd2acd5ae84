// Whether "Rename originals" may be switched on for the queued files, asked of the backend
// whenever the queue, the edits or the working settings change: only the backend knows whether
// every file would be copied as it is (a resize may leave a small photo unchanged), so the page
// makes no guess of its own.
import { writable, type Readable } from 'svelte/store';
import { CanMoveOriginals } from './bridge';
import { plannedRows } from './outputNames';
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

// A burst of keystrokes asks once, this long after the last one.
export const CHECK_DELAY_MS = 150;

export class MoveChecker {
  private readonly state = writable<MoveCheck>(unknownMoveCheck);
  readonly check: Readable<MoveCheck> = { subscribe: this.state.subscribe };
  private timer: ReturnType<typeof setTimeout> | undefined;
  private serial = 0;
  private lastRows: ImageFile[] | undefined;
  private lastSettings = '';
  private lastEdits: ReadonlyMap<string, ImageEdits> | undefined;

  update(queue: ImageFile[], settings: Settings, edits: ReadonlyMap<string, ImageEdits>): void {
    const rows = plannedRows(queue);
    // The answer does not depend on the switch itself. The rows are compared one by one, not
    // written out as text: this runs on every change of a queue that may hold a hundred
    // thousand rows.
    const settingsText = JSON.stringify({ ...settings, moveOriginals: false });
    const last = this.lastRows;
    const sameRows =
      last !== undefined &&
      rows.length === last.length &&
      rows.every((f, i) => f.id === last[i].id && f.path === last[i].path);
    if (sameRows && settingsText === this.lastSettings && edits === this.lastEdits) return;
    this.lastRows = rows;
    this.lastSettings = settingsText;
    this.lastEdits = edits;
    const snapshot: Settings = JSON.parse(settingsText);
    clearTimeout(this.timer);
    this.timer = setTimeout(() => void this.ask(rows, snapshot, edits), CHECK_DELAY_MS);
  }

  private async ask(rows: ImageFile[], settings: Settings, edits: ReadonlyMap<string, ImageEdits>) {
    const serial = ++this.serial;
    let next: MoveCheck;
    try {
      // Settings the switch can never go with (another format, metadata removed, overwriting)
      // are refused whatever the files, so the settings are asked about alone first: with the
      // usual settings a queue of a hundred thousand rows is never sent for this.
      next = await CanMoveOriginals([], settings);
      if (next.allowed && rows.length > 0 && serial === this.serial) {
        // Only what the answer depends on goes: which file, and its own edits (none sent reads
        // as none).
        const records = rows.map((f) => {
          const own = edits.get(f.id);
          return { id: f.id, path: f.path, ...(own ? { edits: own } : {}) };
        });
        next = await CanMoveOriginals(records, settings);
      }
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
