import { get } from 'svelte/store';
import { describe, expect, it, vi } from 'vitest';
import { defaultEdits } from '../src/lib/defaults';
import { currentLocale } from '../src/lib/i18n';
import type { ImageEdits, Result } from '../src/lib/records';
import { editsByFile } from '../src/lib/stores/editsByFile';
import { doneCount, errorCount, fileQueue, savedTotals } from '../src/lib/stores/fileQueue';
import { appTheme, preferences } from '../src/lib/stores/preferences';
import { fakeHost } from './fakeHost';
import { failed, makeFile, ok } from './files';

describe('fileQueue', () => {
  it('adds only paths not yet queued, in the order given, behind the existing rows', () => {
    const a = makeFile();
    const b = makeFile();
    fileQueue.add([a, b]);
    const again = makeFile({ path: a.path });
    const c = makeFile();
    fileQueue.add([again, c]);
    expect(get(fileQueue).map((f) => f.id)).toEqual([a.id, b.id, c.id]);
  });

  it('keeps duplicates inside one batch', () => {
    const a = makeFile({ path: '/x/same.png' });
    const b = makeFile({ path: '/x/same.png' });
    fileQueue.add([a, b]);
    expect(get(fileQueue)).toHaveLength(2);
  });

  it('takes a path again once every row that held it has left the queue', () => {
    const paths = () => get(fileQueue).map((f) => f.path);
    const [a, b] = [makeFile({ path: '/x/a.png' }), makeFile({ path: '/x/a.png' })];
    fileQueue.add([a, b]);
    fileQueue.remove(a.id);
    expect(fileQueue.add([makeFile({ path: '/x/a.png' })])).toHaveLength(1);
    fileQueue.removeSelected(new Set([b.id]));
    const back = makeFile({ path: '/x/a.png' });
    expect(fileQueue.add([back])).toEqual([]);
    expect(paths()).toEqual(['/x/a.png']);
    fileQueue.clear();
    fileQueue.add([makeFile({ path: '/x/a.png' }), makeFile({ path: '/x/b.png' })]);
    expect(paths()).toEqual(['/x/a.png', '/x/b.png']);
  });

  it('applies results to their rows only and leaves other rows untouched', () => {
    const [a, b, c] = [makeFile(), makeFile(), makeFile()];
    fileQueue.add([a, b, c]);
    const before = get(fileQueue);
    fileQueue.applyResult(ok(a, '/out/a.webp'));
    fileQueue.applyResult({ id: b.id, success: false, error: 'cannot load image: x' });
    const rows = get(fileQueue);
    expect(rows[0]).toMatchObject({ status: 'done', output: '/out/a.webp', error: '' });
    expect(rows[1]).toMatchObject({ status: 'error', output: '', error: 'cannot load image: x' });
    // Unchanged rows keep their identity, so keyed rows (and thumbnails) are not rebuilt.
    expect(rows[2]).toBe(before[2]);
    expect(get(doneCount)).toBe(1);
    expect(get(errorCount)).toBe(1);
  });

  it('puts thumbnails and results on their own rows after rows before them have left', () => {
    const [a, b, c, d] = [makeFile(), makeFile(), makeFile(), makeFile()];
    fileQueue.add([a, b, c]);
    fileQueue.remove(a.id);
    fileQueue.add([d]);
    const found = fileQueue.setThumbs(new Map([[c.id, 'data:c'], [d.id, 'data:d'], [a.id, 'data:a']]));
    // The removed row's thumbnail is left to the caller.
    expect([...found].sort()).toEqual([c.id, d.id].sort());
    fileQueue.applyResult(ok(c, '/out/c.webp'));
    fileQueue.removeSelected(new Set([b.id]));
    fileQueue.applyResult(ok(d, '/out/d.webp'));
    expect(get(fileQueue).map((f) => [f.id, f.thumb, f.output])).toEqual([
      [c.id, 'data:c', '/out/c.webp'],
      [d.id, 'data:d', '/out/d.webp'],
    ]);
  });

  it('tells the run\'s view of the queue of rows coming, going and changing state, not of thumbnails', () => {
    const [a, b] = [makeFile(), makeFile()];
    const seen: string[][] = [];
    const stop = fileQueue.forRun.subscribe((rows) => seen.push(rows.map((f) => `${f.id}:${f.status}`)));
    fileQueue.add([a, b]);
    fileQueue.setThumbs(new Map([[a.id, 'data:a']]));
    fileQueue.setStatus(b.id, 'converting');
    fileQueue.remove(a.id);
    stop();
    expect(seen).toEqual([
      [],
      [`${a.id}:pending`, `${b.id}:pending`],
      [`${a.id}:pending`, `${b.id}:converting`],
      [`${b.id}:converting`],
    ]);
  });

  it('ignores a result whose id is not queued', () => {
    const a = makeFile();
    fileQueue.add([a]);
    fileQueue.applyResult(ok(makeFile()));
    expect(get(fileQueue)).toEqual([a]);
  });

  it('sets a status with an empty error unless one is given, and removes rows', () => {
    const [a, b, c] = [makeFile(), makeFile(), makeFile()];
    fileQueue.add([a, b, c]);
    fileQueue.setStatus(a.id, 'error', 'boom');
    fileQueue.setStatus(a.id, 'converting');
    expect(get(fileQueue)[0]).toMatchObject({ status: 'converting', error: '' });
    fileQueue.removeSelected(new Set([a.id, c.id]));
    expect(get(fileQueue).map((f) => f.id)).toEqual([b.id]);
    fileQueue.remove(b.id);
    expect(get(fileQueue)).toEqual([]);
  });

  it('gathers a row\'s variant outputs: converting until all are in, failed when any failed', () => {
    const [a, b] = [makeFile(), makeFile()];
    fileQueue.add([a, b]);
    fileQueue.setStatusMany(new Set([a.id, b.id]), 'converting');
    const variant = (r: Result, n: number): Result => ({ ...r, variant: n });
    fileQueue.applyResult(variant(ok(a, '/out/a-big.jpg'), 0), 3);
    expect(get(fileQueue)[0]).toMatchObject({ status: 'converting', output: '/out/a-big.jpg' });
    fileQueue.applyResult(variant(failed(a, 'unsupported output format: tga'), 1), 3);
    fileQueue.applyResult(variant(ok(a, '/out/a-thumb.jpg'), 2), 3);
    expect(get(fileQueue)[0]).toMatchObject({
      status: 'error',
      error: 'unsupported output format: tga',
      output: '/out/a-big.jpg',
    });
    expect(get(fileQueue)[0].outputs?.map((r) => r.success)).toEqual([true, false, true]);

    // All at once, in any order, as the run's answer delivers them.
    const sized = (r: Result, outputSize: number): Result => ({ ...r, sourceSize: 1000, outputSize });
    fileQueue.applyResults(
      [variant(sized(ok(b, '/out/b-2.jpg'), 100), 1), variant(sized(ok(b, '/out/b-1.jpg'), 300), 0)],
      2,
    );
    expect(get(fileQueue)[1]).toMatchObject({ status: 'done', output: '/out/b-1.jpg', error: '' });
    expect(get(fileQueue)[1].outputs?.map((r) => r.output)).toEqual(['/out/b-1.jpg', '/out/b-2.jpg']);
    expect([get(doneCount), get(errorCount)]).toEqual([1, 1]);
    // The source weighs once beside all that was written from it.
    expect(savedTotals([get(fileQueue)[1]])).toEqual({ files: 1, sourceBytes: 1000, outputBytes: 400 });

    // The next run starts from nothing.
    fileQueue.setStatusMany(new Set([a.id]), 'converting');
    expect(get(fileQueue)[0].outputs).toBeUndefined();
  });

  it('counts done and failed rows of the whole queue', () => {
    const files = [makeFile(), makeFile(), makeFile(), makeFile(), makeFile()];
    fileQueue.add(files);
    fileQueue.applyResult(ok(files[0]));
    fileQueue.applyResult(ok(files[1]));
    fileQueue.applyResult(failed(files[2]));
    expect([get(doneCount), get(errorCount)]).toEqual([2, 1]);
  });
});

