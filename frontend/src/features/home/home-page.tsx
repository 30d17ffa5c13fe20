import type { ReactNode } from 'react';
import { Badge, Button, Card, SectionHeader, cx } from '../../components';

export interface HomePageProps {
  onOpenQuotation: () => void;
  onOpenPurchaseOrder: () => void;
  onOpenAdmin?: () => void;
  isAdmin?: boolean;
}

function TileIcon({ d, muted }: { d: string; muted?: boolean }) {
  return (
    <span
      aria-hidden="true"
      className={cx(
        'flex h-10 w-10 shrink-0 items-center justify-center rounded-lg',
        muted ? 'bg-paper-muted text-ink-400' : 'bg-accent-50 text-accent-700',
      )}
    >
      <svg width="20" height="20" viewBox="0 0 20 20" fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" strokeLinejoin="round">
        <path d={d} />
      </svg>
    </span>
  );
}

const icons = {
  quotation: 'M5 2.5h7l3 3v12H5zM12 2.5v3h3M7.5 9.5h5M7.5 12.5h5M7.5 15h3',
  purchaseOrder: 'M3 4.5h14v11H3zM3 8h14M6 12h3',
  delivery: 'M2.5 6h9v8h-9zM11.5 9h3.5l2.5 2.5V14h-6M6 16.5a1.5 1.5 0 1 0 0-.01M14 16.5a1.5 1.5 0 1 0 0-.01',
  invoice: 'M5 2.5h10v15l-2-1.5-1.5 1.5L10 16l-1.5 1.5L7 16l-2 1.5zM7.5 7h5M7.5 10h5',
  admin: 'M10 2.5l6 2.5v4.5c0 4-2.7 6.6-6 8-3.3-1.4-6-4-6-8V5zM7.5 10l2 2 3.5-4',
};

function Tile({
  icon,
  title,
  description,
  action,
  badge,
  muted,
  wide,
}: {
  icon: string;
  title: string;
  description: string;
  action: ReactNode;
  badge?: string;
  muted?: boolean;
  wide?: boolean;
}) {
  return (
    <Card className={cx('flex flex-col gap-4 p-5', wide && 'sm:col-span-2')}>
      <div className="flex items-start gap-3">
        <TileIcon d={icon} muted={muted} />
        <div className="min-w-0 flex-1">
          <div className="flex flex-wrap items-center gap-2">
            <h3 className="text-lead font-semibold text-ink-900">{title}</h3>
            {badge && <Badge>{badge}</Badge>}
          </div>
          <p className="mt-1 text-small text-ink-500">{description}</p>
        </div>
      </div>
      <div>{action}</div>
    </Card>
  );
}

/** The landing page: one tile per workspace. */
export function HomePage({ onOpenQuotation, onOpenPurchaseOrder, onOpenAdmin, isAdmin = false }: HomePageProps) {
  return (
    <section>
      <SectionHeader title="Workspaces" />
      <div className="grid gap-4 sm:grid-cols-2">
        <Tile
          icon={icons.quotation}
          title="Quotation"
          description="Create quotations, resume drafts, and browse the archive."
          action={
            <Button variant="primary" onClick={onOpenQuotation}>
              Open Quotation
            </Button>
          }
        />
        <Tile
          icon={icons.purchaseOrder}
          title="Purchase Order"
          description="Enter a purchase order, resume drafts, and browse the archive."
          action={
            <Button variant="primary" onClick={onOpenPurchaseOrder}>
              Open Purchase Orders
            </Button>
          }
        />
        <Tile
          icon={icons.delivery}
          title="Delivery Order"
          description="Delivery orders are not part of this release."
          badge="Coming later"
          muted
          action={
            <Button disabled aria-label="Delivery Order (coming later)">
              Delivery Order
            </Button>
          }
        />
        <Tile
          icon={icons.invoice}
          title="Invoice"
          description="Invoices are not part of this release."
          badge="Coming later"
          muted
          action={
            <Button disabled aria-label="Invoice (coming later)">
              Invoice
            </Button>
          }
        />
        {isAdmin && onOpenAdmin && (
          <Tile
            icon={icons.admin}
            title="Admin Dashboard"
            description="Clients, the team, company settings and database backups."
            wide
            action={<Button onClick={onOpenAdmin}>Open Admin Dashboard</Button>}
          />
        )}
      </div>
    </section>
  );
}
