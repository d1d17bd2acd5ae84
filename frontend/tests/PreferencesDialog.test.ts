import { fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { tick } from 'svelte';
import { get } from 'svelte/store';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import MainLayout from '../src/components/MainLayout.svelte';
import PreferencesDialog from '../src/components/PreferencesDialog.svelte';
import { currentLocale, setLocale } from '../src/lib/i18n';
import { preferences } from '../src/lib/stores/preferences';
import { fakeHost } from './fakeHost';

async function settle() {
  for (let i = 0; i < 5; i++) await tick();
}

// A SetSetting that the test settles by hand.
function holdSetSetting() {
  const pending: { args: [string, string]; resolve: () => void; reject: (e: Error) => void }[] = [];
  fakeHost.handle(
    'SetSetting',
    (key: string, value: string) =>
      new Promise<void>((resolve, reject) => pending.push({ args: [key, value], resolve, reject })),
  );
  return pending;
}

function themeButton(name: string) {
  return screen.getByRole('button', { name });
}

function languageList() {
  return screen.getByRole('combobox') as HTMLSelectElement;
}

async function openDialog(stored: Record<string, string> | (() => unknown) = {}) {
  fakeHost.handle('GetAllSettings', typeof stored === 'function' ? stored : () => stored);
  const onclose = vi.fn();
  render(PreferencesDialog, { onclose });
  await settle();
  return onclose;
}

function rootClasses() {
  return [...document.documentElement.classList];
}

// The mirror lives as long as the page, so every test starts it empty.
beforeEach(async () => {
  fakeHost.handle('GetAllSettings', () => ({}));
  await preferences.load();
  fakeHost.reset();
});

describe('preferences dialog', () => {
  it('shows Loading… until the stored settings arrive, reading them at every opening', async () => {
    let answer!: (v: Record<string, string>) => void;
    fakeHost.handle('GetAllSettings', () => new Promise((r) => (answer = r)));
    render(PreferencesDialog);
    expect(screen.getByText('Loading…')).toBeInTheDocument();
    expect(screen.queryByRole('combobox')).toBeNull();
    answer({ theme: 'light', language: 'fr' });
    await settle();
    expect(screen.queryByText('Loading…')).toBeNull();
    expect(themeButton('Light')).toHaveAttribute('aria-pressed', 'true');
    expect(languageList().value).toBe('fr');
    expect(fakeHost.callsOf('GetAllSettings')).toHaveLength(1);
  });

  it('offers the fifteen languages in order with their own names', async () => {
    await openDialog();
    const options = [...languageList().options].map((o) => [o.value, o.text]);
    expect(options).toEqual([
      ['en', 'English'],
      ['zh', '中文'],
      ['ja', '日本語'],
      ['ko', '한국어'],
      ['de', 'Deutsch'],
      ['fr', 'Français'],
      ['es', 'Español'],
      ['pt', 'Português'],
      ['ru', 'Русский'],
      ['th', 'ภาษาไทย'],
      ['vi', 'Tiếng Việt'],
      ['id', 'Bahasa Indonesia'],
      ['nl', 'Nederlands'],
      ['pl', 'Polski'],
      ['sv', 'Svenska'],
    ]);
  });

  it.each([
    ['nothing stored', () => ({})],
    ['a failed read', () => Promise.reject(new Error('settings db gone'))],
  ])('selects Dark and English with %s, whatever language the page shows', async (_name, answer) => {
    setLocale('ja');
    await openDialog(answer);
    expect(themeButton('ダーク')).toHaveAttribute('aria-pressed', 'true');
    expect(languageList().value).toBe('en');
  });

  it('changes the colours at once, stores the theme and selects Light once stored', async () => {
    document.documentElement.classList.add('theme-dark');
    const pending = holdSetSetting();
    await openDialog();
    await fireEvent.click(themeButton('Light'));
    expect(rootClasses()).toEqual(['theme-light']);
    expect(pending.map((p) => p.args)).toEqual([['theme', 'light']]);
    expect(themeButton('Dark')).toHaveAttribute('aria-pressed', 'true');

    pending[0].resolve();
    await settle();
    expect(themeButton('Light')).toHaveAttribute('aria-pressed', 'true');
    expect(get(preferences).theme).toBe('light');
  });

  it('keeps the clicked colours but not the selection when storing the theme fails', async () => {
    fakeHost.handle('SetSetting', () => Promise.reject(new Error('settings: database is locked')));
    await openDialog({ theme: 'dark' });
    await fireEvent.click(themeButton('Light'));
    await settle();
    expect(rootClasses()).toEqual(['theme-light']);
    expect(themeButton('Dark')).toHaveAttribute('aria-pressed', 'true');
    expect(get(preferences).theme).not.toBe('light');
  });

  it('switches every text at once, stores the language and selects it once stored', async () => {
    const pending = holdSetSetting();
    await openDialog();
    await fireEvent.change(languageList(), { target: { value: 'de' } });
    expect(currentLocale()).toBe('de');
    expect(screen.getByText('Einstellungen')).toBeInTheDocument();
    expect(screen.getByText('Darstellung')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Hell' })).toBeInTheDocument();
    expect(screen.getAllByRole('button', { name: 'Schließen' })).toHaveLength(2);
    expect(pending.map((p) => p.args)).toEqual([['language', 'de']]);

    pending[0].resolve();
    await settle();
    expect(languageList().value).toBe('de');
    expect(get(preferences).language).toBe('de');
  });

  it('keeps the new language but lists the stored one when storing it fails', async () => {
    fakeHost.handle('SetSetting', () => Promise.reject(new Error('settings: disk full')));
    await openDialog({ language: 'sv' });
    await fireEvent.change(languageList(), { target: { value: 'fr' } });
    await settle();
    expect(currentLocale()).toBe('fr');
    expect(languageList().value).toBe('sv');
  });

  describe('closing', () => {
    it('closes on the two close buttons and a click on the blurred area, not inside the dialog', async () => {
      const onclose = await openDialog();
      const overlay = screen.getByRole('dialog');
      await fireEvent.click(overlay.querySelector('.dialog')!);
      await fireEvent.click(screen.getByText('Appearance'));
      await fireEvent.click(themeButton('Dark'));
      expect(onclose).not.toHaveBeenCalled();
      await fireEvent.click(overlay);
      const [headerClose, footerClose] = screen.getAllByRole('button', { name: 'Close' });
      await fireEvent.click(headerClose);
      await fireEvent.click(footerClose);
      expect(onclose).toHaveBeenCalledTimes(3);
    });

    it('closes on Escape inside the overlay, which has the focus from the start', async () => {
      const onclose = await openDialog();
      expect(screen.getByRole('dialog')).toHaveFocus();
      await fireEvent.keyDown(document.body, { key: 'Escape' });
      await fireEvent.keyDown(window, { key: 'Escape' });
      expect(onclose).not.toHaveBeenCalled();
      await fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
      themeButton('Dark').focus();
      await fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
      expect(onclose).toHaveBeenCalledTimes(2);
    });

    it('stores nothing on closing', async () => {
      const onclose = await openDialog({ theme: 'light' });
      await fireEvent.click(screen.getAllByRole('button', { name: 'Close' })[1]);
      expect(onclose).toHaveBeenCalled();
      expect(fakeHost.callsOf('SetSetting')).toEqual([]);
    });
  });

  it('opens from the gear button and the menu command, and closes again in the layout', async () => {
    fakeHost.handle('GetAllSettings', () => ({}));
    render(MainLayout);
    await fireEvent.click(screen.getByRole('button', { name: 'Settings' }));
    await waitFor(() => expect(screen.getByRole('dialog', { name: 'Settings' })).toBeInTheDocument());
    await fireEvent.click(screen.getAllByRole('button', { name: 'Close' })[1]);
    expect(screen.queryByRole('dialog', { name: 'Settings' })).toBeNull();

    fakeHost.emit('menu:settings');
    await settle();
    expect(screen.getByRole('dialog', { name: 'Settings' })).toBeInTheDocument();
    // A fresh dialog reads the stored settings again.
    expect(fakeHost.callsOf('GetAllSettings')).toHaveLength(2);
  });
});
