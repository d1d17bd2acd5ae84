import { fireEvent, screen, within } from '@testing-library/svelte';
import { describe, expect, it } from 'vitest';
import FormatPanel from '../src/components/settings/FormatPanel.svelte';
import { defaultSettings } from '../src/lib/defaults';
import type { Settings } from '../src/lib/records';
import { fakeHost } from './fakeHost';
import { renderPanel, settle, setValue, text } from './panels';

function pill(name: string) {
  return screen.getByRole('button', { name });
}
function checkbox(label: string) {
  return screen.getByRole('checkbox', { name: label }) as HTMLInputElement;
}
function rows() {
  return {
    note: screen.queryByText('HEIC export requires macOS') !== null,
    quality: document.getElementById('fmt-quality') !== null,
    lossless: screen.queryByRole('checkbox', { name: 'Lossless' }) !== null,
    webpQuality: document.getElementById('fmt-quality-webp') !== null,
    progressive: screen.queryByRole('checkbox', { name: 'Progressive JPEG' }) !== null,
    metadata: screen.queryByRole('combobox', { name: 'Metadata' }) !== null,
    wide: screen.queryByRole('checkbox', { name: wideLabel }) !== null,
  };
}
const wideLabel = 'Keep wide colour (Display P3, Adobe RGB)';
function metadataSelect() {
  return screen.getByRole('combobox', { name: 'Metadata' }) as HTMLSelectElement;
}
function maxSizeField() {
  return screen.getByRole('spinbutton', { name: 'At most' }) as HTMLInputElement;
}

