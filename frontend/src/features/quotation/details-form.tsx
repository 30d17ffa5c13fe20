// The quotation's details card: subject, note, client, recipient, terms and tax basis.
import type { ClipboardEvent, ReactNode } from 'react';
import { Card, Select, cx, inputClass } from '../../components';
import type { EditorDetails, Option } from './editor-model';
import { parseDayCount } from './editor-text';
import { NoteEditor } from './note-editor';
import { ppnRateBps, pph22RateBps, serviceCategoryOptions, taxRateLabel } from './tax';

export interface QuotationDetailsFormProps {
  value: EditorDetails;
  customerOptions: readonly Option<number>[];
  customerId: number;
  incotermOptions: readonly Option<string>[];
  taxZoneOptions: readonly Option<string>[];
  taxTypeOptions: readonly Option<string>[];
  onChange: (details: Partial<EditorDetails>) => void;
  onCustomerChange: (code: number) => void;
  onPaste?: (event: ClipboardEvent<HTMLInputElement>) => void;
  revealNoteToolbarOnFocus?: boolean;
}

function Label({ text, hint, htmlFor }: { text: string; hint?: string; htmlFor?: string }) {
  return (
    <label htmlFor={htmlFor} className="mb-1 flex items-baseline gap-2 text-small font-medium text-ink-700">
      {text}
      {hint && <span className="text-caption font-normal text-ink-400">{hint}</span>}
    </label>
  );
}

function Suffixed({ suffix, children }: { suffix: string; children: ReactNode }) {
  return (
    <div className="relative">
      {children}
      <span className="pointer-events-none absolute right-3 top-2 text-small text-ink-400">{suffix}</span>
    </div>
  );
}

function DayField({ id, label, value, onChange }: { id?: string; label: string; value: number; onChange: (n: number) => void }) {
  return (
    <Suffixed suffix="days">
      <input
        id={id}
        type="text"
        inputMode="numeric"
        aria-label={label}
        value={String(value)}
        onChange={(e) => {
          const digits = e.target.value.replace(/[^0-9]/g, '');
          onChange(digits === '' ? 0 : Number.parseInt(digits, 10));
        }}
        className={cx(inputClass, 'pr-12 tnum')}
      />
    </Suffixed>
  );
}

