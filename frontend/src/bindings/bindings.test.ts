import { afterEach, describe, expect, it, vi } from 'vitest';
import * as AuthAPI from './auth-api';
import { backend } from './models';
import * as Quotation from './quotation';
import { BrowserOpenURL } from './runtime';

function stubBridge(methods: Record<string, Record<string, (...args: any[]) => Promise<any>>>) {
  const open = vi.fn();
  Object.defineProperty(window, 'kivo', {
    configurable: true,
    value: { backend: methods, runtime: { BrowserOpenURL: open } },
  });
  return open;
}

afterEach(() => {
  delete (window as { kivo?: unknown }).kivo;
});

describe('bindings', () => {
  it('pass the arguments unchanged and resolve with the plain JSON value', async () => {
    const login = vi.fn(async () => ({ Email: 'a@b.co', Role: 'admin' }));
    const prepare = vi.fn(async () => null);
    stubBridge({ AuthAPI: { Login: login }, Quotation: { Prepare: prepare } });

    const user = await AuthAPI.Login('a@b.co', 'secret', true);
    expect(login).toHaveBeenCalledWith('a@b.co', 'secret', true);
    expect(user).toEqual({ Email: 'a@b.co', Role: 'admin' });
    expect(user).not.toBeInstanceOf(backend.AuthUserDTO);

    const form = new backend.QuotationInput({ Subject: 'S' });
    await Quotation.Prepare(form);
    expect(prepare.mock.calls[0]).toEqual([form]);
    expect((prepare.mock.calls[0] as unknown[])[0]).toBe(form);
  });

  it("reject with the host error's text unchanged", async () => {
    const texts = ['not signed in', 'argument 1: QuotationInput.Items: cannot decode string into list of QuotationItemInput'];
    for (const text of texts) {
      stubBridge({ Quotation: { GetCustomerPreview: () => Promise.reject(text) } });
      await expect(Quotation.GetCustomerPreview()).rejects.toBe(text);
    }
  });

  it('hand a URL to the shell without waiting for it', () => {
    const open = stubBridge({});
    expect(BrowserOpenURL('https://kivo.example/notes')).toBeUndefined();
    expect(open).toHaveBeenCalledWith('https://kivo.example/notes');
  });
});
