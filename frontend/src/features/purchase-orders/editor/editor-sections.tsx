// The form's cards above the lines: the order at a glance, its editable details with the quotation's
// values beside them, the source basis (read-only once linked), the correction reason, and the contacts.
import { Badge, Card, cx, inputClass } from '../../../components';
import { advanceTutorial } from '../../../lib/tutorial-event';
import { serviceCategoryOptions, taxTypeOptions, taxZoneOptions } from '../../quotation';
import { EditorCard } from './editor-cards';
import { Fact, LabelledSelect, ReadOnlyField, TextField } from './editor-fields';
import { INCOTERMS, optionLabel, PAYMENT, statusLine, taxText, two, withOwnBlank, type EditorSectionProps } from './editor-form-model';
import { formatOrderDate } from './editor-lines';
import { QuoteSelectField, QuoteTextField } from './quote-bar';
import type { useQuoteBars } from './use-quote-bars';

export function OrderSummaryCard({ state, correcting, live }: EditorSectionProps) {
  const header = state.header;
  const customerLine =
    (state.customerName.trim() !== '' ? state.customerName : state.sourceState === 'never' ? 'No customer yet' : '—') +
    (header.billingAddress.trim() !== '' ? ` · ${header.billingAddress}` : '');
  return (
    <Card className="relative overflow-hidden p-5">
            <span aria-hidden="true" data-glyph="PO" className="glyph pointer-events-none absolute right-3 top-2 text-display font-semibold text-ink-200" />
      <div className="flex items-center gap-2">
        <span className="text-caption font-medium uppercase tracking-[0.14em] text-ink-500">Purchase order</span>
        <Badge tone={correcting ? 'accent' : 'neutral'}>{correcting ? 'Correction' : 'Draft'}</Badge>
      </div>
      <h1 className="mt-1 text-title font-semibold text-ink-900">{header.poNumber.trim() !== '' ? header.poNumber : 'New purchase order'}</h1>
      <p className="mt-1 text-small text-ink-700">{customerLine}</p>
      <dl className="mt-3 grid gap-3 sm:grid-cols-2 md:grid-cols-3">
        <Fact label="Source quotation" value={live || state.quoteNumber !== '' ? `${state.quoteNumber} · rev ${two(state.sourceRevision)}` : 'Not linked'} />
        <Fact label="Issued" value={formatOrderDate(header.poDate)} />
        <Fact label="Delivery" value={formatOrderDate(header.requestedDeliveryDate)} />
        <Fact label="Terms" value={`${header.incoterms.trim() !== '' ? header.incoterms : '—'} · ${state.currency.toUpperCase()}`} />
        <Fact label="Tax" value={taxText(state)} />
      </dl>
      <p className="mt-3 text-caption text-ink-500">{statusLine(state, correcting)}</p>
    </Card>
  );
}

