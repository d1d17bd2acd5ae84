import { get } from 'svelte/store';
import { NotifyRunEnded } from './bridge';
import { currentLocale, translate } from './i18n';

// How a run ended, in the page's language: "12 converted, 1 failed". The shell shows it as a
// desktop notification only while the window is not focused, so it is sent after every run.
export function runEndText(succeeded: number, failed: number): string {
  const t = get(translate);
  const parts = [t('convert.success', { count: succeeded }), t('convert.failed', { count: failed })];
  return new Intl.ListFormat(currentLocale(), { type: 'unit', style: 'long' }).format(parts);
}

export function announceRunEnd(succeeded: number, failed: number): void {
  NotifyRunEnded(get(translate)('app.name'), runEndText(succeeded, failed)).catch(() => {});
}
