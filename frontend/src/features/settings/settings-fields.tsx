import { useId, useState, type ReactNode } from 'react';
import { Button, Card, SectionHeader, cx, inputClass } from '../../components';
import { clampedDigits } from './device-settings';

/** A labelled control with an optional hint below; the label names the group visually only. */
export function SettingField({ label, hint, children }: { label: string; hint?: ReactNode; children: ReactNode }) {
  return (
    <div className="flex flex-col gap-1.5">
      <span className="text-small font-medium text-ink-800">{label}</span>
      {children}
      {hint && <p className="text-caption text-ink-500">{hint}</p>}
    </div>
  );
}

/**
 * A whole-number field with its unit word after it. Every change is saved at once,
 * already clamped; while the field has focus an emptied field stays empty (the
 * minimum is stored), so typing a new number does not fight the user.
 */
export function NumberSetting({
  name,
  value,
  range,
  unit,
  onChange,
}: {
  name: string;
  value: number;
  range: { min: number; max: number };
  unit: string;
  onChange: (value: number) => void;
}) {
  const [typed, setTyped] = useState<string | null>(null);
  const unitId = useId();
  return (
    <div className="flex items-center gap-2">
      <input
        type="text"
        inputMode="numeric"
        aria-label={name}
        aria-describedby={unitId}
        value={typed ?? String(value)}
        onChange={(e) => {
          const digits = e.target.value.replace(/\D/g, '');
          const next = clampedDigits(digits, range);
          // An emptied field stays empty while typing; anything else shows what is stored.
          setTyped(digits === '' ? '' : String(next));
          onChange(next);
        }}
        onBlur={() => setTyped(null)}
        className={cx(inputClass, 'w-24 tnum')}
      />
      <span id={unitId} className="text-small text-ink-500">
        {unit}
      </span>
    </div>
  );
}

/** The card both device settings pages put their fields in, with the shared footer. */
export function SettingsCard({
  title,
  clearLabel,
  onClear,
  children,
}: {
  title: string;
  clearLabel: string;
  onClear: () => void;
  children: ReactNode;
}) {
  return (
    <Card className="p-6">
      <SectionHeader title={title} />
      <div className="flex flex-col gap-5">{children}</div>
      <div className="mt-6 flex flex-wrap items-center justify-between gap-3 border-t border-rule pt-4">
        <p className="text-caption text-ink-500">
          Changes save as you edit. They are kept on this device for this account only.
        </p>
        <Button size="sm" variant="ghost" aria-label={clearLabel} onClick={onClear}>
          Clear
        </Button>
      </div>
    </Card>
  );
}

export function SettingsPageFrame({ title, intro, children }: { title: string; intro: string; children: ReactNode }) {
  return (
    <section className="mx-auto flex w-full max-w-[760px] flex-col gap-5">
      <div>
        <h2 className="text-title font-semibold text-ink-900">{title}</h2>
        <p className="mt-1 text-small text-ink-500">{intro}</p>
      </div>
      {children}
    </section>
  );
}
