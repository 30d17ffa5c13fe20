import { useMemo, useRef, useState } from 'react';
import { Button, Card, ListState, OutOfDateNotice, WindowedTable, inputClass, screenFailureText, useEmptiedListFocus, type ScreenFailureTexts } from '../../components';
import { InviteNotice } from './invite-notice';
import { MemberRows, type MemberActions } from './member-rows';
import { NewTeamMemberForm } from './new-team-member-form';
import { DeletionRequestsPanel, EmailChangeRequestsPanel, notReadText, useDeletionRequests, useEmailChangeRequests } from './request-panels';
import { filterUsers } from './team';
import { useTeamMembers } from './use-team-members';

// The members and both requests lists come over one link and fail together: said once.
const teamFailureTexts: ScreenFailureTexts = {
  outOfDate: "The team and its requests may be out of date: we couldn't read them again.",
  couldNotLoad: "We couldn't read the team and its requests.",
};

// A member's row before the first one is measured: name, email and the role list.
const estimatedRowHeight = 70;

export function TeamTab() {
  const team = useTeamMembers();
  const { users, loading, loadError, load, reloadAfterChange, confirmingActive, deleting, emailRow, emailSaving, invite } = team;
  const emailRequests = useEmailChangeRequests();
  const deletionRequests = useDeletionRequests();
  const notice = screenFailureText([team.list, emailRequests.list, deletionRequests.list], teamFailureTexts);
  const loadAll = () => {
    load();
    emailRequests.load();
    deletionRequests.load();
  };
  const { showInvite } = team;
  const [search, setSearch] = useState('');
  const [formOpen, setFormOpen] = useState(false);
  const shown = useMemo(() => filterUsers(users, search), [users, search]);
  const keys = useMemo(() => shown.map((u) => u.ID), [shown]);
  // A member's email change or deletion opens a row under theirs; the table's row count and each
  // row's place count those rows too.
  const rowsUnder = (id: number) => (emailRow?.id === id ? 1 : 0) + (deleting?.id === id ? 1 : 0);
  const opened = shown.map((u, i) => ({ i, under: rowsUnder(u.ID) })).filter((o) => o.under > 0);
  const rowIndexOf = (i: number) => 2 + i + opened.reduce((sum, o) => (o.i < i ? sum + o.under : sum), 0);
  const totalRows = 1 + shown.length + opened.reduce((sum, o) => sum + o.under, 0);

  // Rows are drawn with actions that never change, so a key press or a change to one member draws
  // that member's rows alone.
  const latest = useRef(team);
  latest.current = team;
  const actions = useRef<MemberActions>({
    role: (u, role) => latest.current.changeRole(u, role),
    invite: (u) => latest.current.issueInvite(u),
    emailOpen: (u) => latest.current.setEmailRow({ id: u.ID, draft: u.Email ?? '' }),
    emailDraft: (u, draft) => latest.current.setEmailRow({ id: u.ID, draft }),
    emailSave: (u) => latest.current.saveEmail(u),
    emailCancel: () => latest.current.setEmailRow(null),
    deleteOpen: (u) => latest.current.setDeleting({ id: u.ID, typed: '' }),
    deleteTyped: (u, typed) => latest.current.setDeleting({ id: u.ID, typed }),
    deleteConfirm: (u) => latest.current.confirmDelete(u),
    deleteKeep: () => latest.current.setDeleting(null),
    activeAsk: (u) => latest.current.setConfirmingActive(u.ID),
    activeConfirm: (u) => latest.current.confirmActive(u),
    activeKeep: () => latest.current.setConfirmingActive(null),
  }).current;

  // A search that empties under the focus (its last member deleted) leaves the focus on the search,
  // the next thing to do, rather than the page's start.
  const searchField = useRef<HTMLInputElement>(null);
  useEmptiedListFocus(shown.length === 0, searchField);

  return (
    <div className="flex flex-col gap-4">
      <div className="flex flex-wrap items-start justify-between gap-3">
        <div className="min-w-0">
          <h2 className="text-title font-semibold text-ink-900">Team</h2>
          <p className="mt-1 text-small text-ink-500">
            Who can sign in, what they may do, and when they last worked. Only admins see this page.
          </p>
        </div>
        <Button variant="primary" onClick={() => setFormOpen((open) => !open)} aria-expanded={formOpen}>
          New user
        </Button>
      </div>

      {formOpen && (
        <NewTeamMemberForm
          onDone={(email, code) => {
            setFormOpen(false);
            showInvite(email, code);
            reloadAfterChange();
          }}
          onCancel={() => setFormOpen(false)}
        />
      )}

      <input
        ref={searchField}
        type="search"
        aria-label="Search users"
        placeholder="Search name or email…"
        value={search}
        onChange={(e) => setSearch(e.target.value)}
        className={`${inputClass} max-w-[420px]`}
      />

      {invite && (
        <InviteNotice invite={invite} copied={team.copied} onCopy={team.copyInvite} onDismiss={() => team.setInvite(null)} />
      )}

      {notice !== '' && <OutOfDateNotice message={notice} onRetry={loadAll} />}
      <Card holdsScroller className="overflow-auto">
        <ListState
          compact
          loading={loading}
          error={loadError === '' ? '' : notReadText}
          empty={shown.length === 0}
          loadingLabel="Loading users"
          emptyView={
            <div className="px-6 py-10 text-center">
              <p className="text-body font-medium text-ink-900">No matching accounts</p>
              <p className="mt-1 text-small text-ink-500">
                {users.length === 0 ? 'Create the first team member to get started.' : 'Try a different search.'}
              </p>
            </div>
          }
        >
          <WindowedTable
            keys={keys}
            query={search.trim().toLowerCase()}
            estimateRowHeight={estimatedRowHeight}
            columns={5}
            ariaRowCount={totalRows}
            boxClassName="window-box"
            className="admin-table window-table"
            colgroup={
              <colgroup>
                <col />
                <col style={{ width: '10rem' }} />
                <col style={{ width: '6.5rem' }} />
                <col style={{ width: '9rem' }} />
                <col style={{ width: '23rem' }} />
              </colgroup>
            }
            head={
              <thead>
                <tr aria-rowindex={1}>
                  <th>Account</th>
                  <th className="w-40">Role</th>
                  <th>Status</th>
                  <th>Last login</th>
                  <th className="text-right">Actions</th>
                </tr>
              </thead>
            }
            renderRow={(i, { tabbable }) => {
              const u = shown[i];
              const deletingThis = deleting?.id === u.ID ? deleting : null;
              const emailThis = emailRow?.id === u.ID ? emailRow : null;
              return (
                <MemberRows
                  key={u.ID}
                  item={i}
                  rowIndex={rowIndexOf(i)}
                  tabbable={tabbable}
                  user={u}
                  confirming={confirmingActive === u.ID}
                  deleting={deletingThis}
                  email={emailThis}
                  emailSaving={emailThis !== null && emailSaving}
                  on={actions}
                />
              );
            }}
          />
        </ListState>
      </Card>

      <EmailChangeRequestsPanel requests={emailRequests} />
      <DeletionRequestsPanel requests={deletionRequests} />
      <p className="text-caption text-ink-400">
        Deactivating signs the person out on their device within about a minute. Role and status changes take effect on their
        next action. Deletion is permanent and only offered for deactivated accounts. Changing an email signs that person out
        everywhere at once.
      </p>
    </div>
  );
}
