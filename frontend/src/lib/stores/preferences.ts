import { derived, writable } from 'svelte/store';
import { GetAllSettings, SetSetting } from '../bridge';
import { setLocale } from '../i18n';

// A mirror of the settings database. The page reads and writes only "theme", "language" and
// "includeSubfolders"; the other keys (those of the update check) are loaded with the rest and left alone.
function createPreferences() {
  const { subscribe, update, set } = writable<Record<string, string>>({});

  return {
    subscribe,
    async load() {
      let stored: Record<string, string>;
      try {
        stored = await GetAllSettings();
      } catch {
        // Without the stored values the page simply stays dark and in the browser's language.
        return;
      }
      set({ ...stored });
      const language = stored.language;
      if (typeof language === 'string' && language !== '') setLocale(language);
    },
    async set(key: string, value: string) {
      await SetSetting(key, value);
      update((m) => ({ ...m, [key]: value }));
    },
  };
}

export const preferences = createPreferences();

export const appTheme = derived(preferences, (m) => (m.theme ? m.theme : 'dark'));

// Whether dropped and picked folders are opened at every depth; off until the user turns it on.
export const SUBFOLDERS_KEY = 'includeSubfolders';
export const includeSubfolders = derived(preferences, (m) => m[SUBFOLDERS_KEY] === 'true');
