import { cleanup, configure } from '@testing-library/react';
import { afterEach, vi } from 'vitest';

// The waits end as soon as the page is ready; the limit is only a safety net against a hang, sized
// for a CI machine whose two cores are busy building C++ beside the page tests.
configure({ asyncUtilTimeout: 20000 });

afterEach(() => {
  // A test that failed while driving fake timers must not leave them to the next one.
  vi.useRealTimers();
  cleanup();
  localStorage.clear();
});