describe('editsByFile', () => {
  it('gives a fresh neutral record for a file without edits, every time', () => {
    const first = editsByFile.getEdits('no-such-file');
    expect(first).toEqual(defaultEdits);
    first.brightness = 40;
    first.cropEnabled = true;
    expect(editsByFile.getEdits('no-such-file')).toEqual(defaultEdits);
  });

  it('stores a copy and hands out copies', () => {
    const edits: ImageEdits = { ...defaultEdits, contrast: 12 };
    editsByFile.setEdits('f1', edits);
    edits.contrast = 99;
    const got = editsByFile.getEdits('f1');
    expect(got.contrast).toBe(12);
    got.contrast = 50;
    expect(editsByFile.getEdits('f1').contrast).toBe(12);
  });

  it.each<[string, Partial<ImageEdits>, boolean]>([
    ['neutral record', {}, false],
    ['crop values but crop off', { cropX: 0.2, cropW: 0.5 }, false],
    ['crop on', { cropEnabled: true }, true],
    ['brightness', { brightness: -5 }, true],
    ['contrast', { contrast: 1 }, true],
    ['saturation', { saturation: 30 }, true],
    ['sharpness', { sharpness: 0.5 }, true],
  ])('hasEdits with %s is %s', (_label, change, expected) => {
    const id = `edits-${_label}`;
    editsByFile.setEdits(id, { ...defaultEdits, ...change });
    expect(editsByFile.hasEdits(id)).toBe(expected);
  });

  it('has no edits for a file never edited', () => {
    expect(editsByFile.hasEdits('never-edited')).toBe(false);
  });
});

describe('preferences', () => {
  it('loads the stored map and switches to a stored language', async () => {
    fakeHost.handle('GetAllSettings', () => ({ theme: 'light', language: 'de', update_available: 'false' }));
    await preferences.load();
    expect(get(preferences)).toEqual({ theme: 'light', language: 'de', update_available: 'false' });
    expect(currentLocale()).toBe('de');
    expect(get(appTheme)).toBe('light');
  });

  it('keeps the browser language when the stored one is empty', async () => {
    fakeHost.handle('GetAllSettings', () => ({ language: '', theme: '' }));
    await preferences.load();
    expect(currentLocale()).toBe('en');
    expect(get(appTheme)).toBe('dark');
  });

  it('swallows a failed load and keeps the map', async () => {
    fakeHost.handle('GetAllSettings', () => ({ theme: 'light' }));
    await preferences.load();
    fakeHost.handle('GetAllSettings', () => Promise.reject(new Error('db closed')));
    await expect(preferences.load()).resolves.toBeUndefined();
    expect(get(preferences)).toEqual({ theme: 'light' });
  });

  it('stores a value only after the backend accepted it', async () => {
    fakeHost.handle('GetAllSettings', () => ({}));
    await preferences.load();
    const setSetting = vi.fn();
    fakeHost.handle('SetSetting', setSetting);
    await preferences.set('theme', 'light');
    expect(setSetting).toHaveBeenCalledWith('theme', 'light');
    expect(get(appTheme)).toBe('light');

    fakeHost.handle('SetSetting', () => Promise.reject(new Error('set setting: disk full')));
    await expect(preferences.set('theme', 'dark')).rejects.toThrow('set setting: disk full');
    expect(get(preferences).theme).toBe('light');
  });
});
