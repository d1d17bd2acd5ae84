import { render, screen } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { beforeEach, describe, expect, it } from 'vitest';
import ImageRow from '../src/components/ImageRow.svelte';
import { defaultSettings, freshEdits } from '../src/lib/defaults';
import { OutputNamePlanner, ROWS_PER_MESSAGE } from '../src/lib/outputNames';
import type { ImageEdits, NamedFile, NamesInView, PlannedOutput, Settings } from '../src/lib/records';
import { fakeHost } from './fakeHost';
import { makeFile } from './files';

const noEdits: ReadonlyMap<string, ImageEdits> = new Map();
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

// The backend's side as the bridge method defines it: the rows it holds, changed from `from` on
// when the change is made to them, and the names of the asked rows (the pattern and position).
function backend() {
  const held = { session: '', revision: 0, rows: [] as NamedFile[], gate: null as Promise<void> | null };
  fakeHost.handle(
    'OutputNamesInView',
    async (session: string, base: number, revision: number, from: number, files: NamedFile[], settings: Settings, ids: string[]) => {
      if (held.gate) await held.gate;
      const stale: NamesInView = { stale: true, error: '', outputs: [] };
      if (from >= 0) {
        if (from > 0 && (session !== held.session || base !== held.revision || from > held.rows.length)) return stale;
        held.rows = [...held.rows.slice(0, from), ...files];
        held.session = session;
        held.revision = revision;
      } else if (session !== held.session || base !== held.revision) {
        return stale;
      }
      if (settings.findRegex && settings.findText === '(')
        return { stale: false, error: 'invalid regular expression: Unexpected end of regex', outputs: [] };
      const outputs = ids.flatMap((id) => {
        const i = held.rows.findIndex((r) => r.id === id);
        return i < 0 ? [] : [{ id, output: `/out/${settings.namingPattern}-${i}.jpg`, collides: false, exists: false, replaces: false }];
      });
      return { stale: false, error: '', outputs };
    },
  );
  return held;
}

const calls = () => fakeHost.callsOf('OutputNamesInView');
const sentIds = (call: unknown[]) => (call[4] as NamedFile[]).map((f) => f.id);

