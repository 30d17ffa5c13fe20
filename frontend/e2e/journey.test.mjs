// A new company's first day, through the whole real stack: Debian's chromium drives the page,
// kivo-devbridge runs the host's bound objects, and they talk to a real kivo-server over a fresh
// schema of the test cluster. Each step checks what the user sees; the steps build on each other.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { STEP_MS } from './harness.mjs';
import { harnessWithService } from './service.mjs';

const admin = { email: 'ana@kivo.example', name: 'Ana Admin', password: 'first day password' };

let service;
// What the steps hand on to the next: the quotation's number, its printed copies' addresses, the
// customer's purchase order number and the backup file.
const issued = { number: '', firstCopy: '', secondCopy: '', sinceBackup: '' };
const order = { number: 'PO/PS/2026/0042', backup: '' };

function run(cmd, args) {
  return new Promise((resolve, reject) => {
    execFile(cmd, args, { timeout: STEP_MS }, (err, stdout, stderr) =>
      err ? reject(new Error(`${cmd}: ${stderr || err.message}`)) : resolve(stdout));
  });
}

// The address in the first page's QR code, read the way a phone would: from the printed image.
async function qrAddress(pdf) {
  const image = `${pdf}.page1`;
  await run('pdftoppm', ['-png', '-r', '200', '-f', '1', '-l', '1', '-singlefile', pdf, image]);
  return (await run('zbarimg', ['-q', '--raw', `${image}.png`])).trim();
}
// The customer's purchase order as their own system would print it: one page of text, written out
// object by object with a cross-reference table that points at each one, as a real PDF has.
function customerPurchaseOrderPdf(lines) {
  const text = lines.map((l, i) => `BT /F1 14 Tf 72 ${760 - 24 * i} Td (${l}) Tj ET`).join('\n');
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>',
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
    `<< /Length ${text.length} >>\nstream\n${text}\nendstream`,
  ];
  let pdf = '%PDF-1.4\n';
  const offsets = objects.map((body, i) => {
    const at = pdf.length;
    pdf += `${i + 1} 0 obj\n${body}\nendobj\n`;
    return at;
  });
  const xref = pdf.length;
  pdf += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  pdf += offsets.map((o) => `${String(o).padStart(10, '0')} 00000 n \n`).join('');
  pdf += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(pdf, 'latin1');
}

const rig = harnessWithService({
  name: 'journey',
  token: 'e2e-journey-token-0123456789',
  viewport: { width: 1280, height: 900 },
});
const { shot } = rig;
let page;

before(async () => {
  page = await rig.start();
  service = rig.service;
  // The purchase-order editor slides quotation cards in as they scroll into view, so a card a
  // script has just scrolled to is still moving under the pointer when the click lands (a person
  // clicks after the motion). With reduced motion the cards stand still from the start.
  await page.emulateMedia({ reducedMotion: 'reduce' });
}, { timeout: 4 * STEP_MS });

after(async () => {
  await rig.stop();
}, { timeout: 3 * STEP_MS });

// The export toast names the issued number (and revision) and the file written.
const exportedToast = /^Quotation \d{10}( revision \d{2})? exported to .+\.pdf\.$/;
// The first export's toast can still be on screen when the next export finishes, so a later export
// waits for its own revision's toast rather than any export toast.
const revisionExportedToast = (revision) => new RegExp(`^Quotation \\d{10} revision ${revision} exported to .+\\.pdf\\.$`);

// From wherever the journey stands to a workspace's archive, the way a user goes: home, the
// workspace, then its Archive. The quotation archive shows the rows of the last visit at once and
// reads the list again behind them; the steps go on once it has (Refresh is enabled again), since
// they look for what changed since then.
async function openArchive(workspace) {
  await page.getByRole('button', { name: 'Back to Home' }).click();
  await page.getByRole('button', { name: `Open ${workspace}` }).click();
  await page.getByRole('navigation', { name: 'Primary' }).getByRole('button', { name: 'Archive' }).click();
  if (workspace === 'Quotation') await page.locator('main button:has-text("Refresh"):enabled').waitFor();
}

