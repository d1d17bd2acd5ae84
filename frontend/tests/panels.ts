import { render } from '@testing-library/svelte';
import { tick, type Component } from 'svelte';
import type { Settings } from '../src/lib/records';
import PanelHarness from './PanelHarness.svelte';

export interface SettingsHandle {
  // What the panel has written, as plain data.
  current(): Settings;
  // Replaces the whole record, as applying a preset does.
  replace(next: Settings): void;
}

// Renders a settings panel bound two-way to a working-settings record held by a parent.
export function renderPanel(
  panel: Component<any>,
  props: Record<string, unknown> = {},
  initial?: Settings,
) {
  let handle!: SettingsHandle;
  const result = render(PanelHarness, {
    panel,
    ...(initial ? { initial } : {}),
    handle: (h: SettingsHandle) => (handle = h),
    ...props,
  });
  return { ...result, settings: handle };
}

export async function settle(turns = 5) {
  for (let i = 0; i < turns; i++) await tick();
}

export function text(el: Element) {
  return el.textContent!.replace(/\s+/g, ' ').trim();
}

// Moves a range or types into a field the way the browser reports it: value, then "input".
export function setValue(el: HTMLElement, value: string) {
  (el as HTMLInputElement).value = value;
  el.dispatchEvent(new Event('input', { bubbles: true }));
}
