// A stand-in service for the editor's refusals and for leaving it while an export is out: one user,
// an empty archive that takes one export, and the export's document upload, which the test can hold
// so that the host is still finishing the export after the service has answered it. Shared by the
// browser test and the real window's.
import { standIn } from './stand-in.mjs';

export const user = { id: 11, email: 'dewi@kivo.example', displayName: 'Dewi Lestari', role: 'admin' };

export function leavingService() {
  const exported = { id: 42, quoteNumber: '1502260042', customerName: 'PT Pelanggan', subject: 'Supply of pumps',
    currency: 'IDR', createdAt: '2026-11-02T03:00:00Z', displayGrand: '3.300.000', grandTotal: 3_300_000, revision: 0 };
  let archive = [];
  // The document upload: answered at once unless holdDocument() came first; then it waits for
  // letDocumentGo(), and `documentHeld` settles when it has arrived.
  let hold = false;
  let release = () => {};
  let arrived = () => {};
  const service = {
    documentHeld: null,
    holdDocument() {
      hold = true;
      service.documentHeld = new Promise((resolve) => (arrived = resolve));
    },
    letDocumentGo: () => release(),
  };
  const { serve } = standIn({
    user,
    token: 'tok-leaving-1',
    units: [{ value: 'pcs', label: 'pcs' }],
    labels: [],
    clients: [{ id: 1, code: 2, name: 'PT Pelanggan' }],
    drafts: [],
    quiet: { requests: [] },
    routes(req, body, url) {
      switch (`${req.method} ${url.pathname}`) {
        case 'GET /v1/quotations':
          return [200, { quotations: archive }];
        case 'GET /v1/quotations/next-sequence':
          return [200, { number: exported.quoteNumber }];
        case 'POST /v1/quotations/export':
          archive = [exported];
          return [200, { quoteNumber: exported.quoteNumber, uuid: '0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d', shortId: '0a1b2c3d4e5f6a03',
            id: exported.id, revision: 0, grandTotal: exported.grandTotal, issueDate: '2026-11-02' }];
        case `PUT /v1/quotations/${exported.id}/revisions/0/document`:
          if (!hold) return [200, {}];
          hold = false;
          arrived();
          return new Promise((resolve) => (release = () => resolve([200, {}])));
      }
    },
  });
  service.serve = serve;
  return service;
}
