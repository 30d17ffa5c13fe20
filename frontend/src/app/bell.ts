// The request bell's memory of what it has already announced, per user and kind,
// and the announcements a poll makes. One seen set per kind holds both the
// decisions on one's own requests and the new requests an admin was told about.
import { companyDateOf } from '../lib/company-date';

export type RequestKind = 'deletion' | 'email';

export interface RequestItem {
  kind: RequestKind;
  ID: number;
  Status: string;
  DisplayName?: string;
  Email?: string;
  RequestedAt?: string;
  ProposedEmail?: string;
}

export type SeenSets = Record<RequestKind, Set<number>>;

export function seenKey(kind: RequestKind, userId: number): string {
  return `kivo-seen-${kind}-${userId}`;
}

function readSeen(storage: Storage | null, kind: RequestKind, userId: number): Set<number> {
  try {
    const text = storage?.getItem(seenKey(kind, userId));
    if (text == null) return new Set();
    const value: unknown = JSON.parse(text);
    if (!Array.isArray(value)) return new Set();
    return new Set(value.filter((v): v is number => typeof v === 'number'));
  } catch {
    return new Set();
  }
}

export function loadSeenSets(storage: Storage | null, userId: number): SeenSets {
  return { deletion: readSeen(storage, 'deletion', userId), email: readSeen(storage, 'email', userId) };
}

export function saveSeenSets(storage: Storage | null, userId: number, seen: SeenSets): void {
  for (const kind of ['deletion', 'email'] as const) {
    try {
      storage?.setItem(seenKey(kind, userId), JSON.stringify([...seen[kind]]));
    } catch {
      // Announcing twice is the worst outcome; nothing to report.
    }
  }
}

function decisionText(item: RequestItem): string {
  const what = item.kind === 'deletion' ? 'deletion request' : 'email change';
  if (item.Status === 'rejected') return `Your ${what} was rejected. Everything stands as-is.`;
  const next =
    item.kind === 'deletion' ? " You'll be signed out within a minute." : ' Use the new address next time you sign in.';
  return `Your ${what} was approved.${next}`;
}

/** Decided own requests not yet announced: one toast each; marks them seen. */
export function announceDecisions(items: readonly RequestItem[], seen: SeenSets): string[] {
  const out: string[] = [];
  for (const item of items) {
    if (item.Status !== 'approved' && item.Status !== 'rejected') continue;
    if (seen[item.kind].has(item.ID)) continue;
    seen[item.kind].add(item.ID);
    out.push(decisionText(item));
  }
  return out;
}

/** New requests an admin must review: at most one toast for the lot; marks them seen. */
export function announceReviews(items: readonly RequestItem[], seen: SeenSets): string | null {
  let fresh = 0;
  for (const item of items) {
    if (seen[item.kind].has(item.ID)) continue;
    seen[item.kind].add(item.ID);
    fresh++;
  }
  if (fresh === 0) return null;
  return fresh === 1 ? 'A new request needs review on the Team page.' : `${fresh} new requests need review on the Team page.`;
}

/** The line under a request to review: who asks, with the company's day of a deletion request. */
export function reviewDetail(item: RequestItem): string {
  return item.kind === 'deletion'
    ? `${item.Email ?? ''} · ${companyDateOf(item.RequestedAt)}`
    : `${item.Email ?? ''} → ${item.ProposedEmail ?? ''}`;
}

export function unreadCount(isAdmin: boolean, own: readonly RequestItem[], review: readonly RequestItem[]): number {
  return isAdmin ? review.length : own.filter((i) => i.Status === 'pending').length;
}

export function countBadge(count: number, cap: number): string {
  return count > cap ? `${cap}+` : String(count);
}

/** Initials for the avatar: first two letters of one word, first and last initials of more. */
export function initials(displayName: string | null | undefined): string {
  const words = (displayName ?? '').trim().split(/\s+/).filter((w) => w !== '');
  if (words.length === 0) return '?';
  if (words.length === 1) return [...words[0]].slice(0, 2).join('').toUpperCase();
  return ([...words[0]][0] + [...words[words.length - 1]][0]).toUpperCase();
}
