// The name each queued row will get in the next run. The backend keeps the queue's rows and
// works out every name (numbered free names included) on its own thread; the page sends its rows
// once and then only what changed at the end of the list, and asks for the names of the rows it
// draws. So a change of pattern with a hundred thousand rows queued sends the settings and a
// screenful of ids, and gets a screenful of names back.
import { get, readable, writable, type Readable } from 'svelte/store';
import { OutputNamesInView } from './bridge';
import type { ImageEdits, ImageFile, NamedFile, PlannedOutput, Settings } from './records';

export interface OutputNames {
  // Each asked row's first output; with variants, `allById` holds every one of them in their order.
  byId: Map<string, PlannedOutput>;
  allById: Map<string, PlannedOutput[]>;
  // The backend's refusal of the naming settings (an invalid regular expression), or empty.
  error: string;
}

// The context keys under which the main layout hands the names to the queue list, and the
// function by which the list says which rows it draws.
export const OUTPUT_NAMES = Symbol('outputNames');
export const SHOW_OUTPUT_NAMES = Symbol('showOutputNames');
export const noOutputNames: Readable<OutputNames> = readable({
  byId: new Map(),
  allById: new Map(),
  error: '',
});

// Rows sent in one message: a list of a hundred thousand goes in pieces, each one short task of
// the page's, not one message that holds the page for a second.
export const ROWS_PER_MESSAGE = 2000;

// The rows a run started now would send, in queue order: their positions number them.
export function isPlanned(file: ImageFile): boolean {
  return file.status === 'pending' || file.status === 'error';
}
export function plannedRows(queue: ImageFile[]): ImageFile[] {
  return queue.filter(isPlanned);
}

// A row as the backend holds it: what its names depend on.
interface HeldRow {
  id: string;
  path: string;
  relativeDir: string | undefined;
  edits: ImageEdits | undefined;
}

function sameRow(held: HeldRow, file: ImageFile, edits: ReadonlyMap<string, ImageEdits>): boolean {
  return (
    held.id === file.id &&
    held.path === file.path &&
    held.relativeDir === file.relativeDir &&
    held.edits === edits.get(file.id)
  );
}

// Only what names depend on goes: the thumbnails, sizes and states would be most of a row. A row
// without edits of its own sends none, which the backend reads as none.
function namedFile(file: ImageFile, edits: ReadonlyMap<string, ImageEdits>): NamedFile {
  const own = edits.get(file.id);
  return {
    id: file.id,
    path: file.path,
    name: file.name,
    ext: file.ext,
    ...(file.relativeDir ? { relativeDir: file.relativeDir } : {}),
    ...(own ? { edits: own } : {}),
  };
}

