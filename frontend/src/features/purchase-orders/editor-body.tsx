// The form of one purchase-order draft or correction. It owns only the quotation-bar
// choices and the ignored quotation items; every value lives in the controller's state
// and every gesture becomes a reducer action or a call back to the controller.
import { useId, useMemo, useRef, useState, type Dispatch, type ReactNode } from 'react';
import type { backend } from '../../bindings/models';
import { Badge, Button, Card, Notice, Select, cx, inputClass } from '../../components';
import type { CurrencyRow } from '../../lib/money';
import { LineItemGrid, serviceCategoryOptions, taxTypeOptions, taxZoneOptions, type EditorSubItem, type LineField, type LineItemGridProps } from '../quotation';
import { EditorCard, PurchaseOrderSourceCard, PurchaseOrderTotalsCard } from './editor-cards';
import {
  appendGroupLine,
  firstFreeLineKey,
  formatOrderDate,
  groupEditorLines,
  groupsToGridItems,
  headerQuoteMode,
  lineCountHint,
  moveGroupLine,
  newEditorLine,
  offeredQuotationItems,
  parseMatchValue,
  patchGridLine,
  patchGroupLine,
  placeQuotationItem,
  quotationMatchLabel,
  removeLineOrGroup,
  renameLineGroup,
  splitGroupKeyFor,
  splitLineIntoGroup,
  targetOfGroup,
  applyAllQuotationItems,
  type ItemTarget,
  type MatchOption,
} from './editor-lines';
import { isEditorDirty, type PurchaseOrderEditorAction, type PurchaseOrderEditorHeader, type PurchaseOrderEditorLine, type PurchaseOrderEditorState } from './editor-state';
import { QuotationGhostCard } from './ghost-card';
import { QuoteSelectField, QuoteTextField, type FieldQuote } from './quote-bar';
import { groupQuotationLines, type QuotationItem } from './quotation-items';
import { lineQuotationRef } from './comparison';
import { trimUnicodeSpace } from './numbers';
import { calculatePurchaseOrderTotals } from './totals';
import { advanceTutorial } from '../../lib/tutorial-event';

export type EditorMode = 'draft' | 'correction';
export type LineCommitValue = string | { enabled: boolean; percent: string };

export interface QuoteSource {
  paymentTerms: string;
  incoterms: string;
}

export interface PurchaseOrderEditorProps {
  state: PurchaseOrderEditorState;
  dispatch: Dispatch<PurchaseOrderEditorAction>;
  currency: CurrencyRow;
  currencyOptions?: readonly CurrencyRow[];
  uomOptions: readonly MatchOption[];
  incotermOptions: readonly MatchOption[];
  quoteSource?: QuoteSource | null;
  quoteLines?: readonly backend.PurchaseOrderSourceLineDTO[] | null;
  onLinkQuotation?: () => void;
  onSave?: () => void;
  onCancel?: () => void;
  onFinalSave?: () => void;
  finalSaving?: boolean;
  mode?: EditorMode;
  correctionReason?: string;
  onCorrectionReasonChange?: (text: string) => void;
  confirmationNumber?: string;
  actionsInShell?: boolean;
  onCommitField?: (key: string, value?: string) => void;
  onFocusField?: (key: string) => void;
  onFocusLine?: (clientKey: string, field: LineField) => void;
  onCommitLine?: (clientKey: string, field: LineField, value?: LineCommitValue) => void;
  openMatchLineKey?: string | null;
  onToggleMatch?: (clientKey: string) => void;
  matchOptions?: readonly MatchOption[] | null;
  onMatchChange?: (clientKey: string, itemNo: number | null, subNo: number | null) => void;
  onRemoveLine?: (clientKey: string) => void;
  onAddLine?: () => void;
  onIgnoreQuotationItem?: (item: QuotationItem) => void;
  gateUnresolvedCount?: number;
  gateBlockedMessage?: string | null;
  onBlockedActivate?: () => void;
  totalsInRail?: boolean;
  sourcePanelInRail?: boolean;
  tutorialReveal?: string | null;
  tutorial?: boolean;
}

