import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { backend } from '../../bindings/models';
import { ConfirmDeletion, CreateDeletionChallenge, PreviewDeletion } from '../../bindings/quotation';
import { DeletionDialog } from './deletion-dialog';

vi.mock('../../bindings/quotation', () => ({
  PreviewDeletion: vi.fn(),
  CreateDeletionChallenge: vi.fn(),
  ConfirmDeletion: vi.fn(),
}));

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const quotationRecord: backend.DeletionRecordDTO = {
  Type: 'quotation',
  UUID: 'q',
  DocumentNumber: '1501250001',
  SourceReference: '',
  Label: 'Quotation 1501250001',
  State: 'issued',
  Revisions: [1, 2],
  ID: 7,
  Version: 0,
  DocumentVersions: 0,
  HistoryEntries: 0,
};
const orderRecord: backend.DeletionRecordDTO = {
  ...quotationRecord,
  Type: 'purchase_order',
  UUID: 'p',
  DocumentNumber: 'PO-9',
  Label: 'Purchase order PO-9',
  State: 'saved',
  Revisions: [],
  ID: 3,
  Version: 2,
  DocumentVersions: 1,
};

function preview(over: Partial<backend.DeletionPreviewDTO> = {}): backend.DeletionPreviewDTO {
  return {
    TargetType: 'quotation',
    TargetUUID: 'q',
    DocumentNumber: '1501250001',
    DocumentNumberLabel: 'Quote number',
    QuoteNumber: '1501250001',
    PONumber: '',
    CustomerName: 'PT Maju Jaya',
    State: 'issued',
    Fingerprint: 'fp-1',
    Scopes: [
      { Scope: 'record', UnavailableReason: '', Removes: [quotationRecord], Preserves: [orderRecord], Available: true, RequiresChallenge: false },
      { Scope: 'chain', UnavailableReason: '', Removes: [quotationRecord, orderRecord], Preserves: [], Available: true, RequiresChallenge: true },
    ],
    TargetID: 7,
    Version: 1,
    SourceMissing: false,
    ...over,
  };
}

const outcome = { Outcome: { Removed: [quotationRecord], AuditIDs: [11] }, ChallengeProblem: '' };

function open(props: Partial<Parameters<typeof DeletionDialog>[0]> = {}) {
  const onClose = vi.fn();
  const onDeleted = vi.fn();
  const view = render(
    <DeletionDialog
      targetType="quotation"
      targetId={7}
      targetLabel="quotation 1501250001"
      onClose={onClose}
      onDeleted={onDeleted}
      {...props}
    />,
  );
  return { onClose, onDeleted, ...view };
}

const text = (el: Element | null) => el?.textContent ?? '';
const disabled = (el: Element) => (el as HTMLButtonElement).disabled;
const value = (el: Element) => (el as HTMLInputElement).value;
const deleteButton = () => screen.getByRole('button', { name: 'Delete permanently' });

function fillRecordFields(number = '1501250001') {
  fireEvent.change(screen.getByRole('textbox', { name: 'Deletion reason' }), { target: { value: 'Entered twice' } });
  fireEvent.change(screen.getByRole('textbox', { name: 'Type 1501250001 to confirm' }), { target: { value: number } });
}

beforeEach(() => {
  vi.resetAllMocks();
  vi.mocked(PreviewDeletion).mockResolvedValue(preview());
});

