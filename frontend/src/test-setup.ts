import { cleanup, configure } from '@testing-library/react';
import { afterEach } from 'vitest';

// A loaded CI machine (two cores building C++ beside the page tests) can take well over the
// library's one-second default to settle a render; the waits still end as soon as the page is ready.
configure({ asyncUtilTimeout: 5000 });

afterEach(() => {
  cleanup();
  localStorage.clear();
});
