// The quotation's value for a header field, offered beside the field while it has the
// focus. Nothing is filled in unasked: the user picks the quotation's value or keeps
// their own, and the field's border tells which one it holds.
import { useId, useState, type FocusEvent, type ReactNode } from 'react';
import { Badge, Button, Select, cx, inputClass, type BadgeTone } from '../../../components';

export type QuoteMode = 'used' | 'original' | 'available';

export interface FieldQuote {
  /** The quotation's value; the editor gives no quote when it is blank. */
  value: string;
  mode: QuoteMode;
  onUse: () => void;
  onUseMine: () => void;
}

const chip: Record<QuoteMode, { text: string; tone: BadgeTone }> = {
  used: { text: 'Using quotation value', tone: 'success' },
  original: { text: 'Using your value', tone: 'neutral' },
  available: { text: 'Not used yet', tone: 'accent' },
};

const hint: Record<QuoteMode, string> = {
  used: 'This field is filled from the quotation.',
  original: 'You entered your own value. You can still switch.',
  available: 'Use the quotation’s value for this field.',
};

/** The border and ring of a field by the quote's mode; a field without a quote keeps the normal look. */
export function quoteFieldClass(quote: FieldQuote | null | undefined): string | undefined {
  if (quote?.mode === 'used') return 'quote-field-used';
  if (quote?.mode === 'available') return 'quote-field-available';
  return undefined;
}

export interface QuoteBarProps {
  quote: FieldQuote;
  tutorialAnchor?: string;
  onResolved?: () => void;
  offerBothChoices?: boolean;
}

export function QuoteBar({ quote, tutorialAnchor, onResolved, offerBothChoices = false }: QuoteBarProps) {
  const useMine = () => {
    quote.onUseMine();
    onResolved?.();
  };
  const useQuotation = () => {
    quote.onUse();
    onResolved?.();
  };
  return (
    <div
      role="group"
      aria-label="Value from quotation"
      data-tutorial={tutorialAnchor}
      // The field keeps the focus while the pointer works the bar.
      onMouseDown={(e) => e.preventDefault()}
      className="quote-bar quote-bar-enter absolute bottom-full left-0 z-30 mb-2 w-full rounded-lg border border-accent-200 bg-white p-3 shadow-pop"
    >
      <div className="flex items-center justify-between gap-2">
        <span className="text-caption font-medium text-ink-500">Value from quotation</span>
        <Badge tone={chip[quote.mode].tone}>{chip[quote.mode].text}</Badge>
      </div>
      <div className="mt-1 break-words text-body font-medium text-ink-900">{quote.value}</div>
      <p className="mt-1 text-caption text-ink-500">{hint[quote.mode]}</p>
      <div className="mt-2 flex flex-wrap gap-2" data-tutorial={tutorialAnchor ? `${tutorialAnchor}-actions` : undefined}>
        {quote.mode === 'used' ? (
          <Button size="xs" onClick={useMine}>
            Use my value
          </Button>
        ) : (
          <>
            <Button size="xs" variant="primary" onClick={useQuotation}>
              Use quotation value
            </Button>
            {offerBothChoices && (
              <Button size="xs" onClick={useMine}>
                Use my value
              </Button>
            )}
          </>
        )}
      </div>
      <span aria-hidden="true" className="quote-bar-arrow" />
    </div>
  );
}

// Focus counts as inside while it is on the field or on the bar's own buttons, so a
// keyboard user can reach the bar without it closing under them.
function useFocusWithin() {
  const [inside, setInside] = useState(false);
  return {
    inside,
    onFocus: () => setInside(true),
    onBlur: (event: FocusEvent<HTMLElement>) => {
      const next = event.relatedTarget as Node | null;
      if (!next || !event.currentTarget.contains(next)) setInside(false);
    },
  };
}

function FieldFrame({ label, labelFor, children }: { label: string; labelFor?: string; children: ReactNode }) {
  return (
    <div className="flex flex-col gap-1">
      {labelFor ? (
        <label htmlFor={labelFor} className="text-caption font-medium text-ink-700">
          {label}
        </label>
      ) : (
        <span className="text-caption font-medium text-ink-700">{label}</span>
      )}
      {children}
    </div>
  );
}

export interface QuoteTextFieldProps {
  label: string;
  value: string;
  quote?: FieldQuote | null;
  type?: string;
  placeholder?: string;
  onChange: (text: string) => void;
  onFocus?: () => void;
  onBlur?: () => void;
  dataTutorial?: string;
  forcedOpen?: boolean;
  quoteBarTutorialAnchor?: string;
  offerBothChoices?: boolean;
  onQuoteResolved?: () => void;
}

export function QuoteTextField({
  label,
  value,
  quote,
  type = 'text',
  placeholder,
  onChange,
  onFocus,
  onBlur,
  dataTutorial,
  forcedOpen = false,
  quoteBarTutorialAnchor,
  offerBothChoices = false,
  onQuoteResolved,
}: QuoteTextFieldProps) {
  const id = useId();
  const focus = useFocusWithin();
  const open = !!quote && (focus.inside || forcedOpen);
  return (
    <FieldFrame label={label} labelFor={id}>
      <div className="relative" onFocus={focus.onFocus} onBlur={focus.onBlur}>
        <input
          id={id}
          type={type}
          value={value}
          placeholder={placeholder}
          data-tutorial={dataTutorial}
          onChange={(e) => onChange(e.target.value)}
          onFocus={onFocus}
          onBlur={onBlur}
          className={cx(inputClass, quoteFieldClass(quote))}
        />
        {open && quote && (
          <QuoteBar quote={quote} tutorialAnchor={quoteBarTutorialAnchor} offerBothChoices={offerBothChoices} onResolved={onQuoteResolved} />
        )}
      </div>
    </FieldFrame>
  );
}

// Focus moving between the select and its bar is not the field's own focus or blur.
const isTrigger = (target: EventTarget) => target instanceof HTMLElement && target.getAttribute('role') === 'combobox';

export interface QuoteSelectFieldProps {
  label: string;
  value: string;
  options: readonly { value: string; label: string }[];
  quote?: FieldQuote | null;
  onChange: (value: string) => void;
  onFocus?: () => void;
  onBlur?: () => void;
}

export function QuoteSelectField({ label, value, options, quote, onChange, onFocus, onBlur }: QuoteSelectFieldProps) {
  const focus = useFocusWithin();
  return (
    <FieldFrame label={label}>
      <div
        className="relative"
        onFocus={(e) => {
          focus.onFocus();
          if (isTrigger(e.target)) onFocus?.();
        }}
        onBlur={(e) => {
          focus.onBlur(e);
          if (isTrigger(e.target)) onBlur?.();
        }}
      >
        <Select value={value} options={options} onChange={(v) => onChange(String(v))} ariaLabel={label} className={quoteFieldClass(quote)} />
        {focus.inside && quote && <QuoteBar quote={quote} />}
      </div>
    </FieldFrame>
  );
}
