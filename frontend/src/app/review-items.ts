// The requests an administrator has to review, as the request bell lists them:
// pending account deletions first, then pending e-mail changes.
import { ListDeletionRequests, ListEmailChangeRequests } from '../bindings/admin-api';
import type { RequestItem } from './bell';

export async function loadReviewItems(): Promise<RequestItem[]> {
  const deletions = await ListDeletionRequests();
  const emails = await ListEmailChangeRequests();
  return [
    ...(deletions ?? []).map((r) => ({
      kind: 'deletion' as const,
      ID: r.ID,
      Status: r.Status,
      DisplayName: r.DisplayName,
      Email: r.Email,
      RequestedAt: r.RequestedAt,
    })),
    ...(emails ?? []).map((r) => ({
      kind: 'email' as const,
      ID: r.ID,
      Status: r.Status,
      DisplayName: r.DisplayName,
      Email: r.Email,
      RequestedAt: r.RequestedAt,
      ProposedEmail: r.ProposedEmail,
    })),
  ];
}
