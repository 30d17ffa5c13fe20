// The page's local storage. Every key starts with "kivo-". Reads tolerate a missing
// key, text that is not JSON and a storage that refuses access (the caller's default
// applies); writes report a refusal so that a save button can say so.

function store(): Storage {
  return window.localStorage;
}

/** The parsed JSON under key, or undefined when missing, unreadable or not JSON. */
export function readJSON(key: string): unknown {
  try {
    const text = store().getItem(key);
    return text === null ? undefined : (JSON.parse(text) as unknown);
  } catch {
    return undefined;
  }
}

/** Writes value as JSON; throws when the storage refuses. */
export function writeJSON(key: string, value: unknown): void {
  store().setItem(key, JSON.stringify(value));
}

/** Removes key; a refusing storage is ignored. */
export function removeKey(key: string): void {
  try {
    store().removeItem(key);
  } catch {
    // Nothing to keep: the key is gone or unreachable either way.
  }
}