describe('DeletionDialog', () => {
  it('loads the preview, then deletes the record alone once reason and number are typed', async () => {
    const pending = deferred<backend.DeletionPreviewDTO>();
    vi.mocked(PreviewDeletion).mockReturnValue(pending.promise);
    vi.mocked(ConfirmDeletion).mockResolvedValue(outcome as backend.DeletionConfirmResult);
    const { onDeleted } = open();

    expect(text(screen.getByRole('status'))).toContain('Loading quotation 1501250001…');
    expect(PreviewDeletion).toHaveBeenCalledWith({ TargetType: 'quotation', TargetID: 7 });
    await act(async () => pending.resolve(preview()));

    expect(screen.getByRole('dialog', { name: 'Delete quotation 1501250001' })).toBe(document.activeElement);
    expect(screen.getByText('State why this record is being permanently deleted.')).toBeTruthy();
    expect(screen.getByText('Type 1501250001 to confirm.')).toBeTruthy();
    expect(screen.getByText('Purchase order PO-9')).toBeTruthy();
    expect(screen.getByText('Survives as Source missing')).toBeTruthy();
    expect(disabled(deleteButton())).toBe(true);

    fillRecordFields('1501250001 ');
    expect(disabled(deleteButton())).toBe(false);
    await act(async () => fireEvent.click(deleteButton()));

    expect(ConfirmDeletion).toHaveBeenCalledWith({
      TargetType: 'quotation',
      TargetID: 7,
      Scope: 'record',
      Reason: 'Entered twice',
      TypedNumber: '1501250001',
      ExpectedFingerprint: 'fp-1',
      ChallengeID: '',
      ChallengeLetters: '',
    });
    expect(onDeleted).toHaveBeenCalledWith(expect.objectContaining({ DocumentNumber: '1501250001' }));
  });

  it('asks for the ten-letter challenge for the whole chain and sends its fingerprint', async () => {
    vi.mocked(CreateDeletionChallenge).mockResolvedValue({
      Challenge: { ChallengeID: 'c1', Letters: 'ABCDEFGHJK', ExpiresAt: '2026-12-13T12:05:00Z', Fingerprint: 'fp-2' },
    });
    vi.mocked(ConfirmDeletion).mockResolvedValue(outcome as backend.DeletionConfirmResult);
    open();
    await screen.findByRole('radio', { name: /Delete the entire chain/ });
    fireEvent.click(screen.getByRole('radio', { name: /Delete the entire chain/ }));
    fillRecordFields();

    expect(screen.getByText('Reason, document number and the ten-letter challenge are required.')).toBeTruthy();
    expect(disabled(deleteButton())).toBe(true);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Generate the ten-letter challenge' })));
    expect(CreateDeletionChallenge).toHaveBeenCalledWith({
      TargetType: 'quotation',
      TargetID: 7,
      Scope: 'chain',
      ExpectedFingerprint: 'fp-1',
    });
    expect(screen.getByText('Type these ten letters below. They expire at 13 Dec 2026, 19:05.')).toBeTruthy();

    const letters = screen.getByRole('textbox', { name: 'Ten-letter challenge' });
    fireEvent.change(letters, { target: { value: 'abcde fghjx' } });
    expect(value(letters)).toBe('ABCDEFGHJX');
    expect(screen.getByText('Those letters do not match the challenge.')).toBeTruthy();
    fireEvent.change(letters, { target: { value: 'ab cd ef gh jk' } });
    await act(async () => fireEvent.click(deleteButton()));

    expect(ConfirmDeletion).toHaveBeenCalledWith(
      expect.objectContaining({ Scope: 'chain', ExpectedFingerprint: 'fp-2', ChallengeID: 'c1', ChallengeLetters: 'ABCDEFGHJK' }),
    );
  });

  it('shows a changed chain, reloads its preview, clears the typed number and keeps the reason', async () => {
    const moved = preview({ Fingerprint: 'fp-3', CustomerName: 'PT Baru' });
    vi.mocked(ConfirmDeletion).mockResolvedValue({
      Changed: { Preview: moved, Changes: [{ Field: 'customer', Label: 'Customer', Before: 'PT Maju Jaya', After: '' }] },
      ChallengeProblem: '',
    });
    const { onDeleted } = open();
    await screen.findByRole('radio', { name: /Delete this record only/ });
    fillRecordFields();
    await act(async () => fireEvent.click(deleteButton()));

    expect(onDeleted).not.toHaveBeenCalled();
    const panel = document.querySelector('[data-deletion-changed]')!;
    expect(text(panel)).toContain('The chain changed');
    expect(text(panel)).toContain('Customer: PT Maju Jaya → —');
    expect(screen.getByText('PT Baru')).toBeTruthy();
    expect(value(screen.getByRole('textbox', { name: 'Type 1501250001 to confirm' }))).toBe('');
    expect(value(screen.getByRole('textbox', { name: 'Deletion reason' }))).toBe('Entered twice');

    fireEvent.click(screen.getByRole('button', { name: 'Review the new chain' }));
    expect(document.querySelector('[data-deletion-changed]')).toBeNull();

    vi.mocked(ConfirmDeletion).mockResolvedValue(outcome as backend.DeletionConfirmResult);
    fillRecordFields();
    await act(async () => fireEvent.click(deleteButton()));
    expect(vi.mocked(ConfirmDeletion).mock.calls[1][0].ExpectedFingerprint).toBe('fp-3');
  });

  it.each([
    ['a refusal', () => Promise.reject('a permanent deletion needs a reason'), 'a permanent deletion needs a reason'],
    ['a refusal without text', () => Promise.reject(''), 'The deletion could not be completed. Try again.'],
    ['an empty answer', () => Promise.resolve({ ChallengeProblem: '' }), 'The deletion did not complete.'],
    [
      'an expired challenge',
      () => Promise.resolve({ ChallengeProblem: 'expired' }),
      'The ten-letter challenge expired. Generate a fresh one and type it again.',
    ],
  ])('keeps what was typed after %s and shows why', async (_name, answer, message) => {
    vi.mocked(ConfirmDeletion).mockImplementation(answer as never);
    const { onDeleted } = open();
    await screen.findByRole('radio', { name: /Delete this record only/ });
    fillRecordFields();
    await act(async () => fireEvent.click(deleteButton()));

    expect(text(screen.getByRole('alert'))).toContain(message);
    expect(value(screen.getByRole('textbox', { name: 'Deletion reason' }))).toBe('Entered twice');
    expect(value(screen.getByRole('textbox', { name: 'Type 1501250001 to confirm' }))).toBe('1501250001');
    expect(disabled(deleteButton())).toBe(false);
    expect(onDeleted).not.toHaveBeenCalled();
  });

  it('shows a failed preview in place of the loading line', async () => {
    vi.mocked(PreviewDeletion).mockRejectedValue('deletion target not found');
    open();
    expect(await screen.findByText('deletion target not found')).toBeTruthy();
    expect(screen.getByRole('dialog', { name: 'Delete a record' })).toBeTruthy();
    expect(disabled(deleteButton())).toBe(true);
  });

  it('closes on Escape, but not while a deletion runs', async () => {
    const confirm = deferred<backend.DeletionConfirmResult>();
    vi.mocked(ConfirmDeletion).mockReturnValue(confirm.promise);
    const pageKeys = vi.fn();
    document.addEventListener('keydown', pageKeys);
    const { onClose } = open();
    await screen.findByRole('radio', { name: /Delete this record only/ });
    fillRecordFields();
    fireEvent.click(deleteButton());

    expect(text(screen.getByRole('button', { name: 'Delete permanently' }))).toContain('Deleting…');
    expect(disabled(screen.getByRole('button', { name: 'Cancel' }))).toBe(true);
    expect(disabled(screen.getByRole('textbox', { name: 'Deletion reason' }))).toBe(true);
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();

    await act(async () => confirm.resolve({ ChallengeProblem: 'required' } as backend.DeletionConfirmResult));
    expect(text(screen.getByRole('alert'))).toContain('Whole-chain deletion needs the ten-letter challenge.');
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    document.removeEventListener('keydown', pageKeys);
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(pageKeys).not.toHaveBeenCalled();
  });

  it('drops a preview of an earlier target that answers late', async () => {
    const first = deferred<backend.DeletionPreviewDTO>();
    const second = deferred<backend.DeletionPreviewDTO>();
    vi.mocked(PreviewDeletion).mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    const { rerender } = open();
    rerender(
      <DeletionDialog targetType="quotation" targetId={8} targetLabel="quotation 1501250002" onClose={() => {}} onDeleted={() => {}} />,
    );
    await act(async () => second.resolve(preview({ TargetID: 8, DocumentNumber: '1501250002' })));
    await act(async () => first.resolve(preview()));
    expect(screen.getByRole('dialog', { name: 'Delete quotation 1501250002' })).toBeTruthy();
  });

  it('offers only what an unavailable scope allows', async () => {
    vi.mocked(PreviewDeletion).mockResolvedValue(
      preview({
        TargetType: 'purchase_order',
        PONumber: '',
        TargetID: 42,
        SourceMissing: true,
        Scopes: [
          { ...preview().Scopes[0], Preserves: [] },
          { ...preview().Scopes[1], Available: false, UnavailableReason: 'This purchase order has no live source quotation.' },
        ],
      }),
    );
    open({ targetType: 'purchase_order', targetId: 42 });
    const chain = await screen.findByRole('radio', { name: /Delete the entire chain/ });
    expect(disabled(chain)).toBe(true);
    expect(screen.getByRole('dialog', { name: 'Delete purchase order #42' })).toBeTruthy();
    expect(screen.getByText('Source missing')).toBeTruthy();
    expect(screen.getAllByText('This purchase order has no live source quotation.')).toHaveLength(2);
  });
});
