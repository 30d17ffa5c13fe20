// The person's own export shows in the archive at once, through the real host: coming back to the
// archive after it, the new quotation's row is there while the read of the whole list after the
// export is still crossing the link, and that read, once whole, keeps it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { exportRig, STEP_MS } from './export-stand-in.mjs';

const { rig, plan, heldRead, older, exported, start, listReads, row, to, signIn, prepareAndExport } =
  exportRig({ name: 'archive-own-change', revision: 0 });
let page;

before(async () => {
  page = await start();
}, { timeout: 4 * STEP_MS });

after(() => rig.stop(), { timeout: 2 * STEP_MS });

test("the person's own export is in the archive at once, while the read after it is still crossing the link", { timeout: 8 * STEP_MS }, async () => {
  await signIn();
  await to('Archive', 'Archive');
  await row(older).waitFor();
  await page.locator('button:has-text("Refresh"):enabled').waitFor();

  await to('Editor', 'Quotation details');
  await prepareAndExport();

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
  await rig.shot('archive-own-change-00-placed');

  // The read, once whole, confirms the row.
  heldRead.letGo();
  await page.locator('button:has-text("Refresh"):enabled').waitFor();
  await row(exported).waitFor();
  assert.equal(listReads(), 2);
  assert.deepEqual(rig.problems, []);
});
