import { fireEvent, screen } from '@testing-library/svelte';
import { describe, expect, it } from 'vitest';
import { fileNameOf } from '../src/components/settings/fileName';
import WatermarkPanel from '../src/components/settings/WatermarkPanel.svelte';
import { defaultSettings } from '../src/lib/defaults';
import { fakeHost } from './fakeHost';
import { renderPanel, settle, setValue, text } from './panels';

function open(initial = { ...defaultSettings, watermarkEnabled: true }) {
  return renderPanel(WatermarkPanel, { collapsed: false }, initial);
}
function chooser() {
  return screen.getByTestId('watermark-choose');
}
function removeButton() {
  return screen.queryByRole('button', { name: 'Remove' });
}
function selectedCells() {
  return screen
    .getAllByRole('button', { pressed: true })
    .map((b) => b.getAttribute('title'));
}

describe('watermark panel', () => {
  it('shows the badge only while the watermark is on, also when collapsed', async () => {
    const { settings } = renderPanel(WatermarkPanel);
    const header = screen.getByRole('button', { name: /Watermark/ });
    expect(header).toHaveAttribute('aria-expanded', 'false');
    expect(screen.queryByTestId('watermark-badge')).toBeNull();

    await fireEvent.click(header);
    expect(screen.queryByText('Position')).toBeNull();
    await fireEvent.click(screen.getByText('Enable watermark'));
    expect(settings.current().watermarkEnabled).toBe(true);
    expect(text(screen.getByTestId('watermark-badge'))).toBe('ON');

    await fireEvent.click(header);
    expect(screen.queryByText('Enable watermark')).toBeNull();
    expect(screen.getByTestId('watermark-badge')).toBeInTheDocument();

    settings.replace({ ...defaultSettings });
    await settle();
    expect(screen.queryByTestId('watermark-badge')).toBeNull();
  });

  it('chooses an image, keeps it when a later dialog is cancelled, and removes it', async () => {
    const { settings } = open();
    expect(text(chooser())).toBe('Choose image…');
    expect(removeButton()).toBeNull();

    fakeHost.handle('SelectWatermarkFile', () => 'C:\\marks\\logo.png');
    await fireEvent.click(chooser());
    await settle();
    expect(settings.current().watermarkPath).toBe('C:\\marks\\logo.png');
    expect(text(chooser())).toBe('logo.png');
    expect(chooser()).toHaveAttribute('title', 'C:\\marks\\logo.png');

    for (const cancel of [() => '', () => Promise.reject(new Error('no dialog'))]) {
      fakeHost.handle('SelectWatermarkFile', cancel);
      await fireEvent.click(chooser());
      await settle();
      expect(settings.current().watermarkPath).toBe('C:\\marks\\logo.png');
    }

    await fireEvent.click(removeButton()!);
    expect(settings.current().watermarkPath).toBe('');
    expect(text(chooser())).toBe('Choose image…');
    expect(removeButton()).toBeNull();
  });

  it('lays out nine cells, selects bottom right at start and starts the sliders at 70%, 20%, 20px', () => {
    open();
    const titles = screen
      .getByRole('group', { name: 'Position' })
      .querySelectorAll('button');
    expect([...titles].map((b) => b.getAttribute('title'))).toEqual([
      'Top Left', 'Top Center', 'Top Right',
      'Center Left', 'Center Center', 'Center Right',
      'Bottom Left', 'Bottom Center', 'Bottom Right',
    ]);
    expect(selectedCells()).toEqual(['Bottom Right']);
    expect(text(screen.getByTestId('wm-opacity-value'))).toBe('70%');
    expect(text(screen.getByTestId('wm-scale-value'))).toBe('20%');
    expect(text(screen.getByTestId('wm-padding-value'))).toBe('20px');
  });

  it.each([
    ['Top Left', 'left', 'top', [2, 2]],
    ['Top Right', 'right', 'top', [8, 2]],
    ['Center Center', 'center', 'center', [5, 5]],
    ['Bottom Left', 'left', 'bottom', [2, 8]],
    ['Center Right', 'right', 'center', [8, 5]],
  ])('"%s" stores %s and %s and draws its dot there', async (title, h, v, [cx, cy]) => {
    const { settings } = open();
    const cell = screen.getByTitle(title);
    const dot = cell.querySelector('circle')!;
    expect([dot.getAttribute('cx'), dot.getAttribute('cy')]).toEqual([String(cx), String(cy)]);
    await fireEvent.click(cell);
    expect(settings.current()).toMatchObject({ watermarkPositionH: h, watermarkPositionV: v });
    expect(selectedCells()).toEqual([title]);
  });

  it('selects no cell for a position that matches none', () => {
    open({ ...defaultSettings, watermarkEnabled: true, watermarkPositionH: 'middle' as never });
    expect(screen.queryAllByRole('button', { pressed: true })).toEqual([]);
  });

  it.each([
    ['wm-opacity', 'watermarkOpacity', '0', '100', '35', '35%'],
    ['wm-scale', 'watermarkScale', '1', '50', '44', '44%'],
    ['wm-padding', 'watermarkPadding', '0', '100', '7', '7px'],
  ])('slider %s writes %s as a number within %s to %s', async (id, field, min, max, moved, shown) => {
    const { settings } = open();
    const slider = document.getElementById(id) as HTMLInputElement;
    expect([slider.min, slider.max, slider.step]).toEqual([min, max, '1']);
    setValue(slider, moved);
    await settle();
    expect((settings.current() as unknown as Record<string, unknown>)[field]).toBe(Number(moved));
    expect(text(screen.getByTestId(`${id}-value`))).toBe(shown);
  });

  it('keeps every value while the watermark is switched off and on', async () => {
    const { settings } = open({
      ...defaultSettings,
      watermarkEnabled: true,
      watermarkPath: '/marks/logo.png',
      watermarkPositionH: 'left',
      watermarkPositionV: 'top',
      watermarkOpacity: 40,
    });
    await fireEvent.click(screen.getByText('Enable watermark'));
    expect(screen.queryByText('Position')).toBeNull();
    await fireEvent.click(screen.getByText('Enable watermark'));
    expect(text(chooser())).toBe('logo.png');
    expect(selectedCells()).toEqual(['Top Left']);
    expect(text(screen.getByTestId('wm-opacity-value'))).toBe('40%');
    expect(settings.current()).toMatchObject({ watermarkPath: '/marks/logo.png', watermarkOpacity: 40 });
  });
});

describe('fileNameOf', () => {
  it.each([
    ['C:\\marks\\logo.png', 'logo.png'],
    ['/home/me/marks/logo.png', 'logo.png'],
    ['C:\\mixed/dir\\mark.webp', 'mark.webp'],
    ['logo.png', 'logo.png'],
    ['/marks/', ''],
    ['', ''],
  ])('%j shows %j', (path, shown) => {
    expect(fileNameOf(path)).toBe(shown);
  });
});
