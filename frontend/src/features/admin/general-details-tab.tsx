import { useRef, type ChangeEvent } from 'react';
import type { currency } from '../../bindings/models';
import { Button, Card, SaveButton, SectionHeader, Select, inputClass } from '../../components';
import { logoAccept, logoLimitsText, normalizeCurrencyCode, type GeneralForm } from './company';

export interface GeneralDetailsTabProps {
  form: GeneralForm;
  onFieldChange: (field: keyof GeneralForm, value: string) => void;
  logoPreview: string | null;
  customLogo: boolean;
  logoBusy: boolean;
  logoDescription: string | null;
  onPickLogo: (file: File | null) => void;
  onRemoveLogo: () => void;
  currency: string;
  catalogue: currency.CurrencyInfo[] | null;
  onCurrencyChange: (code: string) => void;
  status: string;
  busy: boolean;
  error: string;
  disabled: boolean;
  onSave: () => void;
}

export function GeneralDetailsTab(p: GeneralDetailsTabProps) {
  const fileInput = useRef<HTMLInputElement>(null);
  const code = normalizeCurrencyCode(p.currency);
  const options = p.catalogue ? p.catalogue.map((c) => ({ value: c.code, label: `${c.code} — ${c.symbol}` })) : [{ value: code, label: code }];

  const onFile = (e: ChangeEvent<HTMLInputElement>) => {
    const file = e.target.files?.[0] ?? null;
    // Emptied each time, so choosing the same file again still counts as a choice.
    e.target.value = '';
    p.onPickLogo(file);
  };

  return (
    <div className="grid items-start gap-4 lg:grid-cols-[minmax(0,3fr)_minmax(0,2fr)]">
      <Card className="p-5">
        <SectionHeader title="Company profile" />
        <div className="flex flex-col gap-3">
          <label className="flex flex-col gap-1 text-small font-medium text-ink-700">
            Legal name
            <input
              className={inputClass}
              required
              maxLength={160}
              placeholder="PT Sinar Bahari Teknik"
              value={p.form.legalName}
              onChange={(e) => p.onFieldChange('legalName', e.target.value)}
            />
          </label>
          <label className="flex flex-col gap-1 text-small font-medium text-ink-700">
            Address
            <textarea
              className={`${inputClass} min-h-16`}
              rows={3}
              placeholder="Street, city, province"
              value={p.form.address}
              onChange={(e) => p.onFieldChange('address', e.target.value)}
            />
          </label>
          <div className="flex flex-col gap-1 text-small font-medium text-ink-700">
            <span>Company currency</span>
            {p.catalogue ? (
              <Select<string> value={code} options={options} onChange={p.onCurrencyChange} ariaLabel="Company currency" />
            ) : (
              <select disabled aria-label="Company currency" className={`${inputClass} cursor-not-allowed opacity-60`} value={code}>
                <option value={code}>{code}</option>
              </select>
            )}
          </div>
        </div>
        <SaveButton
          label="Save company details"
          busyLabel="Saving…"
          busy={p.busy}
          state={p.status}
          onSave={p.onSave}
          error={p.error}
          disabled={p.disabled}
          invalid={p.form.legalName.trim() === '' ? 'The legal name is required.' : undefined}
        />
        <p className="mt-3 text-caption text-ink-400">
          Only admins see this section. The quotation header prints this name and address on every new quotation. Amounts on new
          quotations print in the company currency; past revisions keep whatever printed.
        </p>
      </Card>

      <Card className="p-5">
        <SectionHeader title="Logo" />
        <div className="flex h-32 items-center justify-center rounded-lg border border-rule bg-paper-subtle p-4">
          {p.logoPreview ? (
            <img src={p.logoPreview} alt="Company logo" className="max-h-full object-contain" />
          ) : (
            <span className="text-small text-ink-400">Built-in logo</span>
          )}
        </div>
        <p className="mt-3 text-small text-ink-700">
          {p.customLogo ? 'Custom logo prints on new quotations and previews.' : 'Built-in logo prints on new quotations and previews.'}
        </p>
        <p className="mt-0.5 text-caption text-ink-500">
          Shows in the quotation header.{p.logoDescription ? ` ${p.logoDescription}` : ''}
        </p>
        <input ref={fileInput} type="file" accept={logoAccept} className="hidden" onChange={onFile} aria-hidden="true" tabIndex={-1} />
        <div className="mt-3 flex items-center gap-2">
          <Button size="sm" disabled={p.logoBusy} onClick={() => fileInput.current?.click()}>
            {p.logoBusy ? 'Uploading…' : p.customLogo ? 'Replace logo' : 'Upload logo'}
          </Button>
          {p.customLogo && (
            <Button size="sm" variant="ghost" disabled={p.logoBusy} onClick={p.onRemoveLogo}>
              Remove
            </Button>
          )}
        </div>
        <p className="mt-3 text-caption text-ink-400">{logoLimitsText} Past revisions keep whatever printed.</p>
      </Card>
    </div>
  );
}
