// A purchase order the customer sent before anyone looked up its quotation: entered on a blank
// draft (which starts from the device's tax defaults, FTZ and Goods), then linked to the Non-FTZ
// quotation revision it answers. The two tax bases differ, so the user is asked which one the order
// carries; taking the quotation's, the order charges the PPN the quotation printed. Through the
// whole real stack: chromium, kivo-devbridge with the host's bound objects, and a real kivo-server.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { STEP_MS } from './harness.mjs';
import { harnessWithService } from './service.mjs';

const admin = { email: 'ana@kivo.example', name: 'Ana Admin', password: 'tax basis password' };
const customer = 'PT Pelanggan Pajak';
const poNumber = 'PO/TX/2026/0007';
// Two pumps at 10,000,000 each: 20,000,000, and 11 % PPN in Non-FTZ makes 22,200,000.
const printedGrandTotal = 'Rp22.200.000';
const withoutPpn = 'Rp20.000.000';

const rig = harnessWithService({
  name: 'po-tax-basis',
  token: 'e2e-po-tax-basis-token-0123456789',
  viewport: { width: 1280, height: 900 },
});
const { shot } = rig;
let page;
let quoteNumber = '';

before(async () => {
  page = await rig.start();
  // The editor slides quotation cards in as they scroll into view; with reduced motion they stand
  // still, so a click lands where a person would click.
  await page.emulateMedia({ reducedMotion: 'reduce' });
}, { timeout: 4 * STEP_MS });

after(async () => {
  await rig.stop();
}, { timeout: 3 * STEP_MS });

test('an administrator signs in and issues a Non-FTZ quotation with PPN', { timeout: 8 * STEP_MS }, async () => {
  const code = await rig.service.inviteFirstAdmin(admin.email, admin.name);
  await page.getByRole('button', { name: 'Activate with an invite code' }).click();
  await page.getByLabel('Invite code').fill(code);
  await page.getByLabel('New password', { exact: true }).fill(admin.password);
  await page.getByLabel('Confirm password', { exact: true }).fill(admin.password);
  await page.getByRole('button', { name: 'Activate account' }).click();
  await page.getByRole('button', { name: 'Finish — back to sign in' }).click();
  await page.getByLabel('Email').fill(admin.email);
  await page.getByLabel('Password', { exact: true }).fill(admin.password);
  await page.getByRole('button', { name: 'Sign in' }).click();
  await page.getByRole('heading', { name: 'Workspaces' }).waitFor();

  await page.getByRole('button', { name: 'Open Admin Dashboard' }).click();
  await page.getByRole('button', { name: 'New client' }).click();
  await page.getByPlaceholder('PT Sinar Bahari Teknik').fill(customer);
  await page.getByPlaceholder('Street, city, province').fill('Jl. Sudirman 5, Jakarta');
  await page.getByRole('button', { name: 'Create client' }).click();
  await page.getByText(new RegExp(`^${customer} created with code \\d\\d\\.$`)).waitFor();

  await page.getByRole('button', { name: 'Back to Home' }).click();
  await page.getByRole('button', { name: 'Open Quotation' }).click();
  await page.getByRole('button', { name: 'Skip' }).click();
  await page.getByRole('heading', { name: 'Quotation details' }).waitFor();
  await page.locator('#quotation-subject').fill('Booster pumps');
  await page.getByRole('combobox', { name: 'Customer' }).click();
  await page.getByRole('option', { name: new RegExp(customer) }).click();
  await page.getByLabel('Recipient name').fill('Dewi Lestari');
  await page.getByRole('radiogroup', { name: 'Tax zone' }).getByText('Non-FTZ').click();
  await page.getByLabel('Description for line 1').fill('Booster pump 3 kW');
  await page.getByLabel('Quantity for line 1').fill('2');
  await page.getByLabel('Unit price for line 1').fill('10.000.000');
  await page.getByText(printedGrandTotal).first().waitFor();

  await page.getByRole('button', { name: 'Prepare', exact: true }).click();
  await page.getByText('Quotation prepared. Review the totals before exporting.').waitFor();
  await page.getByRole('button', { name: 'Export PDF' }).click();
  const exported = page.getByText(/^Quotation \d{10} exported to .+\.pdf\.$/);
  await exported.waitFor();
  quoteNumber = (await exported.innerText()).match(/\d{10}/)[0];
  assert.deepEqual(rig.problems, []);
});

