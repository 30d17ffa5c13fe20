// A stand-in service with one quotation in its archive and room for one export, whose list reads
// can be held half-way as a slow link holds them: the rig the archive-and-export browser tests share.
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { harness, STEP_MS } from './harness.mjs';
import { standIn, knownDevice } from './stand-in.mjs';

export const user = { id: 9, email: 'rina@kivo.example', displayName: 'Rina Wulan', role: 'admin' };

// name: the rig's name (screenshots, token); revision: the revision the service gives the export.
export function exportRig({ name, revision }) {
  const entry = (id, quoteNumber, subject) => ({
    id, quoteNumber, customerName: 'PT Pelanggan', subject, currency: 'IDR', createdAt: '2026-11-02T03:00:00Z',
    displayGrand: '3.300.000', grandTotal: 3_300_000, revision,
  });
  const older = entry(1, '1502260001', 'Valves');
  const exported = entry(42, '1502260042', 'Supply of pumps');
  let archive = [older];

  // How each read of the list is answered, in turn; a read beyond the plan gets the list at once.
  //   'held': its length and half of it, and the rest (of the list as it was then) once letGo()
  const plan = [];
  const heldRead = { letGo: () => {}, closed: null };
  function held() {
    const body = JSON.stringify({ quotations: archive });
    const half = Math.floor(body.length / 2);
    return (res) => {
      res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) });
      res.write(body.slice(0, half));
      res.on('error', () => {});
      // Settles when the held read's connection closes, saying whether its reply had gone whole.
      heldRead.closed = new Promise((resolve) => res.on('close', () => resolve({ whole: res.writableFinished })));
      new Promise((resolve) => (heldRead.letGo = resolve)).then(() => {
        if (!res.destroyed) res.end(body.slice(half));
      });
    };
  }

  const { serve } = standIn({
    user,
    token: `tok-${name}-1`,
    units: [{ value: 'pcs', label: 'pcs' }],
    labels: [],
    clients: [{ id: 1, code: 2, name: 'PT Pelanggan' }],
    drafts: [],
    quiet: { requests: [] },
    routes(req, body, url) {
      switch (`${req.method} ${url.pathname}`) {
        case 'GET /v1/quotations': {
          const route = plan.shift();
          return [200, route === 'held' ? held() : { quotations: archive }];
        }
        case 'GET /v1/quotations/next-sequence':
          return [200, { number: exported.quoteNumber }];
        case 'POST /v1/quotations/export':
          archive = [exported, older];
          return [200, { quoteNumber: exported.quoteNumber, uuid: '0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d', shortId: '0a1b2c3d4e5f6a03',
            id: exported.id, revision, grandTotal: exported.grandTotal, issueDate: '2026-11-02' }];
        case `PUT /v1/quotations/${exported.id}/revisions/${revision}/document`:
          return [200, {}];
      }
    },
  });

  const rig = harness({ name, token: `e2e-${name}-0123456789`, serve, viewport: { width: 1280, height: 800 },
    initScript: knownDevice('v0.20.0', user.id) });
  let page;
  const nav = () => page.getByRole('navigation', { name: 'Primary' });

  return {
    rig, plan, heldRead, older, exported,
    async start() {
      page = await rig.start();
      await mkdir(join(rig.home, 'dialogs'), { recursive: true }); // where the save dialog puts the PDF
      return page;
    },
    listReads: () => rig.seen.filter((r) => r.method === 'GET' && r.url === '/v1/quotations').length,
    row: (q) => page.getByRole('button', { name: q.quoteNumber, exact: true }),
    async to(screen, heading) {
      await nav().getByRole('button', { name: screen }).click();
      await page.getByRole('heading', { name: heading, exact: true }).waitFor();
    },
    async signIn() {
      await page.getByLabel('Email').fill(user.email);
      await page.getByLabel('Password', { exact: true }).fill('any password');
      await page.getByRole('button', { name: 'Sign in' }).click();
      await page.getByRole('button', { name: 'Open Quotation' }).click();
    },
    // Fills a one-line quotation for the exported subject, prepares it and exports it.
    async prepareAndExport() {
      await page.locator('#quotation-subject').fill(exported.subject);
      await page.getByLabel('Recipient name').fill('Budi');
      await page.getByLabel('Description for line 1').fill('Centrifugal pump');
      await page.getByLabel('Quantity for line 1').fill('2');
      await page.getByLabel('Unit price for line 1').fill('1.650.000');
      await page.getByRole('button', { name: 'Prepare', exact: true }).click();
      await page.getByText('Quotation prepared. Review the totals before exporting.').waitFor();
      await page.getByRole('button', { name: 'Export PDF' }).click();
      await page.getByText(/^Quotation 1502260042( revision \d{2})? exported to .+\.pdf\.$/).waitFor();
    },
  };
}

export { STEP_MS };