function newSession(): string {
  const bytes = new Uint8Array(8);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

export class OutputNamePlanner {
  private readonly state = writable<OutputNames>({ byId: new Map(), allById: new Map(), error: '' });
  readonly names: Readable<OutputNames> = { subscribe: this.state.subscribe };
  // What the names are wanted for now.
  private rows: ImageFile[] = [];
  private edits: ReadonlyMap<string, ImageEdits> = new Map();
  private settingsText = '';
  private drawn: string[] = [];
  // The rows asked for since the rows or settings last changed (answered or not, named or not).
  private readonly asked = new Set<string>();
  // Changes with the rows or settings: an answer given for older ones is not shown.
  private generation = 0;
  // The generation the shown names are of, and the rows they hold.
  private shownGeneration = -1;
  // The list the backend holds, as far as this page knows.
  private readonly session = newSession();
  private held: HeldRow[] = [];
  private heldRevision = 0;
  private nextRevision = 1;
  // One question at a time, so the backend sees the changes in order; what changes while one is
  // out is asked about once it is answered. Typing a pattern thus asks at once, and a burst of
  // keystrokes asks at most twice.
  private asking = false;
  private again = false;
  private disposed = false;

  // Called on every change of the queue, the edits or the settings; only a change of what the
  // names depend on asks again (a thumbnail arriving for a row changes none of it).
  update(queue: ImageFile[], settings: Settings, edits: ReadonlyMap<string, ImageEdits>): void {
    const rows = plannedRows(queue);
    const settingsText = JSON.stringify(settings);
    const sameRows =
      rows.length === this.rows.length &&
      rows.every((f, i) => f.id === this.rows[i].id && f.path === this.rows[i].path) &&
      (edits === this.edits || rows.every((f) => edits.get(f.id) === this.edits.get(f.id)));
    if (sameRows && settingsText === this.settingsText) return;
    this.rows = rows;
    this.edits = edits;
    this.settingsText = settingsText;
    this.generation++;
    this.asked.clear();
    // With no rows the answer can only be the refusal of a regular expression; a backend that
    // holds rows is told they are gone.
    if (rows.length === 0 && this.held.length === 0 && !settings.findRegex) {
      this.state.set({ byId: new Map(), allById: new Map(), error: '' });
      this.shownGeneration = this.generation;
      return;
    }
    this.ask();
  }

  // The rows the list draws now; their names are asked for unless they are known.
  show(ids: string[]): void {
    this.drawn = ids;
    if (this.rows.length > 0 && ids.some((id) => !this.asked.has(id))) this.ask();
  }

  private ask(): void {
    if (this.disposed) return;
    if (this.asking) {
      this.again = true;
      return;
    }
    this.asking = true;
    void this.askUntilCurrent().finally(() => (this.asking = false));
  }

  private async askUntilCurrent(): Promise<void> {
    do {
      this.again = false;
      try {
        await this.askOnce();
      } catch (error) {
        // The bridge itself failed: what the backend holds is unknown, so the next question
        // sends the whole list.
        this.held = [];
        this.state.set({
          byId: new Map(),
          allById: new Map(),
          error: error instanceof Error ? error.message : String(error),
        });
        this.shownGeneration = this.generation;
      }
    } while (this.again && !this.disposed);
  }

  private async askOnce(): Promise<void> {
    const generation = this.generation;
    const rows = this.rows;
    const edits = this.edits;
    const settings: Settings = JSON.parse(this.settingsText || '{}');
    // The first row is asked for always: the naming panel shows its name.
    const ids = [...new Set([...(rows.length > 0 ? [rows[0].id] : []), ...this.drawn])];
    for (const id of ids) this.asked.add(id);
    let from = 0;
    const common = Math.min(this.held.length, rows.length);
    while (from < common && sameRow(this.held[from], rows[from], edits)) from++;
    let answer;
    if (from === rows.length && from === this.held.length) {
      answer = await OutputNamesInView(this.session, this.heldRevision, this.heldRevision, -1, [], settings, ids);
      if (answer.stale) {
        this.held = [];
        from = 0;
      }
    }
    if (!answer || answer.stale) {
      for (;;) {
        const end = Math.min(rows.length, from + ROWS_PER_MESSAGE);
        const last = end === rows.length;
        const revision = this.nextRevision++;
        const files = rows.slice(from, end).map((f) => namedFile(f, edits));
        answer = await OutputNamesInView(this.session, this.heldRevision, revision, from, files, settings, last ? ids : []);
        if (answer.stale) {
          // The backend holds another list (it or this page restarted): all of it again.
          if (from === 0) throw new Error('the backend did not take the list of rows');
          this.held = [];
          from = 0;
          continue;
        }
        this.held.length = from;
        for (const f of rows.slice(from, end))
          this.held.push({ id: f.id, path: f.path, relativeDir: f.relativeDir, edits: edits.get(f.id) });
        this.heldRevision = revision;
        if (last) break;
        from = end;
      }
    }
    // Only an answer for the rows and settings of now is shown; a newer question follows.
    if (generation !== this.generation || this.disposed) return;
    const fresh = this.shownGeneration !== generation;
    const next = byRow(answer.outputs, fresh ? undefined : get(this.state));
    this.state.set({ ...next, error: answer.error });
    this.shownGeneration = generation;
  }

  dispose(): void {
    this.disposed = true;
  }
}

// The backend lists a row's outputs one after another, in the variants' order. Rows asked for
// under the same rows and settings as `known` are added to it.
function byRow(planned: PlannedOutput[], known?: OutputNames): Pick<OutputNames, 'byId' | 'allById'> {
  const answered = new Map<string, PlannedOutput[]>();
  for (const p of planned) {
    const all = answered.get(p.id);
    if (all) all.push(p);
    else answered.set(p.id, [p]);
  }
  const byId = new Map<string, PlannedOutput>(known?.byId);
  const allById = new Map<string, PlannedOutput[]>(known?.allById);
  for (const [id, all] of answered) {
    byId.set(id, all[0]);
    allById.set(id, all);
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
