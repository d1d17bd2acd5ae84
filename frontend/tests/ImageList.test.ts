import { fireEvent, render, screen, within } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { describe, expect, it, vi } from 'vitest';
import ImageList from '../src/components/ImageList.svelte';
import { fileQueue } from '../src/lib/stores/fileQueue';
import { makeFile } from './files';

function caption() {
  return screen.getByTestId('list-caption').textContent!.replace(/\s+/g, ' ').trim();
}

function rows() {
  return screen.getAllByRole('checkbox');
}

describe('ImageList', () => {
  it('selects all, and after removing one selected row by its own button keeps the rest selected', async () => {
    fileQueue.add([makeFile(), makeFile(), makeFile()]);
    render(ImageList);
    expect(caption()).toBe('3 images');
    await fireEvent.click(screen.getByRole('button', { name: 'Select all' }));
    expect(caption()).toBe('3 images · 3 selected');

    await fireEvent.click(within(rows()[1]).getByRole('button', { name: 'Remove' }));
    expect(get(fileQueue)).toHaveLength(2);
    expect(caption()).toBe('2 images · 2 selected');
    // Every row is still selected, so the button offers to deselect.
    expect(screen.getByRole('button', { name: 'Deselect all' })).toBeInTheDocument();
    await fireEvent.click(screen.getByRole('button', { name: 'Deselect all' }));
    expect(caption()).toBe('2 images');
  });

  it('removes exactly the selected rows and empties the selection', async () => {
    const files = [makeFile(), makeFile(), makeFile(), makeFile()];
    fileQueue.add(files);
    render(ImageList);
    expect(screen.queryByRole('button', { name: 'Remove selected' })).toBeNull();
    await fireEvent.click(rows()[0]);
    await fireEvent.click(rows()[2]);
    expect(caption()).toBe('4 images · 2 selected');
    await fireEvent.click(screen.getByRole('button', { name: 'Remove selected' }));
    expect(get(fileQueue).map((f) => f.id)).toEqual([files[1].id, files[3].id]);
    expect(caption()).toBe('2 images');
    expect(rows().every((r) => r.getAttribute('aria-checked') === 'false')).toBe(true);
  });

  it('sends addMore and edit, and clears the queue from its header', async () => {
    const files = [makeFile(), makeFile()];
    fileQueue.add(files);
    const onaddMore = vi.fn();
    const onedit = vi.fn();
    render(ImageList, { onaddMore, onedit });
    await fireEvent.click(screen.getByRole('button', { name: 'Add more images' }));
    await fireEvent.click(within(rows()[1]).getByRole('button', { name: 'Edit image' }));
    expect(onaddMore).toHaveBeenCalledTimes(1);
    expect(onedit).toHaveBeenCalledWith(expect.objectContaining({ id: files[1].id }));
    await fireEvent.click(screen.getByRole('button', { name: 'Clear all' }));
    expect(get(fileQueue)).toEqual([]);
  });
});
