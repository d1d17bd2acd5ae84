import { describe, expect, it, vi } from 'vitest';
import * as bridge from '../src/lib/bridge';
import { defaultSettings } from '../src/lib/defaults';
import type { Host } from '../src/lib/bridge';
import { fakeHost } from './fakeHost';

describe('with the host object', () => {
  it('calls each method by its name with its arguments in order', async () => {
    fakeHost.handle('PreviewOutputName', () => 'holiday_001');
    await expect(bridge.PreviewOutputName('holiday', '{name}_{n}', '', '', '', '', 0)).resolves.toBe(
      'holiday_001',
    );
    await bridge.ConvertImages([], { ...defaultSettings });
    await bridge.UpdatePreset('p1', 'Web', { ...defaultSettings });
    expect(fakeHost.calls).toEqual([
      { method: 'PreviewOutputName', args: ['holiday', '{name}_{n}', '', '', '', '', 0] },
      { method: 'ConvertImages', args: [[], { ...defaultSettings }] },
      { method: 'UpdatePreset', args: ['p1', 'Web', { ...defaultSettings }] },
    ]);
  });

  it('turns a null answer into the fallback for lists, texts, maps and the environment', async () => {
    // Every method of the fake host answers null unless a test says otherwise.
    await expect(bridge.SelectFiles()).resolves.toEqual([]);
    await expect(bridge.AddFilesByPath(['/a'])).resolves.toEqual([]);
    await expect(bridge.ConvertImages([], { ...defaultSettings })).resolves.toEqual([]);
    await expect(bridge.GetPresets()).resolves.toEqual([]);
    await expect(bridge.PickOutputDir()).resolves.toBe('');
    await expect(bridge.SelectWatermarkFile()).resolves.toBe('');
    await expect(bridge.GetPreview('/a.jpg')).resolves.toBe('');
    await expect(bridge.GetWritableFormats()).resolves.toEqual([]);
    await expect(bridge.PreviewOutputName('first', '', '', '', '', '', 0)).resolves.toBe('first');
    await expect(bridge.GetAllSettings()).resolves.toEqual({});
    await expect(bridge.GetAppEnvironment()).resolves.toBeNull();
    await expect(bridge.GetVersionInfo()).resolves.toBeNull();
    await expect(bridge.SavePreset('x', { ...defaultSettings })).resolves.toBeNull();
  });

  it('passes a failed call on to the caller', async () => {
    fakeHost.handle('ReportIssue', () => Promise.reject(new Error('issue report: request failed: timeout')));
    await expect(
      bridge.ReportIssue({
        title: 't',
        category: 'bug',
        description: 'd',
        steps: '',
        expected: '',
        actual: '',
        reporter_email: '',
        include_os: true,
        include_arch: false,
      }),
    ).rejects.toThrow('issue report: request failed: timeout');
  });

  it('keeps other subscribers of an event when one unsubscribes, and frees the name at the end', () => {
    const first = vi.fn();
    const second = vi.fn();
    const offFirst = bridge.onEvent('host:drop', first);
    const offSecond = bridge.onEvent('host:drop', second);
    offFirst();
    fakeHost.emit('host:drop', 1, 2, ['/a.png']);
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledWith(1, 2, ['/a.png']);
    offSecond();
    expect(fakeHost.listeners.has('host:drop')).toBe(false);
    // A later subscriber registers afresh with the shell.
    const third = vi.fn();
    const offThird = bridge.onEvent('host:drop', third);
    fakeHost.emit('host:drop', 0, 0, ['/b.png']);
    expect(third).toHaveBeenCalledTimes(1);
    offThird();
  });

  it('reaches the shell operations', async () => {
    fakeHost.fullscreen = true;
    await expect(bridge.isFullscreen()).resolves.toBe(true);
    bridge.toggleMaximise();
    bridge.openURL('https://example.org/');
    expect(fakeHost.maximiseToggles).toBe(1);
    expect(fakeHost.opened).toEqual(['https://example.org/']);
  });
});

describe('without the host object', () => {
  it('answers every wrapper with its fallback at once and calls nothing', async () => {
    vi.resetModules();
    const saved: Host | undefined = window.__host;
    delete window.__host;
    try {
      const b = await import('../src/lib/bridge');
      expect(b.hasBackend).toBe(false);
      await expect(b.SelectFiles()).resolves.toEqual([]);
      await expect(b.GetAllSettings()).resolves.toEqual({});
      await expect(b.PreviewOutputName('n', '{name}', 'a', 'b', '', '', 0)).resolves.toBe('n');
      await expect(b.GetVersionInfo()).resolves.toBeNull();
      // Without a backend nothing can be written.
      await expect(b.GetWritableFormats()).resolves.toEqual([]);
      await expect(b.SetSetting('theme', 'light')).resolves.toBeUndefined();
      await expect(b.isFullscreen()).resolves.toBe(false);
      b.onEvent('menu:zoom-in', () => {})();
      expect(fakeHost.calls).toEqual([]);
    } finally {
      window.__host = saved;
    }
  });
});