// Prepares the quotation in the editor and exports it, as revision nn.
async function prepareAndExport(nn) {
  await page.getByRole('button', { name: 'Prepare', exact: true }).click();
  await page.getByText('Quotation prepared. Review the totals before exporting.').waitFor();
  await page.getByRole('button', { name: 'Export PDF' }).click();
  await page.getByText(revisionExportedToast(nn)).waitFor();
}
// The PDF of revision nn that the save dialog wrote.
async function revisionPdf(nn) {
  const file = (await readdir(join(rig.home, 'dialogs'))).find((f) => f.includes(`_Rev.${Number(nn)}_`));
  assert.ok(file, `revision ${nn} written`);
  return join(rig.home, 'dialogs', file);
}

test('the first administrator activates the invite, signs in and adds a client', { timeout: 6 * STEP_MS }, async () => {
  const code = await service.inviteFirstAdmin(admin.email, admin.name);

  await page.getByRole('button', { name: 'Activate with an invite code' }).waitFor();
  await shot('journey-00-sign-in');
  await page.getByRole('button', { name: 'Activate with an invite code' }).click();
  await shot('journey-00-activation');
  // Pasted with blanks, as it may come out of a chat message.
  await page.getByLabel('Invite code').fill(` ${code.slice(0, 8)} ${code.slice(8)} `);
  await page.getByLabel('New password', { exact: true }).fill(admin.password);
  await page.getByLabel('Confirm password', { exact: true }).fill(admin.password);
  await page.getByRole('button', { name: 'Activate account' }).click();
  await page.getByText('Your account is activated. Sign in with your new password.').waitFor();
  await page.getByText(admin.email).waitFor();
  await shot('journey-01-activated');
  await page.getByRole('button', { name: 'Finish — back to sign in' }).click();

  // The code is spent: activating it again is refused in words.
  await page.getByRole('button', { name: 'Activate with an invite code' }).click();
  await page.getByLabel('Invite code').fill(code);
  await page.getByLabel('New password', { exact: true }).fill('another password');
  await page.getByLabel('Confirm password', { exact: true }).fill('another password');
  await page.getByRole('button', { name: 'Activate account' }).click();
  await page.getByRole('alert').waitFor();
  await page.getByRole('button', { name: 'Back to sign in' }).click();

  await page.getByLabel('Email').fill(admin.email);
  await page.getByLabel('Password', { exact: true }).fill('not the password');
  await page.getByRole('button', { name: 'Sign in' }).click();
  await page.getByRole('alert').waitFor();
  await page.getByLabel('Password', { exact: true }).fill(admin.password);
  await page.getByRole('button', { name: 'Sign in' }).click();
  await page.getByRole('heading', { name: 'Workspaces' }).waitFor();
  await shot('journey-02-home');

  await page.getByRole('button', { name: 'Open Admin Dashboard' }).click();
  await page.getByRole('heading', { name: 'Clients', exact: true }).waitFor();
  await page.getByRole('button', { name: 'New client' }).click();
  await page.getByPlaceholder('PT Sinar Bahari Teknik').fill('PT Pelanggan Setia');
  await page.getByPlaceholder('Street, city, province').fill('Jl. Merdeka 1, Batam, Kepulauan Riau');
  await page.getByRole('button', { name: 'Create client' }).click();
  // The code is the next free one after the clients the company started with.
  await page.getByText(/^PT Pelanggan Setia created with code \d\d\.$/).waitFor();
  await page.getByRole('cell', { name: /PT Pelanggan Setia/ }).first().waitFor();
  await shot('journey-03-client');
  assert.deepEqual(rig.problems, []);
});

