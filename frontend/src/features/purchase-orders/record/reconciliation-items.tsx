// The items of one saved reconciliation session, each with what was decided and by whom.
import { useState, type ReactNode } from 'react';
import type { backend } from '../../../bindings/models';
import { Badge, Button, IconLock, Tabs } from '../../../components';
import type { CurrencyRow } from '../../../lib/money';
import { hasAcknowledgedExtra, orderReconciliationItems, resolutionLabel, type ReconciliationItem, type ReconciliationSession } from '../reconciliation-session';
import {
  actorText,
  formatReconciliationTime,
  reconciliationValueText,
  resolvedCount,
  savedSourceLabel,
  taxBasisText,
  type SavedFilter,
} from './saved-reconciliation';

export type ActorNameFor = (id: number) => string | null | undefined;

function ResolutionLine({ item, actorNameFor }: { item: ReconciliationItem; actorNameFor: ActorNameFor }) {
  const actor = actorText(item.ActorID, actorNameFor);
  const time = formatReconciliationTime(item.UpdatedAt);
  if (!item.Resolution) return time ? <p className="text-caption text-ink-500">{time}</p> : null;
  const parts = actor ? `${resolutionLabel(item.Resolution)} by ${actor}${time ? ` · ${time}` : ''}` : time;
  return parts ? <p className="text-caption text-ink-500">{parts}</p> : null;
}

function ValueRows({ item, currency }: { item: ReconciliationItem; currency?: CurrencyRow | null }) {
  return (
    <dl className="mt-2 grid gap-1 text-small">
      <div className="flex gap-2">
        <dt className="w-24 shrink-0 text-ink-500">PO</dt>
        <dd className="min-w-0 break-words text-ink-900">{reconciliationValueText(item.POValue, item.Field, currency)}</dd>
      </div>
      <div className="flex gap-2">
        <dt className="w-24 shrink-0 text-ink-500">Quotation</dt>
        <dd className="min-w-0 break-words text-ink-900">{reconciliationValueText(item.SourceValue, item.Field, currency)}</dd>
      </div>
    </dl>
  );
}

function ItemShell({ title, chip, children }: { title: ReactNode; chip: ReactNode; children?: ReactNode }) {
  return (
    <li className="rounded-lg border border-rule bg-white px-3 py-2.5">
      <div className="flex items-start justify-between gap-2">
        <p className="min-w-0 break-words text-small font-medium text-ink-900">{title}</p>
        {chip}
      </div>
      {children}
    </li>
  );
}

function ResolvedDifference({ item, currency, actorNameFor }: { item: ReconciliationItem; currency?: CurrencyRow | null; actorNameFor: ActorNameFor }) {
  const [open, setOpen] = useState(false);
  const label = resolutionLabel(item.Resolution);
  return (
    <li className="rounded-lg border border-rule bg-white px-3 py-2.5">
      <button
        type="button"
        aria-expanded={open}
        aria-label={`${item.Label}, ${label}. ${open ? 'Collapse' : 'Show values'}`}
        onClick={() => setOpen((o) => !o)}
        className="flex w-full items-center justify-between gap-2 text-left focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent-500/50"
      >
        <span className="min-w-0 break-words text-small font-medium text-ink-900">{item.Label}</span>{' '}
        <Badge tone="success">{label}</Badge>
      </button>
      <ResolutionLine item={item} actorNameFor={actorNameFor} />
      {open && <ValueRows item={item} currency={currency} />}
    </li>
  );
}

