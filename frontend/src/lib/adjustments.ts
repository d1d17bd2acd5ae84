// The image editor's four adjustments: their sliders, value texts and the CSS filter that
// approximates them on the preview (the export uses the engine's own formulas).
import type { ImageEdits } from './records';

export type AdjustmentField = 'brightness' | 'contrast' | 'saturation' | 'sharpness';

export interface Adjustment {
  label: string;
  field: AdjustmentField;
  min: number;
  max: number;
  step: number;
  signed: boolean;
}

export const adjustments: readonly Adjustment[] = [
  { label: 'Brightness', field: 'brightness', min: -100, max: 100, step: 1, signed: true },
  { label: 'Contrast', field: 'contrast', min: -100, max: 100, step: 1, signed: true },
  { label: 'Saturation', field: 'saturation', min: -100, max: 100, step: 1, signed: true },
  { label: 'Sharpness', field: 'sharpness', min: 0, max: 10, step: 0.5, signed: false },
];

export function adjustmentValueText(value: number, signed: boolean): string {
  return signed && value > 0 ? `+${value}` : String(value);
}

// Sharpness has no browser counterpart, so the preview leaves it out.
export function previewFilter(edits: Pick<ImageEdits, 'brightness' | 'contrast' | 'saturation'>): string {
  const parts: string[] = [];
  if (edits.brightness !== 0) parts.push(`brightness(${1 + edits.brightness / 100})`);
  if (edits.contrast !== 0) parts.push(`contrast(${1 + edits.contrast / 100})`);
  if (edits.saturation !== 0) parts.push(`saturate(${1 + edits.saturation / 100})`);
  return parts.length > 0 ? parts.join(' ') : 'none';
}
