// A stand-in for the shell's bridge in component tests: each bound method is a
// mock that answers what the test says, and unlisted methods reject like a host
// that does not know them.
import { vi, type Mock } from 'vitest';

type Method = (...args: any[]) => Promise<any>;
export type HostSpec = Record<string, Record<string, Method>>;

export interface FakeHost {
  calls: Record<string, Record<string, Mock<Method>>>;
  openedURLs: string[];
}

export function installHost(spec: HostSpec): FakeHost {
  const calls: FakeHost['calls'] = {};
  const backend: Record<string, Record<string, Method>> = {};
  for (const object of ['AuthAPI', 'AdminAPI', 'UpdateAPI', 'RecoveryAPI', 'Quotation']) {
    const methods = spec[object] ?? {};
    calls[object] = {};
    backend[object] = new Proxy(
      {},
      {
        get(_target, name: string) {
          if (!calls[object][name]) {
            const impl = methods[name] ?? (() => Promise.reject(`${object}.${name} is not bound in this test`));
            calls[object][name] = vi.fn(impl);
          }
          return calls[object][name];
        },
      },
    );
  }
  const openedURLs: string[] = [];
  window.kivo = { backend, runtime: { BrowserOpenURL: (url: string) => void openedURLs.push(url) } };
  return { calls, openedURLs };
}
