// A stand-in for the shell's bridge in the administration screens' tests: each bound
// method answers what the test says; an unlisted one rejects like an unknown method.
import { vi, type Mock } from 'vitest';

type Method = (...args: any[]) => Promise<any>;

export function installAdminHost(admin: Record<string, Method>, quotation: Record<string, Method> = {}) {
  const make = (object: string, methods: Record<string, Method>) => {
    const calls: Record<string, Mock<Method>> = {};
    for (const [name, impl] of Object.entries(methods)) calls[name] = vi.fn(impl);
    const proxy = new Proxy(
      {},
      {
        get(_t, name: string) {
          calls[name] ??= vi.fn(methods[name] ?? (() => Promise.reject(`${object}.${name} is not bound in this test`)));
          return calls[name];
        },
      },
    );
    return { calls, proxy };
  };
  const a = make('AdminAPI', admin);
  const q = make('Quotation', quotation);
  window.kivo = { backend: { AdminAPI: a.proxy, Quotation: q.proxy } as any, runtime: { BrowserOpenURL: () => {} } };
  return { admin: a.calls, quotation: q.calls };
}

/** A promise the test settles by hand, to order overlapping answers. */
export function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
