// Requests members made that wait for an administrator: email changes and account deletions. Each
// list is kept between visits and read again behind its rows, as every list of the page is.
import type { ReactNode } from 'react';
import type { backend } from '../../bindings/models';
import { DecideDeletion, DecideEmailChange, ListDeletionRequests, ListEmailChangeRequests } from '../../bindings/admin-api';
import {
  Badge,
  Button,
  Card,
  LoadFailed,
  OutOfDateNotice,
  Pulse,
  SectionHeader,
  sharedListRead,
  useSharedList,
  useToast,
  type ListFailureTexts,
  type SharedListRead,
} from '../../components';
import { errorText } from '../../lib/error-text';
import { noteOwnChange, type ChangedList } from '../../lib/own-changes';
import { companyDateOf } from '../../lib/company-date';

interface RequestRow {
  ID: number;
  DisplayName: string;
  RequestedAt: string;
}

function RequestsPanel<R extends RequestRow>({
  title,
  hint,
  source,
  changes,
  texts,
  describe,
  approveVariant,
  decide,
  decidedText,
}: {
  title: string;
  hint: string;
  source: SharedListRead<R, number>;
  /** The list the panel's decisions change. */
  changes: ChangedList;
  texts: ListFailureTexts;
  describe: (r: R) => ReactNode;
  approveVariant: 'primary' | 'danger';
  decide: (id: number, approve: boolean) => Promise<void>;
  decidedText: (r: R, approve: boolean) => string;
}) {
  const { pushToast } = useToast();
  const { list, load } = useSharedList(source, texts);
  const rows = list.status === 'ready' ? list.rows : [];

  const onDecide = (r: R, approve: boolean) => {
    decide(r.ID, approve).then(
      () => {
        pushToast('success', decidedText(r, approve));
        // A decided request is no longer pending, whatever a read begun before the decision says; one
        // approved changes the member too.
        noteOwnChange({ changed: approve ? [changes, 'members'] : [changes], removed: { [changes]: [r.ID] } });
        load();
      },
      (failure) => pushToast('error', errorText(failure, "We couldn't decide this request.")),
    );
  };

  return (
    <Card className="p-5">
      <SectionHeader title={title} />
      <p className="-mt-1 mb-3 text-small text-ink-500">{hint}</p>
      {list.status === 'ready' && list.outOfDate !== '' && <OutOfDateNotice message={list.outOfDate} onRetry={load} />}
      {list.status === 'loading' ? (
        <Pulse label="Loading requests" className="h-12" />
      ) : list.status === 'failed' ? (
        <LoadFailed compact message={list.message} onRetry={load} />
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

const emailChangeRequests = sharedListRead<backend.EmailChangeRow, number>(ListEmailChangeRequests, (r) => r.ID, 'emailChangeRequests');
const deletionRequests = sharedListRead<backend.DeletionRequest, number>(ListDeletionRequests, (r) => r.ID, 'deletionRequests');

const emailChangeTexts: ListFailureTexts = {
  loadFailed: "We couldn't load email change requests.",
  couldNotLoad: "We couldn't load email change requests.",
  outOfDate: "These email change requests may be out of date: we couldn't read them again.",
};
const deletionTexts: ListFailureTexts = {
  loadFailed: "We couldn't load deletion requests.",
  couldNotLoad: "We couldn't load deletion requests.",
  outOfDate: "These deletion requests may be out of date: we couldn't read them again.",
};

export function EmailChangeRequestsPanel() {
  return (
    <RequestsPanel<backend.EmailChangeRow>
      title="Email change requests"
      hint="Approving flips the login email at once and signs them out everywhere. Nothing changes until you approve."
      source={emailChangeRequests}
      changes="emailChangeRequests"
      texts={emailChangeTexts}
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
      source={deletionRequests}
      changes="deletionRequests"
      texts={deletionTexts}
      describe={(r) => r.Email}
      approveVariant="danger"
      decide={DecideDeletion}
      decidedText={(_r, approve) => (approve ? "Approved. They'll be signed out within a minute." : 'Request rejected.')}
    />
  );
}