describe('the plan of output names', () => {
  beforeEach(() => fakeHost.reset());

  it('asks at once for the rows a run would send, with only what names depend on, and keeps the answer by id', async () => {
    backend();
    const planner = new OutputNamePlanner();
    const queue = [
      makeFile({ id: 'a', path: '/in/a.jpg', thumb: 'data:image/jpeg;base64,AAAA' }),
      makeFile({ id: 'b', path: '/in/b.jpg', status: 'done', output: '/out/b.jpg' }),
      makeFile({ id: 'c', path: '/in/c.jpg', status: 'error' }),
    ];
    planner.show(['a', 'b', 'c']);
    planner.update(queue, { ...defaultSettings, namingPattern: '{taken}' }, noEdits);
    await settle();
    expect(calls()).toHaveLength(1);
    const [, , , from, files, sent, ids] = calls()[0];
    expect(from).toBe(0);
    expect(sentIds(calls()[0])).toEqual(['a', 'c']);
    expect(files[0]).toEqual({ id: 'a', path: '/in/a.jpg', name: files[0].name, ext: 'jpg' });
    expect(sent.namingPattern).toBe('{taken}');
    expect(ids).toEqual(['a', 'b', 'c']);
    const names = get(planner.names);
    expect(names.error).toBe('');
    expect(names.byId.get('c')?.output).toBe('/out/{taken}-1.jpg');
    expect(names.byId.has('b')).toBe(false);
    planner.dispose();
  });

  it('sends only what changed: a new last row, the rows from an edited one on, no rows for new settings and nothing for a thumbnail', async () => {
    const held = backend();
    const planner = new OutputNamePlanner();
    const rows = ['a', 'b', 'c'].map((id) => makeFile({ id, path: `/in/${id}.jpg` }));
    const settings: Settings = { ...defaultSettings };
    planner.update(rows, settings, noEdits);
    await settle();
    expect(calls()).toHaveLength(1);

    planner.update([{ ...rows[0], thumb: 'data:image/jpeg;base64,BBBB' }, rows[1], rows[2]], settings, noEdits);
    await settle();
    expect(calls()).toHaveLength(1);

    const more = [...rows, makeFile({ id: 'd', path: '/in/d.jpg' })];
    planner.update(more, settings, noEdits);
    await settle();
    expect(calls()[1][3]).toBe(3);
    expect(sentIds(calls()[1])).toEqual(['d']);

    const edits = new Map([['b', { ...freshEdits(), cropEnabled: true, cropW: 0.5, cropH: 1 }]]);
    planner.update(more, settings, edits);
    await settle();
    expect(calls()[2][3]).toBe(1);
    expect(sentIds(calls()[2])).toEqual(['b', 'c', 'd']);
    expect(calls()[2][4][0].edits.cropEnabled).toBe(true);

    planner.update(more, { ...settings, namingPattern: 'x_{n}' }, edits);
    await settle();
    expect(calls()[3][3]).toBe(-1);
    expect(calls()[3][4]).toEqual([]);
    expect(held.rows.map((r) => r.id)).toEqual(['a', 'b', 'c', 'd']);
    expect(get(planner.names).byId.get('a')?.output).toBe('/out/x_{n}-0.jpg');

    // Removing a row in the middle sends the list from there.
    planner.update([more[0], more[2], more[3]], { ...settings, namingPattern: 'x_{n}' }, edits);
    await settle();
    expect(calls()[4][3]).toBe(1);
    expect(held.rows.map((r) => r.id)).toEqual(['a', 'c', 'd']);
    planner.dispose();
  });

  it('sends the whole list again to a backend that holds another one', async () => {
    const held = backend();
    const planner = new OutputNamePlanner();
    const rows = ['a', 'b'].map((id) => makeFile({ id, path: `/in/${id}.jpg` }));
    planner.update(rows, { ...defaultSettings }, noEdits);
    await settle();
    // The backend restarted, or another page spoke to it.
    Object.assign(held, { session: 'another', revision: 7, rows: [] });
    planner.update(rows, { ...defaultSettings, namingPattern: 'y' }, noEdits);
    await settle();
    expect(calls().slice(1).map((c) => c[3])).toEqual([-1, 0]);
    expect(held.rows.map((r) => r.id)).toEqual(['a', 'b']);
    expect(get(planner.names).byId.get('a')?.output).toBe('/out/y-0.jpg');
    planner.dispose();
  });

  it('sends a long list in pieces, asking for names with the last one only', async () => {
    const held = backend();
    const planner = new OutputNamePlanner();
    const rows = Array.from({ length: 2 * ROWS_PER_MESSAGE + 5 }, (_, i) => makeFile({ id: `r${i}`, path: `/in/${i}.jpg` }));
    planner.show(['r0', `r${rows.length - 1}`]);
    planner.update(rows, { ...defaultSettings }, noEdits);
    await settle();
    await settle();
    await settle();
    expect(calls().map((c) => [c[3], c[4].length, c[6].length])).toEqual([
      [0, ROWS_PER_MESSAGE, 0],
      [ROWS_PER_MESSAGE, ROWS_PER_MESSAGE, 0],
      [2 * ROWS_PER_MESSAGE, 5, 2],
    ]);
    expect(held.rows).toHaveLength(rows.length);
    expect(get(planner.names).byId.get(`r${rows.length - 1}`)?.output).toBe(`/out/{name}-${rows.length - 1}.jpg`);
    planner.dispose();
  });

  it('asks for rows drawn later and adds them to the names it has', async () => {
    backend();
    const planner = new OutputNamePlanner();
    const rows = ['a', 'b', 'c'].map((id) => makeFile({ id, path: `/in/${id}.jpg` }));
    planner.show(['a']);
    planner.update(rows, { ...defaultSettings }, noEdits);
    await settle();
    planner.show(['b', 'c']);
    await settle();
    expect(calls().at(-1)!.slice(3, 5)).toEqual([-1, []]);
    expect([...get(planner.names).byId.keys()].sort()).toEqual(['a', 'b', 'c']);
    // Rows asked for once are not asked for again.
    planner.show(['a', 'c']);
    await settle();
    expect(calls()).toHaveLength(2);
    planner.dispose();
  });

  it('asks once more for a burst of changes while a question is out, shows the newest answer only, and the refusal as the error', async () => {
    const held = backend();
    let open: () => void = () => {};
    held.gate = new Promise((resolve) => (open = resolve));
    const planner = new OutputNamePlanner();
    const queue = [makeFile({ id: 'a', path: '/in/a.jpg' })];
    planner.show(['a']);
    for (const pattern of ['{', '{ta', '{taken}']) planner.update(queue, { ...defaultSettings, namingPattern: pattern }, noEdits);
    await settle();
    expect(calls()).toHaveLength(1);
    held.gate = null;
    open();
    await settle();
    await settle();
    expect(calls().map((c) => c[5].namingPattern)).toEqual(['{', '{taken}']);
    expect(get(planner.names).byId.get('a')?.output).toBe('/out/{taken}-0.jpg');

    planner.update(queue, { ...defaultSettings, findText: '(', findRegex: true }, noEdits);
    await settle();
    expect(get(planner.names).error).toBe('invalid regular expression: Unexpected end of regex');
    expect(get(planner.names).byId.size).toBe(0);
    planner.dispose();
  });
});

