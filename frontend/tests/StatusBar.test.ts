import { render, screen } from '@testing-library/svelte';
import { describe, expect, it } from 'vitest';
import StatusBar from '../src/components/StatusBar.svelte';
import { setLocale } from '../src/lib/i18n';
import { totalSizeText } from '../src/lib/sizeText';
import { fileQueue } from '../src/lib/stores/fileQueue';
import { makeFile } from './files';

const GB = 1024 * 1024 * 1024;

function totals() {
  return screen.queryByTestId('status-totals')?.textContent!.replace(/[ \n\t]+/g, ' ').trim() ?? null;
}

describe('the sizes a run came to', () => {
  it.each([
    ['en', '· 1,000 files: 4.2 GB → 1.1 GB'],
    ['de', '· 1.000 Dateien: 4.2 GB → 1.1 GB'],
  ])('%s: sums the written rows only', (code, shown) => {
    const written = Array.from({ length: 1000 }, (_, i) =>
      makeFile({
        status: 'done',
        output: `/out/${i}.webp`,
        sourceSize: Math.round((4.2 * GB) / 1000),
        outputSize: Math.round((1.1 * GB) / 1000),
      }),
    );
    // Neither a failed row, nor one left unwritten because it would have grown, nor a row still
    // to run counts.
    const others = [
      makeFile({ status: 'error', error: 'cannot load image: x', sourceSize: GB }),
      makeFile({ status: 'done', output: '', skipped: 'larger', sourceSize: GB, outputSize: 2 * GB }),
      makeFile({ status: 'pending' }),
    ];
    fileQueue.add([...written, ...others]);
    setLocale(code);
    render(StatusBar);
    expect(totals()).toBe(shown);
  });

  it('says nothing before anything was written', () => {
    fileQueue.add([makeFile(), makeFile({ status: 'error' })]);
    render(StatusBar);
    expect(totals()).toBeNull();
  });

  it.each([
    [512, '512 B'],
    [1536, '1.5 KB'],
    [1048576 * 1023, '1023.0 MB'],
    [GB, '1.0 GB'],
    [4.2 * GB, '4.2 GB'],
  ])('%d bytes in total read %s', (bytes, text) => {
    expect(totalSizeText(bytes)).toBe(text);
  });
});
