import { render, screen, waitFor } from '@testing-library/svelte';
import { describe, expect, it } from 'vitest';
import App from '../src/App.svelte';
import { fakeHost } from './fakeHost';

function themeClasses() {
  return [...document.documentElement.classList].filter((c) => c.startsWith('theme-'));
}

describe('page root', () => {
  it.each([
    [{}, ['theme-dark']],
    [{ theme: 'light' }, ['theme-light']],
    [{ theme: '' }, ['theme-dark']],
    [{ theme: 'sepia' }, ['theme-sepia']],
  ])('with stored settings %o sets %o', async (stored, classes) => {
    fakeHost.handle('GetAllSettings', () => stored);
    render(App);
    await waitFor(() => expect(themeClasses()).toEqual(classes));
  });

  it('starts in the browser language and switches to the stored one once loaded', async () => {
    let answer!: (v: Record<string, string>) => void;
    fakeHost.handle('GetAllSettings', () => new Promise((r) => (answer = r)));
    render(App);
    expect(screen.getByText('Drop images here')).toBeInTheDocument();
    // The layout is up and has asked for the formats it may offer and the cached version
    // info before the settings load.
    expect(fakeHost.calls.map((c) => c.method)).toEqual([
      'GetWritableFormats',
      'GetVersionInfo',
      'GetProductInfo',
      'GetAllSettings',
    ]);
    answer({ language: 'de' });
    await waitFor(() => expect(screen.getByText('Bilder hier ablegen')).toBeInTheDocument());
    expect(document.documentElement.lang).toBe('de');
  });

  it.each([
    [{ version: 'v1.0.2', productPageUrl: 'https://example.test/app' }, '1.0.2'],
    [{ version: 'dev', productPageUrl: 'https://example.test/app' }, 'dev'],
    [null, ''],
  ])('shows the version of the backend build %o in the title strip as %o', async (answer, shown) => {
    fakeHost.handle('GetProductInfo', () => answer);
    render(App);
    await waitFor(() => expect(fakeHost.callsOf('GetProductInfo')).toHaveLength(1));
    await waitFor(() => expect(screen.getByTestId('app-version').textContent).toBe(shown));
  });
});
