// The editor's refusals and leaving it, through the real host in Debian's chromium: the field a
// refused prepare focuses keeps every key typed at once, and leaving while an export is being
// finished asks nothing once the export is done.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { harness, STEP_MS } from './harness.mjs';
import { knownDevice } from './stand-in.mjs';
import { leavingService, user } from './leaving-stand-in.mjs';

const service = leavingService();
const rig = harness({ name: 'editor-leaving', token: 'e2e-editor-leaving-0123456789', serve: service.serve,
  viewport: { width: 1280, height: 800 }, initScript: knownDevice('v0.20.0', user.id) });
let page;

before(async () => {
  page = await rig.start();
  await mkdir(join(rig.home, 'dialogs'), { recursive: true }); // where the save dialog puts the PDF
}, { timeout: 4 * STEP_MS });

after(() => rig.stop(), { timeout: 2 * STEP_MS });

const recipient = () => page.locator('#quotation-recipient');
const question = () => page.getByRole('alertdialog', { name: 'Discard unsaved changes?' });

test('the field a refused prepare focuses keeps every key typed at once', { timeout: 4 * STEP_MS }, async () => {
  await page.getByLabel('Email').fill(user.email);
  await page.getByLabel('Password', { exact: true }).fill('any password');
  await page.getByRole('button', { name: 'Sign in' }).click();
  await page.getByRole('button', { name: 'Open Quotation' }).click();
  await page.locator('#quotation-subject').fill('Supply of pumps');
  await page.getByLabel('Description for line 1').fill('Centrifugal pump');
  await page.getByLabel('Quantity for line 1').fill('2');
  await page.getByLabel('Unit price for line 1').fill('1.650.000');

  // Each try starts from the keyboard in another field, as a person presses Ctrl+Enter there.
  for (const typed of ['Budi', 'qwer']) {
    await page.getByLabel('Unit price for line 1').focus();
    await page.keyboard.press('Control+Enter');
    await page.waitForFunction(() => document.activeElement?.id === 'quotation-recipient');
    await page.keyboard.type(typed);
    assert.equal(await recipient().inputValue(), typed);
    await recipient().fill('');
  }
  await page.getByRole('alert').filter({ hasText: 'recipient name are required' }).waitFor();
  assert.deepEqual(rig.problems, []);
});

test('leaving while an export is being finished goes on without a question once it is done', { timeout: 4 * STEP_MS }, async () => {
  await recipient().fill('Budi');
  await page.getByRole('button', { name: 'Prepare', exact: true }).click();
  await page.getByText('Quotation prepared. Review the totals before exporting.').waitFor();

  // The service answers the export; its document upload, the host's last step, is held.
  service.holdDocument();
  await page.getByRole('button', { name: 'Export PDF' }).click();
  await service.documentHeld;
  await page.getByText('Rendering PDF…').first().waitFor();
  await page.getByRole('navigation', { name: 'Primary' }).getByRole('button', { name: 'Archive' }).click();
  await question().waitFor();

  service.letDocumentGo();
  // The question goes in the same drawing that tells of the export.
  await page.getByText('Quotation 1502260042 exported to', { exact: false }).waitFor();
  assert.equal(await question().count(), 0, 'the question stayed after the export was done');
  await page.getByRole('heading', { name: 'Archive', exact: true }).waitFor();
  await page.getByRole('button', { name: '1502260042', exact: true }).waitFor();
  assert.deepEqual(rig.problems, []);
});
