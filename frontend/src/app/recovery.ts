// The crash-recovery snapshot as the page writes and reads it: version 1, when it
// was saved, and the editor's draft payload. Anything else counts as no snapshot.

export interface RecoverySnapshot {
  version: 1;
  savedAt: string;
  draft: Record<string, unknown>;
}

export const recoverySaveDelayMs = 1500;

const isObject = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === 'object' && !Array.isArray(v);

/** The snapshot in text, or null; `acceptDraft` is the editor's own payload check. */
export function parseRecoverySnapshot(
  text: string | null | undefined,
  acceptDraft: (draft: Record<string, unknown>) => boolean,
): RecoverySnapshot | null {
  if (typeof text !== 'string' || text.trim() === '') return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isObject(value) || value.version !== 1) return null;
  const { savedAt, draft } = value;
  if (typeof savedAt !== 'string' || savedAt.trim() === '' || !isObject(draft) || !acceptDraft(draft)) return null;
  return { version: 1, savedAt, draft };
}

/** The time of day the work was saved, in local time ("3:07 PM"), or "earlier". */
export function recoveryLabel(savedAt: string): string {
  const at = new Date(savedAt);
  if (Number.isNaN(at.getTime())) return 'earlier';
  const h = at.getHours();
  const hour12 = h % 12 === 0 ? 12 : h % 12;
  const minutes = String(at.getMinutes()).padStart(2, '0');
  return `${hour12}:${minutes} ${h < 12 ? 'AM' : 'PM'}`;
}

export function snapshotText(draft: Record<string, unknown>, now: Date): string {
  return JSON.stringify({ version: 1, savedAt: now.toISOString(), draft });
}

export function recoveryBannerText(label: string, error: string | null): string {
  const text = `Kivo found unsaved work from ${label}. Restore it or discard it.`;
  return error ? `${text} ${error}` : text;
}
