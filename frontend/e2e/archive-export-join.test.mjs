// The archive read over a slow link, and the person's own export meanwhile, through the real host:
// a read of the list begun before the export answers from a list that lacks the new quotation, so
// the export stops it (the host ends its transfer: the rest of it never crosses the link), coming
// back to the archive does not join it, and a new read brings the new quotation.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { harness, STEP_MS } from './harness.mjs';
import { standIn, knownDevice } from './stand-in.mjs';

const user = { id: 9, email: 'rina@kivo.example', displayName: 'Rina Wulan', role: 'admin' };
const entry = (id, quoteNumber, subject) => ({
  id, quoteNumber, customerName: 'PT Pelanggan', subject, currency: 'IDR', createdAt: '2026-11-02T03:00:00Z',
  displayGrand: '3.300.000', grandTotal: 3_300_000, revision: 1,
});
const older = entry(1, '1502260001', 'Valves');
const exported = entry(42, '1502260042', 'Supply of pumps');
let archive = [older];

// How each read of the list is answered, in turn; a read beyond the plan gets the list at once.
//   'held': its length and half of it, and the rest (of the list as it was then) once the test lets it go
const plan = [];
let letGo;
// Settles when the held read's connection closes, saying whether its reply had gone whole.
let heldClosed;
function held() {
  const body = JSON.stringify({ quotations: archive });
  const half = Math.floor(body.length / 2);
  return (res) => {
    res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) });
    res.write(body.slice(0, half));
    res.on('error', () => {});
    heldClosed = new Promise((resolve) => res.on('close', () => resolve({ whole: res.writableFinished })));
    new Promise((resolve) => (letGo = resolve)).then(() => {
      if (!res.destroyed) res.end(body.slice(half));
    });
  };
}

const { serve } = standIn({
  user,
  token: 'tok-export-join-1',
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
          id: exported.id, revision: 1, grandTotal: exported.grandTotal, issueDate: '2026-11-02' }];
      case `PUT /v1/quotations/${exported.id}/revisions/1/document`:
        return [200, {}];
    }
  },
});

const deviceState = knownDevice('v0.20.0', user.id);

const rig = harness({ name: 'archive-export-join', token: 'e2e-archive-export-join-0123456789', serve, viewport: { width: 1280, height: 800 },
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

test('coming back to the archive after an export does not join the read begun before it, and shows the new quotation', { timeout: 8 * STEP_MS }, async () => {
  await page.getByLabel('Email').fill(user.email);
  await page.getByLabel('Password', { exact: true }).fill('any password');
  await page.getByRole('button', { name: 'Sign in' }).click();
  await page.getByRole('button', { name: 'Open Quotation' }).click();

  await to('Archive', 'Archive');
  await row(older).waitFor();
  await page.locator('button:has-text("Refresh"):enabled').waitFor();

  // Away and back: the rows at once, and a read of them again that the link holds half-way. The
  // person leaves it coming and exports a quotation.
  plan.push('held');
  await to('Drafts', 'Drafts');
  await to('Archive', 'Archive');
  assert.equal(listReads(), 2);
  await to('Editor', 'Quotation details');
  await page.locator('#quotation-subject').fill(exported.subject);
  await page.getByLabel('Recipient name').fill('Budi');
  await page.getByLabel('Description for line 1').fill('Centrifugal pump');
  await page.getByLabel('Quantity for line 1').fill('2');
  await page.getByLabel('Unit price for line 1').fill('1.650.000');
  await page.getByRole('button', { name: 'Prepare', exact: true }).click();
  await page.getByText('Quotation prepared. Review the totals before exporting.').waitFor();
  await page.getByRole('button', { name: 'Export PDF' }).click();
  await page.getByText(/^Quotation 1502260042( revision \d{2})? exported to .+\.pdf\.$/).waitFor();

  // The read under way began before the export: the export stopped it in the host, whose end of
  // its connection closed with the reply half sent, before anything let the rest go.
  const stopped = await Promise.race([heldClosed, new Promise((resolve) => setTimeout(() => resolve(null), STEP_MS))]);
  assert.ok(stopped, 'the read begun before the export was not stopped');
  assert.equal(stopped.whole, false, 'the stopped read was answered whole');
  // Coming back reads the list again, and the new quotation is there.
  await to('Archive', 'Archive');
  await row(exported).waitFor();
  assert.ok(await row(older).isVisible());
  assert.equal(listReads(), 3, 'a new read, not the one begun before the export');
  await page.locator('button:has-text("Refresh"):enabled').waitFor();
  await shot('archive-export-join-00-new-quotation');

  // Letting the older read go finds nobody to send it to, and changes nothing on screen.
  letGo();
  await to('Drafts', 'Drafts');
  await to('Archive', 'Archive');
  await row(exported).waitFor();
  assert.deepEqual(rig.problems, []);
});
