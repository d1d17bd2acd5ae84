import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { defaultSettings, freshEdits } from '../src/lib/defaults';
import { MoveChecker, CHECK_DELAY_MS } from '../src/lib/moveCheck';
import type { ImageEdits, MoveCheck, Settings } from '../src/lib/records';
import { fakeHost } from './fakeHost';
import { makeFile } from './files';

const allowed: MoveCheck = { allowed: true, reason: '', message: '' };
const refusedFormat: MoveCheck = { allowed: false, reason: 'format', message: 'the output format must be original' };

describe('the move check', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const queue = [
    makeFile({ id: 'a', path: '/in/a.jpg', thumb: 'data:image/jpeg;base64,AAAA' }),
    makeFile({ id: 'b', path: '/in/b.jpg', status: 'done' }),
    makeFile({ id: 'c', path: '/in/c.jpg', status: 'error' }),
  ];
  const cropped: ImageEdits = { ...freshEdits(), cropEnabled: true, cropW: 10, cropH: 10 };

  it.each([
    ['settings refused whatever the files: the rows are never sent', refusedFormat, [[]]],
    [
      'settings allowed: the rows a run would send follow, with their own edits only',
      allowed,
      [[], [{ id: 'a', path: '/in/a.jpg', edits: cropped }, { id: 'c', path: '/in/c.jpg' }]],
    ],
  ])('%s', async (_, settingsAnswer, sentFiles) => {
    fakeHost.handle('CanMoveOriginals', (files: unknown[]) => (files.length === 0 ? settingsAnswer : allowed));
    const checker = new MoveChecker();
    const settings: Settings = { ...defaultSettings, outputFormat: 'original', moveOriginals: true };
    const edits = new Map([['a', cropped]]);
    checker.update(queue, settings, edits);
    await vi.advanceTimersByTimeAsync(CHECK_DELAY_MS);
    const calls = fakeHost.callsOf('CanMoveOriginals');
    expect(calls.map(([files]) => files)).toEqual(sentFiles);
    // The switch itself is never part of the question.
    for (const [, sent] of calls) expect(sent.moveOriginals).toBe(false);
    expect(get(checker.check)).toEqual(settingsAnswer);

    // The same rows in a new list (a thumbnail arrived) ask nothing again.
    checker.update(queue.map((f) => ({ ...f, thumb: 'data:x' })), settings, edits);
    await vi.advanceTimersByTimeAsync(CHECK_DELAY_MS);
    expect(fakeHost.callsOf('CanMoveOriginals')).toHaveLength(calls.length);
    checker.dispose();
  });
});