function Segmented({ label, value, options, onChange }: { label: string; value: string; options: readonly Option<string>[]; onChange: (v: string) => void }) {
  return (
    <div role="radiogroup" aria-label={label} className="inline-flex w-full rounded-lg border border-rule bg-paper-muted p-0.5">
      {options.map((o) => (
        <button
          key={o.value}
          type="button"
          role="radio"
          aria-checked={o.value === value}
          onClick={() => onChange(o.value)}
          className={cx(
            'flex-1 rounded-md px-3 py-1.5 text-small font-medium transition',
            o.value === value ? 'bg-white text-ink-900 shadow-card' : 'text-ink-500 hover:text-ink-900',
          )}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}

const leadTimeFields = [
  ['leadTimeYears', 'yr', 'Lead time years'],
  ['leadTimeMonths', 'mo', 'Lead time months'],
  ['leadTimeWeeks', 'wk', 'Lead time weeks'],
  ['leadTimeDays', 'day', 'Lead time days'],
] as const;

export function QuotationDetailsForm(props: QuotationDetailsFormProps) {
  const { value: d, onChange } = props;
  const services = d.taxType === 'Services';
  const ppn = ppnRateBps(d.taxZone, d.taxType);
  const pph = pph22RateBps(d.taxType, d.serviceCategory);
  const rate = taxRateLabel(d.taxZone, d.taxType, d.serviceCategory);
  const typeNote = services
    ? 'PPH22 stays internal — never on the quotation.'
    : d.taxZone === 'NonFTZ'
      ? 'Goods PPN 11% is added to the quotation after discount.'
      : 'FTZ goods carry no tax.';

  return (
    <Card className="p-5" data-tutorial="quotation-details">
      <h2 className="mb-4 text-lead font-semibold text-ink-900">Quotation details</h2>
      <div className="grid gap-4">
        <div>
          <Label text="Subject" hint="paste from Excel to fill all details" htmlFor="quotation-subject" />
          <input
            id="quotation-subject"
            type="text"
            data-tutorial="quotation-subject"
            placeholder="Supply and installation of electrical and mechanical systems"
            value={d.subject}
            onChange={(e) => onChange({ subject: e.target.value })}
            onPaste={props.onPaste}
            className={inputClass}
          />
        </div>
        <NoteEditor
          value={d.note}
          onChange={(note) => onChange({ note })}
          hint="Prints under the line items on the customer quotation."
          revealToolbarOnFocus={props.revealNoteToolbarOnFocus}
        />
        <div className="grid gap-4 md:grid-cols-2">
          <div data-tutorial="quotation-customer">
            <Label text="Customer" />
            <Select value={props.customerId} options={props.customerOptions} onChange={props.onCustomerChange} ariaLabel="Customer" />
          </div>
          <div>
            <Label text="Recipient name" htmlFor="quotation-recipient" />
            <input
              id="quotation-recipient"
              type="text"
              placeholder="Full name of the recipient"
              value={d.recipientName}
              onChange={(e) => onChange({ recipientName: e.target.value })}
              className={inputClass}
            />
          </div>
        </div>
        <div className="grid gap-4 md:grid-cols-3">
          <div>
            <Label text="Validity" />
            <DayField label="Validity" value={d.validity} onChange={(validity) => onChange({ validity })} />
          </div>
          <div>
            <Label text="Payment" />
            <DayField label="Payment" value={d.paymentTerm} onChange={(paymentTerm) => onChange({ paymentTerm })} />
          </div>
          <div>
            <Label text="Incoterm" />
            <Select value={d.incoterm} options={props.incotermOptions} onChange={(incoterm) => onChange({ incoterm })} ariaLabel="Incoterm" />
          </div>
        </div>
        <div>
          <Label text="Lead time" hint="optional" />
          <div className="grid grid-cols-4 gap-2">
            {leadTimeFields.map(([field, suffix, label]) => (
              <Suffixed key={field} suffix={suffix}>
                <input
                  type="text"
                  inputMode="numeric"
                  aria-label={label}
                  placeholder="0"
                  value={d[field] === 0 ? '' : String(d[field])}
                  onChange={(e) => onChange({ [field]: parseDayCount(e.target.value) })}
                  className={cx(inputClass, 'pr-10 tnum')}
                />
              </Suffixed>
            ))}
          </div>
        </div>
        <div className="grid gap-4 md:grid-cols-2">
          <div>
            <Label text="Tax zone" />
            <Segmented label="Tax zone" value={d.taxZone} options={props.taxZoneOptions} onChange={(taxZone) => onChange({ taxZone })} />
            <p className="mt-1 text-caption text-ink-500">Only PPN appears on the customer quotation. Current rate {rate}.</p>
          </div>
          <div>
            <Label text="Tax type" />
            <Segmented
              label="Tax type"
              value={d.taxType}
              options={props.taxTypeOptions}
              onChange={(taxType) => onChange({ taxType, serviceCategory: taxType === 'Services' ? d.serviceCategory : '' })}
            />
            <p className="mt-1 text-caption text-ink-500">{typeNote}</p>
          </div>
        </div>
        <div className="grid gap-4 md:grid-cols-2">
          {services ? (
            <div>
              <Label text="Service category" />
              <Select
                value={d.serviceCategory}
                ariaLabel="Service category"
                options={[
                  { value: '', label: 'Select category' },
                  ...serviceCategoryOptions.map((o) => ({
                    value: o.value,
                    label: `${o.label} — ${o.value === 'Construction' ? '1,75%' : '2%'} PPh22`,
                  })),
                ]}
                onChange={(serviceCategory) => onChange({ serviceCategory })}
              />
            </div>
          ) : (
            <div className="rounded-lg border border-rule bg-paper-subtle px-4 py-3">
              <div className="text-small font-medium text-ink-900">{d.taxZone === 'NonFTZ' ? 'Goods with PPN 11%' : 'Free trade zone (FTZ)'}</div>
              <p className="text-caption text-ink-500">
                {d.taxZone === 'NonFTZ'
                  ? 'PPN is added after subtotal and discount, before the grand total on the customer quotation.'
                  : 'No tax is charged, so the grand total is also the nett amount payable.'}
              </p>
            </div>
          )}
          <div className="rounded-lg border border-internal-200 bg-internal-50 px-4 py-3">
            <div className="text-small font-medium text-internal-800">What this means</div>
            {ppn > 0 && <p className="text-caption text-internal-700">PPN 11% is added after subtotal and discount on the customer quotation.</p>}
            {pph > 0 && <p className="text-caption text-internal-700">Services tax {rate} stays internal — it never appears on the quotation.</p>}
            {ppn === 0 && pph === 0 && <p className="text-caption text-internal-700">No tax. The grand total is also the nett amount payable.</p>}
          </div>
        </div>
      </div>
    </Card>
  );
}
