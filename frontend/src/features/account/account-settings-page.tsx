import { useState } from 'react';
import type { backend } from '../../bindings/models';
import { Tabs, tabId, tabPanelId } from '../../components';
import { ExportFolderCard, UpdatesCard } from './device-cards';
import { AdminEmailCard, StaffEmailCard } from './email-cards';
import { ProfileCard } from './profile-card';
import { DeleteAccountCard, PasswordCard, SessionsCard } from './security-cards';
import { ShortcutEditor } from './shortcut-editor';

export interface AccountSettingsPageProps {
  isAdmin: boolean;
  user: backend.AuthUserDTO;
  onProfileChanged: (user: backend.AuthUserDTO) => void;
}

type Tab = 'general' | 'keyboard';
const tabs = [
  { id: 'general', label: 'General' },
  { id: 'keyboard', label: 'Keyboard' },
];

/** The signed-in user's own account, and the keyboard shortcuts of this device. */
export function AccountSettingsPage({ isAdmin, user, onProfileChanged }: AccountSettingsPageProps) {
  const [tab, setTab] = useState<Tab>('general');
  return (
    <section className="flex flex-col gap-5">
      <div className="flex flex-wrap items-end justify-between gap-4">
        <div>
          <h2 className="text-title font-semibold text-ink-900">Account settings</h2>
          <p className="mt-1 text-small text-ink-500">
            {tab === 'keyboard'
              ? 'Your keyboard shortcuts. Stored on this device, editable anytime.'
              : 'Your own account. Company settings live on the Admin Dashboard.'}
          </p>
        </div>
        <Tabs items={tabs} active={tab} onSelect={(id) => setTab(id as Tab)} label="Account sections" idPrefix="account" />
      </div>
      <div role="tabpanel" id={tabPanelId('account', tab)} aria-labelledby={tabId('account', tab)}>
        {tab === 'keyboard' ? (
          <ShortcutEditor />
        ) : (
          <div className="grid items-start gap-5 lg:grid-cols-2 xl:grid-cols-3">
            <ProfileCard user={user} onProfileChanged={onProfileChanged} />
            {isAdmin ? <AdminEmailCard user={user} /> : <StaffEmailCard user={user} />}
            <PasswordCard />
            <SessionsCard />
            <UpdatesCard />
            <ExportFolderCard />
            <DeleteAccountCard />
          </div>
        )}
      </div>
    </section>
  );
}
