// The practice editor the quotation tour runs on: the real details form, line grid and
// totals rail over made-up lines. Every change stays in this component's state.
import { useMemo, useReducer, useRef } from 'react';
import { Notice } from '../../components';
import type { CurrencyRow } from '../../lib/money';
import {
  incotermOptions,
  LineItemGrid,
  QuotationDetailsForm,
  QuotationTotalsPanel,
  taxTypeOptions,
  taxZoneOptions,
  type EditorSubItem,
  type LineOp,
  type Option,
} from '../quotation';
import { initialSandboxState, practiceCustomerId, practiceCustomerName, sandboxReducer } from './sandbox-state';

export interface QuotationTutorialSandboxProps {
  currency: CurrencyRow;
  canonicalUnit: string;
  uomOptions: readonly Option<string>[];
  uomPendingLabel: string;
  incotermOptions?: readonly Option<string>[];
  taxZoneOptions?: readonly Option<string>[];
  taxTypeOptions?: readonly Option<string>[];
}

const customerOptions: readonly Option<number>[] = [{ value: practiceCustomerId, label: practiceCustomerName }];
const ignorePaste = () => {};

export function QuotationTutorialSandbox(props: QuotationTutorialSandboxProps) {
  const { currency, canonicalUnit } = props;
  const [state, dispatch] = useReducer(sandboxReducer, canonicalUnit, initialSandboxState);
  const unit = useRef(canonicalUnit);
  unit.current = canonicalUnit;

  const lineOps = useMemo(() => {
    const line = (op: LineOp) => dispatch({ type: 'line', op });
    return {
      onAddItem: () => line({ op: 'add', uom: unit.current }),
      onRemoveItem: (key: number) => line({ op: 'remove', key }),
      onChange: (key: number, field: string, value: string | boolean) => line({ op: 'change', key, field: field as never, value }),
      onAddBullet: (key: number) => line({ op: 'addBullet', key }),
      onRemoveBullet: (key: number, index: number) => line({ op: 'removeBullet', key, index }),
      onBulletChange: (key: number, index: number, value: string) => line({ op: 'changeBullet', key, index, value }),
      onEnableSubItems: (key: number) => line({ op: 'split', key, uom: unit.current }),
      onDisableSubItems: (key: number) => line({ op: 'merge', key }),
      onAddSubRow: (key: number) => line({ op: 'addPart', key, uom: unit.current }),
      onRemoveSubRow: (key: number, id: number) => line({ op: 'removePart', key, id }),
      onPatchSubRow: (key: number, id: number, fields: Partial<EditorSubItem>) => line({ op: 'patchPart', key, id, fields }),
      onMoveSubRow: (key: number, id: number, direction: -1 | 1) => line({ op: 'movePart', key, id, direction }),
      onAddSubBullet: (key: number, id: number) => line({ op: 'addPartBullet', key, id }),
      onRemoveSubBullet: (key: number, id: number, index: number) => line({ op: 'removePartBullet', key, id, index }),
      onSubBulletChange: (key: number, id: number, index: number, value: string) => line({ op: 'changePartBullet', key, id, index, value }),
      onPasteItems: ignorePaste,
      onPasteSubRows: ignorePaste,
    };
  }, []);

  const { details, items } = state;
  return (
    <div className="flex flex-col gap-4" data-tutorial="quotation-sandbox">
      <Notice tone="info">
        <strong>Practice quotation.</strong> This is a sandbox with made-up lines — type, price and split anything here. Nothing is saved to your workspace.
      </Notice>
      <div className="grid items-start gap-6 xl:grid-cols-editor">
        <div className="flex min-w-0 flex-col gap-6">
          <QuotationDetailsForm
            value={details}
            customerOptions={customerOptions}
            customerId={state.customerId}
            incotermOptions={props.incotermOptions ?? incotermOptions}
            taxZoneOptions={props.taxZoneOptions ?? taxZoneOptions}
            taxTypeOptions={props.taxTypeOptions ?? taxTypeOptions}
            onChange={(patch) => dispatch({ type: 'details', patch })}
            onCustomerChange={(customerId) => dispatch({ type: 'customer', customerId })}
            revealNoteToolbarOnFocus
          />
          <section className="flex flex-col gap-3">
            <div className="flex items-center gap-3" data-tutorial="quotation-lines-header">
              <h2 className="text-caption font-medium uppercase tracking-[0.14em] text-ink-500">Line items</h2>
              <div aria-hidden="true" className="h-px flex-1 bg-rule" />
              <span className="text-caption text-ink-500">Toggle margin per line</span>
            </div>
            <LineItemGrid
              items={items}
              currency={currency}
              uomOptions={props.uomOptions}
              uomPendingLabel={props.uomPendingLabel}
              tutorialAnchors
              {...lineOps}
            />
          </section>
        </div>
        <aside className="xl:sticky xl:top-20">
          <QuotationTotalsPanel
            items={items}
            discountPercent={details.discountPercent}
            taxZone={details.taxZone}
            taxType={details.taxType}
            serviceCategory={details.serviceCategory}
            currency={currency}
          />
        </aside>
      </div>
    </div>
  );
}
