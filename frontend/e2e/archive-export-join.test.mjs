// The archive read over a slow link, and the person's own export meanwhile, through the real host:
// a read of the list begun before the export answers from a list that lacks the new quotation, so
// the export stops it (the host ends its transfer: the rest of it never crosses the link), coming
// back to the archive does not join it, and a new read brings the new quotation.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { exportRig, STEP_MS } from './export-stand-in.mjs';

const { rig, plan, heldRead, older, exported, start, listReads, row, to, signIn, prepareAndExport } =
  exportRig({ name: 'archive-export-join', revision: 1 });
let page;

before(async () => {
  page = await start();
}, { timeout: 4 * STEP_MS });

after(() => rig.stop(), { timeout: 2 * STEP_MS });

test('coming back to the archive after an export does not join the read begun before it, and shows the new quotation', { timeout: 8 * STEP_MS }, async () => {
  await signIn();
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
  await prepareAndExport();

  // The read under way began before the export: the export stopped it in the host, whose end of
  // its connection closed with the reply half sent, before anything let the rest go.
  const stopped = await Promise.race([heldRead.closed, new Promise((resolve) => setTimeout(() => resolve(null), STEP_MS))]);
  assert.ok(stopped, 'the read begun before the export was not stopped');
  assert.equal(stopped.whole, false, 'the stopped read was answered whole');
  // Coming back reads the list again, and the new quotation is there.
  await to('Archive', 'Archive');
  await row(exported).waitFor();
  assert.ok(await row(older).isVisible());
  assert.equal(listReads(), 3, 'a new read, not the one begun before the export');
  await page.locator('button:has-text("Refresh"):enabled').waitFor();
  await rig.shot('archive-export-join-00-new-quotation');

  // Letting the older read go finds nobody to send it to, and changes nothing on screen.
  heldRead.letGo();
  await to('Drafts', 'Drafts');
  await to('Archive', 'Archive');
  await row(exported).waitFor();
  assert.deepEqual(rig.problems, []);
});
