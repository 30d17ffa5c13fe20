// The Team tab's controller: the member list and every change an administrator makes to a
// member, and the invite code last issued. The list is kept between visits and read again behind
// its rows; each change reads it again, and a failure there leaves the rows on screen with why.
import { useState } from 'react';
import {
  DeleteUser,
  IssuePasswordReset,
  ListUsers,
  SetUserActive,
  SetUserEmail,
  SetUserRole,
} from '../../bindings/admin-api';
import type { backend } from '../../bindings/models';
import { sharedListRead, useSharedList, useToast, type ListFailureTexts } from '../../components';
import { errorText } from '../../lib/error-text';
import { noteOwnChange } from '../../lib/own-changes';
import type { Role } from './team';

export type User = backend.ManagedUser;

const teamList = sharedListRead<User, number>(ListUsers, (u) => u.ID, 'members');

const failureTexts: ListFailureTexts = {
  loadFailed: "We couldn't load users. Try again.",
  couldNotLoad: "We couldn't load users.",
  outOfDate: "These members may be out of date: we couldn't read the team again.",
};

export function useTeamMembers() {
  const { pushToast } = useToast();
  const { list, load } = useSharedList(teamList, failureTexts);
  const users = list.status === 'ready' ? list.rows : [];
  const loading = list.status === 'loading';
  const loadError = list.status === 'failed' ? list.message : '';
  const outOfDate = list.status === 'ready' ? list.outOfDate : '';
  // A change made here: a read begun before it is not shown, and the list is read again.
  const reloadAfterChange = (removed?: number) => {
    noteOwnChange({ changed: ['members'], removed: removed === undefined ? {} : { members: [removed] } });
    load();
  };
  const [confirmingActive, setConfirmingActive] = useState<number | null>(null);
  const [deleting, setDeleting] = useState<{ id: number; typed: string } | null>(null);
  const [emailRow, setEmailRow] = useState<{ id: number; draft: string } | null>(null);
  const [emailSaving, setEmailSaving] = useState(false);
  const [invite, setInvite] = useState<{ email: string; code: string } | null>(null);
  const [copied, setCopied] = useState(false);

  const showInvite = (email: string, code: string) => {
    setInvite({ email, code });
    setCopied(false);
  };

  const changeRole = (u: User, role: Role) => {
    if (role === u.Role) return;
    SetUserRole(u.ID, role).then(
      () => {
        pushToast('success', `${u.Email} is now ${role}.`);
        reloadAfterChange();
      },
      (failure) => pushToast('error', errorText(failure, "We couldn't change the role.")),
    );
  };

  const confirmActive = (u: User) => {
    const activate = !u.IsActive;
    SetUserActive(u.ID, activate).then(
      () => {
        pushToast('success', activate ? `${u.Email} reactivated.` : `${u.Email} deactivated and signed out everywhere.`);
        setConfirmingActive(null);
        reloadAfterChange();
      },
      (failure) => pushToast('error', errorText(failure, "We couldn't update this account.")),
    );
  };

  const issueInvite = (u: User) => {
    IssuePasswordReset(u.ID).then(
      (code) => {
        showInvite(u.Email, code);
        pushToast('success', `Invite code issued for ${u.Email}.`);
      },
      (failure) => pushToast('error', errorText(failure, "We couldn't issue an invite code.")),
    );
  };

  const saveEmail = (u: User) => {
    if (!emailRow || emailSaving) return;
    setEmailSaving(true);
    SetUserEmail(u.ID, emailRow.draft.trim())
      .then(
        (r) => {
          pushToast('success', `${r.PreviousEmail} is now ${r.Email}. They were signed out everywhere.`);
          setEmailRow(null);
          reloadAfterChange();
        },
        (failure) => pushToast('error', errorText(failure, "We couldn't change this email.")),
      )
      .finally(() => setEmailSaving(false));
  };

  const confirmDelete = (u: User) => {
    DeleteUser(u.ID).then(
      (email) => {
        pushToast('success', `Permanently deleted ${email}.`);
        setDeleting(null);
        reloadAfterChange(u.ID);
      },
      (failure) => pushToast('error', errorText(failure, "We couldn't delete this account.")),
    );
  };

  const copyInvite = () => {
    if (!invite) return;
    Promise.resolve()
      .then(() => navigator.clipboard.writeText(invite.code))
      .then(
        () => setCopied(true),
        () => setCopied(false),
      );
  };

  return {
    list,
    users,
    loading,
    loadError,
    outOfDate,
    load,
    reloadAfterChange,
    confirmingActive,
    setConfirmingActive,
    deleting,
    setDeleting,
    emailRow,
    setEmailRow,
    emailSaving,
    invite,
    setInvite,
    copied,
    showInvite,
    changeRole,
    confirmActive,
    issueInvite,
    saveEmail,
    confirmDelete,
    copyInvite,
  };
}

export type TeamMembers = ReturnType<typeof useTeamMembers>;
