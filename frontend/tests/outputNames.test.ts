import { render, screen } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import ImageRow from '../src/components/ImageRow.svelte';
import { defaultSettings, freshEdits } from '../src/lib/defaults';
import { OutputNamePlanner, PLAN_DELAY_MS } from '../src/lib/outputNames';
import type { ImageEdits, PlannedOutput, Settings } from '../src/lib/records';
import { fakeHost } from './fakeHost';
import { makeFile } from './files';

const noEdits: ReadonlyMap<string, ImageEdits> = new Map();

async function wait(ms: number) {
  await vi.advanceTimersByTimeAsync(ms);
}

function planCalls() {
  return fakeHost.callsOf('PreviewOutputNames');
}

describe('the plan of output names', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('asks once for a burst of changes, only for rows a run would send, and keeps the answer by id', async () => {
    fakeHost.handle('PreviewOutputNames', (files: { id: string }[]) =>
      files.map((f, i) => ({ id: f.id, output: `/out/${i}.jpg`, collides: false, exists: false, replaces: false })),
    );
    const planner = new OutputNamePlanner();
    const queue = [
      makeFile({ id: 'a', path: '/in/a.jpg', thumb: 'data:image/jpeg;base64,AAAA' }),
      makeFile({ id: 'b', path: '/in/b.jpg', status: 'done', output: '/out/b.jpg' }),
      makeFile({ id: 'c', path: '/in/c.jpg', status: 'error' }),
    ];
    const settings: Settings = { ...defaultSettings };
    for (const pattern of ['{', '{ta', '{taken}']) {
      planner.update(queue, { ...settings, namingPattern: pattern }, noEdits);
      await wait(50);
    }
    expect(planCalls()).toHaveLength(0);
    await wait(PLAN_DELAY_MS);
    expect(planCalls()).toHaveLength(1);
    const [files, sent] = planCalls()[0];
    expect(files.map((f: { id: string }) => f.id)).toEqual(['a', 'c']);
    expect(files[0]).not.toHaveProperty('thumb');
    expect(files[0]).toEqual({ id: 'a', path: '/in/a.jpg', name: files[0].name, ext: 'jpg' });
    expect(sent.namingPattern).toBe('{taken}');
    const names = get(planner.names);
    expect(names.error).toBe('');
    expect(names.byId.get('c')?.output).toBe('/out/1.jpg');

    // A thumbnail arriving changes nothing the names depend on; an edit does.
    planner.update([{ ...queue[0], thumb: 'data:image/jpeg;base64,BBBB' }, queue[1], queue[2]], { ...settings, namingPattern: '{taken}' }, noEdits);
    await wait(PLAN_DELAY_MS * 2);
    expect(planCalls()).toHaveLength(1);
    const edits = new Map([['a', { ...freshEdits(), cropEnabled: true, cropW: 0.5, cropH: 1 }]]);
    planner.update(queue, { ...settings, namingPattern: '{taken}' }, edits);
    await wait(PLAN_DELAY_MS);
    expect(planCalls()).toHaveLength(2);
    expect(planCalls()[1][0][0].edits.cropEnabled).toBe(true);
    planner.dispose();
  });

  it('keeps the backend\'s refusal as the error and no names, and drops an older late answer', async () => {
    let release: (v: PlannedOutput[]) => void = () => {};
    fakeHost.handle('PreviewOutputNames', (_files: unknown, settings: Settings) => {
      if (settings.findRegex) throw new Error('invalid regular expression: Unexpected end of regex');
      return new Promise((resolve) => (release = resolve));
    });
    const planner = new OutputNamePlanner();
    const queue = [makeFile({ id: 'a', path: '/in/a.jpg' })];
    planner.update(queue, { ...defaultSettings }, noEdits);
    await wait(PLAN_DELAY_MS);
    const slow = release;
    planner.update(queue, { ...defaultSettings, findText: '(', findRegex: true }, noEdits);
    await wait(PLAN_DELAY_MS);
    expect(get(planner.names).error).toBe('invalid regular expression: Unexpected end of regex');
    slow([{ id: 'a', output: '/in/a.jpg', collides: false, exists: false, replaces: false }]);
    await wait(0);
    expect(get(planner.names).error).not.toBe('');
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