test('a quotation with three items, PPN and a discount is prepared, previewed and exported', { timeout: 8 * STEP_MS }, async () => {
  // Straight from the Clients page: the client added there is offered in the editor at once.
  await page.getByRole('button', { name: 'Back to Home' }).click();
  await page.getByRole('button', { name: 'Open Quotation' }).click();
  // A new user is offered the features tutorial first; this one goes straight to work.
  await page.getByRole('button', { name: 'Skip' }).waitFor();
  await shot('journey-04-tour');
  await page.getByRole('button', { name: 'Skip' }).click();
  await page.getByRole('heading', { name: 'Quotation details' }).waitFor();

  await page.locator('#quotation-subject').fill('Pumping station upgrade');
  await page.getByRole('combobox', { name: 'Customer' }).click();
  await page.getByRole('option', { name: /PT Pelanggan Setia/ }).click();
  await page.getByLabel('Recipient name').fill('Budi Santoso');
  await page.getByRole('radiogroup', { name: 'Tax zone' }).getByText('Non-FTZ').click();

  // 1: a priced line with a margin and a detail line.
  await page.getByLabel('Description for line 1').fill('Centrifugal pump 5 kW');
  await page.getByLabel('Quantity for line 1').fill('2');
  await page.getByLabel('Unit price for line 1').fill('12.500.000');
  await page.getByRole('switch', { name: 'Enable profit margin for line 1' }).click();
  await page.getByLabel('Profit margin percentage for line 1').fill('20');
  await page.getByRole('button', { name: 'Description lines' }).first().click();
  await page.getByRole('button', { name: 'Add description line' }).first().click();
  await page.getByLabel('Description line 1 for line 1', { exact: true }).fill('Stainless steel impeller');

  // 2: split into two priced sub-items.
  await page.getByRole('button', { name: 'Add line' }).click();
  await page.getByLabel('Description for line 2').fill('Control panel');
  await page.getByRole('button', { name: 'Split into sub-items' }).nth(1).click();
  await page.getByLabel('Description for sub-item 1 of line 2').fill('PLC cabinet');
  await page.getByLabel('Quantity for sub-item 1 of line 2').fill('1');
  await page.getByLabel('Unit cost for sub-item 1 of line 2').fill('8.000.000');
  await page.getByRole('button', { name: 'Add sub-item' }).click();
  await page.getByLabel('Description for sub-item 2 of line 2').fill('Wiring and cable trays');
  await page.getByLabel('Quantity for sub-item 2 of line 2').fill('3');
  await page.getByLabel('Unit cost for sub-item 2 of line 2').fill('500.000');

  // 3: a line with a row discount.
  await page.getByRole('button', { name: 'Add line' }).click();
  await page.getByLabel('Description for line 3').fill('Installation and commissioning');
  await page.getByLabel('Quantity for line 3').fill('1');
  await page.getByLabel('Unit price for line 3').fill('5.000.000');
  await page.getByRole('switch', { name: 'Enable a discount for line 3' }).click();
  await page.getByLabel('Discount percentage for line 3').fill('10');
  // 30,000,000 + 9,500,000 + 4,500,000 sells for 44,000,000; PPN 11 % brings it to 48,840,000.
  await page.getByText('Rp48.840.000').first().waitFor();
  await page.getByText('Rp4.840.000').first().waitFor();
  await shot('journey-04-editor');

  await page.getByRole('button', { name: 'Prepare', exact: true }).click();
  await page.getByText('Quotation prepared. Review the totals before exporting.').waitFor();
  // The three views of one calculation.
  await page.getByText('01 — Initial preview').waitFor();
  await page.getByRole('heading', { name: 'Original prices before margin' }).waitFor();
  await page.getByText('02 — Internal breakdown').waitFor();
  await page.getByText('03 — Quotation preview').waitFor();
  const printable = page.frameLocator('iframe[title="Customer-facing quotation preview"]');
  await printable.getByText('Centrifugal pump 5 kW').first().waitFor();
  await printable.getByText('PLC cabinet').first().waitFor();
  await printable.getByText('Stainless steel impeller').first().waitFor();
  const previewDate = (await printable.locator('body').innerText()).match(/Issue Date\s+(\w+ \d{2}, \d{4})/)?.[1];
  assert.ok(previewDate, 'the preview shows an issue date');
  await shot('journey-05-previews');

  await page.getByRole('button', { name: 'Export PDF' }).click();
  await page.getByText(exportedToast).waitFor();
  await shot('journey-06-exported');
  assert.deepEqual(rig.problems, []);
  const pdfs = (await readdir(join(rig.home, 'dialogs'))).filter((f) => f.endsWith('.pdf'));
  assert.equal(pdfs.length, 1, `one PDF written: ${pdfs}`);
  const pdf = join(rig.home, 'dialogs', pdfs[0]);
  assert.equal((await readFile(pdf)).subarray(0, 5).toString(), '%PDF-');

  // The printed QR code leads to the service's verification page, which vouches for the totals.
  const verifyURL = await qrAddress(pdf);
  assert.ok(verifyURL.startsWith(`${service.url}/v/`), verifyURL);
  const verification = await page.context().newPage();
  await verification.goto(verifyURL);
  await verification.getByText('Verified').first().waitFor();
  await verification.getByText('This document matches our records.').waitFor();
  const evidence = await verification.locator('body').innerText();
  assert.match(evidence, /Grand total\s+Rp48\.840\.000/);
  assert.match(evidence, /PPN\s+Rp4\.840\.000/);
  assert.match(evidence, /Issued to\s+PT Pelanggan Setia/);
  // The preview promised the day the paper carries, at any hour and in any desktop zone.
  assert.equal(evidence.match(/\bDate\s+(\w+ \d{2}, \d{4})/)?.[1], previewDate);
  issued.number = evidence.match(/Quotation\s+(\d{10})/)[1];
  issued.firstCopy = verifyURL;
  if (process.env.KIVO_E2E_SHOTS) await verification.screenshot({ path: join(process.env.KIVO_E2E_SHOTS, 'journey-07-verified.png'), fullPage: true });
  await verification.close();
});

