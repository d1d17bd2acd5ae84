import { fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import { describe, expect, it, vi } from 'vitest';
import ImageRow from '../src/components/ImageRow.svelte';
import { defaultEdits } from '../src/lib/defaults';
import type { FileStatus } from '../src/lib/records';
import { editsByFile } from '../src/lib/stores/editsByFile';
import { fakeHost } from './fakeHost';
import { makeFile } from './files';

function renderRow(overrides = {}, selected = false) {
  const file = makeFile(overrides);
  const handlers = { ontoggle: vi.fn(), onedit: vi.fn(), onremove: vi.fn() };
  render(ImageRow, { file, selected, ...handlers });
  return { file, ...handlers, row: screen.getByRole('checkbox') };
}

describe('ImageRow', () => {
  it.each<[FileStatus, string, string | null, boolean]>([
    ['pending', '', null, false],
    ['converting', '', '…', false],
    ['done', '/out/a.jpg', '✓', true],
    ['done', '', '✓', false],
    ['error', '', '✕', false],
  ])('status %s with output "%s" shows sign %s', (status, output, sign, openButton) => {
    renderRow({ status, output, error: status === 'error' ? 'cannot load image: bad' : '' });
    const shown = screen.queryByTestId('status-sign');
    if (sign === null) expect(shown).toBeNull();
    else expect(shown).toHaveTextContent(sign);
    expect(screen.queryByRole('button', { name: 'Open in Finder' }) !== null).toBe(openButton);
  });

  it('shows dimensions, size and the error text on the second line', () => {
    renderRow({ name: 'beach', ext: 'PNG', width: 1920, height: 1080, size: 1536, status: 'error', error: 'cannot load image: bad' });
    expect(screen.getByText('beach.PNG')).toBeInTheDocument();
    const meta = screen.getByText(/KB/);
    expect(meta.textContent!.replace(/\s+/g, ' ').trim()).toBe('1920×1080 · 1.5 KB · cannot load image: bad');
  });

  it('starts the second line with the size when the dimensions are unknown', () => {
    renderRow({ width: 0, height: 480, size: 1023 });
    expect(screen.getByText(/1023 B/).textContent!.trim()).toBe('1023 B');
  });

  it('shows the folder a row was found in before its name', () => {
    renderRow({ name: 'beach', ext: 'jpg', relativeDir: '2019/summer' });
    expect(screen.getByTestId('relative-dir')).toHaveTextContent('2019/summer/');
    expect(screen.getByText('beach.jpg', { exact: false }).textContent).toBe('2019/summer/beach.jpg');
  });

  it('tells a row that was not written because it would have grown, with both sizes', () => {
    renderRow({ status: 'done', output: '', skipped: 'the output would be larger', sourceSize: 2048, outputSize: 5120 });
    expect(screen.getByTestId('skipped')).toHaveTextContent('Not written: larger than the original (5.0 KB > 2.0 KB)');
    expect(screen.getByTestId('skipped')).toHaveAttribute('title', 'the output would be larger');
    expect(screen.queryByTestId('output-name')).toBeNull();
  });

  it('says why a written row holds the original bytes', () => {
    renderRow({ status: 'done', output: '/out/a.jpg', keptOriginal: true, lossless: true });
    expect(screen.getByTestId('output-name')).toHaveAttribute(
      'title',
      "The conversion came out larger: the original's bytes were written instead",
    );
  });

  it('toggles on click and the space bar, not on Enter', async () => {
    const { row, ontoggle } = renderRow();
    await fireEvent.click(row);
    await fireEvent.keyDown(row, { key: 'Enter' });
    expect(ontoggle).toHaveBeenCalledTimes(1);
    await fireEvent.keyDown(row, { key: ' ' });
    expect(ontoggle).toHaveBeenCalledTimes(2);
  });

  it('keeps clicks on its buttons from toggling the row', async () => {
    const { ontoggle, onedit, onremove, file } = renderRow({ status: 'done', output: '/out/x.webp' });
    await fireEvent.click(screen.getByRole('button', { name: 'Edit image' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Open in Finder' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Remove' }));
    expect(ontoggle).not.toHaveBeenCalled();
    expect(onedit).toHaveBeenCalledTimes(1);
    expect(onremove).toHaveBeenCalledTimes(1);
    expect(fakeHost.callsOf('OpenInFinder')).toEqual([['/out/x.webp']]);
    expect(file.output).toBe('/out/x.webp');
  });

  it('exposes its selection as the checkbox state', () => {
    const { row } = renderRow({}, true);
    expect(row).toHaveAttribute('aria-checked', 'true');
    expect(row).toHaveClass('selected');
  });

  it('shows the edits badge while the stored edits change something', async () => {
    const { file } = renderRow({ thumb: 'data:image/jpeg;base64,AAAA' });
    expect(screen.getByRole('img', { name: file.name })).toHaveAttribute('draggable', 'false');
    expect(screen.queryByTestId('edits-badge')).toBeNull();
    editsByFile.setEdits(file.id, { ...defaultEdits, saturation: 20 });
    await tick();
    expect(screen.getByTestId('edits-badge')).toBeInTheDocument();
    editsByFile.setEdits(file.id, { ...defaultEdits });
    await tick();
    expect(screen.queryByTestId('edits-badge')).toBeNull();
  });
});