function ItemCard({ item, session, currency, actorNameFor }: { item: ReconciliationItem; session: ReconciliationSession; currency?: CurrencyRow | null; actorNameFor: ActorNameFor }) {
  const resolved = item.Status === 'resolved';
  const reference = item.SourceLineRef ?? '';
  switch (item.Kind) {
    case 'missing_line':
      return (
        <ItemShell
          title={item.Label}
          chip={<Badge tone={resolved ? 'success' : 'accent'}>{resolved ? (item.Resolution === 'match_corrected' ? 'Match corrected' : 'Acknowledged missing') : 'Missing line'}</Badge>}
        >
          <p className="mt-1 text-small text-ink-600">This quotation line is not on the purchase order.</p>
          <ResolutionLine item={item} actorNameFor={actorNameFor} />
        </ItemShell>
      );
    case 'extra_line': {
      if (typeof item.POValue === 'string' && item.POValue !== '') {
        const acknowledged = hasAcknowledgedExtra(item);
        return (
          <ItemShell title={`Unknown reference · ${item.POValue}`} chip={<Badge tone="danger">Unknown reference</Badge>}>
            <p className="mt-1 text-small text-ink-600">
              No Quotation line {item.POValue} exists.{acknowledged ? ' Acknowledged: link a valid Quotation line to finalize.' : ''}
            </p>
          </ItemShell>
        );
      }
      return (
        <ItemShell
          title={item.Label}
          chip={<Badge tone={resolved ? 'success' : 'accent'}>{resolved ? (item.Resolution === 'match_corrected' ? 'Match corrected' : 'Acknowledged extra') : 'Extra line'}</Badge>}
        >
          <p className="mt-1 text-small text-ink-600">An extra line with no quotation match.</p>
          <ResolutionLine item={item} actorNameFor={actorNameFor} />
        </ItemShell>
      );
    }
    case 'duplicate_match':
      return (
        <ItemShell title={`Duplicate match · Quotation ${reference}`} chip={<Badge tone="danger">Blocking</Badge>}>
          <p className="mt-1 text-small text-ink-600">Two lines claim this quotation line. Correct one match before Final Save.</p>
        </ItemShell>
      );
    case 'tax_basis': {
      const quotation = taxBasisText(item.SourceValue);
      const po = reconciliationValueText(item.POValue, item.Field);
      return (
        <ItemShell title={`Tax basis · linked at revision ${session.SourceRevision}`} chip={<Badge tone="success">{resolutionLabel(item.Resolution) || 'Unresolved'}</Badge>}>
          <p className="mt-1 flex items-center gap-1.5 text-small text-ink-900">
            {po}{' '}
            <IconLock size={12} className="shrink-0 text-ink-500" />
            <span className="sr-only">Protected: changing the basis later is a correction or source repair.</span>
          </p>
          {quotation !== '' && quotation !== po && <p className="text-small text-ink-600">Quotation: {quotation}</p>}
          <ResolutionLine item={item} actorNameFor={actorNameFor} />
        </ItemShell>
      );
    }
    default:
      if (resolved && item.Kind === 'difference') return <ResolvedDifference item={item} currency={currency} actorNameFor={actorNameFor} />;
      return (
        <ItemShell title={item.Label} chip={<Badge tone={resolved ? 'success' : 'accent'}>{resolutionLabel(item.Resolution) || 'Unresolved'}</Badge>}>
          <ValueRows item={item} currency={currency} />
          <ResolutionLine item={item} actorNameFor={actorNameFor} />
        </ItemShell>
      );
  }
}

export interface ReconciliationItemListProps {
  session: ReconciliationSession;
  order: backend.PurchaseOrderDTO;
  filter: SavedFilter;
  onFilter: (filter: string) => void;
  currency?: CurrencyRow | null;
  actorNameFor: ActorNameFor;
  idPrefix: string;
}

export function ReconciliationItemList({ session, order, filter, onFilter, currency, actorNameFor, idPrefix }: ReconciliationItemListProps) {
  const resolved = resolvedCount(session);
  const shown = orderReconciliationItems(session.Items, filter);
  return (
    <div className="flex flex-col gap-3">
      <div className="flex items-center justify-between gap-2">
        <h4 className="text-small font-semibold text-ink-900">Reconciliation</h4>
        <span aria-label={`${resolved} ${resolved === 1 ? 'item' : 'items'} resolved`}>
          <Badge tone="success">{resolved} resolved</Badge>
        </span>
      </div>
      <p className="text-small text-ink-700">Compared with {savedSourceLabel(session, order)}</p>
      <p className="text-caption text-ink-500">Recorded when this purchase order was finalized.</p>
      {session.Items.length === 0 ? (
        <p className="text-small text-ink-600">No differences were recorded for this session.</p>
      ) : (
        <>
          <Tabs
            label="Reconciliation filters"
            idPrefix={`${idPrefix}-filter`}
            active={filter}
            onSelect={onFilter}
            items={[
              { id: 'all', label: `All ${session.Items.length}` },
              { id: 'resolved', label: `Resolved ${resolved}` },
            ]}
          />
          {shown.length === 0 ? (
            <div className="rounded-lg border border-dashed border-rule px-3 py-3 text-small">
              <p className="font-medium text-ink-900">No resolved items yet</p>
              <p className="text-ink-600">Kept and accepted values will appear here.</p>
              <Button size="xs" variant="ghost" onClick={() => onFilter('all')}>
                Show all
              </Button>
            </div>
          ) : (
            <div id={`${idPrefix}-filter-panel-${filter}`} role="tabpanel" aria-labelledby={`${idPrefix}-filter-tab-${filter}`}>
              <ul className="flex flex-col gap-2">
                {shown.map((item) => (
                  <ItemCard key={item.Key} item={item} session={session} currency={currency} actorNameFor={actorNameFor} />
                ))}
              </ul>
            </div>
          )}
        </>
      )}
    </div>
  );
}

// ---------- The pane ----------

