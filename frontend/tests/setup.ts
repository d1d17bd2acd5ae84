import '@testing-library/jest-dom/vitest';
import { afterEach, beforeEach } from 'vitest';
import { fakeHost } from './fakeHost';

// The bridge looks the host object up once, when it is first imported; it must be in place
// before any test file imports page code.
window.__host = fakeHost;

const { setupLocalisation } = await import('../src/lib/i18n/setup');
const { setLocale } = await import('../src/lib/i18n');
const { fileQueue } = await import('../src/lib/stores/fileQueue');
setupLocalisation();

beforeEach(() => {
  fakeHost.reset();
  setLocale('en');
  fileQueue.clear();
  document.documentElement.removeAttribute('style');
  document.documentElement.className = '';
});

afterEach(() => {
  fakeHost.reset();
});
