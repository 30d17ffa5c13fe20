// The quotation editor against the real host: kivo-devbridge serves the page and the bound
// objects, a stand-in quotation service answers them, and Debian's chromium fills a one-line
// quotation, prepares it and reads the host's customer preview.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { harness, STEP_MS } from './harness.mjs';
import { standIn, knownDevice } from './stand-in.mjs';

const ana = { id: 7, email: 'ana@kivo.example', displayName: 'Ana Putri', role: 'admin' };

const { serve } = standIn({
  user: ana,
  token: 'tok-app-1',
  password: 'right password',
  latest: 'v0.21.0',
  changelog: '## [0.20.0]\n### Fixed\n- Exports keep their **revision** number.\n## [0.19.0]\n### Added\n- Drafts.\n',
  units: [{ value: 'pcs', label: 'pcs' }, { value: 'Lot', label: 'Lot' }],
  labels: [],
  clients: [{ id: 1, code: 2, name: 'PT Pelanggan' }],
  drafts: [{ id: 4, label: 'Pump', subject: 'Pump', itemCount: 2 }, { id: 5, label: 'Valve', itemCount: 1 }],
  routes(req, body, url) {
    switch (`${req.method} ${url.pathname}`) {
      case 'GET /v1/auth/deletion-requests/mine':
        return [200, []];
      case 'GET /v1/auth/email-change-requests/mine':
        return [200, { requests: [{ id: 3, proposedEmail: 'ana.p@kivo.example', status: 'approved' }] }];
    }
  },
});

// This device last acknowledged 0.19.0, so the 0.20.0 notes are due after sign-in; Ana has taken
// both feature tours on it.
const deviceState = knownDevice('v0.19.0', ana.id);

const rig = harness({ name: 'editor', token: 'e2e-editor-token-0123456789', serve, viewport: { width: 1280, height: 800 },
  initScript: deviceState });
const { shot } = rig;
let page;

before(async () => {
  page = await rig.start();
}, { timeout: 4 * STEP_MS });

after(() => rig.stop(), { timeout: 2 * STEP_MS });

test('a one-line quotation is prepared and shows its customer preview', { timeout: 4 * STEP_MS }, async () => {
  await page.getByLabel('Email').fill('ana@kivo.example');
  await page.getByLabel('Password', { exact: true }).fill('right password');
  await page.getByRole('button', { name: 'Sign in' }).click();
  const notes = page.getByRole('dialog', { name: "What's new in Kivo" });
  await notes.getByRole('button', { name: 'Got it' }).click();
  await page.getByRole('button', { name: 'Open Quotation' }).click();
  await page.getByRole('heading', { name: 'Quotation details' }).waitFor();

  const prepare = page.getByRole('button', { name: 'Prepare', exact: true });
  assert.equal(await prepare.isDisabled(), true, 'nothing to prepare in a blank editor');
  await page.locator('#quotation-subject').fill('Supply of pumps');
  await page.getByLabel('Recipient name').fill('Budi');
  await page.getByLabel('Description for line 1').fill('Centrifugal pump');
  await page.getByLabel('Quantity for line 1').fill('2');
  await page.getByLabel('Unit price for line 1').fill('1.500.000');
  await page.getByRole('switch', { name: 'Enable profit margin for line 1' }).click();
  await page.getByLabel('Profit margin percentage for line 1').fill('10');
  // The live figures: 2 × 1,650,000 sells for 3,300,000.
  await page.getByText('Rp3.300.000').first().waitFor();
  await shot('editor-filled');

  await prepare.click();
  await page.getByText('Quotation prepared. Review the totals before exporting.').waitFor();
  await page.getByRole('heading', { name: 'Review before export' }).waitFor();
  await page.getByRole('heading', { name: 'Original prices before margin' }).waitFor();
  await page.getByRole('cell', { name: 'Centrifugal pump' }).first().waitFor();
  await page.frameLocator('iframe[title="Customer-facing quotation preview"]').getByText('Centrifugal pump').first().waitFor();
  assert.equal(await page.getByRole('button', { name: 'Export PDF' }).isEnabled(), true);
  assert.equal(await page.getByRole('button', { name: 'Prepare again' }).isVisible(), true);
  await shot('editor-prepared');

  // An edit after the prepare drops the review until the next one.
  await page.getByLabel('Quantity for line 1').fill('3');
  await page.getByRole('heading', { name: 'Review before export' }).waitFor({ state: 'detached' });
  assert.equal(await page.getByRole('button', { name: 'Export PDF' }).isDisabled(), true);
  assert.deepEqual(rig.problems, []);
});

// The test above leaves a filled editor behind, so the copy below has to ask first.
test('spreadsheet rows and a copied quotation paste into the editor', { timeout: 4 * STEP_MS }, async () => {
  const pasteInto = (locator, text) =>
    locator.evaluate((el, text) => {
      const data = new DataTransfer();
      data.setData('text/plain', text);
      el.focus();
      el.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
    }, text);

  await pasteInto(page.getByLabel('Description for line 1'), 'Gate valve\tLot\t4\t250.000\t20\r\nFlange\tPCS\t2\tRp 10.000\t\r\n');
  await page.getByLabel('Description for line 2').waitFor();
  assert.equal(await page.getByLabel('Description for line 1').inputValue(), 'Gate valve');
  assert.equal(await page.getByLabel('Quantity for line 1').inputValue(), '4');
  assert.equal(await page.getByLabel('Profit margin percentage for line 1').inputValue(), '20');
  assert.equal(await page.getByLabel('Description for line 2').inputValue(), 'Flange');
  // 4 × 250,000 with 20 % margin sells for 1,200,000.
  await page.getByText('Rp1.200.000').first().waitFor();

  const copy = {
    kind: 'kivo.quotation-copy',
    version: 1,
    source: { quoteNumber: 'Q-2026-0042', revision: 1 },
    quotation: {
      customerCode: 2, recipientName: 'Sari', recipientAddress: '', currency: 'IDR', subject: 'Copied pumps', incoterm: 'FOB',
      validityDays: 14, paymentTermDays: 30, leadTimeYears: 0, leadTimeMonths: 0, leadTimeWeeks: 2, leadTimeDays: 0,
      discountPercent: 0, taxZone: 'FTZ', taxType: 'Goods', serviceCategory: '', taxCategory: '', note: '',
      items: [{ description: 'Copied pump', qty: 1, uom: 'Lot', unitCost: 700000, marginEnabled: false, marginPercent: 0,
        discountEnabled: false, discountPercent: 0, showSubPrices: false, subItems: [] }],
    },
  };
  await pasteInto(page.locator('body'), JSON.stringify(copy));
  await page.getByText('Replace this quotation with Q-2026-0042 revision 01?').waitFor();
  assert.equal(await page.locator('#quotation-subject').inputValue(), 'Supply of pumps', 'nothing replaced before the answer');
  await page.getByRole('button', { name: 'Replace', exact: true }).click();
  await page.getByText('Pasted quotation Q-2026-0042 revision 01. Review and export when ready.').waitFor();
  assert.equal(await page.locator('#quotation-subject').inputValue(), 'Copied pumps');
  assert.equal(await page.getByLabel('Description for line 1').inputValue(), 'Copied pump');
  assert.equal(await page.getByLabel('Description for line 2').count(), 0);
  await shot('editor-pasted');
  assert.deepEqual(rig.problems, []);
});