export function OrderDetailsCard({ props, state, correcting, live, setHeader, bars }: EditorSectionProps & { bars: ReturnType<typeof useQuoteBars> }) {
  const header = state.header;
  const { paymentQuote, incotermsQuote, barTutorial, typeQuoted } = bars;
  const { incotermOptions, tutorialReveal = null } = props;
  return (
    <EditorCard title="Purchase order details" hint="Editable on this purchase order" tutorial="po-header">
      {live && (
        <div className="mb-3 flex flex-wrap items-center gap-3 text-caption text-ink-500" aria-label="Legend">
          <span className="font-medium text-ink-700">Legend</span>
          <span>Your value</span>
          <span className="quote-field-available rounded-md border px-2">Quotation value available</span>
          <span className="quote-field-used rounded-md border px-2">Using quotation value</span>
        </div>
      )}
      <div className="grid gap-3 md:grid-cols-2">
        <TextField label="Customer PO number" value={header.poNumber} placeholder="Optional" onChange={(v) => setHeader({ poNumber: v })} />
        <TextField label="PO date" type="date" value={header.poDate} onChange={(v) => setHeader({ poDate: v })} />
        <TextField label="Received date" type="date" value={header.receivedDate} onChange={(v) => setHeader({ receivedDate: v })} />
        <TextField label="Requested delivery date" type="date" value={header.requestedDeliveryDate} onChange={(v) => setHeader({ requestedDeliveryDate: v })} />
        <QuoteTextField
          label="Payment terms"
          value={header.paymentTerms}
          placeholder="e.g. 50% advance, balance 30 days after delivery"
          quote={paymentQuote}
          dataTutorial="po-payment-terms"
          quoteBarTutorialAnchor="po-quote-bar"
          forcedOpen={barTutorial}
          offerBothChoices={barTutorial}
          onQuoteResolved={tutorialReveal === 'quote-bar-choice' ? () => advanceTutorial('po-tutorial-quote-resolved') : undefined}
          onChange={(v) => typeQuoted(PAYMENT, 'paymentTerms', v)}
          onFocus={() => props.onFocusField?.(PAYMENT)}
          onBlur={() => props.onCommitField?.(PAYMENT, header.paymentTerms)}
        />
        <QuoteSelectField
          label="Incoterms"
          value={header.incoterms}
          options={withOwnBlank(incotermOptions, header.incoterms)}
          quote={incotermsQuote}
          onChange={(v) => {
            typeQuoted(INCOTERMS, 'incoterms', v);
            props.onCommitField?.(INCOTERMS, v);
          }}
          onFocus={() => props.onFocusField?.(INCOTERMS)}
          onBlur={() => props.onCommitField?.(INCOTERMS, header.incoterms)}
        />
      </div>
      {!correcting && (
        <div className="mt-4 flex items-start gap-3 rounded-lg border border-rule p-3">
          <button
            type="button"
            role="switch"
            aria-checked={header.confirmationRequested}
            aria-label="Generate a confirmation number when this purchase order is saved"
            onClick={() => setHeader({ confirmationRequested: !header.confirmationRequested })}
            className={cx(
              'relative mt-0.5 inline-flex h-5 w-9 shrink-0 items-center rounded-full border transition duration-150',
              header.confirmationRequested ? 'border-accent-600 bg-accent-600' : 'border-rule-strong bg-paper-muted',
            )}
          >
            <span className={cx('absolute top-0.5 h-3.5 w-3.5 rounded-full bg-white shadow-card transition', header.confirmationRequested ? 'left-4' : 'left-0.5')} />
          </button>
          <div>
            <div className="flex items-center gap-2 text-small font-medium text-ink-900">
              Generate a confirmation number <Badge>Optional</Badge>
            </div>
            <p className="text-caption text-ink-500">Issued at Final Save and cannot be edited afterwards. Saving a draft does not use a number.</p>
          </div>
        </div>
      )}
      <p className="mt-3 text-caption text-ink-500">
        {state.sourceState === 'never'
          ? 'Customer, quotation link and printed totals are filled when a quotation is linked. Currency and tax basis below are editable until then.'
          : state.sourceState === 'former'
            ? 'The former quotation remains the reference for the printed totals and lines. Currency and tax basis below are editable until a new link.'
            : 'The customer, quotation number and revision, currency and tax basis are snapshots of the issued quotation revision and cannot be edited here.'}
      </p>
    </EditorCard>
  );
}

/** The linked quotation's currency and tax basis, which only a correction may change. */
export function SourceBasisCard({ state, currency }: EditorSectionProps) {
  return (
    <EditorCard title="Source basis" hint={`From quotation ${state.quoteNumber} · revision ${state.sourceRevision}`} tutorial="po-source-basis">
      <div className="grid gap-3 md:grid-cols-3">
        <ReadOnlyField label="Currency" value={`${currency.code} (${currency.symbol})`} />
        <ReadOnlyField label="Tax zone" value={optionLabel(taxZoneOptions, state.taxZone)} />
        <ReadOnlyField label="Tax type" value={optionLabel(taxTypeOptions, state.taxType)} />
      </div>
      <p className="mt-3 text-caption text-ink-500">
        Currency and tax basis come from the linked quotation and are part of its snapshot. They cannot be changed without a correction.
      </p>
    </EditorCard>
  );
}

