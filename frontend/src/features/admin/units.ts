// The company's units of measure: validation before a save and the list edits.

export interface Unit {
  value: string;
  label: string;
}

export const unitValueMax = 12;
export const unitLabelMax = 20;

const wellShaped = /^[A-Za-z0-9\-/.]+$/;

/** Characters, not UTF-16 code units, so an "m²" label counts two. */
const charCount = (s: string) => [...s].length;

/** The first problem of the list and canonical unit, or null when they can be saved. */
export function validateUnits(units: readonly Unit[], canonical: string): string | null {
  if (units.length === 0) return 'At least one unit of measure is required.';
  const seen: string[] = [];
  for (let i = 0; i < units.length; i++) {
    const n = i + 1;
    const v = units[i].value.trim();
    const l = units[i].label.trim();
    if (v === '') return `Unit ${n}: value is required.`;
    if (charCount(v) > unitValueMax) return `Unit ${n}: value "${v}" is too long (max 12 characters).`;
    if (!wellShaped.test(v)) {
      return `Unit ${n}: value "${v}" is not shaped like a unit label — use letters, digits, and - / . only.`;
    }
    if (l === '') return `Unit ${n}: label is required.`;
    if (charCount(l) > unitLabelMax) return `Unit ${n}: label "${l}" is too long (max 20 characters).`;
    const folded = v.toLowerCase();
    if (seen.includes(folded)) return `Unit ${n}: value "${v}" duplicates an earlier unit (case-insensitively).`;
    seen.push(folded);
  }
  const c = canonical.trim();
  // The service compares the stored value as sent, so a padded value does not count as the canonical one.
  if (c !== '' && !units.some((u) => u.value === c)) return `The canonical unit "${c}" must stay on the list.`;
  return null;
}

export const addUnit = (units: readonly Unit[]): Unit[] => [...units, { value: '', label: '' }];

export const removeUnit = (units: readonly Unit[], index: number): Unit[] => units.filter((_, i) => i !== index);

export function changeUnit(units: readonly Unit[], index: number, field: keyof Unit, text: string): Unit[] {
  return units.map((u, i) => (i === index ? { ...u, [field]: text } : u));
}

/** Moves one place up (-1) or down (+1); a move past either end changes nothing. */
export function moveUnit(units: readonly Unit[], index: number, step: -1 | 1): Unit[] {
  const to = index + step;
  if (index < 0 || index >= units.length || to < 0 || to >= units.length) return [...units];
  const out = [...units];
  [out[index], out[to]] = [out[to], out[index]];
  return out;
}

export function unitOptionLabel(unit: Unit): string {
  return unit.label !== '' && unit.label !== unit.value ? `${unit.value} — ${unit.label}` : unit.value;
}

/** The canonical drop-down's options: the list, led by the canonical unit itself when the list lacks it. */
export function canonicalOptions(units: readonly Unit[], canonical: string): { value: string; label: string }[] {
  const c = canonical.trim();
  const options = units.map((u) => ({ value: u.value, label: unitOptionLabel(u) }));
  if (c !== '' && !units.some((u) => u.value === c)) options.unshift({ value: c, label: c });
  return options;
}

export function isCanonicalUnit(unit: Unit, canonical: string): boolean {
  const v = unit.value.trim();
  return v !== '' && v === canonical.trim();
}
