// The rules of the account settings page that do not need a screen: what picture
// may be sent, how the chosen file's data URL splits into type and data, and the
// words of the update check.
import type { backend } from '../../bindings/models';
import { AvatarTypes, MaxAvatarBytes, MaxAvatarSide } from '../../bindings/rules';

export const maxAvatarBytes = MaxAvatarBytes;
export const exportDirKey = 'kivo-export-dir';

/** The limits a picture is held to, as the page states them. */
export const avatarLimitsText = `Pictures must be PNG, JPEG, GIF, or WebP, under ${maxAvatarBytes / 1024}KB and ${MaxAvatarSide}px per side.`;

/** Why a chosen picture is refused before anything is sent, or null when it may go. */
export function avatarProblem(file: { size: number; type: string }): string | null {
  if (file.size > maxAvatarBytes) return `That picture is over ${maxAvatarBytes / 1024}KB. Choose a smaller file.`;
  if (!AvatarTypes.includes(file.type)) return 'Pictures must be PNG, JPEG, GIF, or WebP.';
  return null;
}

/** Splits "data:<image type>;base64,<data>"; null for anything else. */
export function splitImageDataURL(url: unknown): { mime: string; base64: string } | null {
  if (typeof url !== 'string') return null;
  const m = /^data:(image\/[a-z0-9.+-]+);base64,([A-Za-z0-9+/]+=*)$/i.exec(url);
  return m ? { mime: m[1].toLowerCase(), base64: m[2] } : null;
}

/** The avatar's stand-in: the first two characters of the display name, upper-cased. */
export function avatarInitials(displayName: string | null | undefined): string {
  return [...(displayName ?? '')].slice(0, 2).join('').toUpperCase();
}

/** The name UpdateProfile receives: empty means unchanged. */
export function profileNameToSend(field: string, current: string): string {
  const name = field.trim();
  return name === (current ?? '') ? '' : name;
}

export function updateStatusText(info: Pick<backend.UpdateInfo, 'Latest' | 'Required' | 'UpdateAvailable'>): string {
  if (info.Required) return `Update required — ${info.Latest} is the minimum supported.`;
  if (info.UpdateAvailable) return `${info.Latest} is available.`;
  return "You're up to date.";
}

const offlineHints = ['reach', 'network', 'fetch', 'failed', 'econn', 'timeout'];

/** A failed check reads as being offline when its text says the service was not reached. */
export function updateCheckFailureText(text: string): string {
  const lower = text.toLowerCase();
  return offlineHints.some((h) => lower.includes(h)) ? "You're offline. Connect and try again." : text;
}

export function emailRequestBadge(status: string): { label: string; tone: 'internal' | 'success' | 'neutral' } {
  if (status === 'pending') return { label: 'Pending', tone: 'internal' };
  if (status === 'approved') return { label: 'Approved', tone: 'success' };
  return { label: 'Rejected', tone: 'neutral' };
}
