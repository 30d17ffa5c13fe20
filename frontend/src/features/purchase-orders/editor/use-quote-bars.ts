// The header fields that have a quotation value beside them: which value is in use, the user's own
// value kept to switch back to, and each choice committed to the reconciliation.
import { useRef, useState } from 'react';
import { adding, INCOTERMS, PAYMENT, without, type PurchaseOrderEditorProps, type QuotedField } from './editor-form-model';
import { headerQuoteMode } from './editor-lines';
import type { PurchaseOrderEditorHeader } from './editor-state';
import { trimUnicodeSpace } from '../numbers';
import type { FieldQuote } from './quote-bar';

export function useQuoteBars(props: PurchaseOrderEditorProps) {
  const { state, dispatch, quoteSource = null, tutorialReveal = null } = props;
  const [used, setUsed] = useState<ReadonlySet<string>>(() => new Set());
  const [original, setOriginal] = useState<ReadonlySet<string>>(() => new Set());
  const remembered = useRef<Record<string, string>>({});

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

  return { setHeader, typeQuoted, paymentQuote, incotermsQuote, barTutorial };
}
