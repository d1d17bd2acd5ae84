// The number a size field holds as typed: null when it is empty or not a number. Never rounded
// or clamped; the field's min and max only bound its stepping arrows.
export function fieldNumber(input: HTMLInputElement): number | null {
  const raw = input.value.trim();
  if (raw === '') return null;
  const n = Number(raw);
  return Number.isFinite(n) ? n : null;
}

// Writes the settings' value into the field only when it differs from what the field shows,
// so typing ("1e", "007", a half-typed fraction) is never rewritten under the user's fingers.
export function syncNumberField(
  input: HTMLInputElement | undefined,
  value: number | null,
  read: (input: HTMLInputElement) => number | null = fieldNumber,
): void {
  if (!input) return;
  if (read(input) === value) return;
  input.value = value === null || value === undefined ? '' : String(value);
}

// A size field's number as a whole number of pixels: the backend's sizes are integers, and a
// fraction typed by hand ("1920.5") would make it refuse the whole run. Rounded to the nearest.
export function fieldWholeNumber(input: HTMLInputElement): number | null {
  const n = fieldNumber(input);
  return n === null ? null : Math.round(n);
}