const PAYMENT = 'header:paymentTerms';
const INCOTERMS = 'header:incoterms';
type QuotedField = 'paymentTerms' | 'incoterms';

const two = (n: number) => String(n).padStart(2, '0');
const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

function TextField({
  label,
  value,
  onChange,
  type = 'text',
  placeholder,
  multiline = false,
  dataTutorial,
}: {
  label: string;
  value: string;
  onChange: (value: string) => void;
  type?: string;
  placeholder?: string;
  multiline?: boolean;
  dataTutorial?: string;
}) {
  const id = useId();
  return (
    <div className="flex flex-col gap-1">
      <label htmlFor={id} className="text-caption font-medium text-ink-700">
        {label}
      </label>
      {multiline ? (
        <textarea id={id} rows={3} value={value} placeholder={placeholder} onChange={(e) => onChange(e.target.value)} className={cx(inputClass, 'resize-none')} />
      ) : (
        <input id={id} type={type} value={value} placeholder={placeholder} data-tutorial={dataTutorial} onChange={(e) => onChange(e.target.value)} className={inputClass} />
      )}
    </div>
  );
}

function LabelledSelect({ label, value, options, onChange }: { label: string; value: string; options: readonly MatchOption[]; onChange: (value: string) => void }) {
  return (
    <div className="flex flex-col gap-1">
      <span className="text-caption font-medium text-ink-700">{label}</span>
      <Select value={value} options={options} onChange={(v) => onChange(String(v))} ariaLabel={label} />
    </div>
  );
}

function ReadOnlyField({ label, value }: { label: string; value: string }) {
  return (
    <div className="flex flex-col gap-1">
      <span className="text-caption font-medium text-ink-700">{label}</span>
      <span className="text-small text-ink-900">{value}</span>
    </div>
  );
}

function Fact({ label, value }: { label: string; value: string }) {
  return (
    <div className="min-w-0">
      <dt className="text-micro font-medium uppercase text-ink-400">{label}</dt>
      <dd className="truncate text-small text-ink-900 tnum">{value}</dd>
    </div>
  );
}

const optionLabel = (options: readonly MatchOption[], value: string) => options.find((o) => o.value === value)?.label ?? value;

function taxText(state: PurchaseOrderEditorState): string {
  if (state.taxType !== '') {
    return state.serviceCategory !== '' ? `${state.taxType} / ${state.serviceCategory}` : state.taxType;
  }
  return state.taxCategory !== '' ? state.taxCategory : '—';
}

function statusLine(state: PurchaseOrderEditorState, correcting: boolean): string {
  let text: string;
  if (correcting) text = `Editing version ${state.version}. The previous values are kept in the correction history.`;
  else if (state.orderId < 1 || state.version < 1) text = 'Not saved yet. Save draft stores it so you can continue later.';
  else text = `Loaded at version ${state.version}.`;
  if (state.sourceState !== 'live') text += ' · Source missing';
  return text;
}

const withOwnBlank = (options: readonly MatchOption[], value: string): MatchOption[] =>
  options.some((o) => o.value === value) ? [...options] : [{ value, label: value === '' ? '—' : value }, ...options];