describe('a row\'s output name', () => {
  const planned = (p: Partial<PlannedOutput>): PlannedOutput => ({
    id: 'x',
    output: '/out/IMG_1.jpg',
    collides: false,
    exists: false,
    replaces: false,
    ...p,
  });

  it.each<[string, Partial<PlannedOutput>, string, string | null, string | null]>([
    ['a free name', {}, '→ IMG_1.jpg', null, null],
    ['a collision with another row', { output: '/out/IMG_1_2.jpg', collides: true }, '⚠ → IMG_1_2.jpg', 'clash', 'Another queued file gets the same name; a free number is added'],
    ['an existing file', { output: '/out/IMG_1_2.jpg', exists: true }, '⚠ → IMG_1_2.jpg', 'clash', 'A file of this name exists already; a free number is added'],
    ['a file overwriting replaces', { exists: true, replaces: true }, '⚠ → IMG_1.jpg', 'replaces', 'Replaces the existing file of this name'],
  ])('%s', (_label, p, shown, mark, hint) => {
    render(ImageRow, { file: makeFile({ id: 'x' }), planned: planned(p) });
    const name = screen.getByTestId('output-name');
    expect(name.textContent!.trim()).toBe(shown);
    if (mark) expect(name).toHaveClass(mark);
    else expect(name.className).not.toMatch(/clash|replaces/);
    if (hint) expect(name).toHaveAttribute('title', hint);
    else expect(name).not.toHaveAttribute('title');
  });

  it('shows where a converted row went instead of the plan, and nothing while it converts', async () => {
    const { rerender } = render(ImageRow, {
      file: makeFile({ id: 'x', status: 'done', output: '/out/written.png' }),
      planned: planned({ output: '/out/next_2.png', exists: true }),
    });
    expect(screen.getByTestId('output-name').textContent!.trim()).toBe('→ written.png');
    expect(screen.getByTestId('output-name')).not.toHaveAttribute('title');
    await rerender({ file: makeFile({ id: 'x', status: 'done', output: '/out/copy.jpg', lossless: true }), planned: planned({}) });
    expect(screen.getByTestId('output-name')).toHaveAttribute('title', 'Copied without re-encoding: no quality lost');
    await rerender({ file: makeFile({ id: 'x', status: 'converting' }), planned: planned({}) });
    expect(screen.queryByTestId('output-name')).toBeNull();
  });
});

describe('a row with several outputs', () => {
  const planned = (output: string, variant: number, p: Partial<PlannedOutput> = {}): PlannedOutput => ({
    id: 'x',
    output,
    collides: false,
    exists: false,
    replaces: false,
    variant,
    ...p,
  });
  const all = [planned('/out/a-2560.jpg', 0), planned('/out/a-1280.webp', 1), planned('/out/a-thumb.jpg', 2)];

  it('lists every output the next run will write, and marks the row when any of them clashes', async () => {
    const { rerender } = render(ImageRow, { file: makeFile({ id: 'x' }), planned: all[0], plannedAll: all });
    const names = screen.getByTestId('output-names');
    expect(names.textContent!.replace(/\s+/g, ' ').trim()).toBe('→ a-2560.jpg, a-1280.webp, a-thumb.jpg');
    expect(names.className).not.toMatch(/clash/);
    expect(screen.queryByTestId('output-name')).toBeNull();

    const clashing = [all[0], planned('/out/a-1280_2.webp', 1, { exists: true }), all[2]];
    await rerender({ file: makeFile({ id: 'x' }), planned: clashing[0], plannedAll: clashing });
    expect(screen.getByTestId('output-names')).toHaveClass('clash');
    expect(screen.getByTestId('output-names').textContent).toContain('⚠');
  });

  it('shows what the run wrote, a failed variant with its reason', () => {
    const file = makeFile({
      id: 'x',
      status: 'error',
      error: 'unsupported output format: tga',
      output: '/out/a-2560.jpg',
      outputs: [
        { id: 'x', success: true, output: '/out/a-2560.jpg', variant: 0 },
        { id: 'x', success: false, error: 'unsupported output format: tga', variant: 1 },
        { id: 'x', success: true, output: '/out/a-thumb.jpg', variant: 2 },
      ],
    });
    render(ImageRow, { file, planned: all[0], plannedAll: all });
    const names = screen.getByTestId('output-names');
    expect(names.textContent!.replace(/\s+/g, ' ').trim()).toBe(
      '→ a-2560.jpg, ✕ unsupported output format: tga, a-thumb.jpg',
    );
    expect(names.querySelector('.error')!.textContent).toBe('✕ unsupported output format: tga');
  });
});
