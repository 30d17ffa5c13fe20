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

// A test that answers the archive's ListQuotations answers the page's reads of it with that whole
// list, as the host answers a page that holds no rows it can name, with nothing ahead of the answer.
function readsOfWholeLists(methods: Record<string, Method>, self: () => Record<string, Method>): Record<string, Method> {
  if (!methods.ListQuotations || methods.ReadQuotationList) return methods;
  return { ReadQuotationList: () => self().ListQuotations(), QuotationListFrom: () => Promise.resolve([]), ...methods };
}

export function installHost(spec: HostSpec): FakeHost {
  const calls: FakeHost['calls'] = {};
  const backend: Record<string, Record<string, Method>> = {};
  for (const object of ['AuthAPI', 'AdminAPI', 'UpdateAPI', 'RecoveryAPI', 'Quotation']) {
    const methods = { ...readsOfWholeLists(spec[object] ?? {}, () => backend[object]) };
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