export function PurchaseOrderEditor(props: PurchaseOrderEditorProps) {
  const {
    state,
    dispatch,
    currencyOptions = [],
    uomOptions,
    incotermOptions,
    quoteSource = null,
    quoteLines = null,
    mode = 'draft',
    actionsInShell = false,
    finalSaving = false,
    gateUnresolvedCount = 0,
    tutorialReveal = null,
    tutorial = false,
  } = props;
  const correcting = mode === 'correction';
  const live = state.sourceState === 'live';
  const currency = currencyOptions.find((c) => c.code === state.currency) ?? props.currency;

  const [used, setUsed] = useState<ReadonlySet<string>>(() => new Set());
  const [original, setOriginal] = useState<ReadonlySet<string>>(() => new Set());
  const remembered = useRef<Record<string, string>>({});
  const [ignored, setIgnored] = useState<ReadonlySet<number>>(() => new Set());

  const calculation = useMemo(() => calculatePurchaseOrderTotals(state, currency), [state, currency]);
  const groups = useMemo(() => groupEditorLines(state.lines), [state.lines]);
  const gridItems = useMemo(() => groupsToGridItems(groups, currency), [groups, currency]);
  const groupByKey = useMemo(() => new Map(groups.map((g) => [g.key, g])), [groups]);
  const quotationItems = useMemo(() => (quoteLines ? groupQuotationLines(quoteLines) : null), [quoteLines]);
  const offered = useMemo(
    () => (quotationItems ? offeredQuotationItems(groups, quotationItems, state.lines, ignored, currency) : null),
    [quotationItems, groups, state.lines, ignored, currency],
  );
  const offeredCount = offered ? offered.attached.size + offered.unmatched.length : null;
  const subItemLines = groups.filter((g) => g.groupKey !== '').reduce((n, g) => n + g.lines.length, 0);
  const lineNumberOf = (key: number) => state.lines.findIndex((l) => l.key === key) + 1;

  const replaceLines = (lines: readonly PurchaseOrderEditorLine[]) => {
    if (lines !== state.lines) dispatch({ type: 'linesReplaced', lines: [...lines] });
  };

  // ---------- Header and quotation bars ----------

  const setHeader = (patch: Partial<PurchaseOrderEditorHeader>) => dispatch({ type: 'headerChanged', patch });

  const typeQuoted = (key: string, field: QuotedField, value: string) => {
    setUsed((s) => without(s, key));
    // Typing the quotation's own value is using it; anything else is the user's choice.
    const quotation = quoteSource?.[field];
    const same = quotation !== undefined && trimUnicodeSpace(quotation) !== '' && trimUnicodeSpace(quotation) === trimUnicodeSpace(value);
    setOriginal((s) => (same ? without(s, key) : adding(s, key)));
    remembered.current[key] = value;
    setHeader({ [field]: value });
  };

  const quoteFor = (key: string, field: QuotedField): FieldQuote | null => {
    const quotation = quoteSource?.[field];
    const typed = state.header[field];
    const mode = headerQuoteMode(key, typed, quotation, used, original);
    if (mode === null || quotation === undefined) return null;
    return {
      value: quotation,
      mode,
      onUse: () => {
        remembered.current[key] = typed;
        setUsed((s) => adding(s, key));
        setOriginal((s) => without(s, key));
        setHeader({ [field]: quotation });
        props.onCommitField?.(key, quotation);
      },
      onUseMine: () => {
        const own = remembered.current[key] ?? typed;
        setUsed((s) => without(s, key));
        setOriginal((s) => adding(s, key));
        setHeader({ [field]: own });
        props.onCommitField?.(key, own);
      },
    };
  };

  const paymentQuote = quoteFor(PAYMENT, 'paymentTerms');
  const incotermsQuote = quoteFor(INCOTERMS, 'incoterms');
  const barTutorial = tutorialReveal === 'quote-bar' || tutorialReveal === 'quote-bar-choice';

  // ---------- Quotation items ----------

  const ignoreItem = (item: QuotationItem) => {
    setIgnored((s) => new Set([...s, item.itemNo]));
    props.onIgnoreQuotationItem?.(item);
  };

  const takeItem = (item: QuotationItem, target: ItemTarget) => {
    const key = firstFreeLineKey(state.lines, state.nextKey);
    replaceLines(placeQuotationItem(state.lines, item, target, key, currency));
  };

  const takeAll = () => {
    if (!offered) return;
    replaceLines(applyAllQuotationItems(state.lines, groups, offered, state.nextKey, currency));
  };

  const ignoreAll = () => {
    if (!offered) return;
    for (const item of [...offered.attached.values(), ...offered.unmatched]) ignoreItem(item);
  };

  // ---------- Grid ----------

  const lineOf = (key: number, partId?: number): PurchaseOrderEditorLine | undefined => {
    if (partId !== undefined) return state.lines.find((l) => l.key === partId);
    const group = groupByKey.get(key);
    if (!group) return undefined;
    return group.groupKey === '' ? group.lines[0] : undefined;
  };

  const bulletsOf = (key: number, change: (lines: string[]) => string[]) => {
    const line = state.lines.find((l) => l.key === key);
    if (!line) return;
    dispatch({ type: 'lineChanged', key, patch: { descriptionLines: change([...line.descriptionLines]) } });
  };

  const plainKey = (key: number) => {
    const group = groupByKey.get(key);
    return group && group.groupKey === '' ? group.lines[0].key : null;
  };

  const firstUnit = () => uomOptions[0]?.value ?? '';

  const gridProps: LineItemGridProps = {
    items: gridItems,
    currency,
    uomOptions,
    mode: 'purchase-order',
    allowMergeSubItems: false,
    allowEmpty: true,
    tutorialAnchors: tutorial,
    onChange: (key, field, value) => {
      const group = groupByKey.get(key);
      if (!group) return;
      if (group.groupKey === '') replaceLines(patchGridLine(state.lines, key, field, value, currency));
      else if (field === 'description' && typeof value === 'string') replaceLines(renameLineGroup(state.lines, group.groupKey, value));
    },
    onRemoveItem: (key) => {
      const group = groupByKey.get(key);
      if (!group) return;
      if (group.groupKey === '' && props.onRemoveLine) props.onRemoveLine(group.lines[0].clientKey);
      else replaceLines(removeLineOrGroup(state.lines, group.groupKey, key));
    },
    onAddBullet: (key) => {
      const k = plainKey(key);
      if (k !== null) bulletsOf(k, (b) => [...b, '']);
    },
    onRemoveBullet: (key, index) => {
      const k = plainKey(key);
      if (k !== null) bulletsOf(k, (b) => b.filter((_, i) => i !== index));
    },
    onBulletChange: (key, index, value) => {
      const k = plainKey(key);
      if (k !== null) bulletsOf(k, (b) => b.map((text, i) => (i === index ? value : text)));
    },
    onEnableSubItems: (key) => {
      const k = plainKey(key);
      const line = k === null ? undefined : state.lines.find((l) => l.key === k);
      if (!line) return;
      const groupKey = splitGroupKeyFor(state.lines, line);
      const added = newEditorLine(firstFreeLineKey(state.lines, state.nextKey), line.uom || firstUnit());
      replaceLines(splitLineIntoGroup(state.lines, line.key, groupKey, added));
    },
    onDisableSubItems: () => {},
    onPasteSubRows: () => {},
    onPasteItems: () => {},
    onAddSubRow: (key) => {
      const group = groupByKey.get(key);
      if (!group || group.groupKey === '') return;
      const added = newEditorLine(firstFreeLineKey(state.lines, state.nextKey), group.lines[0].uom || '');
      replaceLines(appendGroupLine(state.lines, group.groupKey, added));
    },
    onRemoveSubRow: (_key, id) => replaceLines(state.lines.filter((l) => l.key !== id)),
    onPatchSubRow: (_key, id, fields: Partial<EditorSubItem>) => replaceLines(patchGroupLine(state.lines, id, fields, currency)),
    onMoveSubRow: (key, id, direction) => {
      const group = groupByKey.get(key);
      if (group) replaceLines(moveGroupLine(state.lines, group.groupKey, id, direction));
    },
    onAddSubBullet: (_key, id) => bulletsOf(id, (b) => [...b, '']),
    onRemoveSubBullet: (_key, id, index) => bulletsOf(id, (b) => b.filter((_, i) => i !== index)),
    onSubBulletChange: (_key, id, index, value) => bulletsOf(id, (b) => b.map((text, i) => (i === index ? value : text))),
    onLineFieldFocus: (key, field, partId) => {
      const line = lineOf(key, partId);
      if (line) props.onFocusLine?.(line.clientKey, field);
    },
    onLineFieldBlur: (key, field, partId) => {
      const line = lineOf(key, partId);
      if (line) props.onCommitLine?.(line.clientKey, field);
    },
    onLineSelectCommit: (key, field, value, partId) => {
      const line = lineOf(key, partId);
      if (line) props.onCommitLine?.(line.clientKey, field, value);
    },
    onLineDiscountCommit: (key, enabled, percent, partId) => {
      const line = lineOf(key, partId);
      if (line) props.onCommitLine?.(line.clientKey, 'discount', { enabled, percent });
    },
    onAddItem: () => {
      if (props.onAddLine) props.onAddLine();
      else dispatch({ type: 'lineAdded', uom: firstUnit() });
    },
    renderItemMeta: (item) => {
      const group = groupByKey.get(item.key);
      if (!group) return null;
      if (group.groupKey === '') {
        const line = group.lines[0];
        const n = lineNumberOf(line.key);
        return <MatchChip {...props} line={line} label={`Line ${n}`} lineNumber={n} />;
      }
      const itemNo = group.lines[0].quotationItemNo;
      const name = itemNo === null || itemNo === undefined ? 'Split line' : `Quotation item ${itemNo}`;
      return <p className="mt-1 pl-1 text-caption text-ink-500">{`${name} · ${plural(group.lines.length, 'sub-item', 'sub-items')}`}</p>;
    },
    renderSubItemMeta: (_item, part, index, partIndex) => {
      const line = state.lines.find((l) => l.key === part.id);
      if (!line) return null;
      return <MatchChip {...props} line={line} label={`Sub-item ${partIndex + 1} of line ${index + 1}`} lineNumber={lineNumberOf(line.key)} />;
    },
    renderAfterItem: (item) => {
      const group = groupByKey.get(item.key);
      const attached = group ? offered?.attached.get(group.key) : undefined;
      if (!group || !attached) return null;
      return (
        <div className="mt-2">
          <QuotationGhostCard
            item={attached}
            currency={currency}
            existing={group.lines.some((l) => l.description.trim() !== '' || l.quantity.trim() !== '' || l.unitPrice.trim() !== '')}
            pointer
            tutorial={tutorial}
            onAccept={() => takeItem(attached, targetOfGroup(group))}
            onReject={() => ignoreItem(attached)}
          />
        </div>
      );
    },
  };

  // ---------- Rendering ----------

  const dirty = isEditorDirty(state);
  const header = state.header;
  const customerLine =
    (state.customerName.trim() !== '' ? state.customerName : state.sourceState === 'never' ? 'No customer yet' : '—') +
    (header.billingAddress.trim() !== '' ? ` · ${header.billingAddress}` : '');
  const blocked = gateUnresolvedCount > 0;
  const finalDisabled = !blocked && (state.saving || finalSaving || !live);

  return (
    <div className="flex flex-col gap-4">
      <Card className="relative overflow-hidden p-5">
        <span aria-hidden="true" className="pointer-events-none absolute right-3 top-2 text-display font-semibold text-ink-200">
          PO
        </span>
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

      {live && !correcting && (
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
      )}

      {!correcting && !props.sourcePanelInRail && (
        <PurchaseOrderSourceCard
          sourceState={state.sourceState}
          quoteNumber={state.quoteNumber}
          sourceRevision={state.sourceRevision}
          correcting={correcting}
          onChooseSource={props.onLinkQuotation}
        />
      )}

      {state.error && <Notice tone="danger">{state.error}</Notice>}

      {correcting && (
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
      )}

      {!live && !correcting && (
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
            selected currency. PPN is derived by the server from this basis; linking a quotation keeps it while the quotation values appear inline for
            comparison.
          </p>
        </EditorCard>
      )}

      <EditorCard title="Addresses and contacts" hint="Commercial contact details for this order">
        <div className="grid gap-3 md:grid-cols-2">
          <TextField label="Billing address" multiline value={header.billingAddress} onChange={(v) => setHeader({ billingAddress: v })} />
          <TextField label="Delivery address" multiline value={header.deliveryAddress} onChange={(v) => setHeader({ deliveryAddress: v })} />
          <TextField label="Ship-to code" value={header.shipToCode} onChange={(v) => setHeader({ shipToCode: v })} />
          <TextField label="Contact email" type="email" value={header.contactEmail} onChange={(v) => setHeader({ contactEmail: v })} />
          <TextField label="Contact phone" value={header.contactPhone} onChange={(v) => setHeader({ contactPhone: v })} />
        </div>
      </EditorCard>

      <section data-tutorial="po-lines" aria-label="Line items" className="flex flex-col gap-3">
        <div className="flex flex-wrap items-center justify-between gap-3">
          <div>
            <h2 className="text-body font-semibold text-ink-900">Line items</h2>
            <p className="text-caption text-ink-500 tnum">{lineCountHint(groups.length, subItemLines, offeredCount)}</p>
          </div>
          <Button size="sm" data-tutorial="po-add-line" onClick={gridProps.onAddItem}>
            Add line
          </Button>
        </div>
        {state.lines.length === 0 ? (
          <p className="rounded-lg border border-dashed border-rule p-4 text-small text-ink-500">No lines yet. Add the customer's first line.</p>
        ) : (
          <LineItemGrid {...gridProps} />
        )}
        {offered && offeredCount !== null && offeredCount > 0 && (
          <QuotationItemsPanel
            attachedCount={offered.attached.size}
            unmatched={offered.unmatched}
            currency={currency}
            tutorial={tutorial}
            onUseAll={takeAll}
            onIgnoreAll={ignoreAll}
            onUse={(item) => takeItem(item, null)}
            onIgnore={ignoreItem}
          />
        )}
      </section>

      {!props.totalsInRail && (
        <>
          {calculation.error && <Notice tone="danger">{calculation.error}</Notice>}
          <PurchaseOrderTotalsCard
            totals={calculation.totals}
            currency={currency}
            ppnBps={state.ppnBps}
            printedTotals={state.printedTotals}
            sourceRevision={state.sourceRevision}
            printedTotalsKnown={state.printedTotalsKnown}
          />
          {state.error && <Notice tone="danger">{state.error}</Notice>}
        </>
      )}

      {!actionsInShell && (
        <div className="flex flex-wrap items-center justify-between gap-3 border-t border-rule pt-4">
          <p className="text-caption text-ink-500">
            {dirty ? 'Unsaved changes' : 'All changes saved'}
            {' · '}
            {correcting
              ? 'Saving keeps the replaced values and reason in the correction history.'
              : !live
                ? 'Link a Quotation before Final Save; this draft stays editable and keeps its values.'
                : 'Final Save confirms the values shown here; the quotation values are already inline.'}
          </p>
          <div className="flex gap-2">
            <Button size="sm" aria-label={correcting ? 'Cancel correction' : 'Cancel draft'} onClick={props.onCancel}>
              Cancel
            </Button>
            <Button size="sm" disabled={state.saving || finalSaving} onClick={props.onSave}>
              {state.saving ? 'Saving…' : correcting ? 'Save correction' : 'Save draft'}
            </Button>
            {!correcting &&
              (blocked ? (
                <Button size="sm" variant="primary" aria-disabled="true" title={props.gateBlockedMessage ?? undefined} className="opacity-60" onClick={props.onBlockedActivate}>
                  {finalSaving ? 'Preparing…' : 'Final Save'}
                </Button>
              ) : (
                <Button
                  size="sm"
                  variant="primary"
                  disabled={finalDisabled}
                  title={!live ? 'Link a Quotation before finalizing; the server also refuses a source-less finalize.' : undefined}
                  onClick={props.onFinalSave}
                >
                  {finalSaving ? 'Preparing…' : 'Final Save'}
                </Button>
              ))}
          </div>
        </div>
      )}
    </div>
  );
}