test('the archive lists the quotation; a new revision supersedes the first printed copy', { timeout: 6 * STEP_MS }, async () => {
  assert.ok(issued.number, 'the export step gave a quote number');
  await page.getByRole('navigation', { name: 'Primary' }).getByRole('button', { name: 'Archive' }).click();
  // The exported quotation stays in the editor as saved work: leaving it asks nothing.
  await page.getByRole('button', { name: issued.number, exact: true }).waitFor();
  await shot('journey-08-archive');
  await page.getByRole('button', { name: issued.number, exact: true }).click();
  await page.getByText('Pumping station upgrade').first().waitFor();
  await shot('journey-08-archive-detail');
  await page.getByRole('button', { name: /^Edit revision/ }).click();
  await page.getByRole('heading', { name: 'Quotation details' }).waitFor();
  assert.equal(await page.getByLabel('Description for line 3').inputValue(), 'Installation and commissioning');
  await page.getByLabel('Quantity for line 3').fill('2');
  await prepareAndExport('01');

  const pdfs = (await readdir(join(rig.home, 'dialogs'))).filter((f) => f.endsWith('.pdf')).sort();
  assert.equal(pdfs.length, 2, `a second PDF beside the first: ${pdfs}`);
  const addresses = await Promise.all(pdfs.map((f) => qrAddress(join(rig.home, 'dialogs', f))));
  const secondCopy = addresses.find((a) => a !== issued.firstCopy);
  assert.ok(secondCopy && addresses.includes(issued.firstCopy), `${addresses}`);
  issued.secondCopy = secondCopy;

  const verification = await page.context().newPage();
  await verification.goto(issued.firstCopy);
  await verification.getByText('Superseded').first().waitFor();
  await verification.getByText(/a newer revision has been issued since/).waitFor();
  await verification.goto(secondCopy);
  await verification.getByText('Verified').first().waitFor();
  // 4,500,000 more before tax: 48,500,000 + 11 % PPN.
  assert.match(await verification.locator('body').innerText(), /Grand total\s+Rp53\.835\.000/);
  await verification.close();
  assert.deepEqual(rig.problems, []);
});

