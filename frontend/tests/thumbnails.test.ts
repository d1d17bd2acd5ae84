import { waitFor } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { fileQueue } from '../src/lib/stores/fileQueue';
import { addToQueue, deliverThumbnails } from '../src/lib/thumbnails';
import { fakeHost } from './fakeHost';
import { makeFile } from './files';

const URL_A = 'data:image/jpeg;base64,QQ==';
const URL_B = 'data:image/jpeg;base64,Qg==';

function thumbs() {
  return get(fileQueue).map((f) => f.thumb);
}

function cancelled(): string[] {
  return fakeHost.callsOf('CancelThumbnails').flatMap(([ids]) => ids as string[]);
}

describe('thumbnails after the rows', () => {
  let stop: () => void;
  beforeEach(() => {
    stop = deliverThumbnails();
  });
  afterEach(() => stop());

  it('shows rows at once and fills in each thumbnail as its event comes', async () => {
    const [a, b] = [makeFile(), makeFile()];
    addToQueue([a, b]);
    expect(thumbs()).toEqual(['', '']);
    fakeHost.emit('thumbnail:ready', b.id, URL_B);
    await waitFor(() => expect(thumbs()).toEqual(['', URL_B]));
    fakeHost.emit('thumbnail:ready', a.id, URL_A);
    await waitFor(() => expect(thumbs()).toEqual([URL_A, URL_B]));
  });

  it('keeps a thumbnail that overtakes the answer with its row', async () => {
    const a = makeFile();
    fakeHost.emit('thumbnail:ready', a.id, URL_A);
    await new Promise((r) => setTimeout(r, 40));
    addToQueue([a]);
    expect(thumbs()).toEqual([URL_A]);
  });

  it('drops the pending work of removed rows, a cleared queue and refused duplicates', async () => {
    const [a, b, c] = [makeFile(), makeFile(), makeFile()];
    addToQueue([a, b, c]);
    fakeHost.emit('thumbnail:ready', c.id, URL_A);
    await waitFor(() => expect(thumbs()[2]).toBe(URL_A));

    fileQueue.remove(a.id);
    expect(cancelled()).toEqual([a.id]);
    fileQueue.clear();
    // c already has its thumbnail; only b had work left.
    expect(cancelled()).toEqual([a.id, b.id]);

    const d = makeFile();
    addToQueue([d]);
    const again = { ...makeFile(), path: d.path };
    addToQueue([again]);
    expect(cancelled()).toEqual([a.id, b.id, again.id]);

    // A thumbnail that was on its way for a removed row changes nothing.
    fakeHost.emit('thumbnail:ready', a.id, URL_A);
    await new Promise((r) => setTimeout(r, 40));
    expect(get(fileQueue).map((f) => f.id)).toEqual([d.id]);
    expect(thumbs()).toEqual(['']);
  });
});
