// Which tours a user has finished on this device. Storage may be missing, full or
// hold anything at all; every doubt reads as "not completed" and nothing throws.

export type TutorialWorkspace = 'quotation' | 'purchase-order';

export interface TutorialCompletion {
  quotation: boolean;
  'purchase-order': boolean;
}

/** The part of Web Storage the completion record needs. */
export type TutorialStorage = Pick<Storage, 'getItem' | 'setItem'>;

export const notCompleted: TutorialCompletion = { quotation: false, 'purchase-order': false };

export function tutorialCompletionKey(userId: number | string): string {
  return `kivo-features-tutorial:${userId}`;
}

const hasUser = (userId: number | string | null | undefined): userId is number | string =>
  userId !== null && userId !== undefined && userId !== '' && userId !== 0;

export function loadTutorialCompletion(storage: TutorialStorage | null | undefined, userId: number | string | null | undefined): TutorialCompletion {
  if (!storage || !hasUser(userId)) return { ...notCompleted };
  let raw: string | null;
  try {
    raw = storage.getItem(tutorialCompletionKey(userId));
  } catch {
    return { ...notCompleted };
  }
  if (raw === null || raw.trim() === '') return { ...notCompleted };
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw);
  } catch {
    return { ...notCompleted };
  }
  if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed)) return { ...notCompleted };
  const record = parsed as { version?: unknown; completed?: unknown };
  if (record.version !== 1) return { ...notCompleted };
  const completed = record.completed;
  if (completed === null || typeof completed !== 'object' || Array.isArray(completed)) return { ...notCompleted };
  const flags = completed as Record<string, unknown>;
  return { quotation: flags.quotation === true, 'purchase-order': flags['purchase-order'] === true };
}

export function markTutorialCompleted(
  storage: TutorialStorage | null | undefined,
  userId: number | string | null | undefined,
  workspace: TutorialWorkspace,
): TutorialCompletion {
  const next = { ...loadTutorialCompletion(storage, userId), [workspace]: true };
  if (storage && hasUser(userId)) {
    try {
      storage.setItem(tutorialCompletionKey(userId), JSON.stringify({ version: 1, completed: next }));
    } catch {
      // A device that cannot keep the record simply shows the tour again next time.
    }
  }
  return next;
}

/** Local storage when the page may use it; some embedders throw on mere access. */
export function browserStorage(): TutorialStorage | null {
  try {
    return typeof window === 'undefined' ? null : window.localStorage;
  } catch {
    return null;
  }
}
