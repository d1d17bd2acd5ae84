import { render, screen, waitFor, within } from '@testing-library/svelte';
import userEvent from '@testing-library/user-event';
import { tick } from 'svelte';
import { describe, expect, it } from 'vitest';
import MainLayout from '../src/components/MainLayout.svelte';
import PresetsPanel from '../src/components/PresetsPanel.svelte';
import { tabStops } from '../src/lib/dialogFocus';
import { defaultSettings } from '../src/lib/defaults';
import { fileQueue } from '../src/lib/stores/fileQueue';
import { productInfo } from '../src/lib/stores/productInfo';
import { fakeHost } from './fakeHost';
import { makeFile } from './files';
import { renderPanel, settle } from './panels';

function active() {
  return document.activeElement as HTMLElement;
}

interface DialogCase {
  name: string;
  // The control that opens the dialog, once the layout is up.
  opener: () => HTMLElement;
  // Where the focus lands on opening.
  initial: (dialog: HTMLElement) => HTMLElement;
  setup?: () => void;
}

const dialogs: DialogCase[] = [
  {
    name: 'Settings',
    opener: () => screen.getByRole('button', { name: 'Settings' }),
    initial: (dialog) => dialog,
  },
  {
    name: 'Report an Issue',
    opener: () => screen.getByRole('button', { name: 'Report an Issue' }),
    initial: () => document.getElementById('ir-title')!,
  },
  {
    name: 'photo.jpg',
    setup: () => fileQueue.add([makeFile({ name: 'photo' })]),
    opener: () => screen.getByRole('button', { name: 'Edit image' }),
    initial: (dialog) => dialog,
  },
];

async function openLayout(setup?: () => void) {
  fakeHost.handle('GetAllSettings', () => ({}));
  setup?.();
  render(MainLayout);
  await settle();
  return userEvent.setup();
}

describe('dialog focus', () => {
  it.each(dialogs)('$name takes the focus, keeps Tab inside and gives it back on Escape', async (c) => {
    const user = await openLayout(c.setup);
    const opener = c.opener();
    opener.focus();
    await user.keyboard('{Enter}');
    await settle();
    const dialog = screen.getByRole('dialog', { name: c.name });
    expect(active()).toBe(c.initial(dialog));

    // Twice round: every stop is reached and the focus never leaves the dialog.
    const stops = tabStops(dialog);
    expect(stops.length).toBeGreaterThan(2);
    const seen = new Set<HTMLElement>();
    for (let i = 0; i < 2 * stops.length; i++) {
      await user.tab();
      expect(dialog.contains(active()), `tab ${i + 1} left for ${active().outerHTML.slice(0, 80)}`).toBe(true);
      seen.add(active());
    }
    expect(stops.every((s) => seen.has(s))).toBe(true);

    stops[0].focus();
    await user.tab({ shift: true });
    expect(active()).toBe(stops[stops.length - 1]);
    await user.tab();
    expect(active()).toBe(stops[0]);

    await user.keyboard('{Escape}');
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(active()).toBe(opener);
  });

  it('brings the focus back in from outside the dialog, at the end Tab heads for', async () => {
    const user = await openLayout();
    await user.click(screen.getByRole('button', { name: 'Settings' }));
    await settle();
    const dialog = screen.getByRole('dialog', { name: 'Settings' });
    const stops = tabStops(dialog);
    // As after a click on a backdrop that cannot take the focus.
    active().blur();
    expect(active()).toBe(document.body);
    await user.tab();
    expect(active()).toBe(stops[0]);
    screen.getByRole('button', { name: 'Presets' }).focus();
    expect(dialog.contains(active())).toBe(true);
  });

  it('returns the focus to the control that opened the dialog from a button inside it, too', async () => {
    const user = await openLayout();
    const gear = screen.getByRole('button', { name: 'Settings' });
    await user.click(gear);
    await settle();
    await user.click(screen.getAllByRole('button', { name: 'Close' })[1]);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(active()).toBe(gear);
  });

  it('leaves the focus with the dialog drawn on top when a second one opens beneath it', async () => {
    const user = await openLayout();
    await user.click(screen.getByRole('button', { name: 'Report an Issue' }));
    await settle();
    const report = screen.getByRole('dialog', { name: 'Report an Issue' });
    const summary = document.getElementById('ir-title')!;
    expect(active()).toBe(summary);

    // The menu's Settings command while the report is open: the report stays on top.
    fakeHost.emit('menu:settings');
    await settle();
    const settings = screen.getByRole('dialog', { name: 'Settings' });
    expect(report.contains(active())).toBe(true);
    await user.tab();
    expect(report.contains(active())).toBe(true);

    await user.keyboard('{Escape}');
    await settle();
    expect(screen.queryByRole('dialog', { name: 'Report an Issue' })).toBeNull();
    expect(settings.contains(active())).toBe(true);
  });
});

describe('controls that act as buttons', () => {
  it.each([
    ['Enter', '{Enter}'],
    ['Space', ' '],
  ])('the drop zone browses on %s', async (_, key) => {
    const user = await openLayout();
    screen.getByRole('button', { name: 'Drop images here' }).focus();
    await user.keyboard(key);
    await settle();
    expect(fakeHost.callsOf('SelectFiles')).toHaveLength(1);
  });

  it.each([
    ['Enter', '{Enter}'],
    ['Space', ' '],
  ])('the update notice opens the product page on %s', async (_, key) => {
    const productPageUrl = 'https://example.test/marrowfen';
    productInfo.set({ version: 'v1.0.2', productPageUrl });
    fakeHost.handle('GetVersionInfo', () => ({ updateAvailable: true, latestVersion: '1.1.0' }));
    const user = await openLayout();
    const notice = await screen.findByRole('button', { name: /Update available/ });
    notice.focus();
    await user.keyboard(key);
    expect(fakeHost.opened).toEqual([productPageUrl]);
  });

  it.each([
    ['Enter', '{Enter}'],
    ['Space', ' '],
  ])('a preset name starts renaming on %s', async (_, key) => {
    fakeHost.handle('GetPresets', () => [
      { id: '11111111-0000-4000-8000-000000000001', name: 'Web', settings: defaultSettings, createdAt: 1 },
    ]);
    renderPanel(PresetsPanel, {});
    await settle();
    const user = userEvent.setup();
    const row = screen.getByTestId('preset-row');
    within(row).getByRole('button', { name: 'Web' }).focus();
    await user.keyboard(key);
    await waitFor(() => expect(within(row).getByRole('textbox', { name: 'Preset name' })).toHaveFocus());
    await tick();
    expect((within(row).getByRole('textbox', { name: 'Preset name' }) as HTMLInputElement).value).toBe('Web');
  });
});
