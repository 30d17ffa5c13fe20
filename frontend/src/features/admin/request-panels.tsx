// Requests members made that wait for an administrator: email changes and account deletions. Each
// list is kept between visits and read again behind its rows, as every list of the page is; the
// Team screen reads them with its members and says their failures in its one notice.
import type { ReactNode } from 'react';
import type { backend } from '../../bindings/models';
import { DecideDeletion, DecideEmailChange, ListDeletionRequests, ListEmailChangeRequests } from '../../bindings/admin-api';
import {
  Badge,
  Button,
  Card,
  LoadFailed,
  Pulse,
  SectionHeader,
  sharedListRead,
  useSharedList,
  useToast,
  type ListFailureTexts,
  type SharedListState,
} from '../../components';
import { errorText } from '../../lib/error-text';
import { noteOwnChange, type ChangedList } from '../../lib/own-changes';
import { companyDateOf } from '../../lib/company-date';

interface RequestRow {
  ID: number;
  DisplayName: string;
  RequestedAt: string;
}

/** What a list of the Team screen shows in its place when its first read failed; the screen's notice says why. */
export const notReadText = 'Not read yet.';

/** One requests list as the screen reads it. */
export interface RequestsList<R> {
  list: SharedListState<R>;
  load: () => void;
}

function RequestsPanel<R extends RequestRow>({
  title,
  hint,
  requests: { list, load },
  changes,
  describe,
  approveVariant,
  decide,
  decidedText,
}: {
  title: string;
  hint: string;
  requests: RequestsList<R>;
  /** The list the panel's decisions change. */
  changes: ChangedList;
  describe: (r: R) => ReactNode;
  approveVariant: 'primary' | 'danger';
  decide: (id: number, approve: boolean) => Promise<void>;
  decidedText: (r: R, approve: boolean) => string;
}) {
  const { pushToast } = useToast();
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
      {list.status === 'loading' ? (
        <Pulse label="Loading requests" className="h-12" />
      ) : list.status === 'failed' ? (
        <LoadFailed compact message={notReadText} />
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

export const useEmailChangeRequests = () => useSharedList(emailChangeRequests, emailChangeTexts);
export const useDeletionRequests = () => useSharedList(deletionRequests, deletionTexts);

export function EmailChangeRequestsPanel({ requests }: { requests: RequestsList<backend.EmailChangeRow> }) {
  return (
    <RequestsPanel<backend.EmailChangeRow>
      title="Email change requests"
      hint="Approving flips the login email at once and signs them out everywhere. Nothing changes until you approve."
      requests={requests}
      changes="emailChangeRequests"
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

export function DeletionRequestsPanel({ requests }: { requests: RequestsList<backend.DeletionRequest> }) {
  return (
    <RequestsPanel<backend.DeletionRequest>
      title="Deletion requests"
      hint="Approving deactivates the account and signs them out everywhere within about a minute. Records are kept; nothing is purged."
      requests={requests}
      changes="deletionRequests"
      describe={(r) => r.Email}
      approveVariant="danger"
      decide={DecideDeletion}
      decidedText={(_r, approve) => (approve ? "Approved. They'll be signed out within a minute." : 'Request rejected.')}
    />
  );
}
