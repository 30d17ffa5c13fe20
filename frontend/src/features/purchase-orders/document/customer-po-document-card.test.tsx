import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { backend } from '../../../bindings/models';
import {
  AttachPurchaseOrderDocument,
  GetActivePurchaseOrderDocumentContent,
  GetPurchaseOrderDocumentState,
  PurchaseOrderDocumentProgress,
  RemovePurchaseOrderDocument,
} from '../../../bindings/quotation';
import { transferProgressEveryMs } from '../../../components/use-transfer-progress';
import { CustomerPoDocumentCard } from './customer-po-document-card';

vi.mock('../../../bindings/quotation', () => ({
  AttachPurchaseOrderDocument: vi.fn(),
  GetActivePurchaseOrderDocumentContent: vi.fn(),
  GetPurchaseOrderDocumentState: vi.fn(),
  PurchaseOrderDocumentProgress: vi.fn(),
  RemovePurchaseOrderDocument: vi.fn(),
}));

const doc = (id: number, version: number, extra: Partial<backend.PurchaseOrderDocumentDTO> = {}) =>
  ({
    ID: id,
    Version: version,
    OriginalFilename: `po-v${version}.pdf`,
    SizeBytes: 1536,
    UploadedAt: '2026-03-07T10:00:00Z',
    UploadedBy: 4,
    ...extra,
  }) as backend.PurchaseOrderDocumentDTO;

const noDocument = { Document: null, Versions: [] };
const withDocument = { Document: doc(2, 2), Versions: [doc(1, 1, { SizeBytes: 1023 }), doc(2, 2)] };

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((res) => {
    resolve = res;
  });
  return { promise, resolve };
}

const fileInput = () => screen.getByTestId('customer-po-file') as HTMLInputElement;

function pdfFile(size?: number, name = 'order.pdf') {
  const file = new File(['%PDF-1.7'], name, { type: 'application/pdf' });
  if (size !== undefined) Object.defineProperty(file, 'size', { value: size });
  return file;
}

function choose(file: File) {
  fireEvent.change(fileInput(), { target: { files: [file] } });
}

const alertText = () => screen.queryByRole('alert')?.textContent ?? null;

beforeEach(() => {
  vi.resetAllMocks();
  vi.mocked(GetPurchaseOrderDocumentState).mockResolvedValue(noDocument as never);
  vi.mocked(AttachPurchaseOrderDocument).mockResolvedValue(doc(1, 1) as never);
  vi.mocked(PurchaseOrderDocumentProgress).mockResolvedValue({ Received: 0, Total: 0, Sent: 0, SendTotal: 0 } as never);
});

// jsdom has no object URLs; tests that preview put their own on URL and take them off again.
const objectURLs = URL as unknown as Record<'createObjectURL' | 'revokeObjectURL', unknown>;
const originalObjectURLs = { create: objectURLs.createObjectURL, revoke: objectURLs.revokeObjectURL };
afterEach(() => {
  vi.useRealTimers();
  objectURLs.createObjectURL = originalObjectURLs.create;
  objectURLs.revokeObjectURL = originalObjectURLs.revoke;
});

