import { cleanup, configure } from '@testing-library/react';
import { afterEach, inject, vi } from 'vitest';
import { forgetSessionMemory } from './lib/session-memory';

declare module 'vitest' {
  export interface ProvidedContext {
    waitLimitMs: number;
  }
}

// The waits end as soon as the page is ready; the limit is only a safety net against a hang, and is
// the test's own (vite.config.ts), so a loaded machine that is slow to render fails no wait early.
configure({ asyncUtilTimeout: inject('waitLimitMs') });

afterEach(() => {
  // A test that failed while driving fake timers must not leave them to the next one.
  vi.useRealTimers();
  cleanup();
  localStorage.clear();
  // What screens keep between visits belongs to a session, and each test is one.
  forgetSessionMemory();
});
