// The person's own export shows in the archive at once, through the real host: coming back to the
// archive after it, the new quotation's row is there while the read of the whole list after the
// export is still crossing the link, and that read, once whole, keeps it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { harness, STEP_MS } from './harness.mjs';
import { standIn, knownDevice } from './stand-in.mjs';

const user = { id: 9, email: 'rina@kivo.example', displayName: 'Rina Wulan', role: 'admin' };
const entry = (id, quoteNumber, subject) => ({
  id, quoteNumber, customerName: 'PT Pelanggan', subject, currency: 'IDR', createdAt: '2026-11-02T03:00:00Z',
  displayGrand: '3.300.000', grandTotal: 3_300_000, revision: 0,
});
const older = entry(1, '1502260001', 'Valves');
const exported = entry(42, '1502260042', 'Supply of pumps');
let archive = [older];

// How each read of the list is answered, in turn; a read beyond the plan gets the list at once.
//   'held': half of the list, and the rest once the test lets it go
const plan = [];
let letGo;
function held() {
  const body = JSON.stringify({ quotations: archive });
  const half = Math.floor(body.length / 2);
  return (res) => {
    res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) });
    res.write(body.slice(0, half));
    res.on('error', () => {});
    new Promise((resolve) => (letGo = resolve)).then(() => {
      if (!res.destroyed) res.end(body.slice(half));
    });
  };
}

const { serve } = standIn({
  user,
  token: 'tok-own-change-1',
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
          id: exported.id, revision: 0, grandTotal: exported.grandTotal, issueDate: '2026-11-02' }];
      case `PUT /v1/quotations/${exported.id}/revisions/0/document`:
        return [200, {}];
    }
  },
});

const deviceState = knownDevice('v0.20.0', user.id);

const rig = harness({ name: 'archive-own-change', token: 'e2e-archive-own-change-0123456789', serve, viewport: { width: 1280, height: 800 },
  initScript: deviceState });
const { shot } = rig;
let page;

before(async () => {
  page = await rig.start();
  await mkdir(join(rig.home, 'dialogs'), { recursive: true }); // where the save dialog puts the PDF
}, { timeout: 4 * STEP_MS });

after(() => rig.stop(), { timeout: 2 * STEP_MS });

const listReads = () => rig.seen.filter((r) => r.method === 'GET' && r.url === '/v1/quotations').length;
const nav = () => page.getByRole('navigation', { name: 'Primary' });
const row = (q) => page.getByRole('button', { name: q.quoteNumber, exact: true });

async function to(name, heading) {
  await nav().getByRole('button', { name }).click();
  await page.getByRole('heading', { name: heading, exact: true }).waitFor();
}

test("the person's own export is in the archive at once, while the read after it is still crossing the link", { timeout: 8 * STEP_MS }, async () => {
  await page.getByLabel('Email').fill(user.email);
  await page.getByLabel('Password', { exact: true }).fill('any password');
  await page.getByRole('button', { name: 'Sign in' }).click();
  await page.getByRole('button', { name: 'Open Quotation' }).click();

  await to('Archive', 'Archive');
  await row(older).waitFor();
  await page.locator('button:has-text("Refresh"):enabled').waitFor();

  await to('Editor', 'Quotation details');
  await page.locator('#quotation-subject').fill(exported.subject);
  await page.getByLabel('Recipient name').fill('Budi');
  await page.getByLabel('Description for line 1').fill('Centrifugal pump');
  await page.getByLabel('Quantity for line 1').fill('2');
  await page.getByLabel('Unit price for line 1').fill('1.650.000');
  await page.getByRole('button', { name: 'Prepare', exact: true }).click();
  await page.getByText('Quotation prepared. Review the totals before exporting.').waitFor();
  await page.getByRole('button', { name: 'Export PDF' }).click();
  await page.getByText(/^Quotation 1502260042 exported to .+\.pdf\.$/).waitFor();

  // Back to the archive: the read of the list after the export is held half-way, yet the new
  // quotation is there, first, and nothing says the rows are older than the change.
  plan.push('held');
  await to('Archive', 'Archive');
  await row(exported).waitFor();
  assert.equal(listReads(), 2);
  const order = await page.locator('tbody tr:not([aria-hidden="true"])').evaluateAll((rows) =>
    rows.map((r) => r.querySelector('button')?.textContent.trim()));
  assert.deepEqual(order, [exported.quoteNumber, older.quoteNumber]);
  assert.equal(await page.getByText(/read before your last change/).count(), 0);
  assert.ok(await page.locator('button:has-text("Refresh"):disabled').isVisible(), 'the read after the export is not under way');
  await shot('archive-own-change-00-placed');

  // The read, once whole, confirms the row.
  letGo();
  await page.locator('button:has-text("Refresh"):enabled').waitFor();
  await row(exported).waitFor();
  assert.equal(listReads(), 2);
  assert.deepEqual(rig.problems, []);
});
