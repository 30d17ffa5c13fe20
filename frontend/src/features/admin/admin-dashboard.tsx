import { BackupsTab } from './backups-tab';
import { ClientsTab } from './clients-tab';
import { CompanySettings } from './company-settings';
import { TeamTab } from './team-tab';

export type AdminTab = 'clients' | 'team' | 'company' | 'backups';

export function adminTabForPage(page: string): AdminTab {
  if (page === 'admin-team') return 'team';
  if (page === 'admin-company') return 'company';
  if (page === 'admin-backups') return 'backups';
  return 'clients';
}

const tabs: Record<AdminTab, { label: string; description: string }> = {
  clients: { label: 'Clients', description: 'The client directory every quotation and purchase order draws from.' },
  team: { label: 'Team', description: 'People who can sign in, their roles, and pending account requests.' },
  company: {
    label: 'Company',
    description: 'How the company appears, its currency and units, the quotation wording and the portal theme.',
  },
  backups: { label: 'Backups', description: 'Download or restore the nightly database backup.' },
};

export interface AdminDashboardProps {
  tab: string;
  onCompanyChanged: () => void;
  onCompanyDirtyChange: (dirty: boolean) => void;
}

/** The administration workspace: one frame whose content is the tab the page names. */
export function AdminDashboard({ tab, onCompanyChanged, onCompanyDirtyChange }: AdminDashboardProps) {
  const known = Object.hasOwn(tabs, tab) ? tabs[tab as AdminTab] : null;
  return (
    <section aria-label={`${known?.label ?? 'Admin'} section`}>
      {known && <p className="mb-4 text-small text-ink-500">{known.description}</p>}
      {/* Keyed by tab so that each tab starts afresh when it is entered. */}
      <div key={tab}>
        {tab === 'clients' && <ClientsTab />}
        {tab === 'team' && <TeamTab />}
        {tab === 'company' && <CompanySettings onSaved={onCompanyChanged} onDirtyChange={onCompanyDirtyChange} />}
        {tab === 'backups' && <BackupsTab />}
      </div>
    </section>
  );
}