test('a purchase order from the new revision is reconciled, given its PDF and saved with a confirmation number', { timeout: 6 * STEP_MS }, async () => {
  assert.ok(issued.secondCopy, 'the revision step issued revision 01');
  await page.getByRole('button', { name: 'Back to Home' }).click();
  await page.getByRole('button', { name: 'Open Purchase Orders' }).click();
  // The purchase-order tour is offered once too.
  await page.getByRole('button', { name: 'Skip' }).waitFor();
  await shot('journey-09-po-tour');
  await page.getByRole('button', { name: 'Skip' }).click();
  await page.getByRole('navigation', { name: 'Primary' }).getByRole('button', { name: 'Drafts' }).click();
  await page.getByRole('button', { name: 'Add Purchase Order from a Quotation' }).first().click();
  await page.getByRole('button', { name: `Quotation ${issued.number}, PT Pelanggan Setia` }).click();
  await page.getByText('This quotation has 2 issued revisions. Choose the one the purchase order follows.').waitFor();
  await shot('journey-09-source-picker');
  await page.getByRole('button', { name: /^Revision 1, issued / }).click();
  await page.getByRole('button', { name: 'Continue' }).click();
  await page.getByText('The purchase order will be linked to this exact issued revision.').waitFor();
  await page.getByRole('button', { name: 'Confirm source' }).click();
  await page.getByText(`Purchase order draft created from quotation ${issued.number}, revision 1.`).waitFor();
  // Customer, tax basis and lines come from revision 01, so the draft prints what the quotation printed.
  await page.getByText(`From quotation ${issued.number} · revision 1`).waitFor();
  const draft = await page.locator('main').innerText();
  assert.match(draft, /Tax zone\s+Non-FTZ/);
  assert.match(draft, /Printed grand total\s+Rp53\.835\.000/);
  assert.match(draft, /Grand total\s+Rp53\.835\.000/);
  await shot('journey-09-po-draft');

  await page.getByLabel('Customer PO number').fill(order.number);
  await page.getByLabel('PO date').fill('2026-12-10');
  // The customer orders one pump where the quotation offered two: the line no longer matches its
  // quotation item, which is offered under it until the user decides. This one keeps the order's.
  await page.getByLabel('Quantity for line 1').fill('1');
  await page.keyboard.press('Tab');
  await page.getByText('Your line already has values. Using this replaces them.').waitFor();
  await page.getByRole('button', { name: 'Ignore quotation 1' }).click();
  await page.getByRole('button', { name: 'Ignore quotation 1' }).waitFor({ state: 'detached' });
  // 15,000,000 less on the pump line: 33,500,000 before PPN.
  assert.match(await page.locator('main').innerText(), /Grand total\s+Rp37\.185\.000/);

  const pdf = join(rig.home, 'customer-po.pdf');
  await writeFile(pdf, customerPurchaseOrderPdf([`PURCHASE ORDER ${order.number}`, 'PT Pelanggan Setia', '1 x Centrifugal pump 5 kW']));
  const chooser = page.waitForEvent('filechooser');
  await page.getByRole('button', { name: 'Attach customer PO PDF' }).click();
  await (await chooser).setFiles(pdf);
  await page.getByText('Version 1 of 1').waitFor();
  await page.getByText('customer-po.pdf').waitFor();
  await shot('journey-10-po-reconciled');

  await page.getByLabel('Generate a confirmation number when this purchase order is saved').click();
  await page.getByRole('button', { name: 'Final Save' }).click();
  await page.getByText('One-way: a saved record is read-only').waitFor();
  await page.getByText('The attached customer PO PDF stays with this record.').waitFor();
  await page.getByText('Assigned when saved').waitFor();
  await shot('journey-11-po-final-save');
  await page.getByRole('button', { name: 'Final save', exact: true }).click();
  const saved = page.getByText(/^Purchase order saved\. Confirmation number 23\d{8}\.$/);
  await saved.waitFor();
  order.confirmation = (await saved.innerText()).match(/23\d{8}/)[0];
  // The saved record shows the number beside the PDF, and the decision taken on line 1.
  await page.getByText(order.confirmation, { exact: true }).waitFor();
  const pane = page.getByRole('complementary', { name: 'Reconciliation' });
  const changed = pane.getByText('This purchase order changed while its reconciliation was loading.');
  await pane.getByText(/^(Line 1 quantity|This purchase order changed|The saved reconciliation history could not|No reconciliation session)/).first().waitFor();
  // The pane offers a reload when the record moved on while it loaded; a person would take it.
  if (await changed.isVisible()) {
    await pane.getByRole('button', { name: 'Reload' }).click();
    await pane.getByText('Line 1 quantity').waitFor();
  }
  assert.match(await pane.innerText(), /Line 1 quantity\s+Kept PO\s+Kept PO by Ana Admin/i);
  const record = await page.locator('main').innerText();
  assert.match(record, /PDF attached/i);
  assert.match(record, /Grand total\s+Rp37\.185\.000/);
  await shot('journey-12-po-saved');
  assert.deepEqual(rig.problems, []);
});

