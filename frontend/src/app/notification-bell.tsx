import { useCallback, useEffect, useRef, useState } from 'react';
import { MyDeletionRequests, MyEmailChangeRequests } from '../bindings/auth-api';
import type { backend } from '../bindings/models';
import { Badge, Button, useToast } from '../components';
import {
  announceDecisions,
  announceReviews,
  countBadge,
  loadSeenSets,
  reviewDetail,
  saveSeenSets,
  unreadCount,
  type RequestItem,
} from './bell';

export const bellPollMs = 60_000;

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export interface NotificationBellProps {
  user: backend.AuthUserDTO;
  /** Given for admins only. */
  onOpenTeam?: () => void;
  /** Everybody's pending requests, for admins; the bell shows the review list only with it. */
  loadReviewItems?: () => Promise<RequestItem[]>;
}

/** Polls the user's own requests (and, for admins, everyone's) and announces what changed. */
export function NotificationBell({ user, onOpenTeam, loadReviewItems }: NotificationBellProps) {
  const { pushToast } = useToast();
  const [own, setOwn] = useState<RequestItem[]>([]);
  const [review, setReview] = useState<RequestItem[]>([]);
  const [open, setOpen] = useState(false);
  const rootRef = useRef<HTMLDivElement>(null);
  const isAdmin = user.Role === 'admin';
  const reviewing = isAdmin && loadReviewItems !== undefined;

  const poll = useCallback(async () => {
    const seen = loadSeenSets(storage(), user.ID);
    try {
      const deletions = await MyDeletionRequests();
      const emails = await MyEmailChangeRequests();
      const mine: RequestItem[] = [
        ...(deletions ?? []).map((r) => ({ kind: 'deletion' as const, ID: r.ID, Status: r.Status })),
        ...(emails ?? []).map((r) => ({ kind: 'email' as const, ID: r.ID, Status: r.Status, ProposedEmail: r.ProposedEmail })),
      ];
      setOwn(mine);
      for (const text of announceDecisions(mine, seen)) pushToast('info', text);
      if (isAdmin && loadReviewItems) {
        const items = await loadReviewItems();
        setReview(items);
        const text = announceReviews(items, seen);
        if (text) pushToast('info', text);
      }
    } catch {
      // A failed poll leaves the lists as they were; the next one tries again.
    } finally {
      saveSeenSets(storage(), user.ID, seen);
    }
  }, [user.ID, isAdmin, loadReviewItems, pushToast]);

  useEffect(() => {
    void poll();
    const timer = setInterval(() => void poll(), bellPollMs);
    return () => clearInterval(timer);
  }, [poll]);

  const count = unreadCount(reviewing, own, review);
  const openTeam = () => {
    setOpen(false);
    onOpenTeam?.();
  };

  return (
    <div
      ref={rootRef}
      className="relative"
      onBlur={(e) => {
        if (e.relatedTarget !== null && !rootRef.current?.contains(e.relatedTarget as Node)) setOpen(false);
      }}
    >
      <button
        type="button"
        aria-label={count > 0 ? `Notifications, ${count} unread` : 'Notifications'}
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        className="relative flex h-9 w-9 items-center justify-center rounded-lg text-ink-600 hover:bg-paper-muted hover:text-ink-900"
      >
        <svg width="18" height="18" viewBox="0 0 20 20" fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
          <path d="M5 8a5 5 0 0 1 10 0c0 4 1.5 5.5 1.5 5.5h-13S5 12 5 8zM8.5 16.5a1.7 1.7 0 0 0 3 0" />
        </svg>
        {count > 0 && (
          <span aria-hidden="true" className="absolute -right-0.5 -top-0.5 flex min-w-4 items-center justify-center rounded-full bg-ink-900 px-1 text-micro font-semibold text-white">
            {countBadge(count, 9)}
          </span>
        )}
      </button>
      {open && (
        <div
          role="group"
          aria-label="Notifications"
          className="absolute right-0 top-full z-40 mt-2 w-[min(360px,calc(100vw-32px))] rounded-xl border border-rule bg-white p-4 shadow-pop animate-status-in"
        >
          {reviewing && (
            <section className="mb-4">
              <h2 className="mb-2 text-caption font-medium uppercase tracking-[0.14em] text-ink-500">Needs review</h2>
              {review.length === 0 ? (
                <p className="text-small text-ink-500">No pending requests.</p>
              ) : (
                <ul className="flex flex-col gap-2">
                  {review.map((item) => (
                    <li key={`${item.kind}-${item.ID}`} className="flex items-start justify-between gap-3">
                      <div className="min-w-0">
                        <p className="truncate text-small text-ink-900">
                          {item.DisplayName} · {item.kind === 'deletion' ? 'deletion' : 'email change'}
                        </p>
                        <p className="truncate text-caption text-ink-500">
                          {reviewDetail(item)}
                        </p>
                      </div>
                      <Button size="xs" variant="ghost" onClick={openTeam}>
                        Review
                      </Button>
                    </li>
                  ))}
                </ul>
              )}
              <Button className="mt-3" size="xs" onClick={openTeam}>
                Open Team page
              </Button>
            </section>
          )}
          <section>
            <h2 className="mb-2 text-caption font-medium uppercase tracking-[0.14em] text-ink-500">Your requests</h2>
            {own.length === 0 ? (
              <p className="text-small text-ink-500">
                {isAdmin ? 'You have no personal requests.' : 'No requests. Start one from Settings.'}
              </p>
            ) : (
              <ul className="flex flex-col gap-2">
                {own.map((item) => (
                  <li key={`${item.kind}-${item.ID}`} className="flex items-center justify-between gap-3 text-small text-ink-800">
                    <span className="min-w-0 truncate">
                      {item.kind === 'deletion' ? `Deletion request #${item.ID}` : `Email change to ${item.ProposedEmail ?? ''}`}
                    </span>
                    <Badge tone={item.Status === 'pending' ? 'internal' : 'neutral'}>
                      {item.Status === 'pending' ? 'Pending review' : item.Status === 'approved' ? 'Approved' : 'Rejected'}
                    </Badge>
                  </li>
                ))}
              </ul>
            )}
          </section>
        </div>
      )}
    </div>
  );
}
