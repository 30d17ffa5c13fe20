// The client directory's rules: the next code offered, the code field, the search.
import type { backend } from '../../bindings/models';
import { countText } from '../../lib/count';

export type ClientRow = Pick<backend.ManagedClient, 'ID' | 'Name' | 'PrimaryAddress' | 'Code' | 'QuotationCount'>;

/** One above the highest code in use; codes freed by deleted clients are never offered again. */
export function nextClientCode(clients: readonly ClientRow[]): number {
  return clients.reduce((max, c) => Math.max(max, c.Code ?? 0), 0) + 1;
}

/** Code 0 asks the service for the next free one, which is all that is left once 99 is taken. */
export function initialFormCode(nextCode: number): number {
  return nextCode > 99 ? 0 : nextCode;
}

/** What the code field holds after a keystroke: digits only, at most 99, empty meaning 0. */
export function parseCodeInput(text: string): number {
  const digits = text.replace(/[^0-9]/g, '');
  if (digits === '') return 0;
  return Math.min(99, Number(digits));
}

export function twoDigitCode(code: number): string {
  return String(code).padStart(2, '0');
}

export function filterClients<T extends ClientRow>(clients: readonly T[], search: string): T[] {
  const query = search.trim().toLowerCase();
  if (query === '') return [...clients];
  return clients.filter((c) => (c.Name ?? '').toLowerCase().includes(query) || String(c.Code ?? 0).includes(query));
}

export function undeletableText(name: string, count: number): string {
  return `${name} has ${countText(count)} quotation${count === 1 ? '' : 's'} and cannot be deleted — archive history must keep pointing at it.`;
}
