import { locales } from './catalogues';
import { browserLocale, initLocalisation, registerCatalogue } from './index';

// Runs before anything is shown: every catalogue is present from the start, so switching the
// locale never loads anything.
export function setupLocalisation(): void {
  for (const { code, catalogue } of locales) registerCatalogue(code, catalogue);
  initLocalisation({ fallback: 'en', initial: browserLocale() });
}
