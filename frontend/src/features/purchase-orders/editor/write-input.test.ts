import { describe, expect, it } from 'vitest';
import { backend } from '../../../bindings/models';
import {
  awaitsConfirmationNumber,
  confirmationNumberLabel,
  conflictMessage,
  documentSnapshotText,
  formatServiceTimestamp,
  historyKindLabel,
  isSavedRecordConflict,
  newestKnownVersion,
} from '../record-text';
import { IDR, editorState, line, order } from '../test-fixtures';
import { buildPurchaseOrderUpdateInput, classifyWriteResult, correctionReasonError, purchaseOrderValidationIssues } from './write-input';

const header = (patch: Partial<ReturnType<typeof editorState>['header']>) => ({ ...editorState([]).header, ...patch });

describe('buildPurchaseOrderUpdateInput', () => {
  it('builds the exact input of a draft save', () => {
    const state = editorState(
      [
        line({
          key: 0,
          clientKey: 'client:k1',
          persistedId: 11,
          quotationItemNo: 2,
          quotationSubNo: 1,
          description: ' Tray ',
          quantity: '1,5',
          unitPrice: 'Rp1.000',
          discountEnabled: false,
          discountPercent: '15',
          groupKey: 'q:2',
          parentDescription: 'Trays',
          descriptionLines: ['galvanised'],
        }),
        line({ key: 1, clientKey: 'client:k2' }),
      ],
      {
        header: header({ paymentTerms: '  30 days \u3000', poDate: '', requestedDeliveryDate: '', confirmationRequested: true }),
        sourceState: 'never',
        taxZone: 'FTZ',
        taxType: 'Goods',
        version: 5,
      },
    );
    const { input, error } = buildPurchaseOrderUpdateInput(state, IDR);
    expect(error).toBeNull();
    expect(input).toBeInstanceOf(backend.PurchaseOrderUpdateInput);
    expect(JSON.parse(JSON.stringify(input))).toEqual({
      ID: 42,
      BillingAddress: '',
      DeliveryAddress: '',
      ShipToCode: '',
      ContactEmail: '',
      ContactPhone: '',
      PONumber: 'PO-1',
      PODate: '',
      ReceivedDate: '2026-03-01',
      RequestedDeliveryDate: '',
      Incoterms: 'EXW',
      PaymentTerms: '30 days',
      AdjustmentReason: '',
      ConfirmationRequested: true,
      Items: [
        {
          QuotationItemNo: 2,
          QuotationSubNo: 1,
          ID: 11,
          ClientKey: 'client:k1',
          Description: ' Tray ',
          QuantityScaled: 15000,
          UoM: 'Pc',
          UnitPriceMinor: 1000,
          DiscountEnabled: false,
          DiscountPercent: 15,
          GroupKey: 'q:2',
          ParentDescription: 'Trays',
          DescriptionLines: ['galvanised'],
        },
        {
          QuotationItemNo: null,
          QuotationSubNo: null,
          ID: null,
          ClientKey: 'client:k2',
          Description: 'Cable tray',
          QuantityScaled: 10000,
          UoM: 'Pc',
          UnitPriceMinor: 1000,
          DiscountEnabled: false,
          DiscountPercent: 0,
          GroupKey: '',
          ParentDescription: '',
          DescriptionLines: [],
        },
      ],
      DiscountPercent: 0,
      AdjustmentMinor: 0,
      Currency: 'IDR',
      TaxZone: 'FTZ',
      TaxType: 'Goods',
      ServiceCategory: '',
      ExpectedVersion: 5,
      Overwrite: false,
    });
  });

  it('leaves the currency and tax basis to a live source even after the basis was changed', () => {
    const state = editorState([line()], { sourceState: 'live', currency: 'USD', taxZone: 'FTZ', taxType: 'Services', serviceCategory: 'Construction' });
    expect(buildPurchaseOrderUpdateInput(state, IDR).input).toMatchObject({ Currency: '', TaxZone: '', TaxType: '', ServiceCategory: '' });
  });

  it.each([
    [header({ poDate: '2026-02-29', receivedDate: '' }), [line()], 'PO date must be YYYY-MM-DD.'],
    [header({ receivedDate: '  ' }), [line({ quantity: '0' })], 'Received date must be YYYY-MM-DD.'],
    [header({ requestedDeliveryDate: 'soon' }), [], 'Requested delivery date must be YYYY-MM-DD.'],
    [header({ paymentTerms: '😀'.repeat(501) }), [], 'Payment terms must be 500 characters or fewer.'],
    [header({}), [line(), line({ unitPrice: 'x', discountPercent: '101' })], 'Line 2: unit price must be a nonnegative IDR amount within the supported range.'],
    [header({}), [line({ parentDescription: 'x'.repeat(501) })], 'Line 1: the split-line title must be 500 characters or fewer.'],
    [header({}), [line({ descriptionLines: Array(51).fill('d') })], 'Line 1: at most 50 description lines are allowed.'],
    [header({}), [line({ descriptionLines: ['ok', 'y'.repeat(501)] })], 'Line 1: each description line must be 500 characters or fewer.'],
    [header({}), [line({ quantity: '2', unitPrice: '9007199254740991' })], 'Line 1: the line total exceeds the supported amount range.'],
  ])('stops at the first problem %#', (h, lines, message) => {
    expect(buildPurchaseOrderUpdateInput(editorState(lines, { header: h }), IDR)).toEqual({ input: null, error: message });
  });

  it('accepts 500 emoji of payment terms and empty optional dates', () => {
    const h = header({ paymentTerms: '😀'.repeat(500), poDate: '', requestedDeliveryDate: '' });
    expect(buildPurchaseOrderUpdateInput(editorState([], { header: h }), IDR).error).toBeNull();
  });
});

