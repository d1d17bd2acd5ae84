import { fireEvent, render, screen, waitFor, within } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { tick } from 'svelte';
import { describe, expect, it, vi } from 'vitest';
import ImageList from '../src/components/ImageList.svelte';
import type { ImageFile } from '../src/lib/records';
import { ROWS_PER_FRAME } from '../src/lib/rowWindow';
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

  it('draws only the rows near the view of a long queue, each telling its place in the list', async () => {
    const files = Array.from({ length: 200 }, () => makeFile());
    // Rows come in several intake answers; every one is in the list.
    fileQueue.add(files.slice(0, 50));
    fileQueue.add(files.slice(50, 120));
    fileQueue.add(files.slice(120));
    render(ImageList);
    const list = screen.getByRole('list', { name: '200 images' });
    // A list that appears this long draws its rows over the next frames, top first.
    expect(within(list).queryAllByRole('listitem')).toHaveLength(0);
    await waitFor(() => expect(within(list).getAllByRole('listitem').length).toBeGreaterThan(ROWS_PER_FRAME));
    const items = within(list).getAllByRole('listitem');
    expect(items.length).toBeLessThan(60);
    expect(items.map((item) => item.getAttribute('aria-setsize'))).toEqual(items.map(() => '200'));
    expect(items.map((item) => item.getAttribute('aria-posinset'))).toEqual(items.map((_, i) => String(i + 1)));
    expect(within(items[0]).getByText(`${files[0].name}.jpg`)).toBeInTheDocument();
  });

  it('reaches every row of a long queue from the keyboard, drawing the row it moves to', async () => {
    const files = Array.from({ length: 200 }, () => makeFile());
    fileQueue.add(files);
    render(ImageList);
    await waitFor(() => expect(rows().length).toBeGreaterThan(0));
    const focusedName = () => {
      const row = document.activeElement as HTMLElement;
      return row.getAttribute('role') === 'checkbox' ? row.querySelector('.name')!.textContent : null;
    };
    const press = async (key: string, expected: ImageFile, options: KeyboardEventInit = {}) => {
      await fireEvent.keyDown(document.activeElement!, { key, ...options });
      await tick();
      await waitFor(() => expect(focusedName()).toBe(`${expected.name}.jpg`));
    };

    rows()[0].focus();
    await press('End', files[199]);
    expect(document.activeElement!.parentElement!.getAttribute('aria-posinset')).toBe('200');
    await press('ArrowDown', files[199]);
    await press('ArrowUp', files[198]);
    await press('Home', files[0]);
    await press('ArrowUp', files[0]);
    await press('ArrowDown', files[1]);
    await fireEvent.keyDown(document.activeElement!, { key: 'PageDown' });
    await waitFor(() => expect(files.findIndex((f) => `${f.name}.jpg` === focusedName())).toBeGreaterThan(2));
    await press('PageUp', files[1]);

    // Keys with a modifier, and keys pressed on a row's own buttons, are not the list's.
    await press('End', files[1], { shiftKey: true });
    const edit = within(document.activeElement as HTMLElement).getByRole('button', { name: 'Edit image' });
    edit.focus();
    await fireEvent.keyDown(edit, { key: 'End' });
    await tick();
    expect(document.activeElement).toBe(edit);

    // The space bar still toggles the row it is on.
    rows()[1].focus();
    await fireEvent.keyDown(rows()[1], { key: ' ' });
    expect(caption()).toBe('200 images · 1 selected');
  });

  it('shows the select-all icon that matches the selection', async () => {
    fileQueue.add([makeFile(), makeFile()]);
    render(ImageList);
    const button = () => screen.getByRole('button', { name: /select all/i });
    expect(button().querySelectorAll('svg rect')).toHaveLength(1);
    expect(button().querySelectorAll('svg path')).toHaveLength(0);
    await fireEvent.click(button());
    expect(button().querySelectorAll('svg path')).toHaveLength(1);
    await fireEvent.click(button());
    expect(button().querySelectorAll('svg path')).toHaveLength(0);
  });
});
