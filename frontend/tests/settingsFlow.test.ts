import { fireEvent, render, screen, waitFor, within } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { describe, expect, it } from 'vitest';
import MainLayout from '../src/components/MainLayout.svelte';
import { defaultSettings } from '../src/lib/defaults';
import type { ImageFile, Preset, Settings } from '../src/lib/records';
import { fileQueue } from '../src/lib/stores/fileQueue';
import { fakeHost } from './fakeHost';
import { makeFile, ok } from './files';
import { settle, setValue, text } from './panels';

function header(name: string | RegExp) {
  return screen.getByRole('button', { name });
}
function convert() {
  return screen.getByTestId('convert-button');
}

describe('working settings in the main layout', () => {
  it('sends every choice made in the five panels with the run', async () => {
    const file = makeFile();
    fileQueue.add([file]);
    fakeHost.handle('ConvertImages', (files: ImageFile[]) => files.map((f) => ok(f)));
    fakeHost.handle('SelectWatermarkFile', () => '/marks/logo.png');
    fakeHost.handle('PickOutputDir', () => '/out');
    render(MainLayout);

    await fireEvent.click(screen.getByRole('button', { name: 'WebP' }));
    await fireEvent.click(screen.getByText('Lossless'));
    await fireEvent.change(screen.getByRole('combobox', { name: 'Metadata' }), { target: { value: 'none' } });
    setValue(screen.getByRole('spinbutton', { name: 'At most' }), '500');
    await fireEvent.click(screen.getByText('Keep wide colour (Display P3, Adobe RGB)'));

    await fireEvent.click(header('Resize'));
    await fireEvent.click(screen.getByRole('radio', { name: 'Fit within' }));
    setValue(document.getElementById('resize-width')!, '800');
    setValue(document.getElementById('resize-height')!, '600');
    await fireEvent.click(screen.getByText('Decode at full size before resizing'));

    await fireEvent.click(header('File Naming'));
    setValue(document.getElementById('naming-pattern')!, '{name}_{n}');
    setValue(document.getElementById('naming-prefix')!, 'web-');
    await fireEvent.click(screen.getByText('Overwrite existing files'));

    await fireEvent.click(header(/^Watermark/));
    await fireEvent.click(screen.getByText('Enable watermark'));
    await fireEvent.click(screen.getByTestId('watermark-choose'));
    await settle();
    await fireEvent.click(screen.getByTitle('Top Left'));
    setValue(document.getElementById('wm-opacity')!, '55');

    await fireEvent.click(screen.getByRole('button', { name: 'Custom folder' }));
    await settle();

    await fireEvent.click(convert());
    await settle();
    const [, sent] = fakeHost.callsOf('ConvertImages')[0] as [ImageFile[], Settings];
    expect(sent).toEqual({
      ...defaultSettings,
      outputFormat: 'webp',
      lossless: true,
      metadata: 'none',
      maxSizeKb: 500,
      keepWideColour: true,
      resizeMode: 'fit',
      resizeWidth: 800,
      resizeHeight: 600,
      exactDecode: true,
      namingPattern: '{name}_{n}',
      namingPrefix: 'web-',
      overwrite: true,
      watermarkEnabled: true,
      watermarkPath: '/marks/logo.png',
      watermarkPositionH: 'left',
      watermarkPositionV: 'top',
      watermarkOpacity: 55,
      outputDir: '/out',
    });
  });

  it('gives the naming preview the first queued name, or "example" when the queue is empty', async () => {
    fakeHost.handle('PreviewOutputName', (name: string) => name);
    const lastName = () => fakeHost.callsOf('PreviewOutputName').at(-1)?.[0];
    render(MainLayout);
    await waitFor(() => expect(lastName()).toBe('example'));

    const [first, second] = [makeFile({ name: 'holiday' }), makeFile({ name: 'beach' })];
    fileQueue.add([first, second]);
    await waitFor(() => expect(lastName()).toBe('holiday'));

    fileQueue.remove(first.id);
    await waitFor(() => expect(lastName()).toBe('beach'));
    await fireEvent.click(header('File Naming'));
    await waitFor(() => expect(text(screen.getByTestId('naming-preview'))).toBe('Preview: beach.jpg'));

    fileQueue.clear();
    await waitFor(() => expect(lastName()).toBe('example'));
  });

  it('opens presets from the rail, saves the working settings and applies a preset to every panel', async () => {
    const stored: Preset = {
      id: '22222222-0000-4000-8000-000000000001',
      name: 'Print',
      settings: {
        ...defaultSettings,
        outputFormat: 'png',
        resizeMode: 'maxHeight',
        resizeHeight: 720,
        exactDecode: true,
        watermarkEnabled: true,
        outputDir: '/print',
      },
      createdAt: 1,
    };
    fakeHost.handle('GetPresets', () => [stored]);
    fakeHost.handle('SavePreset', (name: string, settings: Settings) => ({ ...stored, id: 'x', name, settings }));
    const file = makeFile();
    fileQueue.add([file]);
    render(MainLayout);
    await fireEvent.click(header('Resize'));

    await fireEvent.click(screen.getByRole('button', { name: 'GIF' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Presets' }));
    await settle();
    const panel = screen.getByTestId('presets-panel');
    setValue(within(panel).getByPlaceholderText('Preset name…'), 'Gifs');
    await fireEvent.click(within(panel).getByRole('button', { name: 'Save Current' }));
    await settle();
    expect(fakeHost.callsOf('SavePreset')[0]).toEqual(['Gifs', { ...defaultSettings, outputFormat: 'gif' }]);

    const printRow = within(panel).getAllByTestId('preset-row')[0];
    await fireEvent.click(within(printRow).getByRole('button', { name: 'Apply' }));
    await settle();
    expect(screen.queryByTestId('presets-panel')).toBeNull();
    expect(get(fileQueue)).toHaveLength(1);
    expect(screen.getByRole('button', { name: 'PNG' })).toHaveAttribute('aria-pressed', 'true');
    expect(screen.getByRole('radio', { name: 'Max height' })).toHaveAttribute('aria-checked', 'true');
    expect((document.getElementById('resize-height') as HTMLInputElement).value).toBe('720');
    expect(screen.getByRole('checkbox', { name: 'Decode at full size before resizing' })).toBeChecked();
    expect(screen.getByTestId('watermark-badge')).toBeInTheDocument();
    expect(text(screen.getByTestId('output-path'))).toContain('/print');
  });

  it('renames the originals only while the backend allows it for the queued files', async () => {
    const file = makeFile();
    fileQueue.add([file]);
    fakeHost.handle('ConvertImages', (files: ImageFile[]) => files.map((f) => ok(f)));
    // The backend's own decision; the page only shows it.
    fakeHost.handle('CanMoveOriginals', (_files: ImageFile[], settings: Settings) =>
      settings.outputFormat === 'original'
        ? { allowed: true, reason: '', message: '' }
        : { allowed: false, reason: 'format', message: 'the output format must be original' },
    );
    render(MainLayout);
    const moveSwitch = () => screen.getByTestId('move-originals') as HTMLInputElement;
    await waitFor(() => expect(screen.getByTestId('move-reason')).toHaveTextContent('Only with the format Original'));
    expect(moveSwitch()).toBeDisabled();

    await fireEvent.click(screen.getByRole('button', { name: 'Original' }));
    await waitFor(() => expect(moveSwitch()).toBeEnabled());
    expect(screen.queryByTestId('move-reason')).toBeNull();
    await fireEvent.click(moveSwitch());
    // The names shown are those of the move.
    await waitFor(() => expect(fakeHost.callsOf('OutputNamesInView').at(-1)?.[5].moveOriginals).toBe(true));
    await fireEvent.click(convert());
    await settle();
    expect(fakeHost.callsOf('ConvertImages')[0][1]).toEqual({
      ...defaultSettings,
      outputFormat: 'original',
      moveOriginals: true,
    });

    // Back to a format that encodes: the switch goes off with its reason, and the run copies.
    fileQueue.add([makeFile()]);
    await fireEvent.click(screen.getByRole('button', { name: 'PNG' }));
    await waitFor(() => expect(moveSwitch()).toBeDisabled());
    expect(moveSwitch()).not.toBeChecked();
    await fireEvent.click(convert());
    await settle();
    expect(fakeHost.callsOf('ConvertImages')[1][1].moveOriginals).toBe(false);
  });

  it('undoes the last rename from the menu and says what came back and what was refused', async () => {
    render(MainLayout);
    const notice = () => screen.getByTestId('status-notice');
    fakeHost.handle('UndoLastRename', () => ({
      nothingToUndo: false,
      restored: 3,
      unchanged: 1,
      refused: [
        { from: '/p/a.jpg', to: '/p/x.jpg', reason: 'changed', message: '/p/x.jpg no longer holds the file moved there' },
      ],
    }));
    fakeHost.emit('menu:undo-rename');
    await waitFor(() =>
      expect(text(notice())).toBe('4 files back at their old names · 1 file left where it is: it changed, or its old name is taken'),
    );
    expect(notice()).toHaveAttribute('title', '/p/x.jpg no longer holds the file moved there');

    fakeHost.handle('UndoLastRename', () => ({ nothingToUndo: true, restored: 0, unchanged: 0, refused: [] }));
    fakeHost.emit('menu:undo-rename');
    await waitFor(() => expect(text(notice())).toBe('Nothing to undo'));

    fakeHost.handle('UndoLastRename', () => {
      throw new Error('another renaming of originals, or its undo, is under way');
    });
    fakeHost.emit('menu:undo-rename');
    await waitFor(() =>
      expect(text(notice())).toBe('Undo failed: another renaming of originals, or its undo, is under way'),
    );
    expect(fakeHost.callsOf('UndoLastRename')).toEqual([[], [], []]);
  });
});