describe('purchaseOrderValidationIssues', () => {
  it('lists every problem with its focus target, header first', () => {
    const state = editorState(
      [
        line({ quantity: '1.23456', unitPrice: '-1', discountPercent: 'x', descriptionLines: ['a'.repeat(501), 'b'.repeat(501)] }),
        line({ quantity: '2', unitPrice: '9007199254740991' }),
      ],
      { header: header({ receivedDate: '' }) },
    );
    expect(purchaseOrderValidationIssues(state, IDR).map((i) => [i.key, i.label, i.fieldLabel])).toEqual([
      ['header:receivedDate', 'Received date', 'Received date'],
      ['line:1:quantity', 'Line 1 quantity', 'Quantity for line 1'],
      ['line:1:unitPrice', 'Line 1 unit price', 'Unit price for line 1'],
      ['line:1:discount', 'Line 1 discount', 'Discount percentage for line 1'],
      ['line:1:descriptionLine', 'Line 1 description line', 'Description for line 1'],
    ]);
  });

  it('adds the calculation only when its message is new', () => {
    const issues = purchaseOrderValidationIssues(editorState([line({ quantity: '2', unitPrice: '9007199254740991' })]), IDR);
    expect(issues).toEqual([
      { key: 'calculation:error', label: 'Totals', message: 'Line 1: the line total exceeds the supported amount range.', fieldLabel: 'Totals' },
    ]);
  });
});

describe('write results and reasons', () => {
  const conflict = new backend.PurchaseOrderConflictDTO({ CurrentState: 'draft', UpdatedByName: '  ', UpdatedAt: '2026-03-01T10:00Z', CurrentVersion: 7, UpdatedBy: 2 });

  it.each([
    [{ Order: order(), Conflict: conflict, SavedRecord: true }, 'saved'],
    [{ Conflict: conflict, SavedRecord: true }, 'conflict'],
    [{ SavedRecord: true }, 'savedRecord'],
    [{ SavedRecord: false }, 'empty'],
  ])('classifies %#', (fields, kind) => {
    expect(classifyWriteResult(new backend.PurchaseOrderWriteResult(fields)).kind).toBe(kind);
  });

  it.each([
    ['', 'A correction needs a reason.'],
    ['\u3000\n', 'A correction needs a reason.'],
    ['😀'.repeat(501), 'A correction reason must be 500 characters or fewer.'],
    [' ' + '😀'.repeat(500) + ' ', null],
    ['\ufeff', null],
  ])('a correction reason %#', (reason, error) => {
    expect(correctionReasonError(reason)).toBe(error);
  });

  it('describes a conflict for a draft and for a saved record', () => {
    expect(conflictMessage(conflict, false)).toBe(
      'Someone else saved version 7 at 2026-03-01 10:00 UTC. Overwriting applies your changes and keeps the previous version in the history.',
    );
    const saved = new backend.PurchaseOrderConflictDTO({ ...conflict, CurrentState: 'saved', UpdatedByName: ' Ana ', UpdatedAt: '' });
    expect(isSavedRecordConflict(saved)).toBe(true);
    expect(conflictMessage(saved, true)).toBe(
      'Ana saved version 7. A saved record cannot be overwritten as a draft. Correcting it keeps everything you have typed and requires a reason.',
    );
  });

  it.each([
    ['2026-01-05T09:30:12.5+07:00', '2026-01-05 09:30 +07:00'],
    ['2026-03-01T10:00Z', '2026-03-01 10:00 UTC'],
    ['2026-03-01T10:00:59-05:30', '2026-03-01 10:00 -05:30'],
    ['yesterday', 'yesterday'],
    ['2026-03-01 10:00Z', '2026-03-01 10:00Z'],
    ['  ', ''],
  ])('formats the service time %j', (text, shown) => {
    expect(formatServiceTimestamp(text)).toBe(shown);
  });
});

describe('record texts', () => {
  it('names the confirmation number and whether one is awaited', () => {
    expect(confirmationNumberLabel(order({ ConfirmationNumber: ' 2303260001 ' }))).toBe('2303260001');
    expect(confirmationNumberLabel(order({ ConfirmationNumber: null }))).toBe('Not assigned');
    expect(awaitsConfirmationNumber(order({ State: 'saved', ConfirmationNumber: '  ' }))).toBe(true);
    expect(awaitsConfirmationNumber(order({ State: 'draft', ConfirmationNumber: null }))).toBe(false);
  });

  it.each([
    [42, 5, null, 5],
    [42, 5, { id: 41, version: 9 }, 5],
    [42, 5, { id: 42, version: 9 }, 9],
    [42, 10, { id: 42, version: 9 }, 10],
  ])('newest known version of %d at %d after %j is %d', (id, version, last, newest) => {
    expect(newestKnownVersion(id, version, last)).toBe(newest);
  });

  it('labels history entries and their documents', () => {
    expect(['draft_overwrite', 'source_repair', 'correction', 'other'].map(historyKindLabel)).toEqual([
      'Draft overwritten',
      'Source repaired',
      'Correction',
      'Correction',
    ]);
    expect(documentSnapshotText(null)).toBe('No customer PO PDF was attached at that moment.');
    const attachment = new backend.PurchaseOrderCorrectionAttachmentDTO({ SHA256: 'abcdef0123456789', Filename: '  ', Version: 2 });
    expect(documentSnapshotText(attachment)).toBe('Customer PO PDF v2 · customer-po.pdf · sha256 abcdef012345…');
    expect(documentSnapshotText({ ...attachment, SHA256: 'abc', Filename: 'po.pdf' })).toBe('Customer PO PDF v2 · po.pdf · sha256 abc');
  });
});
