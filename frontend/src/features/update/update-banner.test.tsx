import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { installHost } from '../../testing/fake-host';
import { ToastProvider } from '../../components';
import { UpdateBanner } from './update-banner';
import { updateStateKey } from './update-state';
import { useUpdateCheck } from './use-update-check';
import { useWhatsNew } from './use-whats-new';
import { WhatsNewDialog } from './whats-new-dialog';

function Banner({ enabled = true }) {
  const { state, dismiss } = useUpdateCheck(enabled);
  return <UpdateBanner state={state} onDismiss={dismiss} />;
}

const renderBanner = () =>
  render(
    <ToastProvider>
      <Banner />
    </ToastProvider>,
  );

const available = {
  Current: 'v0.20.0',
  Latest: 'v0.21.0',
  NotesURL: 'https://kivo.example/notes',
  DownloadURL: '',
  UpdateAvailable: true,
  Required: false,
};

describe('update banner', () => {
  it('stays dismissed for that version on later sign-ins, and returns for a newer one', async () => {
    installHost({ UpdateAPI: { CheckForUpdates: () => Promise.resolve(available) } });
    const first = renderBanner();
    await screen.findByText('Kivo v0.21.0 is available (you have v0.20.0). See the release notes to download it.');
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(screen.queryByText(/is available/)).toBeNull();
    expect(localStorage.getItem('kivo-update-dismissed-v0.21.0')).toBe('1');
    first.unmount();

    const again = renderBanner();
    await act(async () => {});
    expect(screen.queryByText(/is available/)).toBeNull();
    again.unmount();

    installHost({ UpdateAPI: { CheckForUpdates: () => Promise.resolve({ ...available, Latest: 'v0.22.0' }) } });
    renderBanner();
    await screen.findByText(/Kivo v0\.22\.0 is available/);
  });

  it('cannot be dismissed when the update is required', async () => {
    const host = installHost({
      UpdateAPI: {
        CheckForUpdates: () => Promise.resolve({ ...available, Required: true, DownloadURL: 'https://dl.example/k.exe' }),
      },
    });
    renderBanner();
    await screen.findByText(/below the minimum supported version/);
    expect(screen.queryByRole('button', { name: 'Dismiss' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Download update' }));
    expect(host.openedURLs).toEqual(['https://dl.example/k.exe']);
  });

  it('shows the last good answer when offline, and a toast for any other failure', async () => {
    localStorage.setItem(updateStateKey, JSON.stringify(available));
    installHost({ UpdateAPI: { CheckForUpdates: () => Promise.reject('reach the update service: connection refused') } });
    const offline = renderBanner();
    await screen.findByText(/Last checked while offline\./);
    offline.unmount();

    installHost({ UpdateAPI: { CheckForUpdates: () => Promise.reject('update manifest is not valid JSON') } });
    renderBanner();
    await screen.findByText("We couldn't check for updates.");
    expect(screen.queryByText(/is available/)).toBeNull();
  });
});

function Notes() {
  const { notes, dismiss } = useWhatsNew(true);
  return <WhatsNewDialog notes={notes} onDismiss={dismiss} />;
}

describe("what's new", () => {
  const changelog = '## [0.21.0]\n### Added\n- Later\n## [0.20.0]\n### Fixed\n- [Notes](http://k.example) and [mail](mailto:a@k.example)\n## [0.19.1]\n### Changed\nFaster.\n';

  it('lists the versions since the one seen, and Got it remembers the running one', async () => {
    localStorage.setItem('kivo-seen-version', 'v0.18.2');
    const host = installHost({
      UpdateAPI: { Version: () => Promise.resolve('v0.20.0'), GetChangelog: () => Promise.resolve(changelog) },
    });
    const first = render(<Notes />);
    const dialog = await screen.findByRole('dialog', { name: "What's new in Kivo" });
    expect([...dialog.querySelectorAll('h3')].map((h) => h.textContent)).toEqual(['v0.20.0', 'v0.19.1']);
    expect(screen.getByText('2 versions')).toBeTruthy();
    // An http link is shown as text; a mailto link opens.
    expect(screen.getByText(/\[Notes\]\(http:\/\/k\.example\)/)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'mail' }));
    expect(host.openedURLs).toEqual(['mailto:a@k.example']);
    fireEvent.click(screen.getByRole('button', { name: 'Got it' }));
    await waitFor(() => expect(localStorage.getItem('kivo-seen-version')).toBe('v0.20.0'));
    expect(screen.queryByRole('dialog')).toBeNull();
    first.unmount();

    render(<Notes />);
    await act(async () => {});
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('shows nothing on the first run of a device and remembers the version', async () => {
    installHost({ UpdateAPI: { Version: () => Promise.resolve('v0.20.0'), GetChangelog: () => Promise.resolve(changelog) } });
    render(<Notes />);
    await waitFor(() => expect(localStorage.getItem('kivo-seen-version')).toBe('v0.20.0'));
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
