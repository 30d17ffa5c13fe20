// The archive over a slow link, through the real host: the newest rows show while the rest of the
// list comes; a person who leaves the archive while its list comes and comes back joins the read
// under way (its progress and the rows come so far), so the service is asked for the list once
// however many trips are made; and a read on coming back that the link
// stalls part-way through leaves the rows on screen, with a notice that they may be out of date and
// why, in the words for a stalled link, and Try again beside it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { harness, STEP_MS } from './harness.mjs';
import { standIn, knownDevice } from './stand-in.mjs';

const count = 10_000;
const user = { id: 9, email: 'rina@kivo.example', displayName: 'Rina Wulan', role: 'admin' };
const quotations = Array.from({ length: count }, (_, i) => ({
  id: count - i,
  quoteNumber: `Q-${String(count - i).padStart(6, '0')}`,
  customerName: `PT Pelanggan ${1 + (i % 99)}`,
  subject: `Pump set ${i}`,
  currency: 'IDR',
  createdAt: '2026-11-02T03:00:00Z',
  displayGrand: '12.500.000',
  grandTotal: 12_500_000,
  revision: 1,
}));
const newest = quotations[0].quoteNumber;
const listBody = JSON.stringify({ quotations });
const length = Buffer.byteLength(listBody);
const halfway = Math.floor(listBody.length / 2); // the body is ASCII: characters are bytes

// How each read of the list is answered, in turn; a read beyond the plan gets the whole list at once.
//   'held':    its length and half of it, and the rest once the test lets it go
//   'stalled': its length and half of it, and then nothing, until the host gives up
const plan = [];
let letGo;
const halfSent = [];
function halfNow(route) {
  return (res) => {
    res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': length });
    res.write(listBody.slice(0, halfway), () => halfSent.push(route));
    res.on('error', () => {}); // the host hangs up on a stalled reply
    if (route === 'held') new Promise((resolve) => (letGo = resolve)).then(() => res.end(listBody.slice(halfway)));
  };
}

const { serve } = standIn({
  user,
  token: 'tok-reads-1',
  units: [{ value: 'pcs', label: 'Pieces' }],
  clients: [{ id: 1, code: 2, name: 'PT Pelanggan 1' }],
  drafts: [],
  quiet: { requests: [] },
  routes(req, body, url) {
    if (req.method === 'GET' && url.pathname === '/v1/quotations') {
      const route = plan.shift();
      return [200, route ? halfNow(route) : { quotations }];
    }
  },
});

const deviceState = knownDevice('v0.20.0', user.id);

const rig = harness({ name: 'archive-reads', token: 'e2e-archive-reads-0123456789', serve, viewport: { width: 1280, height: 800 },
  initScript: deviceState });
const { shot } = rig;
let page;

before(async () => {
  page = await rig.start();
}, { timeout: 4 * STEP_MS });

after(() => rig.stop(), { timeout: 2 * STEP_MS });

const megabytes = (bytes) => (bytes / 1_000_000).toFixed(1);
const listReads = () => rig.seen.filter((r) => r.method === 'GET' && r.url === '/v1/quotations').length;
const nav = () => page.getByRole('navigation', { name: 'Primary' });
const placeholders = () => page.getByRole('status', { name: 'Loading quotations' });
const newestRow = () => page.getByRole('button', { name: newest, exact: true });

async function toDrafts() {
  await nav().getByRole('button', { name: 'Drafts' }).click();
  await page.getByRole('heading', { name: 'Drafts', exact: true }).waitFor();
}
async function toArchive() {
  await nav().getByRole('button', { name: 'Archive' }).click();
  await page.getByRole('heading', { name: 'Archive', exact: true }).waitFor();
}

test('coming back to the archive while its list comes joins that read; a read the link stalls keeps the rows and says why', { timeout: 10 * STEP_MS }, async () => {
  await page.getByLabel('Email').fill(user.email);
  await page.getByLabel('Password', { exact: true }).fill('any password');
  await page.getByRole('button', { name: 'Sign in' }).click();
  await page.getByRole('button', { name: 'Open Quotation' }).click();

  // The first read: half the list comes, and the person goes back and forth meanwhile. Each time
  // the archive shows how far that one read has come.
  plan.push('held');
  await toArchive();
  const come = `${megabytes(halfway)} of ${megabytes(length)} MB received`;
  await placeholders().getByText(come).waitFor();
  // The newest rows are on screen before the rest of the list has come, and say how many.
  await newestRow().waitFor();
  await placeholders().getByText(/^[\d,]+ quotations so far — /).waitFor();
  assert.ok(await page.locator('button:has-text("Refresh"):disabled').isVisible(), 'the read is still under way');
  for (let trip = 0; trip < 3; trip++) {
    await toDrafts();
    await toArchive();
    await placeholders().getByText(come).waitFor();
    await newestRow().waitFor();
  }
  await shot('archive-reads-00-joined-read');
  letGo();
  await newestRow().waitFor();
  await page.locator('button:has-text("Refresh"):enabled').waitFor();
  assert.equal(listReads(), 1, 'four visits while the list came, one read of it');

  // Away and back: the rows at once, and one read of them again, however often the person comes
  // back while it is out. The link stalls half-way through it.
  plan.push('stalled');
  await toDrafts();
  await toArchive();
  await newestRow().waitFor();
  for (let trip = 0; trip < 2; trip++) {
    await toDrafts();
    await toArchive();
  }
  assert.equal(await placeholders().count(), 0, 'no placeholders over the rows');
  const outOfDate = "These quotations may be out of date: we couldn't read the archive again. " +
    `The connection stalled: nothing arrived for 30 s, with ${come}.`;
  const notice = page.getByRole('alert').filter({ hasText: outOfDate });
  // The host gives up on the stalled read after its stall time-out; this wait only bounds a hang.
  await notice.first().waitFor({ timeout: 4 * STEP_MS });
  assert.equal(listReads(), 2, 'three visits while the list was read again, one read of it');
  assert.deepEqual(halfSent, ['held', 'stalled']);
  assert.ok(await newestRow().isVisible(), 'the rows stay under the notice');
  assert.equal(await page.getByText(/We couldn't load the quotation archive/).count(), 0, 'no failure in the list\'s place');
  await shot('archive-reads-01-stalled-read-keeps-rows');

  // Try again, beside the notice, reads the list again; it comes whole, and the notice goes.
  const section = page.locator('[data-tutorial="quotation-archive"]');
  await section.getByRole('alert').getByRole('button', { name: 'Try again' }).click();
  await page.locator('button:has-text("Refresh"):enabled').waitFor();
  assert.equal(listReads(), 3);
  assert.equal(await section.getByRole('alert').count(), 0, 'the notice is gone once the list was read');
  assert.ok(await newestRow().isVisible());
  assert.deepEqual(rig.problems, []);
});
