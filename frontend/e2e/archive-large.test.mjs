// The archive at a company's size: a stand-in service with tens of thousands of quotations behind
// the real host. The page draws only the rows in view, so the table holds a bounded number of
// elements whatever the archive's size; the keyboard still reaches the last row, whose number is
// focused where a person can see it; scrolling to the end shows the last row whole; and coming
// back to the archive shows the rows at once. The first read comes slowly, and its placeholders
// say how much of it has come.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { harness, STEP_MS } from './harness.mjs';
import { standIn, knownDevice } from './stand-in.mjs';

const count = 40_000;
const user = { id: 9, email: 'rina@kivo.example', displayName: 'Rina Wulan', role: 'admin' };
const quoteNumber = (i) => `15${String(1 + (i % 99)).padStart(2, '0')}26${String(count - i).padStart(5, '0')}`;
// Newest first, as the service orders them; every seventh subject runs to a second line and more.
const quotations = Array.from({ length: count }, (_, i) => ({
  id: count - i,
  quoteNumber: quoteNumber(i),
  customerName: `PT Pelanggan ${1 + (i % 99)}`,
  subject: i % 7 === 0 ? `Pumping station upgrade ${i}, with the spare parts, the installation and two years of maintenance visits` : `Pump set ${i}`,
  currency: 'IDR',
  createdAt: '2026-11-02T03:00:00Z',
  displayGrand: '12.500.000',
  grandTotal: 12_500_000,
  revision: i % 3,
}));
const lastNumber = quotations[count - 1].quoteNumber;

// The first read of the list sends its length and half of it, and the rest only once the page has
// said how much has come.
const listBody = JSON.stringify({ quotations });
const halfway = Math.floor(listBody.length / 2);
let sendTheRest;
const theRest = new Promise((resolve) => (sendTheRest = resolve));
let listReads = 0;
function halfNowTheRestLater(res) {
  res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(listBody) });
  res.write(listBody.slice(0, halfway));
  theRest.then(() => res.end(listBody.slice(halfway)));
}

const { serve } = standIn({
  user,
  token: 'tok-archive-1',
  units: [{ value: 'pcs', label: 'Pieces' }],
  clients: [{ id: 1, code: 2, name: 'PT Pelanggan 1' }],
  drafts: [],
  quiet: { requests: [] },
  routes(req, body, url) {
    if (req.method === 'GET' && url.pathname === '/v1/quotations')
      return [200, ++listReads === 1 ? halfNowTheRestLater : { quotations }];
  },
});

const deviceState = knownDevice('v0.20.0', user.id);

const rig = harness({ name: 'archive-large', token: 'e2e-archive-token-0123456789', serve, viewport: { width: 1280, height: 800 },
  initScript: deviceState });
const { shot } = rig;
let page;

before(async () => {
  page = await rig.start();
  // This file times the page, not how the bridge compresses a list of megabytes.
  await page.setExtraHTTPHeaders({ 'Accept-Encoding': 'identity' });
}, { timeout: 4 * STEP_MS });

after(() => rig.stop(), { timeout: 2 * STEP_MS });

// What the archive's table holds now, and where the focus is and whether a person sees it there:
// inside the window, inside the table's box below its sticky header, and not covered.
function tableNow() {
  const table = document.querySelector('[data-tutorial="quotation-archive-list"] table');
  const rows = [...table.querySelectorAll('tbody > tr[aria-rowindex]')];
  const el = document.activeElement;
  const r = el.getBoundingClientRect();
  const box = table.parentElement.getBoundingClientRect();
  const head = table.tHead.getBoundingClientRect();
  const inView = r.height > 0 && r.top >= Math.max(0, head.bottom - 0.5) && r.bottom <= Math.min(innerHeight, box.bottom) + 0.5;
  const hit = inView ? document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) : null;
  return {
    rowCount: Number(table.getAttribute('aria-rowcount')),
    elements: table.querySelectorAll('*').length,
    rows: rows.length,
    indices: rows.map((row) => Number(row.getAttribute('aria-rowindex'))),
    focused: el.tagName === 'BUTTON' ? el.textContent : `${el.tagName} ${el.textContent?.slice(0, 40)}`,
    focusedRow: Number(el.closest('tr')?.getAttribute('aria-rowindex') ?? 0),
    visible: inView && hit !== null && (hit === el || el.contains(hit)),
  };
}

// Well under what one screen of rows plus a margin either side needs, and far from the 40,000
// rows (about 480,000 elements) that drawing all of them would take.
const elementBound = 2_000;
const rowBound = 150;

// A key's move is drawn with the next frame (repeats faster than the frames coalesce), so what it
// did is read two frames after it.
const drawn = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

