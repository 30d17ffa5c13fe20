import { describe, expect, it } from 'vitest';
import {
  announceDecisions,
  announceReviews,
  countBadge,
  initials,
  loadSeenSets,
  reviewDetail,
  saveSeenSets,
  seenKey,
  unreadCount,
  type RequestItem,
} from './bell';
import { eveningCompanyDay, eveningUTC, useEveningClock } from '../testing/evening-clock';

describe('request bell', () => {
  it('announces each decision on a new device once, and never again', () => {
    const own: RequestItem[] = [
      { kind: 'deletion', ID: 3, Status: 'approved' },
      { kind: 'email', ID: 4, Status: 'rejected' },
      { kind: 'email', ID: 5, Status: 'pending' },
    ];
    const seen = loadSeenSets(localStorage, 7);
    expect(announceDecisions(own, seen)).toEqual([
      "Your deletion request was approved. You'll be signed out within a minute.",
      'Your email change was rejected. Everything stands as-is.',
    ]);
    saveSeenSets(localStorage, 7, seen);
    expect(localStorage.getItem(seenKey('deletion', 7))).toBe('[3]');
    expect(announceDecisions(own, loadSeenSets(localStorage, 7))).toEqual([]);
    // Another user on the same device has their own memory.
    expect(announceDecisions(own, loadSeenSets(localStorage, 8))).toHaveLength(2);
  });

  it('tells an admin about twelve new requests in one toast', () => {
    const review: RequestItem[] = Array.from({ length: 12 }, (_, i) => ({
      kind: i % 2 ? 'deletion' : 'email',
      ID: i + 1,
      Status: 'pending',
    }));
    const seen = loadSeenSets(localStorage, 1);
    expect(announceReviews(review, seen)).toBe('12 new requests need review on the Team page.');
    expect(announceReviews(review, seen)).toBeNull();
    expect(announceReviews([{ kind: 'email', ID: 99, Status: 'pending' }], seen)).toBe(
      'A new request needs review on the Team page.',
    );
    expect(countBadge(unreadCount(true, [], review), 9)).toBe('9+');
  });

  it.each([
    ['not JSON', '{', []],
    ['not an array', '{"a":1}', []],
    ['mixed elements', '[1,"2",null,3.5]', [1, 3.5]],
  ])('reads a seen set that is %s', (_n, text, ids) => {
    localStorage.setItem(seenKey('email', 2), text);
    expect([...loadSeenSets(localStorage, 2).email]).toEqual(ids);
  });

  it('counts pending own requests for staff', () => {
    const own: RequestItem[] = [
      { kind: 'deletion', ID: 1, Status: 'pending' },
      { kind: 'email', ID: 2, Status: 'approved' },
    ];
    expect(unreadCount(false, own, [])).toBe(1);
  });

  it.each([
    ['Ana Maria Putri', 'AP'],
    ['ana', 'AN'],
    ['A', 'A'],
    ['  ', '?'],
    ['', '?'],
  ])('initials of %j are %s', (name, out) => {
    expect(initials(name)).toBe(out);
  });
});

describe('a request to review', () => {
  useEveningClock();

  it.each<[string, RequestItem, string]>([
    ['a deletion asked at 20:30 UTC carries the company day',
      { kind: 'deletion', ID: 1, Status: 'pending', Email: 'ana@kivo.example', RequestedAt: eveningUTC },
      `ana@kivo.example · ${eveningCompanyDay}`],
    ['an email change names the new address',
      { kind: 'email', ID: 2, Status: 'pending', Email: 'ana@kivo.example', ProposedEmail: 'ana@kivo.id', RequestedAt: eveningUTC },
      'ana@kivo.example → ana@kivo.id'],
  ])('%s', (_name, item, line) => expect(reviewDetail(item)).toBe(line));
});
