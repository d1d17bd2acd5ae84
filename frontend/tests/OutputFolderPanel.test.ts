import { fireEvent, screen } from '@testing-library/svelte';
import { describe, expect, it } from 'vitest';
import OutputFolderPanel from '../src/components/settings/OutputFolderPanel.svelte';
import { defaultSettings } from '../src/lib/defaults';
import { fakeHost } from './fakeHost';
import { renderPanel, settle, text } from './panels';

function choice(name: string) {
  return screen.getByRole('button', { name });
}
function pathRow() {
  return screen.queryByTestId('output-path');
}
async function click(el: HTMLElement) {
  await fireEvent.click(el);
  await settle();
}

describe('output folder panel', () => {
  it('starts open on "Same as source" without a path row', () => {
    renderPanel(OutputFolderPanel);
    expect(screen.getByRole('button', { name: 'Output Folder' })).toHaveAttribute('aria-expanded', 'true');
    expect(choice('Same as source')).toHaveAttribute('aria-pressed', 'true');
    expect(choice('Custom folder')).toHaveAttribute('aria-pressed', 'false');
    expect(pathRow()).toBeNull();
  });

  it('takes the picked folder, and a cancelled or failed dialog changes nothing', async () => {
    const { settings } = renderPanel(OutputFolderPanel);
    fakeHost.handle('PickOutputDir', () => '');
    await click(choice('Custom folder'));
    expect(settings.current().outputDir).toBe('');
    expect(choice('Same as source')).toHaveAttribute('aria-pressed', 'true');
    expect(pathRow()).toBeNull();

    fakeHost.handle('PickOutputDir', () => '/srv/out');
    await click(choice('Custom folder'));
    expect(settings.current()).toEqual({ ...defaultSettings, outputDir: '/srv/out' });
    expect(choice('Custom folder')).toHaveAttribute('aria-pressed', 'true');
    expect(text(pathRow()!)).toContain('/srv/out');

    for (const cancel of [() => '', () => Promise.reject(new Error('no dialog'))]) {
      fakeHost.handle('PickOutputDir', cancel);
      await click(choice('Custom folder'));
      await click(screen.getByRole('button', { name: 'Choose folder…' }));
      expect(settings.current().outputDir).toBe('/srv/out');
    }
  });

  it('picks again from the path row and goes back to the source folder on ✕ or "Same as source"', async () => {
    const { settings } = renderPanel(OutputFolderPanel, {}, { ...defaultSettings, outputDir: '/a' });
    fakeHost.handle('PickOutputDir', () => '/b');
    await click(screen.getByRole('button', { name: 'Choose folder…' }));
    expect(settings.current().outputDir).toBe('/b');
    expect(fakeHost.callsOf('PickOutputDir')).toEqual([[]]);

    await click(screen.getByRole('button', { name: 'Clear' }));
    expect(settings.current().outputDir).toBe('');
    expect(pathRow()).toBeNull();

    settings.replace({ ...defaultSettings, outputDir: '/c' });
    await settle();
    expect(text(pathRow()!)).toContain('/c');
    await click(choice('Same as source'));
    expect(settings.current().outputDir).toBe('');
  });

  describe('"Rename originals"', () => {
    const moveSwitch = () => screen.getByTestId('move-originals') as HTMLInputElement;
    const reason = () => screen.queryByTestId('move-reason');

    it.each([
      ['format', 'Only with the format Original'],
      ['strip', 'Not with Strip metadata: it changes the files'],
      ['overwrite', 'Not with Overwrite existing files: a rename never replaces a file'],
      ['pixels', 'Not while a crop, resize, adjustment or watermark changes a file'],
    ])('is off and disabled while the backend refuses it (%s), saying why', async (code, shown) => {
      const { settings } = renderPanel(
        OutputFolderPanel,
        { moveCheck: { allowed: false, reason: code, message: 'refused' } },
        { ...defaultSettings, moveOriginals: true },
      );
      expect(moveSwitch()).toBeDisabled();
      expect(moveSwitch()).not.toBeChecked();
      expect(text(reason()!)).toBe(shown);
      expect(moveSwitch()).toHaveAttribute('aria-describedby', 'move-reason');
      await click(screen.getByText('Rename originals'));
      // The choice is kept for when the run allows it again.
      expect(settings.current().moveOriginals).toBe(true);
    });

    it('switches on and off when allowed, with no reason shown', async () => {
      const { settings } = renderPanel(OutputFolderPanel, {
        moveCheck: { allowed: true, reason: '', message: '' },
      });
      expect(moveSwitch()).toBeEnabled();
      expect(moveSwitch()).not.toBeChecked();
      expect(reason()).toBeNull();
      await click(screen.getByText('Rename originals'));
      expect(settings.current()).toEqual({ ...defaultSettings, moveOriginals: true });
      expect(moveSwitch()).toBeChecked();
      expect(screen.getByTestId('move-hint')).toBeInTheDocument();
      await click(moveSwitch());
      expect(settings.current().moveOriginals).toBe(false);
    });

    it('stays off without a reason until the backend has answered', () => {
      renderPanel(OutputFolderPanel, {}, { ...defaultSettings, moveOriginals: true });
      expect(moveSwitch()).toBeDisabled();
      expect(moveSwitch()).not.toBeChecked();
      expect(reason()).toBeNull();
    });
  });
});