describe('CustomerPoDocumentCard: state', () => {
  it('loads the state and shows the active document with its earlier versions', async () => {
    vi.mocked(GetPurchaseOrderDocumentState).mockResolvedValue(withDocument as never);
    const onStateChange = vi.fn();
    render(<CustomerPoDocumentCard purchaseOrderId={7} onStateChange={onStateChange} />);
    expect(screen.getByRole('status').textContent).toBe('Loading the customer PO PDF…');
    expect((screen.getByRole('button', { name: 'Attach customer PO PDF' }) as HTMLButtonElement).disabled).toBe(true);

    await screen.findByText('po-v2.pdf');
    expect(GetPurchaseOrderDocumentState).toHaveBeenCalledWith(7);
    expect(onStateChange).toHaveBeenCalledWith(withDocument);
    expect(screen.getByText('Version 2 of 2')).toBeTruthy();
    expect(screen.getByText('1.5 KB · uploaded 2026-03-07 · user #4')).toBeTruthy();
    expect(screen.getByText('Earlier versions (1)')).toBeTruthy();
    expect(screen.getByText('Version 1 · 1023 B · uploaded 2026-03-07')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Replace customer PO PDF' }).textContent).toBe('Replace');
  });

  it('loads nothing with a known state, in practice mode or without a stored id', () => {
    render(<CustomerPoDocumentCard purchaseOrderId={7} initialState={withDocument} />);
    render(<CustomerPoDocumentCard purchaseOrderId={7} tutorial />);
    render(<CustomerPoDocumentCard purchaseOrderId={0} />);
    expect(GetPurchaseOrderDocumentState).not.toHaveBeenCalled();
    expect(screen.queryByText('Loading the customer PO PDF…')).toBeNull();
    expect(screen.getByText('po-v2.pdf')).toBeTruthy();
  });

  it('keeps only the newest load when the purchase order changes', async () => {
    const first = deferred<unknown>();
    vi.mocked(GetPurchaseOrderDocumentState).mockReturnValueOnce(first.promise as never).mockResolvedValueOnce(noDocument as never);
    const { rerender } = render(<CustomerPoDocumentCard purchaseOrderId={1} />);
    rerender(<CustomerPoDocumentCard purchaseOrderId={2} />);
    await screen.findByText('No customer PO PDF attached');
    await act(async () => first.resolve(withDocument));
    expect(screen.queryByText('po-v2.pdf')).toBeNull();
  });

  it('explains the absence texts of a saved record', async () => {
    render(
      <CustomerPoDocumentCard
        purchaseOrderId={3}
        savedRecord
        absenceConfirmed
        initialState={{ Document: null, Versions: [doc(1, 1), doc(2, 2)] }}
      />,
    );
    expect(screen.getByText('Optional')).toBeTruthy();
    expect(screen.getByText('Attach it later; this does not create a correction.')).toBeTruthy();
    expect(screen.getByText('2 earlier document versions are kept.')).toBeTruthy();
    expect(
      screen.getByText('The final save recorded that the customer PO PDF was not available; attaching it later is allowed.'),
    ).toBeTruthy();
  });

  it('shows a failed load in the danger notice', async () => {
    vi.mocked(GetPurchaseOrderDocumentState).mockRejectedValue('purchase order not found');
    render(<CustomerPoDocumentCard purchaseOrderId={9} />);
    await waitFor(() =>
      expect(alertText()).toBe('The customer PO document is no longer available. Reload the purchase order.'),
    );
  });
});

describe('CustomerPoDocumentCard: attaching', () => {
  it('sends a file of exactly 20 MiB as base64 and reloads the state', async () => {
    vi.mocked(GetPurchaseOrderDocumentState).mockResolvedValueOnce(noDocument as never).mockResolvedValueOnce(withDocument as never);
    render(<CustomerPoDocumentCard purchaseOrderId={5} />);
    await screen.findByText('No customer PO PDF attached');
    choose(pdfFile(20_971_520));
    expect(screen.getByRole('button', { name: 'Attach customer PO PDF' }).textContent).toBe('Uploading…');
    await screen.findByText('po-v2.pdf');
    expect(AttachPurchaseOrderDocument).toHaveBeenCalledWith({ PurchaseOrderID: 5, DataBase64: 'JVBERi0xLjc=', Filename: 'order.pdf' });
    expect(GetPurchaseOrderDocumentState).toHaveBeenLastCalledWith(5);
  });

  it('says how much of the file has gone while it uploads, and stops asking once it is attached', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const attached = deferred<backend.PurchaseOrderDocumentDTO>();
    vi.mocked(AttachPurchaseOrderDocument).mockReturnValue(attached.promise as never);
    vi.mocked(PurchaseOrderDocumentProgress)
      .mockResolvedValueOnce({ Received: 0, Total: 0, Sent: 0, SendTotal: 0 } as never)
      .mockResolvedValue({ Received: 0, Total: 0, Sent: 1_932_097, SendTotal: 10_400_000 } as never);
    render(<CustomerPoDocumentCard purchaseOrderId={5} />);
    await screen.findByText('No customer PO PDF attached');
    const button = screen.getByRole('button', { name: 'Attach customer PO PDF' });
    choose(pdfFile());
    await waitFor(() => expect(AttachPurchaseOrderDocument).toHaveBeenCalledTimes(1));
    await act(() => vi.advanceTimersByTimeAsync(transferProgressEveryMs));
    expect(button.textContent).toBe('Uploading…'); // nothing has gone yet
    await act(() => vi.advanceTimersByTimeAsync(transferProgressEveryMs));
    expect(button.textContent).toBe('1.9 of 10.4 MB sent');

    await act(async () => attached.resolve(doc(1, 1)));
    await waitFor(() => expect(button.textContent).toBe('Attach'));
    const asked = vi.mocked(PurchaseOrderDocumentProgress).mock.calls.length;
    await act(() => vi.advanceTimersByTimeAsync(3 * transferProgressEveryMs));
    expect(PurchaseOrderDocumentProgress).toHaveBeenCalledTimes(asked);
  });

  it('refuses a file one byte over 20 MiB without calling the host', async () => {
    render(<CustomerPoDocumentCard purchaseOrderId={5} />);
    await screen.findByText('No customer PO PDF attached');
    choose(pdfFile(20_971_521));
    expect(alertText()).toBe('This PDF is larger than 20 MB. Choose a smaller file.');
    expect(AttachPurchaseOrderDocument).not.toHaveBeenCalled();
  });

  it('empties the file field after each pick, so the same file picked twice uploads twice', async () => {
    render(<CustomerPoDocumentCard purchaseOrderId={5} />);
    await screen.findByText('No customer PO PDF attached');
    // A browser sends no change for a re-picked file unless the field was emptied.
    const written: string[] = [];
    Object.defineProperty(fileInput(), 'value', { configurable: true, get: () => '', set: (v: string) => void written.push(v) });
    const file = pdfFile();
    choose(file);
    await waitFor(() => expect(screen.getByRole('button', { name: 'Attach customer PO PDF' }).textContent).toBe('Attach'));
    choose(file);
    await waitFor(() => expect(AttachPurchaseOrderDocument).toHaveBeenCalledTimes(2));
    expect(written).toEqual(['', '']);
  });

  it.each([
    ['the customer PO PDF is password-protected; an unlocked copy is required', 'This PDF is password-protected. Attach an unlocked copy; Kivo does not store PDF passwords.'],
    ['the customer PO document is not a valid PDF', 'This file is not a valid PDF. Choose a PDF that opens in a PDF reader.'],
    ['the customer PO PDF is larger than 20 MB', 'This PDF is larger than 20 MB. Choose a smaller file.'],
    ['', 'The customer PO PDF could not be updated. Try again.'],
  ])('shows the refusal %j as %j and returns to idle', async (refusal, shown) => {
    vi.mocked(AttachPurchaseOrderDocument).mockRejectedValue(refusal);
    render(<CustomerPoDocumentCard purchaseOrderId={5} />);
    await screen.findByText('No customer PO PDF attached');
    choose(pdfFile());
    await waitFor(() => expect(alertText()).toBe(shown));
    expect((screen.getByRole('button', { name: 'Attach customer PO PDF' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('asks for a saved draft when the card cannot store one itself', async () => {
    render(<CustomerPoDocumentCard purchaseOrderId={0} savedRecord />);
    choose(pdfFile());
    await waitFor(() => expect(alertText()).toBe('Save the draft before attaching a customer PO PDF.'));
    expect(AttachPurchaseOrderDocument).not.toHaveBeenCalled();
    expect(screen.getByRole('button', { name: 'Attach customer PO PDF' }).textContent).toBe('Attach');
  });

  it('stores the draft first through the editor and attaches to its new id', async () => {
    const resolve = vi.fn().mockResolvedValue(41);
    render(<CustomerPoDocumentCard purchaseOrderId={0} compact resolvePurchaseOrderId={resolve} />);
    choose(pdfFile());
    await waitFor(() => expect(GetPurchaseOrderDocumentState).toHaveBeenCalledWith(41));
    expect(AttachPurchaseOrderDocument).toHaveBeenCalledWith(expect.objectContaining({ PurchaseOrderID: 41 }));
  });

  it('ignores a picked file in practice mode', async () => {
    render(<CustomerPoDocumentCard purchaseOrderId={5} tutorial />);
    choose(pdfFile());
    await act(async () => {});
    expect(AttachPurchaseOrderDocument).not.toHaveBeenCalled();
  });
});

describe('CustomerPoDocumentCard: removing', () => {
  it('asks first; Keep PDF and Escape close the question without a call', async () => {
    render(<CustomerPoDocumentCard purchaseOrderId={5} initialState={withDocument} />);
    fireEvent.click(screen.getByRole('button', { name: 'Remove customer PO PDF' }));
    const question = screen.getByRole('alertdialog', { name: 'Remove the customer PO PDF?' });
    expect(document.activeElement).toBe(within(question).getByRole('button', { name: 'Keep PDF' }));
    fireEvent.click(within(question).getByRole('button', { name: 'Keep PDF' }));
    expect(screen.queryByRole('alertdialog')).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'Remove customer PO PDF' }));
    fireEvent.keyDown(screen.getByRole('button', { name: 'Keep PDF' }), { key: 'Escape' });
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(RemovePurchaseOrderDocument).not.toHaveBeenCalled();
  });

  it('removes with confirmation and shows the reloaded state', async () => {
    const removal = deferred<unknown>();
    vi.mocked(RemovePurchaseOrderDocument).mockReturnValue(removal.promise as never);
    vi.mocked(GetPurchaseOrderDocumentState).mockResolvedValue({ Document: null, Versions: withDocument.Versions } as never);
    render(<CustomerPoDocumentCard purchaseOrderId={5} initialState={withDocument} />);
    fireEvent.click(screen.getByRole('button', { name: 'Remove customer PO PDF' }));
    fireEvent.click(screen.getByRole('button', { name: 'Remove PDF' }));
    expect(screen.getByRole('button', { name: 'Removing…' })).toBeTruthy();
    await act(async () => removal.resolve(doc(2, 2)));
    expect(RemovePurchaseOrderDocument).toHaveBeenCalledWith(5, true);
    await screen.findByText('2 earlier document versions are kept.');
    expect(screen.queryByRole('alertdialog')).toBeNull();
  });

  it('keeps the question open after a refused removal and shows why', async () => {
    vi.mocked(RemovePurchaseOrderDocument).mockRejectedValue('confirm removing the customer PO document');
    render(<CustomerPoDocumentCard purchaseOrderId={5} initialState={withDocument} />);
    fireEvent.click(screen.getByRole('button', { name: 'Remove customer PO PDF' }));
    fireEvent.click(screen.getByRole('button', { name: 'Remove PDF' }));
    await waitFor(() => expect(alertText()).toBe('Confirm removing the customer PO PDF.'));
    expect((screen.getByRole('button', { name: 'Remove PDF' }) as HTMLButtonElement).disabled).toBe(false);
  });
});

describe('CustomerPoDocumentCard: preview', () => {
  function stubObjectURLs() {
    const blobs: Blob[] = [];
    const created = vi.fn((blob: Blob) => {
      blobs.push(blob);
      return `blob:kivo/${blobs.length}`;
    });
    const revoked = vi.fn();
    objectURLs.createObjectURL = created;
    objectURLs.revokeObjectURL = revoked;
    return { blobs, revoked };
  }

  it('shows the decoded content in a frame and releases each URL it replaces or closes', async () => {
    const { blobs, revoked } = stubObjectURLs();
    vi.mocked(GetActivePurchaseOrderDocumentContent).mockResolvedValue({
      DataBase64: 'JVBE\nRi0x\r\nLjc=',
      ContentType: 'text/html',
      Filename: '',
    } as never);
    render(<CustomerPoDocumentCard purchaseOrderId={5} initialState={withDocument} />);
    fireEvent.click(screen.getByRole('button', { name: 'View customer PO PDF' }));
    const frame = (await screen.findByTitle('Customer PO PDF preview')) as HTMLIFrameElement;
    expect(frame.getAttribute('src')).toBe('blob:kivo/1');
    // The customer's file is held to what the PDF viewer needs to draw it (WebKit's viewer runs
    // as a script reading our blob); everything else a document could do is refused.
    expect(frame.getAttribute('sandbox')?.split(/\s+/).sort()).toEqual(['allow-same-origin', 'allow-scripts']);
    expect(screen.getByText('po-v2.pdf', { selector: '.mt-3 p' })).toBeTruthy();
    expect(blobs[0].type).toBe('application/pdf');
    expect(await blobs[0].text()).toBe('%PDF-1.7');
    expect(GetActivePurchaseOrderDocumentContent).toHaveBeenCalledWith(5);

    fireEvent.click(screen.getByRole('button', { name: 'View customer PO PDF' }));
    await waitFor(() => expect(screen.getByTitle('Customer PO PDF preview').getAttribute('src')).toBe('blob:kivo/2'));
    // The old URL is released by the effect that follows the new frame's render.
    await waitFor(() => expect(revoked).toHaveBeenCalledWith('blob:kivo/1'));

    fireEvent.click(screen.getByRole('button', { name: 'Close PDF preview' }));
    expect(screen.queryByTitle('Customer PO PDF preview')).toBeNull();
    expect(revoked).toHaveBeenCalledWith('blob:kivo/2');
  });

  it('says how much of the file has come while it is fetched to be viewed', async () => {
    stubObjectURLs();
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const content = deferred<backend.PurchaseOrderDocumentContentDTO>();
    vi.mocked(GetActivePurchaseOrderDocumentContent).mockReturnValue(content.promise as never);
    vi.mocked(PurchaseOrderDocumentProgress).mockResolvedValue({ Received: 4_200_000, Total: 10_400_000, Sent: 0, SendTotal: 0 } as never);
    render(<CustomerPoDocumentCard purchaseOrderId={5} initialState={withDocument} />);
    const view = screen.getByRole('button', { name: 'View customer PO PDF' });
    fireEvent.click(view);
    await act(() => vi.advanceTimersByTimeAsync(transferProgressEveryMs));
    expect(view.textContent).toBe('4.2 of 10.4 MB received');
    // The attach button says nothing of an upload that is not happening.
    expect(screen.getByRole('button', { name: 'Replace customer PO PDF' }).textContent).toBe('Replace');
    await act(async () => content.resolve({ DataBase64: 'JVBERi0xLjc=', ContentType: '', Filename: '' } as never));
    await screen.findByTitle('Customer PO PDF preview');
    expect(view.textContent).toBe('View');
  });

  it('reports content outside the base64 alphabet as unreadable', async () => {
    stubObjectURLs();
    vi.mocked(GetActivePurchaseOrderDocumentContent).mockResolvedValue({ DataBase64: 'JVB*Ri0x', ContentType: '', Filename: '' } as never);
    render(<CustomerPoDocumentCard purchaseOrderId={5} initialState={withDocument} />);
    fireEvent.click(screen.getByRole('button', { name: 'View customer PO PDF' }));
    await waitFor(() => expect(alertText()).toBe('The attached PDF could not be opened. Attach it again.'));
    expect(screen.queryByTitle('Customer PO PDF preview')).toBeNull();
  });

  it('says so when the web view cannot make object URLs', async () => {
    objectURLs.createObjectURL = undefined;
    vi.mocked(GetActivePurchaseOrderDocumentContent).mockResolvedValue({ DataBase64: 'JVBERi0xLjc=', ContentType: '', Filename: '' } as never);
    render(<CustomerPoDocumentCard purchaseOrderId={5} initialState={withDocument} />);
    fireEvent.click(screen.getByRole('button', { name: 'View customer PO PDF' }));
    await waitFor(() => expect(alertText()).toBe('This build cannot open a PDF preview. The document is still attached.'));
  });
});