function adding<T>(set: ReadonlySet<T>, value: T): ReadonlySet<T> {
  return set.has(value) ? set : new Set([...set, value]);
}

function without<T>(set: ReadonlySet<T>, value: T): ReadonlySet<T> {
  if (!set.has(value)) return set;
  const next = new Set(set);
  next.delete(value);
  return next;
}

function MatchChip({
  line,
  label,
  lineNumber,
  matchOptions,
  openMatchLineKey,
  onToggleMatch,
  onMatchChange,
}: PurchaseOrderEditorProps & { line: PurchaseOrderEditorLine; label: string; lineNumber: number }) {
  if (!matchOptions) return <p className="mt-1 pl-1 text-caption text-ink-500">{quotationMatchLabel(line)}</p>;
  const ref = lineQuotationRef(line);
  const open = openMatchLineKey === line.clientKey;
  return (
    <div className="mt-1 flex flex-wrap items-center gap-2 pl-1">
      <Badge tone={ref === null ? 'internal' : 'accent'}>{ref === null ? 'Extra line' : `Quotation ${ref}`}</Badge>
      <button
        type="button"
        aria-label={`Change quotation match for ${label}`}
        aria-expanded={open}
        onClick={() => onToggleMatch?.(line.clientKey)}
        className="text-caption font-medium text-accent-700 underline"
      >
        Change
      </button>
      {open && (
        <div className="min-w-0 flex-1">
          <Select
            value={ref ?? ''}
            options={withOwnBlank(matchOptions, ref ?? '')}
            ariaLabel={`Line ${lineNumber} quotation match`}
            onChange={(value) => {
              const parsed = parseMatchValue(String(value));
              if (parsed) onMatchChange?.(line.clientKey, parsed.itemNo, parsed.subNo);
            }}
          />
        </div>
      )}
    </div>
  );
}

