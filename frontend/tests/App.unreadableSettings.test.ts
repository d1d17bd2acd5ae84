import { render, screen, waitFor } from '@testing-library/svelte';
import { expect, it } from 'vitest';
import App from '../src/App.svelte';
import { fakeHost } from './fakeHost';

// Its own file, so the preferences store is as fresh as at a real start.
it('stays dark and in the browser language when the settings cannot be read', async () => {
  fakeHost.handle('GetAllSettings', () => Promise.reject(new Error('no store')));
  render(App);
  await waitFor(() => expect(fakeHost.callsOf('GetAllSettings')).toHaveLength(1));
  await waitFor(() => expect(document.documentElement.classList.contains('theme-dark')).toBe(true));
  expect(document.documentElement.classList.contains('theme-light')).toBe(false);
  expect(screen.getByText('Drop images here')).toBeInTheDocument();
});
