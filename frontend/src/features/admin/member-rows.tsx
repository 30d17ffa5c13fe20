// One member's row in the Team table, with the row that opens under it to confirm a change.
import { memo, useLayoutEffect, useRef } from 'react';
import { Badge, Button, Select, cx, inputClass } from '../../components';
import { typedMatches } from './typed-confirmation';
import { lastLoginText, roleOptions, type Role } from './team';
import type { User } from './use-team-members';

/** What a member's controls do; the same object for every row, so that a row draws again only for its own change. */
export interface MemberActions {
  role: (u: User, role: Role) => void;
  invite: (u: User) => void;
  emailOpen: (u: User) => void;
  emailDraft: (u: User, draft: string) => void;
  emailSave: (u: User) => void;
  emailCancel: () => void;
  deleteOpen: (u: User) => void;
  deleteTyped: (u: User, typed: string) => void;
  deleteConfirm: (u: User) => void;
  deleteKeep: () => void;
  activeAsk: (u: User) => void;
  activeConfirm: (u: User) => void;
  activeKeep: () => void;
}

interface MemberRowsProps {
  /** The member's place in the list drawn, and the table row their own row is. */
  item: number;
  rowIndex: number;
  /** Whether the member's controls are in the tab order (the table has one tab stop). */
  tabbable: boolean;
  user: User;
  confirming: boolean;
  deleting: { typed: string } | null;
  email: { draft: string } | null;
  emailSaving: boolean;
  on: MemberActions;
}

export const MemberRows = memo(function MemberRows({ item, rowIndex, tabbable, user: u, confirming, deleting, email, emailSaving, on }: MemberRowsProps) {
  // Delete hides itself as the step opens: the focus goes on to the email the step asks for, not
  // to whichever control took Delete's place. Only an opening does; a row drawn again as it
  // scrolls back into view leaves the focus where it is.
  const typing = useRef<HTMLInputElement>(null);
  const wasDeleting = useRef(deleting !== null);
  useLayoutEffect(() => {
    if (deleting !== null && !wasDeleting.current) typing.current?.focus();
    wasDeleting.current = deleting !== null;
  }, [deleting !== null]);
  const tabIndex = tabbable ? 0 : -1;
  const isAdmin = u.Role === 'admin';
  const activeWord = u.IsActive ? 'Deactivate' : 'Reactivate';
  return (
    <>
      <tr data-window-item={item} aria-rowindex={rowIndex}>
        <td className="break-words">
          <div className="font-medium text-ink-900">{u.DisplayName}</div>
          <div className="text-small text-ink-500">{u.Email}</div>
          {u.MustChangePassword && (
            <div className="mt-1">
              <Badge tone="internal">Must set password</Badge>
            </div>
          )}
        </td>
        <td>
          <div className="flex items-center gap-2">
            <span aria-hidden="true" className={cx('h-2 w-2 shrink-0 rounded-full', isAdmin ? 'bg-accent-500' : 'bg-ink-200')} />
            <Select<Role>
              tabIndex={tabIndex}
              arrowsOpen={false}
              value={(u.Role ?? 'staff') as Role}
              options={roleOptions}
              onChange={(role) => on.role(u, role)}
              ariaLabel={`Role for ${u.Email}`}
              className="py-1"
            />
          </div>
        </td>
        <td>{u.IsActive ? <Badge tone="success">Active</Badge> : <Badge>Off</Badge>}</td>
        <td className="tnum text-small text-ink-600">{lastLoginText(u.LastLoginAt)}</td>
        <td>
          <div className="flex flex-wrap justify-end gap-1">
            <Button tabIndex={tabIndex} size="xs" variant="ghost" onClick={() => on.invite(u)}>
              Invite code
            </Button>
            <Button tabIndex={tabIndex} size="xs" variant="ghost" aria-label={`Change email for ${u.Email}`} onClick={() => on.emailOpen(u)}>
              Email
            </Button>
            {!u.IsActive && !deleting && (
              <Button tabIndex={tabIndex} size="xs" variant="ghost" aria-label={`Permanently delete ${u.Email}`} onClick={() => on.deleteOpen(u)}>
                Delete
              </Button>
            )}
            {confirming ? (
              <>
                <Button tabIndex={tabIndex} size="xs" variant="danger" onClick={() => on.activeConfirm(u)}>
                  Confirm
                </Button>
                <Button tabIndex={tabIndex} size="xs" variant="ghost" onClick={on.activeKeep}>
                  Keep
                </Button>
              </>
            ) : (
              <Button tabIndex={tabIndex} size="xs" variant="ghost" aria-label={`${activeWord} ${u.Email}`} onClick={() => on.activeAsk(u)}>
                {activeWord}
              </Button>
            )}
          </div>
        </td>
      </tr>
      {email && (
        <tr className="admin-row-open" data-window-item={item} aria-rowindex={rowIndex + 1}>
          <td colSpan={5}>
            <p className="text-small text-ink-700">
              Change the login email for <strong>{u.DisplayName}</strong>. They are signed out everywhere immediately.
            </p>
            <div className="mt-3 flex flex-wrap items-center gap-2">
              <input
                tabIndex={tabIndex}
                type="email"
                className={`${inputClass} max-w-[420px]`}
                autoComplete="off"
                placeholder="name@company.co.id"
                aria-label={`New email for ${u.DisplayName}`}
                value={email.draft}
                onChange={(e) => on.emailDraft(u, e.target.value)}
              />
              <Button tabIndex={tabIndex} size="sm" variant="primary" disabled={emailSaving || email.draft.trim() === ''} onClick={() => on.emailSave(u)}>
                {emailSaving ? 'Saving…' : 'Save email'}
              </Button>
              <Button tabIndex={tabIndex} size="sm" variant="ghost" onClick={on.emailCancel}>
                Cancel
              </Button>
            </div>
          </td>
        </tr>
      )}
      {deleting && (
        <tr className="admin-row-danger" data-window-item={item} aria-rowindex={rowIndex + (email ? 2 : 1)}>
          <td colSpan={5}>
            <p className="text-small text-danger-700">
              Permanently delete <strong>{u.Email}</strong>? Their sessions and codes go with the account; audit entries stay but
              lose the name. Type the email to confirm.
            </p>
            <div className="mt-3 flex flex-wrap items-center gap-2">
              <input
                ref={typing}
                tabIndex={tabIndex}
                className={`${inputClass} max-w-[420px]`}
                autoComplete="off"
                placeholder={u.Email}
                aria-label={`Type ${u.Email} to confirm deletion`}
                value={deleting.typed}
                onChange={(e) => on.deleteTyped(u, e.target.value)}
              />
              <Button tabIndex={tabIndex} size="sm" variant="danger" disabled={!typedMatches(deleting.typed, u.Email ?? '')} onClick={() => on.deleteConfirm(u)}>
                Delete forever
              </Button>
              <Button tabIndex={tabIndex} size="sm" variant="ghost" onClick={on.deleteKeep}>
                Keep
              </Button>
            </div>
          </td>
        </tr>
      )}
    </>
  );
});
