import { Badge, Button, Card, Pulse, SaveButton, SectionHeader, Select, inputClass } from '../../components';
import {
  addUnit,
  canonicalOptions,
  changeUnit,
  isCanonicalUnit,
  moveUnit,
  removeUnit,
  unitLabelMax,
  unitValueMax,
  validateUnits,
  type Unit,
} from './units';

export interface UnitsTabProps {
  units: Unit[] | null;
  canonical: string;
  onUnitsChange: (units: Unit[]) => void;
  onCanonicalChange: (value: string) => void;
  status: string;
  busy: boolean;
  error: string;
  onSaveUnits: () => void;
}

function Mark({ d }: { d: string }) {
  return (
    <svg aria-hidden="true" width="14" height="14" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" strokeLinejoin="round">
      <path d={d} />
    </svg>
  );
}

const marks = { up: 'M8 13V3M4 7l4-4 4 4', down: 'M8 3v10M4 9l4 4 4-4', remove: 'M4 4l8 8M12 4l-8 8', plus: 'M8 3v10M3 8h10' };

export function UnitsTab({ units, canonical, onUnitsChange, onCanonicalChange, status, busy, error, onSaveUnits }: UnitsTabProps) {
  if (units === null) {
    return (
      <Card className="p-5">
        <SectionHeader title="Units of measure" />
        <Pulse label="Loading units" />
      </Card>
    );
  }
  const invalid = validateUnits(units, canonical);
  return (
    <Card className="p-5">
      <SectionHeader title="Units of measure" />
      <p className="text-small text-ink-600">
        These are the units staff pick in the line-item editor — square meters can store as <span className="tnum font-mono">m2</span>{' '}
        and print as <span className="tnum font-mono">m²</span>. Units already on saved quotations keep whatever they were issued
        with.
      </p>

      <div className="mt-4 max-w-[420px]">
        <span className="mb-1 block text-small font-medium text-ink-700">Canonical unit</span>
        <Select<string> value={canonical.trim()} options={canonicalOptions(units, canonical)} onChange={onCanonicalChange} ariaLabel="Canonical unit" />
      </div>
      <p className="mt-2 text-caption text-ink-500">
        The unit a new line, sub-item and a package (sub-item) group default to. It saves with <strong className="font-medium text-ink-800">Save units</strong>{' '}
        below, in the same write as the list, and it must be one of the units on this list.
      </p>

      <div className="mt-5 flex items-center justify-between gap-3">
        <h3 className="text-small font-semibold text-ink-900">Units ({units.length})</h3>
        <Button size="sm" leading={<Mark d={marks.plus} />} onClick={() => onUnitsChange(addUnit(units))}>
          Add unit
        </Button>
      </div>

      <ol className="mt-3 flex flex-col gap-2">
        {units.map((unit, i) => {
          const n = i + 1;
          const isCanonical = isCanonicalUnit(unit, canonical);
          return (
            <li key={i} className="grid items-end gap-3 rounded-lg border border-rule bg-paper-subtle p-3 sm:grid-cols-[1fr_1fr_auto_auto]">
              <label className="flex flex-col gap-1 text-caption text-ink-500">
                Value — stored
                <input
                  className={`${inputClass} font-mono`}
                  placeholder="Value (stored)"
                  aria-label={`Value for unit ${n}`}
                  spellCheck={false}
                  autoComplete="off"
                  maxLength={unitValueMax}
                  value={unit.value}
                  onChange={(e) => onUnitsChange(changeUnit(units, i, 'value', e.target.value))}
                />
              </label>
              <label className="flex flex-col gap-1 text-caption text-ink-500">
                Label — printed
                <input
                  className={inputClass}
                  placeholder="Label (printed)"
                  aria-label={`Label for unit ${n}`}
                  maxLength={unitLabelMax}
                  value={unit.label}
                  onChange={(e) => onUnitsChange(changeUnit(units, i, 'label', e.target.value))}
                />
              </label>
              <div className="flex h-10 w-24 items-center">{isCanonical && <Badge tone="accent">Canonical</Badge>}</div>
              <div className="flex h-10 items-center gap-1">
                <Button size="xs" variant="ghost" aria-label={`Move unit ${n} up`} disabled={i === 0} onClick={() => onUnitsChange(moveUnit(units, i, -1))}>
                  <Mark d={marks.up} />
                </Button>
                <Button
                  size="xs"
                  variant="ghost"
                  aria-label={`Move unit ${n} down`}
                  disabled={i === units.length - 1}
                  onClick={() => onUnitsChange(moveUnit(units, i, 1))}
                >
                  <Mark d={marks.down} />
                </Button>
                <Button size="xs" variant="ghost" aria-label={`Remove unit ${n}`} disabled={isCanonical} onClick={() => onUnitsChange(removeUnit(units, i))}>
                  <Mark d={marks.remove} />
                </Button>
              </div>
            </li>
          );
        })}
      </ol>

      <SaveButton
        label="Save units"
        busyLabel="Saving…"
        busy={busy}
        state={status}
        onSave={onSaveUnits}
        error={error}
        hint="Order is the order the editor dropdown shows."
        invalid={invalid ?? undefined}
      />
    </Card>
  );
}
