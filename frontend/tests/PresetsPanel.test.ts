import { fireEvent, screen, within } from '@testing-library/svelte';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import PresetsPanel from '../src/components/PresetsPanel.svelte';
import { defaultSettings } from '../src/lib/defaults';
import type { Preset, Settings } from '../src/lib/records';
import { fakeHost } from './fakeHost';
import { renderPanel, settle, setValue, text } from './panels';

let serial = 0;
function preset(name: string, settings: Partial<Settings> = {}): Preset {
  serial++;
  return {
    id: `11111111-0000-4000-8000-${String(serial).padStart(12, '0')}`,
    name,
    settings: { ...defaultSettings, ...settings },
    createdAt: 1700000000000 + serial,
  };
}

// A presets store behind the fake host: what the panel sends is what it gets back.
function store(initial: Preset[] = []) {
  const rows = [...initial];
  fakeHost.handle('GetPresets', () => rows.map((p) => structuredClone(p)));
  fakeHost.handle('SavePreset', (name: string, settings: Settings) => {
    const p = { ...preset(name), settings };
    rows.push(p);
    return p;
  });
  fakeHost.handle('UpdatePreset', (id: string, name: string, settings: Settings) => {
    const p = rows.find((r) => r.id === id);
    if (p) Object.assign(p, { name, settings });
    return null;
  });
  fakeHost.handle('DuplicatePreset', (id: string) => {
    const p = rows.find((r) => r.id === id);
    if (!p) return null;
    const copy = { ...preset(`${p.name} Copy`), settings: p.settings };
    rows.push(copy);
    return copy;
  });
  fakeHost.handle('DeletePreset', (id: string) => {
    rows.splice(rows.findIndex((r) => r.id === id), 1);
    return null;
  });
  return rows;
}

async function open(initial?: Settings) {
  const onclose = vi.fn();
  const rendered = renderPanel(PresetsPanel, { onclose }, initial);
  await settle();
  return { ...rendered, onclose };
}
function names() {
  return screen.queryAllByTestId('preset-row').map((r) => text(within(r).getByTitle('Click to rename')));
}
function row(name: string) {
  return screen.getAllByTestId('preset-row').find((r) => r.textContent!.includes(name))!;
}
function nameField() {
  return screen.getByPlaceholderText('Preset name…') as HTMLInputElement;
}
function saveButton() {
  return screen.getByRole('button', { name: 'Save Current' });
}
function renameField() {
  return screen.getByRole('textbox', { name: 'Preset name' }) as HTMLInputElement;
}
async function startRename(name: string) {
  await fireEvent.click(within(row(name)).getByTitle('Click to rename'));
  await settle();
}

