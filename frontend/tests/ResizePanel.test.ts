import { fireEvent, screen } from '@testing-library/svelte';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import ResizePanel from '../src/components/settings/ResizePanel.svelte';
import { defaultSettings } from '../src/lib/defaults';
import type { ResizeMode } from '../src/lib/records';
import { renderPanel, settle, setValue } from './panels';

function mode(name: string) {
  return screen.getByRole('radio', { name });
}
function width() {
  return document.getElementById('resize-width') as HTMLInputElement | null;
}
function height() {
  return document.getElementById('resize-height') as HTMLInputElement | null;
}
function open(props: Record<string, unknown> = {}) {
  return renderPanel(ResizePanel, { collapsed: false, ...props });
}

describe('resize panel', () => {
  it('starts collapsed and opens on "No resize" without size fields', async () => {
    renderPanel(ResizePanel);
    const header = screen.getByRole('button', { name: 'Resize' });
    expect(header).toHaveAttribute('aria-expanded', 'false');
    expect(screen.queryByRole('radiogroup')).toBeNull();
    await fireEvent.click(header);
    const group = screen.getByRole('radiogroup', { name: 'Mode' });
    expect(group).toBeInTheDocument();
    const radios = screen.getAllByRole('radio');
    expect(radios.map((r) => r.textContent)).toEqual(['No resize', 'Max width', 'Max height', 'Fit within', 'Exact size']);
    expect(radios.map((r) => r.getAttribute('aria-checked'))).toEqual(['true', 'false', 'false', 'false', 'false']);
    expect(width()).toBeNull();
    expect(height()).toBeNull();
  });

  it.each([
    ['No resize', 'none', false, false],
    ['Max width', 'maxWidth', true, false],
    ['Max height', 'maxHeight', false, true],
    ['Fit within', 'fit', true, true],
    ['Exact size', 'exact', true, true],
  ])('"%s" stores %s and shows the fields it uses', async (label, key, w, h) => {
    const { settings } = open();
    await fireEvent.click(mode(label));
    expect(settings.current().resizeMode).toBe(key);
    expect(mode(label)).toHaveAttribute('aria-checked', 'true');
    expect(width() !== null).toBe(w);
    expect(height() !== null).toBe(h);
    expect(screen.queryByText('×') !== null).toBe(w && h);
    if (w) expect(screen.getByLabelText('Width (px)')).toBe(width());
    if (h) expect(screen.getByLabelText('Height (px)')).toBe(height());
  });

  it.each([
    ['', null],
    ['0', 0],
    ['2.5', 3],
    ['1920.4', 1920],
    ['123456', 123456],
    ['-4', -4],
  ])('stores the typed width %j as the whole number %j, without clamping', async (typed, stored) => {
    const { settings } = open();
    await fireEvent.click(mode('Fit within'));
    setValue(width()!, typed);
    await settle();
    expect(settings.current().resizeWidth).toBe(stored);
    expect(width()!.value).toBe(typed);
    expect(settings.current().resizeHeight).toBe(1080);
  });

  it('shows the whole number once the field is left, so a fraction never reaches the backend', async () => {
    const { settings } = open();
    await fireEvent.click(mode('Exact size'));
    setValue(height()!, '1080.5');
    await settle();
    expect(settings.current().resizeHeight).toBe(1081);
    expect(height()!.value).toBe('1080.5');
    await fireEvent.change(height()!);
    expect(height()!.value).toBe('1081');
    expect(Number.isInteger(settings.current().resizeWidth)).toBe(true);
  });

  it('writes null for text that is not a number', async () => {
    const { settings } = open();
    await fireEvent.click(mode('Max height'));
    setValue(height()!, 'abc');
    await settle();
    expect(settings.current().resizeHeight).toBeNull();
  });

  it('never rewrites what the user is typing', async () => {
    const { settings } = open();
    await fireEvent.click(mode('Max width'));
    setValue(width()!, '007');
    await settle();
    expect(settings.current().resizeWidth).toBe(7);
    expect(width()!.value).toBe('007');
  });

  it('keeps hidden sizes and sends both whatever the mode', async () => {
    const { settings } = open();
    await fireEvent.click(mode('Max width'));
    expect(width()!.value).toBe('1920');
    setValue(width()!, '800');
    await fireEvent.click(mode('Max height'));
    expect(width()).toBeNull();
    expect(height()!.value).toBe('1080');
    await fireEvent.click(mode('No resize'));
    await fireEvent.click(mode('Exact size'));
    expect(width()!.value).toBe('800');
    expect(settings.current()).toEqual({ ...defaultSettings, resizeMode: 'exact', resizeWidth: 800 });
  });

  it.each([
    ['No resize', false],
    ['Max width', true],
    ['Max height', true],
    ['Fit within', true],
    ['Exact size', true],
  ])('with "%s" offers the full-size decode: %s', async (label, shown) => {
    const { settings } = open();
    await fireEvent.click(mode(label));
    const box = screen.queryByRole('checkbox', { name: 'Decode at full size before resizing' });
    expect(box !== null).toBe(shown);
    if (!box) return;
    expect(box).not.toBeChecked();
    await fireEvent.click(box);
    expect(settings.current().exactDecode).toBe(true);
    settings.replace({ ...settings.current(), exactDecode: false });
    await settle();
    expect(box).not.toBeChecked();
  });

  it('shows a replaced record at once, empty fields for null sizes', async () => {
    const { settings } = open();
    await fireEvent.click(mode('Fit within'));
    settings.replace({ ...defaultSettings, resizeMode: 'fit', resizeWidth: 640, resizeHeight: null });
    await settle();
    expect(width()!.value).toBe('640');
    expect(height()!.value).toBe('');
    settings.replace({ ...defaultSettings, resizeMode: 'maxHeight', resizeHeight: 300 });
    await settle();
    expect(mode('Max height')).toHaveAttribute('aria-checked', 'true');
    expect(width()).toBeNull();
    expect(height()!.value).toBe('300');
  });
});