export function CorrectionCard({ props, state }: EditorSectionProps) {
  const header = state.header;
  return (
    <EditorCard title="Correction" hint="A reason is required and kept with the replaced values">
      <label className="flex flex-col gap-1">
        <span className="text-caption font-medium text-ink-700">Reason for this correction</span>
        <textarea
          aria-label="Correction reason"
          rows={3}
          value={props.correctionReason ?? ''}
          placeholder="What changed and why, for the people who will read this record later"
          onChange={(e) => props.onCorrectionReasonChange?.(e.target.value)}
          className={cx(inputClass, 'resize-none')}
        />
      </label>
      <dl className="mt-3 grid gap-1 text-small">
        <div className="flex gap-2">
          <dt className="text-ink-500">Customer PO number:</dt>
          <dd className="text-ink-900">{header.poNumber.trim() !== '' ? header.poNumber : '—'}</dd>
        </div>
        <div className="flex gap-2">
          <dt className="text-ink-500">Confirmation number:</dt>
          <dd className="text-ink-900">{props.confirmationNumber ? props.confirmationNumber : 'Not assigned'}</dd>
        </div>
      </dl>
      <p className="mt-3 text-caption text-ink-500">
        The customer, quotation link, currency, tax basis, UUID and confirmation number are protected. They cannot be changed here; repairing a quotation
        link is its own permission (#475).
      </p>
    </EditorCard>
  );
}

/** The currency and tax basis a draft owns until a quotation is linked. */
export function EditableBasisCard({ props, state, currency }: EditorSectionProps) {
  const { dispatch, currencyOptions = [] } = props;
  return (
    <EditorCard
      title="Source basis"
      hint={
        state.sourceState === 'former'
          ? 'Editable until a new quotation is linked; the former source remains the reference and the server computes PPN'
          : 'Editable until a quotation is linked; the server computes PPN'
      }
    >
      <div className="grid gap-3 md:grid-cols-2">
        <LabelledSelect
          label="Currency"
          value={state.currency}
          options={withOwnBlank(
            currencyOptions.map((c) => ({ value: c.code, label: `${c.code} (${c.symbol})` })),
            state.currency,
          )}
          onChange={(code) => {
            const to = currencyOptions.find((c) => c.code === code);
            if (to && code !== currency.code) dispatch({ type: 'currencyChanged', code, from: currency, to });
          }}
        />
        <LabelledSelect label="Tax zone" value={state.taxZone} options={taxZoneOptions} onChange={(v) => dispatch({ type: 'sourceBasisChanged', patch: { taxZone: v } })} />
        <LabelledSelect label="Tax type" value={state.taxType} options={taxTypeOptions} onChange={(v) => dispatch({ type: 'sourceBasisChanged', patch: { taxType: v } })} />
        {state.taxType === 'Services' && (
          <LabelledSelect
            label="Service category"
            value={state.serviceCategory === '' ? 'NonConstruction' : state.serviceCategory}
            options={serviceCategoryOptions}
            onChange={(v) => dispatch({ type: 'sourceBasisChanged', patch: { serviceCategory: v } })}
          />
        )}
      </div>
      <p className="mt-3 text-caption text-ink-500">
        Currency and tax basis are PO-owned until a quotation is linked. Choosing a different currency never converts an amount; amounts are entered in the
        selected currency. PPN is derived by the server from this basis; when a linked quotation's basis differs, you choose which one the order
        keeps, and the quotation values appear inline for comparison.
      </p>
    </EditorCard>
  );
}

export function AddressesCard({ state, setHeader }: EditorSectionProps) {
  const header = state.header;
  return (
    <EditorCard title="Addresses and contacts" hint="Commercial contact details for this order">
      <div className="grid gap-3 md:grid-cols-2">
        <TextField label="Billing address" multiline value={header.billingAddress} onChange={(v) => setHeader({ billingAddress: v })} />
        <TextField label="Delivery address" multiline value={header.deliveryAddress} onChange={(v) => setHeader({ deliveryAddress: v })} />
        <TextField label="Ship-to code" value={header.shipToCode} onChange={(v) => setHeader({ shipToCode: v })} />
        <TextField label="Contact email" type="email" value={header.contactEmail} onChange={(v) => setHeader({ contactEmail: v })} />
        <TextField label="Contact phone" value={header.contactPhone} onChange={(v) => setHeader({ contactPhone: v })} />
      </div>
    </EditorCard>
  );
}