describe('presets panel', () => {
  it('shows Loading until the first answer, then the empty state', async () => {
    let answer!: (list: Preset[]) => void;
    fakeHost.handle('GetPresets', () => new Promise<Preset[]>((resolve) => (answer = resolve)));
    await open();
    expect(screen.getByText('Loading…')).toBeInTheDocument();
    answer([]);
    await settle();
    expect(screen.queryByText('Loading…')).toBeNull();
    expect(screen.getByText('No presets saved yet')).toBeInTheDocument();
    expect(screen.getByText('Save your current settings as a preset to reuse them later.')).toBeInTheDocument();
  });

  it('lists the presets in the order the backend gives, and shows the empty state when loading fails', async () => {
    store([preset('Web'), preset('Print'), preset('Thumbs')]);
    const first = await open();
    expect(names()).toEqual(['Web', 'Print', 'Thumbs']);
    first.unmount();

    fakeHost.handle('GetPresets', () => Promise.reject(new Error('no store')));
    await open();
    expect(screen.getByText('No presets saved yet')).toBeInTheDocument();
  });

  it('saves the working settings under the trimmed name, appends the row and empties the field', async () => {
    const rows = store([preset('Web')]);
    await open({ ...defaultSettings, outputFormat: 'webp', quality: 61, resizeWidth: null });
    expect(saveButton()).toBeDisabled();

    setValue(nameField(), '   ');
    await settle();
    expect(saveButton()).toBeDisabled();
    await fireEvent.keyDown(nameField(), { key: 'Enter' });
    await settle();
    expect(fakeHost.callsOf('SavePreset')).toEqual([]);

    setValue(nameField(), '  Web small  ');
    await settle();
    expect(saveButton()).toBeEnabled();
    await fireEvent.keyDown(nameField(), { key: 'Enter' });
    await settle();
    expect(fakeHost.callsOf('SavePreset')).toEqual([
      ['Web small', { ...defaultSettings, outputFormat: 'webp', quality: 61, resizeWidth: null }],
    ]);
    expect(names()).toEqual(['Web', 'Web small']);
    expect(nameField().value).toBe('');
    expect(rows.map((r) => r.name)).toEqual(['Web', 'Web small']);
  });

  it('stores one preset when Save is pressed twice quickly, and allows a name already in use', async () => {
    store([preset('Web')]);
    let finish!: (p: Preset) => void;
    fakeHost.handle('SavePreset', (name: string) => new Promise<Preset>((r) => (finish = () => r(preset(name)))));
    await open();
    setValue(nameField(), 'Web');
    await settle();
    await fireEvent.click(saveButton());
    expect(saveButton()).toBeDisabled();
    await fireEvent.click(saveButton());
    await fireEvent.keyDown(nameField(), { key: 'Enter' });
    finish(preset('Web'));
    await settle();
    expect(fakeHost.callsOf('SavePreset')).toHaveLength(1);
    expect(names()).toEqual(['Web', 'Web']);
  });

  it.each([
    ['brings nothing back', () => null],
    ['fails', () => Promise.reject(new Error('settings: field "resizeWidth" must be an integer'))],
  ])('says so when the save %s, adds no row and keeps the name for another try', async (_, answer) => {
    store();
    fakeHost.handle('SavePreset', answer);
    await open();
    setValue(nameField(), 'Lost');
    await settle();
    await fireEvent.click(saveButton());
    await settle();
    expect(names()).toEqual([]);
    expect(screen.getByRole('alert')).toHaveTextContent('The preset could not be saved.');
    expect(nameField().value).toBe('Lost');
    // Typing again clears the notice; a save that works adds the row.
    fakeHost.handle('SavePreset', (name: string) => preset(name));
    setValue(nameField(), 'Kept');
    await settle();
    expect(screen.queryByRole('alert')).toBeNull();
    await fireEvent.click(saveButton());
    await settle();
    expect(names()).toEqual(['Kept']);
    expect(nameField().value).toBe('');
  });

  it('applies a preset by replacing every field of the working settings and closing', async () => {
    const stored = preset('Print', {
      outputFormat: 'tiff',
      outputDir: '/print',
      watermarkEnabled: true,
      watermarkPath: '/marks/logo.png',
      resizeMode: 'exact',
      resizeWidth: 0,
    });
    store([stored]);
    const { settings, onclose } = await open({ ...defaultSettings, namingPrefix: 'old-' });
    const before = fakeHost.calls.length;
    await fireEvent.click(within(row('Print')).getByRole('button', { name: 'Apply' }));
    expect(settings.current()).toEqual(stored.settings);
    expect(onclose).toHaveBeenCalledTimes(1);
    expect(fakeHost.calls.length).toBe(before);
  });

  it('renames with Enter, sending the preset\'s own settings, not the working ones', async () => {
    const web = preset('Web', { outputFormat: 'webp' });
    const rows = store([web, preset('Print')]);
    await open({ ...defaultSettings, outputFormat: 'gif' });
    await startRename('Web');
    const field = renameField();
    expect(field.value).toBe('Web');
    await new Promise((r) => setTimeout(r, 0));
    expect(document.activeElement).toBe(field);

    setValue(field, '  Web 2048  ');
    await fireEvent.keyDown(field, { key: 'Enter' });
    await settle();
    expect(fakeHost.callsOf('UpdatePreset')).toEqual([[web.id, 'Web 2048', web.settings]]);
    expect(names()).toEqual(['Web 2048', 'Print']);
    expect(screen.queryByRole('textbox', { name: 'Preset name' })).toBeNull();
    expect(rows[0].settings.outputFormat).toBe('webp');
  });

  it('renames when the field loses focus, and keeps the new name when the call fails', async () => {
    store([preset('Web')]);
    fakeHost.handle('UpdatePreset', () => Promise.reject(new Error('store gone')));
    await open();
    await startRename('Web');
    setValue(renameField(), 'Web large');
    await fireEvent.blur(renameField());
    await settle();
    expect(fakeHost.callsOf('UpdatePreset')).toHaveLength(1);
    expect(names()).toEqual(['Web large']);
  });

  it.each([
    ['the same name', 'Web'],
    ['an empty name', ''],
    ['spaces only', '   '],
    ['the same name with spaces around it', ' Web '],
  ])('sends nothing when renaming to %s', async (_case, typed) => {
    store([preset('Web')]);
    await open();
    await startRename('Web');
    setValue(renameField(), typed);
    await fireEvent.keyDown(renameField(), { key: 'Enter' });
    await settle();
    expect(fakeHost.callsOf('UpdatePreset')).toEqual([]);
    expect(names()).toEqual(['Web']);
  });

  it('cancels with Escape, also when the field then loses focus', async () => {
    store([preset('Web')]);
    await open();
    await startRename('Web');
    const field = renameField();
    setValue(field, 'Other');
    await fireEvent.keyDown(field, { key: 'Escape' });
    await fireEvent.blur(field);
    await settle();
    expect(fakeHost.callsOf('UpdatePreset')).toEqual([]);
    expect(names()).toEqual(['Web']);
  });

  it('starts rename by keyboard and moves rename mode to another row', async () => {
    store([preset('Web'), preset('Print')]);
    await open();
    within(row('Web')).getByRole('button', { name: 'Web' }).focus();
    await userEvent.keyboard('{Enter}');
    await settle();
    expect(renameField().value).toBe('Web');
    await startRename('Print');
    expect(screen.getAllByRole('textbox', { name: 'Preset name' })).toHaveLength(1);
    expect(renameField().value).toBe('Print');
  });

  it('duplicates a preset at the end of the list, and adds nothing when no copy comes back', async () => {
    store([preset('Web'), preset('Print')]);
    await open();
    await fireEvent.click(within(row('Web')).getByRole('button', { name: 'Duplicate' }));
    await settle();
    expect(names()).toEqual(['Web', 'Print', 'Web Copy']);

    fakeHost.handle('DuplicatePreset', () => null);
    await fireEvent.click(within(row('Print')).getByRole('button', { name: 'Duplicate' }));
    await settle();
    expect(names()).toEqual(['Web', 'Print', 'Web Copy']);
  });

  it('deletes without asking, also when the call fails, and shows the empty state after the last', async () => {
    const print = preset('Print');
    store([preset('Web'), print]);
    await open();
    fakeHost.handle('DeletePreset', () => Promise.reject(new Error('store gone')));
    await fireEvent.click(within(row('Print')).getByRole('button', { name: 'Delete' }));
    await settle();
    expect(fakeHost.callsOf('DeletePreset')).toEqual([[print.id]]);
    expect(names()).toEqual(['Web']);

    fakeHost.handle('DeletePreset', () => null);
    await fireEvent.click(within(row('Web')).getByRole('button', { name: 'Delete' }));
    await settle();
    expect(screen.getByText('No presets saved yet')).toBeInTheDocument();
  });

  it('emits close from its close button', async () => {
    store();
    const { onclose } = await open();
    await fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(onclose).toHaveBeenCalledTimes(1);
  });
});