test('an administrator keeps a backup, then deletes the order with its chain through the ten-letter challenge', { timeout: 6 * STEP_MS }, async () => {
  assert.ok(order.confirmation, 'the purchase order was saved');
  await page.getByRole('button', { name: 'Back to Home' }).click();
  await page.getByRole('button', { name: 'Open Admin Dashboard' }).click();
  // Every administration screen, as the administrator looks around before the backup.
  const primary = page.getByRole('navigation', { name: 'Primary' });
  await primary.getByRole('button', { name: 'Team' }).click();
  await page.getByText(admin.email).first().waitFor();
  await shot('journey-13-team');
  await primary.getByRole('button', { name: 'Company' }).click();
  for (const section of ['General', 'Units', 'Quotation', 'Portal']) {
    await page.getByRole('tab', { name: section }).click();
    await page.getByRole('button', { name: /^Save / }).waitFor();
    // The quotation section's sample arrives on its own, and its Download button fades in then.
    if (section === 'Quotation') await page.getByRole('button', { name: 'Download sample' }).and(page.locator(':enabled')).waitFor();
    await page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished.catch(() => {}))));
    await shot(`journey-13-company-${section.toLowerCase()}`);
  }
  await primary.getByRole('button', { name: 'Backups' }).click();
  await page.getByRole('button', { name: 'Download latest backup' }).waitFor();
  await shot('journey-13-backups');
  await page.getByRole('button', { name: 'Download latest backup' }).click();
  const savedTo = page.getByText(/^Backup saved to .+\.dump\.$/);
  await savedTo.waitFor();
  order.backup = (await savedTo.innerText()).replace(/^Backup saved to /, '').replace(/\.$/, '');
  assert.equal((await readFile(order.backup)).subarray(0, 5).toString(), 'PGDMP');

  // A revision issued after the backup, which the restore below rolls back.
  await openArchive('Quotation');
  await page.getByRole('button', { name: issued.number, exact: true }).click();
  await page.getByRole('button', { name: 'Edit revision 01' }).click();
  await page.getByText(`Editing ${issued.number}. Exporting will create revision 02.`).waitFor();
  await page.getByLabel('Quantity for line 3').fill('3');
  await prepareAndExport('02');
  issued.sinceBackup = await qrAddress(await revisionPdf('02'));

  await openArchive('Purchase Orders');
  await page.getByRole('button', { name: `More actions for purchase order ${order.number}` }).click();
  await shot('journey-13-po-archive-menu');
  await page.getByRole('menuitem', { name: `Delete purchase order ${order.number}` }).click();
  const dialog = page.getByRole('dialog', { name: `Delete purchase order ${order.number}` });
  await dialog.getByText('Delete the entire chain').click();
  await dialog.getByText('2 removed · 0 kept').waitFor();
  await dialog.getByLabel('Deletion reason').fill('The customer withdrew the order and the quotation with it.');
  await dialog.getByLabel(`Type ${order.number} to confirm`).fill(order.number);
  await dialog.getByRole('button', { name: 'Delete permanently' }).waitFor();
  assert.ok(await dialog.getByRole('button', { name: 'Delete permanently' }).isDisabled(), 'armed before the challenge');
  await dialog.getByRole('button', { name: 'Generate the ten-letter challenge' }).click();
  await dialog.getByText(/^Type these ten letters below\. They expire at /).waitFor();
  const letters = (await dialog.locator('[data-deletion-challenge] p').first().innerText()).trim();
  assert.match(letters, /^[A-HJKMNP-Z]{10}$/);
  await shot('journey-13-deletion-challenge');
  // Accepted in any case.
  await dialog.getByLabel('Ten-letter challenge').fill(letters.toLowerCase());
  await dialog.getByRole('button', { name: 'Delete permanently' }).click();
  await dialog.waitFor({ state: 'detached' });
  await page.getByText('No saved purchase orders yet').waitFor();

  await openArchive('Quotation');
  await page.getByText('No quotations saved yet').waitFor();
  await shot('journey-14-chain-deleted');
  assert.deepEqual(rig.problems, []);
});

