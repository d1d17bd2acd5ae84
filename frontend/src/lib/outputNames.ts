// The name each queued row will get in the next run, asked of the backend whenever the queue,
// the edits or the working settings change. The backend reads the photos' headers and works
// out every name (numbered free names included) on its own thread; the page only keeps the
// answer, which each drawn row looks up by its id.
import { readable, writable, type Readable } from 'svelte/store';
import { PreviewOutputNames } from './bridge';
import type { ImageEdits, ImageFile, PlannedOutput, Settings } from './records';

export interface OutputNames {
  // Each row's first output; with variants, `allById` holds every one of them in their order.
  byId: Map<string, PlannedOutput>;
  allById: Map<string, PlannedOutput[]>;
  // The backend's refusal of the naming settings (an invalid regular expression), or empty.
  error: string;
}

// The context key under which the main layout hands the names to the queue list.
export const OUTPUT_NAMES = Symbol('outputNames');
export const noOutputNames: Readable<OutputNames> = readable({
  byId: new Map(),
  allById: new Map(),
  error: '',
});

// A burst of keystrokes asks once, this long after the last one.
export const PLAN_DELAY_MS = 150;

// The rows a run started now would send, in queue order: their positions number them.
export function isPlanned(file: ImageFile): boolean {
  return file.status === 'pending' || file.status === 'error';
}
export function plannedRows(queue: ImageFile[]): ImageFile[] {
  return queue.filter(isPlanned);
}

export class OutputNamePlanner {
  private readonly state = writable<OutputNames>({ byId: new Map(), allById: new Map(), error: '' });
  readonly names: Readable<OutputNames> = { subscribe: this.state.subscribe };
  private timer: ReturnType<typeof setTimeout> | undefined;
  private serial = 0;
  private lastRows: ImageFile[] = [];
  private lastEdits: ReadonlyMap<string, ImageEdits> | undefined;
  private lastSettings = '';

  // Called on every change of the queue, the edits or the settings; only a change of what the
  // names depend on asks again (a thumbnail arriving for a row changes none of it).
  update(queue: ImageFile[], settings: Settings, edits: ReadonlyMap<string, ImageEdits>): void {
    const rows = plannedRows(queue);
    const settingsText = JSON.stringify(settings);
    const sameRows =
      rows.length === this.lastRows.length &&
      rows.every((f, i) => f.id === this.lastRows[i].id && f.path === this.lastRows[i].path);
    if (sameRows && edits === this.lastEdits && settingsText === this.lastSettings) return;
    this.lastRows = rows;
    this.lastEdits = edits;
    this.lastSettings = settingsText;
    const snapshot: Settings = JSON.parse(settingsText);
    clearTimeout(this.timer);
    this.timer = setTimeout(() => void this.ask(rows, snapshot, edits), PLAN_DELAY_MS);
  }

  private async ask(rows: ImageFile[], settings: Settings, edits: ReadonlyMap<string, ImageEdits>) {
    const serial = ++this.serial;
    // Only what names depend on goes: a queue of a hundred thousand rows is sent whole, and the
    // thumbnails, sizes and states would be most of it. A row without edits of its own sends
    // none, which the backend reads as none.
    const records = rows.map((f) => {
      const own = edits.get(f.id);
      return {
        id: f.id,
        path: f.path,
        name: f.name,
        ext: f.ext,
        ...(f.relativeDir ? { relativeDir: f.relativeDir } : {}),
        ...(own ? { edits: own } : {}),
      };
    });
    let next: OutputNames;
    try {
      const planned = await PreviewOutputNames(records, settings);
      next = { ...byRow(planned), error: '' };
    } catch (error) {
      next = {
        byId: new Map(),
        allById: new Map(),
        error: error instanceof Error ? error.message : String(error),
      };
    }
    // Only the newest question may answer: an older one arriving late is dropped.
    if (serial === this.serial) this.state.set(next);
  }

  dispose(): void {
    clearTimeout(this.timer);
    this.serial++;
  }
}

// The backend lists a row's outputs one after another, in the variants' order.
function byRow(planned: PlannedOutput[]): Pick<OutputNames, 'byId' | 'allById'> {
  const byId = new Map<string, PlannedOutput>();
  const allById = new Map<string, PlannedOutput[]>();
  for (const p of planned) {
    if (!byId.has(p.id)) byId.set(p.id, p);
    const all = allById.get(p.id);
    if (all) all.push(p);
    else allById.set(p.id, [p]);
  }
  return { byId, allById };
}

// The last element of a path, and that without its extension.
export function fileName(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}
export function stem(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}
