import { BrowserOpenURL } from '../../bindings/runtime';
import { Button, Notice } from '../../components';
import { isDismissed, pageStorage, updateBannerText, updateTarget, type UpdateState } from './update-state';

export function openExternal(url: string | null): void {
  if (!url) return;
  try {
    BrowserOpenURL(url);
  } catch {
    // The shell refused or is missing; the user can still find the download elsewhere.
  }
}

/** Whether the banner has anything to show; its holder leaves out its band otherwise. */
export function updateBannerShows(state: UpdateState | null): state is UpdateState {
  return state !== null && state.UpdateAvailable && !isDismissed(pageStorage(), state.Latest);
}

/** The notice above the workspace that a newer version exists; a required one cannot be dismissed. */
export function UpdateBanner({ state, onDismiss }: { state: UpdateState | null; onDismiss: () => void }) {
  if (!updateBannerShows(state)) return null;
  const tone = state.Required ? 'danger' : 'info';
  return (
    <Notice tone={tone}>
      <div className="flex flex-wrap items-center justify-between gap-3">
        <p className="min-w-0 flex-1">{updateBannerText(state)}</p>
        <div className="flex shrink-0 items-center gap-2">
          <Button size="xs" variant={state.Required ? 'danger' : 'primary'} onClick={() => openExternal(updateTarget(state))}>
            {state.DownloadURL ? 'Download update' : "See what's new"}
          </Button>
          {!state.Required && (
            <Button size="xs" variant="ghost" onClick={onDismiss}>
              Dismiss
            </Button>
          )}
        </div>
      </div>
    </Notice>
  );
}