function QuotationItemsPanel({
  attachedCount,
  unmatched,
  currency,
  tutorial,
  onUseAll,
  onIgnoreAll,
  onUse,
  onIgnore,
}: {
  attachedCount: number;
  unmatched: readonly QuotationItem[];
  currency: CurrencyRow;
  tutorial: boolean;
  onUseAll: () => void;
  onIgnoreAll: () => void;
  onUse: (item: QuotationItem) => void;
  onIgnore: (item: QuotationItem) => void;
}): ReactNode {
  const total = attachedCount + unmatched.length;
  return (
    <Card className="p-4">
      <div className="flex flex-wrap items-start justify-between gap-3">
        <div>
          <h3 className="text-small font-semibold text-ink-900">{`Quotation items · ${total}`}</h3>
          <p className="text-caption text-ink-500">Use what the customer ordered; ignore the rest. A matching quotation item appears under its line.</p>
        </div>
        <div className="flex gap-2">
          <Button size="xs" variant="primary" onClick={onUseAll}>
            Use all
          </Button>
          <Button size="xs" onClick={onIgnoreAll}>
            Ignore all
          </Button>
        </div>
      </div>
      {unmatched.length > 0 && (
        <div className="mt-3 flex flex-col gap-2">
          <h4 className="text-caption font-medium text-ink-700">Not on this order yet</h4>
          {unmatched.map((item) => (
            <QuotationGhostCard key={item.itemNo} item={item} currency={currency} tutorial={tutorial} onAccept={() => onUse(item)} onReject={() => onIgnore(item)} />
          ))}
        </div>
      )}
      {attachedCount > 0 && (
        <p className="mt-3 text-caption text-ink-500">{`${attachedCount} matching item${attachedCount === 1 ? '' : 's'} show under the line itself.`}</p>
      )}
    </Card>
  );
}

