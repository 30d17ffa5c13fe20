// Requests members made that wait for an administrator: email changes and account deletions.
import type { ReactNode } from 'react';
import type { backend } from '../../bindings/models';
import { DecideDeletion, DecideEmailChange, ListDeletionRequests, ListEmailChangeRequests } from '../../bindings/admin-api';
import { Badge, Button, Card, Pulse, SectionHeader, useLoadedList, useToast } from '../../components';
import { errorText } from '../../lib/error-text';
import { companyDateOf } from '../../lib/company-date';

interface RequestRow {
  ID: number;
  DisplayName: string;
  RequestedAt: string;
}

function RequestsPanel<R extends RequestRow>({
  title,
  hint,
  list,
  loadFailure,
  describe,
  approveVariant,
  decide,
  decidedText,
}: {
  title: string;
  hint: string;
  list: () => Promise<R[]>;
  loadFailure: string;
  describe: (r: R) => ReactNode;
  approveVariant: 'primary' | 'danger';
  decide: (id: number, approve: boolean) => Promise<void>;
  decidedText: (r: R, approve: boolean) => string;
}) {
  const { pushToast } = useToast();
  const { rows, loading, load } = useLoadedList<R>(list, loadFailure);

  const onDecide = (r: R, approve: boolean) => {
    decide(r.ID, approve).then(
      () => {
        pushToast('success', decidedText(r, approve));
        load();
      },
      (failure) => pushToast('error', errorText(failure, "We couldn't decide this request.")),
    );
  };

  return (
    <Card className="p-5">
      <SectionHeader title={title} />
      <p className="-mt-1 mb-3 text-small text-ink-500">{hint}</p>
      {loading ? (
        <Pulse label="Loading requests" className="h-12" />
      ) : rows.length === 0 ? (
        <p className="text-small text-ink-500">No pending requests.</p>
      ) : (
        <ul className="admin-list text-body">
          {rows.map((r) => (
            <li key={r.ID} className="flex flex-wrap items-center gap-3 py-3">
              <div className="min-w-0 flex-1">
                <div className="font-medium text-ink-900">{r.DisplayName}</div>
                <div className="text-small text-ink-500">
                  {describe(r)} · requested {companyDateOf(r.RequestedAt)}
                </div>
              </div>
              <Badge tone="accent">Pending</Badge>
              <Button size="xs" variant={approveVariant} onClick={() => onDecide(r, true)}>
                Approve
              </Button>
              <Button size="xs" onClick={() => onDecide(r, false)}>
                Reject
              </Button>
            </li>
          ))}
        </ul>
      )}
    </Card>
  );
}

export function EmailChangeRequestsPanel() {
  return (
    <RequestsPanel<backend.EmailChangeRow>
      title="Email change requests"
      hint="Approving flips the login email at once and signs them out everywhere. Nothing changes until you approve."
      list={ListEmailChangeRequests}
      loadFailure="We couldn't load email change requests."
      describe={(r) => (
        <>
          {r.Email} → <strong className="font-medium text-ink-800">{r.ProposedEmail}</strong>
        </>
      )}
      approveVariant="primary"
      decide={DecideEmailChange}
      decidedText={(r, approve) =>
        approve ? `${r.Email} is now ${r.ProposedEmail}. They were signed out everywhere.` : `Email change for ${r.DisplayName} rejected.`
      }
    />
  );
}

export function DeletionRequestsPanel() {
  return (
    <RequestsPanel<backend.DeletionRequest>
      title="Deletion requests"
      hint="Approving deactivates the account and signs them out everywhere within about a minute. Records are kept; nothing is purged."
      list={ListDeletionRequests}
      loadFailure="We couldn't load deletion requests."
      describe={(r) => r.Email}
      approveVariant="danger"
      decide={DecideDeletion}
      decidedText={(_r, approve) => (approve ? "Approved. They'll be signed out within a minute." : 'Request rejected.')}
    />
  );
}
