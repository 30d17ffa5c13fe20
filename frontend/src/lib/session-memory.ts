// What a screen keeps between visits for as long as one person stays signed in: the last list it
// read, so coming back shows it at once while it reads again. It lives in this module rather than in
// a screen, because the screen goes away when the person leaves it; the application root forgets it
// all when the session ends, so the next person to sign in never sees the last one's rows.

const forgetters = new Set<() => void>();

export interface SessionMemory<T> {
  get: () => T | undefined;
  set: (value: T) => void;
  forget: () => void;
}

/** One remembered value, empty at first and again after every sign-out or end of session. */
export function sessionMemory<T>(): SessionMemory<T> {
  let value: T | undefined;
  const memory: SessionMemory<T> = {
    get: () => value,
    set: (next) => {
      value = next;
    },
    forget: () => {
      value = undefined;
    },
  };
  forgetters.add(memory.forget);
  return memory;
}

/** Called by the application root whenever nobody is signed in. */
export function forgetSessionMemory(): void {
  for (const forget of forgetters) forget();
}