test('a blank order linked to the revision asks for the tax basis and, taking the quotation\'s, charges its PPN', { timeout: 8 * STEP_MS }, async () => {
  assert.ok(quoteNumber, 'the quotation was issued');
  await page.getByRole('button', { name: 'Back to Home' }).click();
  await page.getByRole('button', { name: 'Open Purchase Orders' }).click();
  await page.getByRole('button', { name: 'Skip' }).click();
  await page.getByRole('navigation', { name: 'Primary' }).getByRole('button', { name: 'Editor' }).click();

  // The blank draft starts from the device defaults.
  await page.getByRole('heading', { name: 'New purchase order' }).waitFor();
  assert.equal(await page.getByRole('combobox', { name: 'Tax zone' }).innerText().then((t) => t.trim()), 'FTZ');
  await page.getByLabel('Customer PO number').fill(poNumber);
  await page.getByLabel('PO date').fill('2026-12-10');
  await page.getByRole('button', { name: 'Add line' }).first().click();
  await page.getByLabel('Description for line 1').fill('Booster pump 3 kW');
  await page.getByLabel('Quantity for line 1').fill('2');
  await page.getByLabel('Unit price for line 1').fill('10.000.000');
  await page.keyboard.press('Tab');
  // FTZ charges no PPN.
  await page.getByRole('complementary', { name: 'Source, totals and customer PO document' }).getByText(withoutPpn).first().waitFor();
  await shot('po-tax-01-blank-draft');

  await page.getByRole('button', { name: 'Link a Quotation' }).click();
  await page.getByRole('button', { name: `Quotation ${quoteNumber}, ${customer}` }).click();
  await page.getByRole('button', { name: 'Continue' }).click();
  await page.getByText('The purchase order will be linked to this exact issued revision.').waitFor();
  await page.getByRole('button', { name: 'Confirm source' }).click();

  const question = page.getByRole('alertdialog', { name: 'Tax basis' });
  await question.getByText("Choose whether to keep this purchase order's tax basis or use the quotation revision's.").waitFor();
  const bases = await question.innerText();
  assert.match(bases, /This purchase order\s+FTZ · Goods · no PPN/);
  assert.match(bases, /Quotation revision\s+Non-FTZ · Goods · PPN \(11%\)/);
  await shot('po-tax-02-question');
  await question.getByRole('button', { name: "Use the quotation revision's tax basis" }).click();
  await page.getByText(new RegExp(`^Linked to quotation ${quoteNumber}, revision 0\\. Your entered values were kept\\.$`)).waitFor();

  const rail = page.getByRole('complementary', { name: 'Source, totals and customer PO document' });
  await rail.getByText(/^Printed grand total/).waitFor();
  const totals = await rail.innerText();
  assert.match(totals, /PPN \(11%\) Charged on top\s+Rp2\.200\.000/);
  assert.match(totals, new RegExp(`\\nGrand total\\s+${printedGrandTotal.replace(/\./g, '\\.')}`));
  assert.match(totals, new RegExp(`Printed grand total\\s+${printedGrandTotal.replace(/\./g, '\\.')}`));
  assert.match(await page.locator('main').innerText(), /Tax zone\s+Non-FTZ/);
  await shot('po-tax-03-linked');

  // The customer's line answers quotation item 1; once matched, nothing stands before Final Save.
  await page.getByRole('button', { name: 'Change quotation match for Line 1' }).click();
  await page.getByRole('combobox', { name: 'Line 1 quotation match' }).click();
  await page.getByRole('option', { name: /^Quotation item 1 · / }).click();
  await page.getByRole('button', { name: 'Final Save' }).click();
  await page.getByText('One-way: a saved record is read-only').waitFor();
  // The customer's PDF is not at hand; saving without it is said out loud.
  await page.getByLabel('Confirm saving without the customer PDF').check();
  await shot('po-tax-04-final-save');
  await page.getByRole('button', { name: 'Final save', exact: true }).click();
  await page.getByText('Purchase order saved and finalized.').waitFor();

  const record = await page.locator('main').innerText();
  assert.match(record, new RegExp(`Grand total\\s+${printedGrandTotal.replace(/\./g, '\\.')}`));
  // The history says the user took the quotation's basis, in their name.
  const pane = page.getByRole('complementary', { name: 'Reconciliation' });
  await pane.getByText('Tax basis').first().waitFor();
  assert.match(await pane.innerText(), /Tax basis[\s\S]*Used Quotation by Ana Admin/i);
  assert.doesNotMatch(await pane.innerText(), /Kept PO/i);
  await shot('po-tax-05-saved');
  assert.deepEqual(rig.problems, []);
});