describe('output format panel', () => {
  it('starts on JPEG at 85% with progressive ticked and metadata kept', async () => {
    fakeHost.handle('GetWritableFormats', () => ['jpg', 'jpeg', 'png', 'webp', 'heic', 'avif', 'jxl', 'gif', 'bmp', 'tif', 'tiff']);
    renderPanel(FormatPanel);
    await settle();
    expect(screen.getByRole('button', { name: 'Output Format' })).toHaveAttribute('aria-expanded', 'true');
    const names = screen.getAllByRole('button', { pressed: false }).map((b) => b.textContent);
    expect(names).toEqual(['PNG', 'WebP', 'HEIC', 'AVIF', 'JXL', 'GIF', 'BMP', 'TIFF', 'Original']);
    expect(pill('JPEG')).toHaveAttribute('aria-pressed', 'true');
    expect((document.getElementById('fmt-quality') as HTMLInputElement).value).toBe('85');
    expect(text(screen.getByTestId('fmt-quality-value'))).toBe('85%');
    expect(checkbox('Progressive JPEG').checked).toBe(true);
    expect(metadataSelect().value).toBe('keep');
    expect(maxSizeField().value).toBe('');
    expect(checkbox(wideLabel).checked).toBe(false);
  });

  it.each([
    ['JPEG', { note: false, quality: true, lossless: false, webpQuality: false, progressive: true, metadata: true, wide: true }],
    ['PNG', { note: false, quality: false, lossless: false, webpQuality: false, progressive: false, metadata: true, wide: true }],
    ['WebP', { note: false, quality: false, lossless: true, webpQuality: true, progressive: false, metadata: true, wide: true }],
    ['HEIC', { note: false, quality: true, lossless: false, webpQuality: false, progressive: false, metadata: true, wide: true }],
    ['AVIF', { note: false, quality: true, lossless: false, webpQuality: false, progressive: false, metadata: true, wide: true }],
    ['JXL', { note: false, quality: true, lossless: false, webpQuality: false, progressive: false, metadata: true, wide: true }],
    ['GIF', { note: false, quality: false, lossless: false, webpQuality: false, progressive: false, metadata: true, wide: false }],
    ['BMP', { note: false, quality: false, lossless: false, webpQuality: false, progressive: false, metadata: true, wide: false }],
    ['TIFF', { note: false, quality: false, lossless: false, webpQuality: false, progressive: false, metadata: true, wide: true }],
  ])('shows the rows that belong to %s', async (name, expected) => {
    fakeHost.handle('GetWritableFormats', () => ['jpg', 'jpeg', 'png', 'webp', 'heic', 'avif', 'jxl', 'gif', 'bmp', 'tif', 'tiff']);
    renderPanel(FormatPanel);
    await settle();
    await fireEvent.click(pill(name));
    await settle();
    expect(rows()).toEqual(expected);
  });

  it.each([
    ['a backend without a HEIC encoder', ['jpg', 'png', 'webp', 'avif'], true],
    ['a backend that writes HEIC', ['jpg', 'heic'], false],
    ['no answer at all (no backend)', null, true],
  ])('shows the HEIC note as %s says', async (_, formats, note) => {
    fakeHost.handle('GetWritableFormats', () => formats);
    renderPanel(FormatPanel);
    await fireEvent.click(pill('HEIC'));
    await settle();
    expect(rows().note).toBe(note);
    expect(document.getElementById('fmt-quality')).not.toBeNull();
    expect(fakeHost.callsOf('GetWritableFormats')).toEqual([[]]);
    // The note is about HEIC only.
    await fireEvent.click(pill('AVIF'));
    expect(rows().note).toBe(false);
  });

  it.each([
    ['a backend with a JPEG XL encoder', ['jpg', 'avif', 'jxl'], true],
    ['a backend without one', ['jpg', 'avif'], false],
    ['no answer at all (no backend)', null, false],
  ])('shows the JXL pill only for %s', async (_, formats, shown) => {
    fakeHost.handle('GetWritableFormats', () => formats);
    renderPanel(FormatPanel);
    await settle();
    expect(screen.queryByRole('button', { name: 'JXL' }) !== null).toBe(shown);
  });

  it('shows no note before the backend has answered', async () => {
    let answer!: (formats: string[]) => void;
    fakeHost.handle('GetWritableFormats', () => new Promise((resolve) => (answer = resolve)));
    renderPanel(FormatPanel);
    await fireEvent.click(pill('HEIC'));
    await settle();
    expect(rows().note).toBe(false);
    answer(['jpg']);
    await settle();
    expect(rows().note).toBe(true);
  });

  it('changes only the format when a pill is clicked', async () => {
    const { settings } = renderPanel(FormatPanel);
    await fireEvent.click(pill('TIFF'));
    expect(settings.current()).toEqual({ ...defaultSettings, outputFormat: 'tiff' });
    expect(pill('TIFF')).toHaveAttribute('aria-pressed', 'true');
    expect(pill('JPEG')).toHaveAttribute('aria-pressed', 'false');
  });

  it('shares one quality between JPEG, HEIC, AVIF and lossy WebP and keeps lossless while away', async () => {
    const { settings } = renderPanel(FormatPanel);
    setValue(document.getElementById('fmt-quality')!, '40');
    await settle();
    expect(settings.current().quality).toBe(40);
    expect(text(screen.getByTestId('fmt-quality-value'))).toBe('40%');

    await fireEvent.click(pill('WebP'));
    const webp = document.getElementById('fmt-quality-webp') as HTMLInputElement;
    expect(webp.value).toBe('40');
    expect(checkbox('Lossless').checked).toBe(false);

    await fireEvent.click(checkbox('Lossless'));
    expect(settings.current().lossless).toBe(true);
    expect(document.getElementById('fmt-quality-webp')).toBeNull();
    await fireEvent.click(checkbox('Lossless'));
    setValue(document.getElementById('fmt-quality-webp')!, '63');
    await settle();
    expect(text(screen.getByTestId('fmt-quality-webp-value'))).toBe('63%');

    await fireEvent.click(checkbox('Lossless'));
    await fireEvent.click(pill('HEIC'));
    expect((document.getElementById('fmt-quality') as HTMLInputElement).value).toBe('63');
    await fireEvent.click(pill('AVIF'));
    expect((document.getElementById('fmt-quality') as HTMLInputElement).value).toBe('63');
    await fireEvent.click(pill('WebP'));
    expect(checkbox('Lossless').checked).toBe(true);
    expect(settings.current()).toMatchObject({ outputFormat: 'webp', quality: 63, lossless: true });
  });

  it('toggles a checkbox from a click anywhere on its row', async () => {
    const { settings } = renderPanel(FormatPanel);
    await fireEvent.click(screen.getByText(wideLabel));
    expect(settings.current().keepWideColour).toBe(true);
    await fireEvent.click(screen.getByText('Progressive JPEG'));
    expect(settings.current().progressive).toBe(false);
  });

  it('shows a replaced record at once, and the same values after collapsing and reopening', async () => {
    const { settings } = renderPanel(FormatPanel);
    settings.replace({
      ...defaultSettings,
      outputFormat: 'webp',
      quality: 12,
      lossless: false,
      metadata: 'no-location',
      maxSizeKb: 300,
      keepWideColour: true,
    });
    await settle();
    expect(pill('WebP')).toHaveAttribute('aria-pressed', 'true');
    expect(text(screen.getByTestId('fmt-quality-webp-value'))).toBe('12%');
    expect(metadataSelect().value).toBe('no-location');
    expect(maxSizeField().value).toBe('300');
    expect(checkbox(wideLabel).checked).toBe(true);

    const header = screen.getByRole('button', { name: 'Output Format' });
    await fireEvent.click(header);
    expect(screen.queryByRole('button', { name: 'WebP' })).toBeNull();
    expect(header).toHaveAttribute('aria-expanded', 'false');
    await fireEvent.click(header);
    expect(text(screen.getByTestId('fmt-quality-webp-value'))).toBe('12%');
    expect(metadataSelect().value).toBe('no-location');
    expect(maxSizeField().value).toBe('300');
  });

  it('offers the four metadata levels and reads a record without one as keep all', async () => {
    const { settings } = renderPanel(FormatPanel);
    expect([...metadataSelect().options].map((o) => [o.value, o.textContent])).toEqual([
      ['keep', 'Keep all'],
      ['no-location', 'Remove location'],
      ['no-personal', 'Remove location and personal details'],
      ['none', 'Remove all'],
    ]);
    await fireEvent.change(metadataSelect(), { target: { value: 'no-personal' } });
    expect(settings.current().metadata).toBe('no-personal');
    // A stored record that said nothing (the backend's empty text) means keep all.
    settings.replace({ ...defaultSettings, metadata: '' as never });
    await settle();
    expect(metadataSelect().value).toBe('keep');
  });

  it('takes a size limit in whole KB, an empty field for none, and says where it does not apply', async () => {
    const { settings } = renderPanel(FormatPanel);
    const ignored = () => screen.queryByTestId('max-size-ignored') !== null;
    setValue(maxSizeField(), '500');
    await settle();
    expect(settings.current().maxSizeKb).toBe(500);
    expect(ignored()).toBe(false);
    setValue(maxSizeField(), '250.6');
    await settle();
    expect(settings.current().maxSizeKb).toBe(251);
    // Formats without a quality keep the value but say it does not apply to them.
    for (const [name, applies] of [['PNG', false], ['GIF', false], ['AVIF', true], ['Original', true], ['WebP', true]] as const) {
      await fireEvent.click(pill(name));
      await settle();
      expect(ignored(), name).toBe(!applies);
    }
    await fireEvent.click(checkbox('Lossless'));
    await settle();
    expect(ignored(), 'lossless WebP').toBe(true);
    setValue(maxSizeField(), '');
    await settle();
    expect(settings.current().maxSizeKb).toBe(0);
    expect(ignored()).toBe(false);
    expect(maxSizeField().placeholder).toBe('no limit');
  });

  describe('variants', () => {
    const variantRows = () => screen.queryAllByTestId('variant');
    const inRow = (at: number, label: string) =>
      variantRows()[at].querySelector(`[aria-label="${label}"]`) as HTMLInputElement | HTMLSelectElement;

    it('adds, edits, reorders and removes variants, each starting as the output set above', async () => {
      const { settings } = renderPanel(FormatPanel);
      expect(screen.getByText(/Add variants to write several sizes or formats/)).toBeInTheDocument();
      await fireEvent.click(pill('WebP'));
      for (let i = 0; i < 3; i++) await fireEvent.click(screen.getByTestId('variant-add'));
      expect(variantRows()).toHaveLength(3);
      expect(settings.current().variants).toEqual([1, 2, 3].map((n) => ({
        suffix: `-${n}`, outputFormat: 'webp', quality: 85, resizeMode: 'none', resizeWidth: 1920, resizeHeight: 1080,
      })));
      expect(screen.getByText(/its format, quality and size replace those above/)).toBeInTheDocument();

      setValue(inRow(0, 'Name suffix'), '-2560');
      await fireEvent.change(inRow(0, 'Format'), { target: { value: 'jpg' } });
      await fireEvent.change(inRow(0, 'Mode'), { target: { value: 'fit' } });
      await settle();
      setValue(inRow(0, 'Width (px)'), '2560');
      setValue(inRow(0, 'Height (px)'), '2560');
      setValue(inRow(0, 'Quality'), '90');
      setValue(inRow(2, 'Name suffix'), '-thumb');
      await fireEvent.change(inRow(2, 'Mode'), { target: { value: 'maxWidth' } });
      await settle();
      expect(inRow(2, 'Height (px)')).toBeNull();
      setValue(inRow(2, 'Width (px)'), '400');
      await settle();

      // The last goes first, then the (new) second is removed.
      await fireEvent.click(within(variantRows()[2]).getByRole('button', { name: 'Move up' }));
      await fireEvent.click(within(variantRows()[1]).getByRole('button', { name: 'Move up' }));
      expect(within(variantRows()[0]).getByRole('button', { name: 'Move up' })).toBeDisabled();
      expect(within(variantRows()[2]).getByRole('button', { name: 'Move down' })).toBeDisabled();
      await fireEvent.click(within(variantRows()[1]).getByRole('button', { name: 'Remove variant' }));
      await settle();
      expect(settings.current().variants).toEqual([
        { suffix: '-thumb', outputFormat: 'webp', quality: 85, resizeMode: 'maxWidth', resizeWidth: 400, resizeHeight: 1080 },
        { suffix: '-2', outputFormat: 'webp', quality: 85, resizeMode: 'none', resizeWidth: 1920, resizeHeight: 1080 },
      ]);
      expect((inRow(0, 'Name suffix') as HTMLInputElement).value).toBe('-thumb');
      expect((inRow(1, 'Name suffix') as HTMLInputElement).value).toBe('-2');

      await fireEvent.click(within(variantRows()[0]).getByRole('button', { name: 'Remove variant' }));
      await fireEvent.click(within(variantRows()[0]).getByRole('button', { name: 'Remove variant' }));
      expect(settings.current().variants).toEqual([]);
      expect(screen.getByText(/Add variants to write several sizes or formats/)).toBeInTheDocument();
    });

    it('shows a preset\'s variants at once, and the switches every variant\'s format needs', async () => {
      const { settings } = renderPanel(FormatPanel);
      await fireEvent.click(pill('PNG'));
      expect(rows()).toMatchObject({ lossless: false, progressive: false });
      settings.replace({
        ...defaultSettings,
        outputFormat: 'png',
        variants: [
          { suffix: '-1280', outputFormat: 'webp', quality: 80, resizeMode: 'fit', resizeWidth: 1280, resizeHeight: 1280 },
          { suffix: '-thumb', outputFormat: 'jpg', quality: 70, resizeMode: 'exact', resizeWidth: 400, resizeHeight: 300 },
        ],
      });
      await settle();
      expect(variantRows()).toHaveLength(2);
      expect((inRow(0, 'Format') as HTMLSelectElement).value).toBe('webp');
      expect((inRow(1, 'Width (px)') as HTMLInputElement).value).toBe('400');
      expect((inRow(1, 'Quality') as HTMLInputElement).value).toBe('70');
      expect(rows()).toMatchObject({ lossless: true, progressive: true, webpQuality: false });
    });

    it('takes an older preset without variants as one output', async () => {
      const { settings } = renderPanel(FormatPanel);
      const older: Partial<Settings> = { ...defaultSettings };
      delete older.variants;
      settings.replace(older as Settings);
      await settle();
      expect(variantRows()).toHaveLength(0);
      await fireEvent.click(screen.getByTestId('variant-add'));
      expect(settings.current().variants).toHaveLength(1);
    });
  });
});