test('an archive of 40,000 quotations draws only what is seen and the keyboard reaches its last row', { timeout: 6 * STEP_MS }, async () => {
  await page.getByLabel('Email').fill(user.email);
  await page.getByLabel('Password', { exact: true }).fill('any password');
  await page.getByRole('button', { name: 'Sign in' }).click();
  await page.getByRole('button', { name: 'Open Quotation' }).click();
  await page.getByRole('navigation', { name: 'Primary' }).getByRole('button', { name: 'Archive' }).click();
  // Megabytes of the reply as it crosses the link (the stand-in sends it uncompressed).
  const megabytes = (bytes) => (bytes / 1_000_000).toFixed(1);
  await page.getByRole('status', { name: 'Loading quotations' })
    .getByText(`${megabytes(halfway)} of ${megabytes(Buffer.byteLength(listBody))} MB received`).waitFor();
  await shot('archive-large-00-list-coming');
  sendTheRest();
  const first = page.getByRole('button', { name: quotations[0].quoteNumber, exact: true });
  await first.waitFor();
  // The newest rows show while the rest comes; the whole count is known once it has come.
  await page.locator('button:has-text("Refresh"):enabled').waitFor();

  let now = await page.evaluate(tableNow);
  assert.equal(now.rowCount, count + 1, 'aria-rowcount counts every quotation and the header');
  assert.ok(now.rows > 5 && now.rows < rowBound, `rows drawn: ${now.rows}`);
  assert.ok(now.elements < elementBound, `elements in the table: ${now.elements}`);
  assert.deepEqual(now.indices, now.indices.map((_, i) => i + 2), 'rows carry their place in the whole list');
  await shot('archive-large-01-top');

  // End takes the focus to the very last quotation, where it is seen; out of the table and back
  // in, Tab lands on it again; down there stays; up again moves one.
  await first.focus();
  await page.keyboard.press('End');
  await page.waitForFunction((last) => document.activeElement?.textContent === last, lastNumber, { timeout: STEP_MS });
  now = await page.evaluate(tableNow);
  assert.equal(now.focusedRow, count + 1);
  assert.ok(now.visible, `the last number is focused where it can be seen: ${JSON.stringify(now)}`);
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Tab');
  now = await page.evaluate(tableNow);
  assert.equal(now.focused, lastNumber, `Tab comes back to it: ${JSON.stringify(now)}`);
  assert.ok(now.visible, `and it is still seen: ${JSON.stringify(now)}`);
  assert.ok(now.elements < elementBound, `elements in the table at the end: ${now.elements}`);
  await shot('archive-large-02-last-row');
  await page.keyboard.press('ArrowDown');
  await drawn();
  assert.equal((await page.evaluate(tableNow)).focused, lastNumber);
  await page.keyboard.press('ArrowUp');
  await drawn();
  now = await page.evaluate(tableNow);
  assert.equal(now.focused, quotations[count - 2].quoteNumber);
  assert.ok(now.visible, `the row above the last is seen too: ${JSON.stringify(now)}`);

  // Press after press, each lands on the next row up, seen.
  for (let i = 0; i < 25; i++) await page.keyboard.press('ArrowUp');
  await drawn();
  now = await page.evaluate(tableNow);
  assert.equal(now.focusedRow, count - 25);
  assert.ok(now.visible, `after 25 more presses: ${JSON.stringify(now)}`);

  // Scrolled to the very end by the scrollbar, the last row shows whole at the bottom of the box.
  const end = await page.evaluate(async () => {
    const table = document.querySelector('[data-tutorial="quotation-archive-list"] table');
    const box = table.parentElement;
    box.scrollTop = 0;
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    for (let i = 0; i < 5; i++) {
      box.scrollTop = box.scrollHeight;
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    }
    const rows = table.querySelectorAll('tbody > tr[aria-rowindex]');
    const last = rows[rows.length - 1];
    return {
      index: Number(last.getAttribute('aria-rowindex')),
      gap: box.getBoundingClientRect().top + box.clientHeight - last.getBoundingClientRect().bottom,
      atEnd: Math.abs(box.scrollTop + box.clientHeight - box.scrollHeight) <= 1,
    };
  });
  assert.equal(end.index, count + 1);
  assert.ok(end.atEnd && Math.abs(end.gap) <= 1, `the last row ends at the box's bottom: ${JSON.stringify(end)}`);
  assert.ok((await page.evaluate(tableNow)).elements < elementBound);
  await shot('archive-large-03-scrolled-to-end');

  // Refresh keeps the rows while the list is read again.
  const lastRow = page.getByRole('button', { name: lastNumber, exact: true });
  await page.getByRole('button', { name: 'Refresh' }).click();
  assert.ok(await lastRow.isVisible(), 'the rows stay while the list is read again');
  await page.locator('button:has-text("Refresh"):enabled').waitFor();

  // Away and back: the rows are there at once, where they were left, and read again behind them.
  await page.getByRole('navigation', { name: 'Primary' }).getByRole('button', { name: 'Drafts' }).click();
  await page.getByRole('heading', { name: 'Drafts', exact: true }).waitFor();
  const asked = rig.seen.filter((r) => r.url === '/v1/quotations').length;
  await page.getByRole('navigation', { name: 'Primary' }).getByRole('button', { name: 'Archive' }).click();
  assert.equal(await page.getByRole('status', { name: 'Loading quotations' }).count(), 0, 'no placeholders on coming back');
  await lastRow.waitFor();
  await page.locator('button:has-text("Refresh"):enabled').waitFor();
  assert.equal(rig.seen.filter((r) => r.url === '/v1/quotations').length, asked + 1, 'the list was read again behind the rows');
  assert.deepEqual(rig.problems, []);
});