describe('resize mode selector from the keyboard', () => {
  const labels: Record<ResizeMode, string> = {
    none: 'No resize',
    maxWidth: 'Max width',
    maxHeight: 'Max height',
    fit: 'Fit within',
    exact: 'Exact size',
  };

  function openAt(resizeMode: string) {
    const user = userEvent.setup();
    const rendered = renderPanel(ResizePanel, { collapsed: false }, { ...defaultSettings, resizeMode: resizeMode as ResizeMode });
    return { user, ...rendered };
  }

  function tabStops() {
    return screen.getAllByRole('radio').filter((r) => r.tabIndex >= 0);
  }

  it('is one tab stop, on the selected mode, and Tab leaves the group', async () => {
    const { user } = openAt('fit');
    expect(tabStops()).toEqual([mode('Fit within')]);
    screen.getByRole('button', { name: 'Resize' }).focus();
    await user.tab();
    expect(mode('Fit within')).toHaveFocus();
    await user.tab();
    expect(width()).toHaveFocus();
  });

  it('keeps a tab stop on the first mode when the settings hold none of the five', () => {
    openAt('stretch');
    expect(tabStops()).toEqual([mode('No resize')]);
  });

  it.each([
    ['none', '{ArrowRight}', 'maxWidth'],
    ['none', '{ArrowDown}', 'maxWidth'],
    ['exact', '{ArrowRight}', 'none'],
    ['none', '{ArrowLeft}', 'exact'],
    ['fit', '{ArrowUp}', 'maxHeight'],
    ['fit', '{Home}', 'none'],
    ['maxWidth', '{End}', 'exact'],
  ] as const)('from %s, %s selects and focuses %s', async (from, key, to) => {
    const { user, settings } = openAt(from);
    mode(labels[from]).focus();
    await user.keyboard(key);
    await settle();
    expect(settings.current().resizeMode).toBe(to);
    expect(mode(labels[to])).toHaveFocus();
    expect(mode(labels[to])).toHaveAttribute('aria-checked', 'true');
    expect(tabStops()).toEqual([mode(labels[to])]);
  });

  it('selects the focused mode with Space', async () => {
    const { user, settings } = openAt('none');
    mode('Max height').focus();
    await user.keyboard(' ');
    expect(settings.current().resizeMode).toBe('maxHeight');
  });
});