test('the backup is restored: everyone signs in again and the quotation and its order are back', { timeout: 6 * STEP_MS }, async () => {
  assert.ok(order.backup, 'a backup was downloaded');
  await page.getByRole('button', { name: 'Back to Home' }).click();
  await page.getByRole('button', { name: 'Open Admin Dashboard' }).click();
  await page.getByRole('navigation', { name: 'Primary' }).getByRole('button', { name: 'Backups' }).click();
  await page.getByPlaceholder('RESTORE').fill('restore');
  // The open dialog picks the one dump in the folder: the backup saved before the deletion.
  await page.getByRole('button', { name: 'Select backup and restore' }).click();
  await page.getByText('Restore complete: 1 quotations, 2 revisions. Everyone has been signed out — sign in again.').waitFor();
  await page.getByText(/^Restored 1 quotations and 2 revisions\. Safety snapshot: kivo-safety-.+\.dump\. Sign in again to continue\.$/).waitFor();
  await shot('journey-15-restored');
  // Until the page's next session check notices, screens whose calls are refused say why.
  await page.getByRole('navigation', { name: 'Primary' }).getByRole('button', { name: 'Clients' }).click();
  await page.getByText(/^(Everyone has been signed out by the database restore — sign in again to continue\.|Your session ended\. Sign in to continue where you left off\.)$/).first().waitFor();
  assert.equal(await page.getByText("We couldn't load clients. Try again.").count(), 0);

  // The restore ended every session; the page finds out at its next session check, at most a
  // minute later, and asks for the password again.
  await page.getByText('Your session ended. Sign in to continue where you left off.').first().waitFor({ timeout: 2 * STEP_MS });
  await shot('journey-15-session-ended');
  await page.getByLabel('Email').fill(admin.email);
  await page.getByLabel('Password', { exact: true }).fill(admin.password);
  await page.getByRole('button', { name: 'Sign in' }).click();
  await openArchive('Quotation');
  await page.getByRole('button', { name: issued.number, exact: true }).waitFor();
  assert.match(await page.locator('main').innerText(), /Pumping station upgrade\s+01\s+Rp53\.835\.000/);
  await shot('journey-16-archive-after-restore');

  await openArchive('Purchase Orders');
  await page.getByRole('button', { name: `Open purchase order ${order.number}` }).waitFor();

  // The printed copy still verifies: its evidence came back with the quotation.
  const verification = await page.context().newPage();
  await verification.goto(issued.secondCopy);
  await verification.getByText('Verified').first().waitFor();
  await verification.close();
  assert.deepEqual(rig.problems, []);
});

test('after the restore the quotation goes on after the revision the restore rolled back', { timeout: 6 * STEP_MS }, async () => {
  assert.ok(issued.sinceBackup, 'revision 02 was issued after the backup');
  await openArchive('Quotation');
  await page.getByRole('button', { name: issued.number, exact: true }).click();
  // The archive holds revision 01 as the newest again; 02 is spent, its printed code with it.
  await page.getByRole('button', { name: 'Edit revision 01' }).click();
  await page.getByText(`Editing ${issued.number}. Exporting will create revision 03.`).waitFor();
  await page.getByText(/next revision\s+03/).first().waitFor();
  await shot('journey-17-next-revision-after-restore');
  await prepareAndExport('03');

  const address = await qrAddress(await revisionPdf('03'));
  assert.notEqual(address, issued.sinceBackup);
  assert.ok(address.endsWith('03') && issued.sinceBackup.endsWith('02'), `${address} ${issued.sinceBackup}`);
  const verification = await page.context().newPage();
  await verification.goto(address);
  await verification.getByText('Verified').first().waitFor();
  await verification.close();
  assert.deepEqual(rig.problems, []);
});

test('an older revision is edited as the quotation\'s next revision and its printed copy verifies', { timeout: 6 * STEP_MS }, async () => {
  assert.ok(issued.number, 'the export step gave a quote number');
  await openArchive('Quotation');
  await page.getByRole('button', { name: issued.number, exact: true }).click();
  // Revisions 03, 01 and 00 are on record; the first one issued is taken up again.
  await page.getByRole('combobox', { name: 'Quotation revision' }).click();
  await page.getByRole('option', { name: 'Revision 00' }).click();
  await page.getByRole('button', { name: 'Edit revision 00' }).click();
  await page.getByText(`Editing ${issued.number}. Exporting will create revision 04.`).waitFor();
  await page.getByText(/next revision\s+04/).first().waitFor();
  // Revision 00's own lines, with the single installation it offered.
  assert.equal(await page.getByLabel('Quantity for line 3').inputValue(), '1');
  await shot('journey-18-older-revision');
  await prepareAndExport('04');

  const pdf = await revisionPdf('04');
  const address = await qrAddress(pdf);
  assert.ok(address.endsWith('04'), address);
  const verification = await page.context().newPage();
  await verification.goto(address);
  await verification.getByText('Verified').first().waitFor();
  const evidence = await verification.locator('body').innerText();
  assert.match(evidence, new RegExp(`Quotation\\s+${issued.number}\\s+Revision\\s+04`));
  assert.match(evidence, /Grand total\s+Rp48\.840\.000/);
  await verification.close();
  assert.deepEqual(rig.problems, []);
});
