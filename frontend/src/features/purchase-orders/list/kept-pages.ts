// The pages of purchase orders this session has read, by query, so that a tab or a query the person
// comes back to shows what it showed at once while it is read again, and keeps it when that read
// fails, as every list of the page does. Purchase orders the person deleted leave every kept page.
import type { backend } from '../../../bindings/models';
import { onOwnChange } from '../../../lib/own-changes';
import { sessionMemory } from '../../../lib/session-memory';

type Page = backend.PurchaseOrderListPageDTO;

// Enough for the tabs and the searches of a working session; the oldest goes first.
const keptQueries = 32;
const memory = sessionMemory<Map<string, Page>>();

/** The last answer to this query, without what the person has deleted since. */
export function keptPage(key: string | undefined): Page | undefined {
  return key === undefined ? undefined : memory.get()?.get(key);
}

export function keepPage(key: string, page: Page): void {
  let pages = memory.get();
  if (!pages) {
    pages = new Map();
    memory.set(pages);
  }
  pages.delete(key);
  pages.set(key, page);
  if (pages.size > keptQueries) pages.delete(pages.keys().next().value as string);
}

/** The page less the purchase orders in `gone`, its total counted down with them. */
export function withoutDeleted(page: Page, gone: ReadonlySet<number>): Page {
  const rows = page?.PurchaseOrders;
  if (!Array.isArray(rows) || gone.size === 0) return page;
  const kept = rows.filter((r) => !gone.has(r.ID));
  if (kept.length === rows.length) return page;
  return { ...page, PurchaseOrders: kept, Total: Math.max((Number(page.Total) || 0) - (rows.length - kept.length), 0) };
}

// For the page's life, as the memory is.
onOwnChange((change) => {
  const ids = change.removed?.purchaseOrders ?? [];
  const pages = memory.get();
  if (ids.length === 0 || !pages) return;
  const gone = new Set(ids);
  for (const [key, page] of pages) pages.set(key, withoutDeleted(page, gone));
});
