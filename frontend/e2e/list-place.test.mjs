// The windowed lists keep the person's place, measured in the page as a person sees it: a stand-in
// service with tens of thousands of quotations whose rows differ in height (long customer names
// wrap), thousands of drafts and hundreds of team members. Scrolled to the middle, a deletion
// leaves the rows in view where they were (the deleted one gone, the next in its place) and a
// Refresh that brings a new quotation leaves the first row in view first; a search in the Team tab
// starts at the top; a dragged scrollbar thumb finds rows drawn at every frame; the focus stays on
// its row however far the view scrolls, and coming back from an opened quotation finds its row
// highlighted and focused. Home, End and the page keys move the focus (and the archive's
// highlight) to a row in view; a read begun before a deletion, held back until after it, never
// brings the deleted item back; deleting a member leads the focus to the next step, and deleting a
// list's last row leaves the focus on the emptied list; in the Team list the keys go from member to
// member from their Role, which takes the arrows only once entered with Enter; a held ArrowDown
// stops where it is let go however slowly a move is drawn, and any held list key does on a machine
// too slow to draw each repeat; a notice dismissed with the keyboard gives the focus back; and a
// restore forgets the archive kept for coming back before any screen can draw it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { harness, STEP_MS } from './harness.mjs';
import { standIn, knownDevice } from './stand-in.mjs';

const user = { id: 9, email: 'rina@kivo.example', displayName: 'Rina Wulan', role: 'admin' };

// Long enough to wrap in the customer column, to two or three lines at this window's width.
const longName = (i) => `PT Pelanggan Setia Bersama Sejahtera Teknik Mandiri Nusantara Cabang ${i} Kepulauan Riau`;

// Newest first, as the service orders them. The newest 300 are all one height; further down every
// third customer name wraps and every seventh subject runs to a second line.
const quotationCount = 40_000;
let nextQuotation = quotationCount + 1;
const quotation = (id) => {
  const i = quotationCount - id;
  return {
    id,
    quoteNumber: `Q-${String(id).padStart(6, '0')}`,
    customerName: i >= 300 && i % 3 === 0 ? longName(i) : `PT Pelanggan ${1 + (i % 99)}`,
    subject: i >= 300 && i % 7 === 0 ? `Pumping station upgrade ${i}, with the spare parts, the installation and two years of maintenance` : `Pump set ${i}`,
    currency: 'IDR',
    createdAt: '2026-11-02T03:00:00Z',
    displayGrand: '12.500.000',
    grandTotal: 12_500_000,
    revision: 1,
  };
};
let quotations = Array.from({ length: quotationCount }, (_, i) => quotation(quotationCount - i));

const draftCount = 3_000;
let nextDraft = draftCount + 1;
const draft = (id) => ({
  id,
  label: `Draft ${String(id).padStart(5, '0')}`,
  displayName: `Draft ${String(id).padStart(5, '0')}`,
  subject: `Pump set ${id}`,
  customerName: id % 4 === 0 ? longName(id) : `PT Pelanggan ${id % 99}`,
  itemCount: 1 + (id % 5),
  updatedAt: '2026-11-02T03:00:00Z',
});
let drafts = Array.from({ length: draftCount }, (_, i) => draft(draftCount - i));

const memberCount = 403;
let members = Array.from({ length: memberCount }, (_, i) => ({
  id: 100 + i,
  email: `member${i + 1}@kivo.example`,
  displayName: i % 5 === 0 ? `Member ${i + 1} ${longName(i)}` : `Member ${i + 1}`,
  role: 'staff',
  lastLoginAt: '',
  isActive: true,
  mustChangePassword: false,
}));

const field = (body, name) => {
  const key = Object.keys(body).find((k) => k.toLowerCase() === name.toLowerCase());
  return key === undefined ? undefined : body[key];
};

function preview(q) {
  const record = { type: 'quotation', id: q.id, documentNumber: q.quoteNumber, label: `Quotation ${q.quoteNumber}`, revisions: [1] };
  return {
    targetType: 'quotation', targetID: q.id, targetUUID: `uuid-${q.id}`, documentNumber: q.quoteNumber,
    documentNumberLabel: 'Quotation number', quoteNumber: q.quoteNumber, customerName: q.customerName, state: 'issued',
    version: 1, fingerprint: `fp-${q.id}`,
    scopes: [
      { scope: 'record', available: true, requiresChallenge: false, removes: [record], preserves: [] },
      { scope: 'chain', available: false, unavailableReason: 'No purchase order is connected.', removes: [], preserves: [] },
    ],
  };
}

// An answer the test holds back: the next request for `route` is answered with what the service
// held when it was asked, once the test releases it.
let held = null;
function holdNext(route) {
  let release;
  const released = new Promise((r) => {
    release = r;
  });
  const asked = new Promise((r) => {
    held = { route, released, asked: r };
  });
  return { asked, release };
}
// While closed, every request waits (the service slow to answer anything).
let gate = null;

async function serve(req, body) {
  if (gate) await gate;
  const answer = stub.serve(req, body);
  const route = `${req.method} ${new URL(req.url, 'http://x').pathname}`;
  if (held?.route === route) {
    const { released, asked } = held;
    held = null;
    asked();
    await released;
  }
  return answer;
}

const stub = standIn({
  user,
  token: 'tok-place-1',
  units: [{ value: 'pcs', label: 'Pieces' }],
  clients: [{ id: 1, code: 2, name: 'PT Pelanggan 1' }],
  quiet: { requests: [], clients: [] },
  routes(req, body, url) {
    const route = `${req.method} ${url.pathname}`;
    switch (route) {
      case 'GET /v1/quotations':
        return [200, { quotations }];
      case 'GET /v1/drafts':
        return [200, { drafts }];
      case 'GET /v1/admin/users':
        return [200, { users: members }];
      case 'POST /v1/deletions/preview': {
        const q = quotations.find((r) => r.id === field(JSON.parse(body), 'TargetID'));
        return q ? [200, preview(q)] : [404, { error: 'not found' }];
      }
      case 'POST /v1/deletions': {
        const id = field(JSON.parse(body), 'TargetID');
        const q = quotations.find((r) => r.id === id);
        if (!q) return [404, { error: 'not found' }];
        quotations = quotations.filter((r) => r.id !== id);
        return [200, { removed: preview(q).scopes[0].removes, auditIDs: [1] }];
      }
    }
    const memberPath = url.pathname.match(/^\/v1\/admin\/users\/(\d+)(\/active|\/role)?$/);
    if (memberPath) {
      const id = Number(memberPath[1]);
      const member = members.find((m) => m.id === id);
      if (!member) return [404, { error: 'not found' }];
      if (req.method === 'PATCH' && memberPath[2] === '/active') {
        members = members.map((m) => (m.id === id ? { ...m, isActive: field(JSON.parse(body), 'Active') } : m));
        return [204, null];
      }
      if (req.method === 'PATCH' && memberPath[2] === '/role') {
        members = members.map((m) => (m.id === id ? { ...m, role: field(JSON.parse(body), 'Role') } : m));
        return [204, null];
      }
      if (req.method === 'DELETE' && !memberPath[2]) {
        members = members.filter((m) => m.id !== id);
        return [200, { email: member.email }];
      }
    }
    if (route === 'POST /v1/admin/backup/restore') {
      // The restore signs everyone out and leaves a small archive.
      stub.signOut();
      quotations = Array.from({ length: 6 }, (_, i) => ({ ...quotation(i + 1), quoteNumber: `R-${i + 1}` }));
      return [200, { safetySnapshot: 'kivo-safety-1.dump', quotations: 6, revisions: 6 }];
    }
    const draftPath = url.pathname.match(/^\/v1\/drafts\/(\d+)$/);
    if (req.method === 'DELETE' && draftPath) {
      drafts = drafts.filter((d) => d.id !== Number(draftPath[1]));
      return [204, null];
    }
  },
});

const deviceState = knownDevice('v0.20.0', user.id);

const rig = harness({ name: 'list-place', token: 'e2e-list-place-token-0123456789', serve, viewport: { width: 1280, height: 800 },
  initScript: deviceState });
const { shot } = rig;
let page;

before(async () => {
  page = await rig.start();
  await page.setExtraHTTPHeaders({ 'Accept-Encoding': 'identity' });
  await page.getByLabel('Email').fill(user.email);
  await page.getByLabel('Password', { exact: true }).fill('any password');
  await page.getByRole('button', { name: 'Sign in' }).click();
  await page.getByRole('heading', { name: 'Workspaces' }).waitFor();
  await page.evaluate(`window.kivoSeen = ${seen}`);
}, { timeout: 4 * STEP_MS });

after(() => rig.stop(), { timeout: 2 * STEP_MS });

const lists = {
  archive: '[data-tutorial="quotation-archive-list"]',
  drafts: '[data-tutorial="quotation-drafts-list"]',
  team: 'table.admin-table',
};

// The items a person sees in a list now: each one whose first row shows at least in part between
// the sticky header (its cells stick, not the <thead>) and the bottom of the scrolling box, named by its first line (a quotation's
// number, a draft's name, a member's name), with where its top stands below the header.
function seen(selector) {
  const found = document.querySelector(selector);
  const table = found.tagName === 'TABLE' ? found : found.querySelector('table');
  const box = table.parentElement;
  const top = table.tHead.rows[0].cells[0].getBoundingClientRect().bottom;
  const bottom = box.getBoundingClientRect().top + box.clientHeight;
  const firsts = new Map();
  for (const tr of table.tBodies[0].rows) {
    const item = tr.dataset.windowItem;
    if (item !== undefined && !firsts.has(item)) firsts.set(item, tr);
  }
  const items = [];
  for (const tr of firsts.values()) {
    const r = tr.getBoundingClientRect();
    if (r.bottom <= top + 1 || r.top >= bottom - 1) continue;
    const name = tr.cells[0].querySelector('button, .font-medium')?.textContent.trim().split(' PT ')[0] ?? '';
    items.push({ name, top: Math.round(r.top - top), whole: r.top >= top - 1 && r.bottom <= bottom + 1 });
  }
  items.sort((a, b) => a.top - b.top);
  const focus = document.activeElement;
  const focusRow = focus?.closest('tr[data-window-item]');
  return {
    names: items.map((i) => i.name),
    whole: items.filter((i) => i.whole).map((i) => i.name),
    firstTop: items[0]?.top ?? null,
    scrollTop: box.scrollTop,
    rowCount: Number(table.getAttribute('aria-rowcount')),
    selected: [...table.querySelectorAll('tbody tr[aria-selected="true"]')].map((tr) => tr.cells[0].querySelector('button')?.textContent.trim()),
    focused: focusRow && table.contains(focusRow) ? focusRow.cells[0].querySelector('button, .font-medium')?.textContent.trim().split(' PT ')[0] : null,
    focusTag: focus?.tagName ?? null,
  };
}

// What a list shows once it has stopped moving: the same items at the same places for five frames.
async function settled(selector) {
  return page.evaluate(async (selector) => {
    const look = window.kivoSeen;
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    let last = '';
    let same = 0;
    for (let i = 0; i < 600 && same < 5; i++) {
      await frame();
      const now = JSON.stringify(look(selector));
      same = now === last ? same + 1 : 0;
      last = now;
    }
    return JSON.parse(last);
  }, selector);
}

// Moves the list's scroll position to a fraction of its whole height, as a scrollbar would.
async function scrollTo(selector, fraction) {
  await page.evaluate(({ selector, fraction }) => {
    const found = document.querySelector(selector);
    const box = (found.tagName === 'TABLE' ? found : found.querySelector('table')).parentElement;
    box.scrollTop = (box.scrollHeight - box.clientHeight) * fraction;
  }, { selector, fraction });
  return settled(selector);
}

// Moves the list from its top to its end in steps, one each frame, as a dragged scrollbar thumb
// does, while the page looks at every frame (after its scroll events, before it paints) whether
// any row is drawn in the box's view; answers the frames looked at and those that showed no row.
function dragThumb(selector) {
  return page.evaluate(async (selector) => {
    const found = document.querySelector(selector);
    const table = found.tagName === 'TABLE' ? found : found.querySelector('table');
    const box = table.parentElement;
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    const rowInView = () => {
      const top = table.tHead.rows[0].cells[0].getBoundingClientRect().bottom;
      const bottom = box.getBoundingClientRect().top + box.clientHeight;
      return [...table.tBodies[0].rows].some((tr) => {
        if (tr.dataset.windowItem === undefined) return false;
        const r = tr.getBoundingClientRect();
        return r.bottom > top + 1 && r.top < bottom - 1;
      });
    };
    box.scrollTop = 0;
    await frame();
    const samples = { frames: 0, empty: 0, at: [] };
    const steps = 60;
    for (let i = 1; i <= steps; i++) {
      box.scrollTop = ((box.scrollHeight - box.clientHeight) * i) / steps;
      // The frame's callbacks run after its scroll events and before its paint.
      await frame();
      samples.frames++;
      if (!rowInView()) {
        samples.empty++;
        samples.at.push(Math.round(box.scrollTop));
      }
    }
    return samples;
  }, selector);
}

// A click where the control is seen now, as a person's: the page is not scrolled to it first.
async function clickWhereSeen(locator) {
  const r = await locator.boundingBox();
  assert.ok(r, `${locator} is on the page`);
  await page.mouse.click(r.x + r.width / 2, r.y + r.height / 2);
}

// Every item seen whole before, other than the one that went, is seen after, in the same order,
// and the first item seen stays first, at the same height on screen.
function assertSamePlace(before, after, gone, step) {
  const kept = before.whole.filter((n) => n !== gone);
  const stillSeen = kept.filter((n) => after.names.includes(n));
  assert.deepEqual(stillSeen, kept, `${step}: the rows in view stay in view\nbefore ${JSON.stringify(before)}\nafter  ${JSON.stringify(after)}`);
  if (before.names[0] !== gone) {
    assert.equal(after.names[0], before.names[0], `${step}: the first row in view stays first\nbefore ${JSON.stringify(before)}\nafter  ${JSON.stringify(after)}`);
    assert.ok(Math.abs(after.firstTop - before.firstTop) <= 1, `${step}: at the same height: ${before.firstTop} then ${after.firstTop}`);
  }
}

test('the archive of 40,000 quotations keeps the rows in view through a deletion and a Refresh, and the keyboard keeps its row', { timeout: 8 * STEP_MS }, async () => {
  await page.getByRole('button', { name: 'Open Quotation' }).click();
  await page.getByRole('navigation', { name: 'Primary' }).getByRole('button', { name: 'Archive' }).click();
  await page.getByRole('button', { name: quotations[0].quoteNumber, exact: true }).waitFor();
  // The newest rows show while the rest comes: the middle is the whole list's once it has come.
  await page.locator('button:has-text("Refresh"):enabled').waitFor();

  const middle = await scrollTo(lists.archive, 0.5);
  assert.ok(middle.whole.length >= 5, `rows in view in the middle: ${JSON.stringify(middle)}`);
  const first = Number(middle.names[0].slice(2));
  assert.ok(first > 10_000 && first < 30_000, `scrolled to the middle of the archive: ${middle.names[0]}`);
  await shot('list-place-01-archive-middle');

  // Delete the third quotation in view through its dialog.
  const gone = middle.whole[2];
  const next = middle.whole[3];
  await clickWhereSeen(page.getByRole('button', { name: `Delete quotation ${gone}`, exact: true }));
  const dialog = page.getByRole('dialog');
  await dialog.getByLabel('Deletion reason').fill('Entered twice');
  await dialog.getByLabel(`Type ${gone} to confirm`).fill(gone);
  await dialog.getByRole('button', { name: 'Delete permanently' }).click();
  await page.getByText('Quotation deleted.').waitFor();
  await dialog.waitFor({ state: 'detached' });
  const deleted = await settled(lists.archive);
  assert.ok(!deleted.names.includes(gone), `the deleted quotation is gone: ${JSON.stringify(deleted)}`);
  assertSamePlace(middle, deleted, gone, 'after the deletion');
  assert.equal(deleted.rowCount, quotationCount, 'aria-rowcount: the quotations left and the header');
  // The row that took the deleted one's place has the focus its Delete button had, and the highlight.
  assert.equal(deleted.focused, next, `the focus: ${JSON.stringify(deleted)}`);
  assert.deepEqual(deleted.selected, [next]);
  await shot('list-place-02-archive-deleted');

  // A quotation made elsewhere, then Refresh: the same quotations in view, the highlight kept.
  quotations = [quotation(nextQuotation++), ...quotations];
  await page.getByRole('button', { name: 'Refresh' }).click();
  await page.locator('button:has-text("Refresh"):enabled').waitFor();
  const refreshed = await settled(lists.archive);
  assert.equal(refreshed.rowCount, quotationCount + 1);
  assertSamePlace(deleted, refreshed, null, 'after the Refresh');
  assert.deepEqual(refreshed.names, deleted.names, 'the same quotations in view');
  assert.deepEqual(refreshed.selected, [next], 'the highlight stays on its quotation');

  // Tab comes back into the table on the highlighted row, in view, not on a row drawn above it.
  let back = null;
  for (let i = 0; i < 10 && back === null; i++) {
    await page.keyboard.press('Tab');
    const now = await settled(lists.archive);
    if (now.focused !== null) back = now;
  }
  assert.ok(back, 'Tab reaches the table');
  assert.equal(back.focused, next, `Tab lands on the highlighted row: ${JSON.stringify(back)}`);
  assertSamePlace(refreshed, back, null, 'Tab into the table');

  // Scrolled far down by the wheel, the focus stays on its row (drawn though far out of view);
  // ArrowDown then moves from it to the row below, which comes into view.
  const paged = await scrollTo(lists.archive, 0.9);
  assert.ok(!paged.names.includes(next), `the view moved away from the focused row: ${JSON.stringify(paged)}`);
  assert.equal(paged.focused, next, `the focus stays on its row: ${JSON.stringify(paged)}`);
  await page.keyboard.press('ArrowDown');
  const below = quotations[quotations.findIndex((q) => q.quoteNumber === next) + 1].quoteNumber;
  const moved = await settled(lists.archive);
  assert.equal(moved.focused, below, `ArrowDown moves from the focused row: ${JSON.stringify(moved)}`);
  assert.ok(moved.whole.includes(below), `and shows the row it moved to: ${JSON.stringify(moved)}`);
  assert.deepEqual(moved.selected, [below]);

  // Enter opens the quotation; Escape comes back to it highlighted and focused, in view.
  await page.keyboard.press('Enter');
  await page.locator(`${lists.archive} table`).waitFor({ state: 'detached' });
  await page.keyboard.press('Escape');
  await page.getByRole('button', { name: below, exact: true }).waitFor();
  const returned = await settled(lists.archive);
  assert.deepEqual(returned.selected, [below], `coming back keeps the highlight: ${JSON.stringify(returned)}`);
  assert.equal(returned.focused, below, `and the focus: ${JSON.stringify(returned)}`);
  assert.ok(returned.whole.includes(below));
  // The list read again on coming back: Refresh fades in once it answers.
  await page.locator('button:has-text("Refresh"):enabled').waitFor();
  await page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished.catch(() => {}))));
  await shot('list-place-03-archive-back');
  // The highlight is what assistive technology reads as the selected row of the grid.
  const cdp = await page.context().newCDPSession(page);
  const { nodes } = await cdp.send('Accessibility.getFullAXTree');
  const selectedRows = nodes
    .filter((n) => !n.ignored && n.role?.value === 'row' && n.properties?.some((p) => p.name === 'selected' && p.value.value === true))
    .map((n) => n.name?.value.split(' ')[0]);
  assert.deepEqual(selectedRows, [below], 'the selected row in the accessibility tree');
  await cdp.detach();

  // Dragging the scrollbar thumb shows rows at every frame.
  const drag = await dragThumb(lists.archive);
  assert.ok(drag.frames >= 20, `frames looked at while dragging: ${JSON.stringify(drag)}`);
  assert.equal(drag.empty, 0, `frames with no row in view while dragging: ${JSON.stringify(drag)}`);
  assert.deepEqual(rig.problems, []);
});

test('the drafts list keeps the rows in view through a deletion and a Refresh', { timeout: 6 * STEP_MS }, async () => {
  await page.getByRole('navigation', { name: 'Primary' }).getByRole('button', { name: 'Drafts' }).click();
  await page.getByRole('button', { name: drafts[0].displayName, exact: true }).waitFor();

  const middle = await scrollTo(lists.drafts, 0.5);
  assert.ok(middle.whole.length >= 5, `drafts in view in the middle: ${JSON.stringify(middle)}`);
  await shot('list-place-04-drafts-middle');

  const gone = middle.whole[2];
  await clickWhereSeen(page.getByRole('button', { name: `Delete draft ${gone}`, exact: true }));
  await clickWhereSeen(page.getByRole('button', { name: 'Confirm' }));
  await page.getByText('Draft deleted.').waitFor();
  const deleted = await settled(lists.drafts);
  assert.ok(!deleted.names.includes(gone), `the deleted draft is gone: ${JSON.stringify(deleted)}`);
  assertSamePlace(middle, deleted, gone, 'after the deletion');
  assert.equal(deleted.focused, middle.whole[3], `the focus goes to the draft in its place: ${JSON.stringify(deleted)}`);

  drafts = [draft(nextDraft++), ...drafts];
  await page.getByRole('button', { name: 'Refresh' }).click();
  await page.locator('button:has-text("Refresh"):enabled').waitFor();
  const refreshed = await settled(lists.drafts);
  assert.equal(refreshed.rowCount, draftCount + 1);
  assertSamePlace(deleted, refreshed, null, 'after the Refresh');
  assert.deepEqual(refreshed.names, deleted.names, 'the same drafts in view');
  await shot('list-place-05-drafts-refreshed');
  assert.deepEqual(rig.problems, []);
});

test('a search in the Team tab starts at the top, and a dragged thumb finds members drawn', { timeout: 6 * STEP_MS }, async () => {
  await page.getByRole('button', { name: 'Back to Home' }).click();
  await page.getByRole('button', { name: 'Open Admin Dashboard' }).click();
  await page.getByRole('navigation', { name: 'Primary' }).getByRole('button', { name: 'Team' }).click();
  await page.getByText(members[0].email).waitFor();

  const scrolled = await scrollTo(lists.team, 115 / memberCount);
  const at = Number(scrolled.names[0].split(' ')[1]);
  assert.ok(at > 90 && at < 140, `scrolled to about member 116: ${JSON.stringify(scrolled)}`);

  await page.getByLabel('Search users').fill('member 39');
  const found = await settled(lists.team);
  assert.equal(found.rowCount, 1 + 11, 'Member 39 and Members 390-399');
  assert.equal(found.scrollTop, 0, `the view starts at the top: ${JSON.stringify(found)}`);
  assert.deepEqual(found.names.slice(0, 3), ['Member 39', 'Member 390', 'Member 391'], JSON.stringify(found));
  await shot('list-place-06-team-search');

  await page.getByLabel('Search users').fill('');
  const all = await settled(lists.team);
  assert.equal(all.names[0], 'Member 1', `clearing the search starts at the top too: ${JSON.stringify(all)}`);

  const drag = await dragThumb(lists.team);
  assert.ok(drag.frames >= 20, `frames looked at while dragging: ${JSON.stringify(drag)}`);
  assert.equal(drag.empty, 0, `frames with no member in view while dragging: ${JSON.stringify(drag)}`);
  assert.deepEqual(rig.problems, []);
});

// Each list's items by the name `seen` gives them, in order, as the service holds them now.
const itemNames = {
  archive: () => quotations.map((q) => q.quoteNumber),
  drafts: () => drafts.map((d) => d.displayName),
  team: () => members.map((m) => m.displayName.split(' PT ')[0]),
};

const primary = () => page.getByRole('navigation', { name: 'Primary' });
async function openList(which) {
  const home = page.getByRole('button', { name: 'Back to Home' });
  if (which === 'team') {
    if (await home.isVisible()) await home.click();
    await page.getByRole('button', { name: 'Open Admin Dashboard' }).click();
    await primary().getByRole('button', { name: 'Team' }).click();
    await page.getByText(members[0].email, { exact: true }).waitFor();
    return;
  }
  if (!(await primary().getByRole('button', { name: 'Drafts' }).isVisible())) {
    if (await home.isVisible()) await home.click();
    await page.getByRole('button', { name: 'Open Quotation' }).click();
  }
  await primary().getByRole('button', { name: which === 'archive' ? 'Archive' : 'Drafts' }).click();
  // The archive comes back where it was left, not always at its top.
  await page.locator(`${lists[which]} tbody tr[data-window-item]`).first().waitFor();
  await page.locator('button:has-text("Refresh"):enabled').waitFor();
}

test('Home, End and the page keys move the focus, and the archive\'s highlight, to a row in view', { timeout: 10 * STEP_MS }, async () => {
  for (const which of ['team', 'archive', 'drafts']) {
    await openList(which);
    const selector = lists[which];
    const names = itemNames[which]();
    // The first button of the first row: a quotation's number, a draft's name, a member's Invite code.
    await page.evaluate((selector) => {
      const found = document.querySelector(selector);
      const table = found.tagName === 'TABLE' ? found : found.querySelector('table');
      table.querySelector('tbody tr[data-window-item] button:not([role])').focus();
    }, selector);
    let at = names.indexOf((await settled(selector)).focused);
    const steps = [
      { key: 'Home', to: () => 0 },
      { key: 'ArrowDown', to: () => at + 1 },
      { key: 'ArrowDown', to: () => at + 1 },
      { key: 'PageDown', lastInView: true },
      { key: 'PageDown', further: 1 },
      { key: 'PageDown', further: 1 },
      { key: 'ArrowDown', to: () => at + 1 },
      { key: 'PageUp', further: -1 },
      { key: 'End', to: () => names.length - 1 },
      { key: 'ArrowUp', to: () => names.length - 2 },
      { key: 'Control+End', to: () => names.length - 1 },
      { key: 'Control+Home', to: () => 0 },
    ];
    for (const step of steps) {
      await page.keyboard.press(step.key);
      const now = await settled(selector);
      const where = `${which}, ${step.key} from ${names[at]}: ${JSON.stringify(now)}`;
      const index = names.indexOf(now.focused);
      assert.ok(index >= 0, `the focus is on a row: ${where}`);
      assert.ok(now.whole.includes(now.focused), `the focused row is seen whole: ${where}`);
      if (step.to) assert.equal(now.focused, names[step.to()], where);
      if (step.lastInView) assert.equal(now.focused, now.whole.at(-1), `the last row in view: ${where}`);
      // A page further: more than a few rows.
      if (step.further) {
        assert.ok((index - at) * step.further >= 3, `a page ${step.further > 0 ? 'down' : 'up'}: ${where}`);
      }
      if (which === 'archive') assert.deepEqual(now.selected, [now.focused], `the highlight goes with the focus: ${where}`);
      at = index;
    }
    if (which === 'archive') {
      // Enter opens the row the person sees highlighted: the last one, after End.
      await page.keyboard.press('End');
      const last = quotations.at(-1);
      await settled(selector);
      const asked = rig.seen.length;
      await page.keyboard.press('Enter');
      await page.locator(`${selector} table`).waitFor({ state: 'detached' });
      // The quotation's read reaches the service after its row has gone from the page.
      const openedNow = () => rig.seen.slice(asked).map((r) => r.url.match(/^\/v1\/quotations\/(\d+)\?/)).find(Boolean);
      for (const until = Date.now() + STEP_MS; !openedNow() && Date.now() < until;) await new Promise((r) => setTimeout(r, 20));
      const opened = openedNow();
      assert.equal(Number(opened?.[1]), last.id, `Enter opens ${last.quoteNumber}: ${opened?.[0]}`);
      await page.keyboard.press('Escape');
      await page.getByRole('button', { name: last.quoteNumber, exact: true }).waitFor();
      const back = await settled(selector);
      assert.deepEqual([back.focused, back.selected], [last.quoteNumber, [last.quoteNumber]]);
    }
  }
  await shot('list-place-07-keys');
  assert.deepEqual(rig.problems, []);
});

test('in the Team list the keys go from member to member from their Role, which takes the arrows only once entered', { timeout: 6 * STEP_MS }, async () => {
  await openList('team');
  const names = itemNames.team();
  const roleRequests = () => rig.seen.filter((r) => r.method === 'PATCH' && r.url.endsWith('/role'));
  const asked = roleRequests().length;
  // Where the focus is: the member whose row holds it, and which control of theirs, open or not.
  const where = async () => {
    const now = await settled(lists.team);
    const control = await page.evaluate(() => {
      const el = document.activeElement;
      return { label: el?.getAttribute('aria-label') ?? el?.tagName, expanded: el?.getAttribute('aria-expanded') };
    });
    return { ...now, ...control, at: names.indexOf(now.focused), lists: await page.getByRole('listbox').count() };
  };
  const onClosedRole = (now, i) => now.label === `Role for ${members[i].email}` && now.expanded === 'false' && now.lists === 0;

  // Tab from the search lands on the first member's Role; twenty ArrowDowns go twenty members on.
  await page.getByLabel('Search users').focus();
  await page.keyboard.press('Tab');
  let now = await where();
  assert.ok(onClosedRole(now, 0), `Tab lands on the first member's Role: ${JSON.stringify(now)}`);
  for (let i = 0; i < 20; i++) await page.keyboard.press('ArrowDown');
  now = await where();
  assert.ok(onClosedRole(now, 20), `twenty members down, on a Role that stayed closed: ${JSON.stringify(now)}`);

  // Every key that scrolls the list leaves the focused Role whole in view (an arrow with Alt
  // scrolls a page in the browser).
  for (const key of ['PageDown', 'Alt+ArrowDown', 'End', 'ArrowUp', 'PageUp', 'Alt+ArrowUp', 'Control+End', 'Home', 'PageDown', 'Control+Home']) {
    const from = now.at;
    await page.keyboard.press(key);
    now = await where();
    const step = `${key} from ${names[from]}: ${JSON.stringify(now)}`;
    assert.ok(now.at >= 0 && onClosedRole(now, now.at), `the focus is on a member's Role: ${step}`);
    assert.ok(now.whole.includes(now.focused), `the focused member is seen whole: ${step}`);
    if (key.endsWith('End')) assert.equal(now.at, names.length - 1, step);
    if (key.endsWith('Home')) assert.equal(now.at, 0, step);
    if (/PageDown|Alt\+ArrowDown/.test(key)) assert.ok(now.at > from && now.focused === now.whole.at(-1), `down to the last member in view: ${step}`);
    if (/PageUp|Alt\+ArrowUp/.test(key)) assert.ok(now.at < from && now.focused === now.whole[0], `up to the first member in view: ${step}`);
  }

  // Enter opens the Role, whose list then takes the arrows; Escape leaves it for the rows again,
  // and nothing was changed on the way.
  await page.keyboard.press('ArrowDown');
  assert.ok(onClosedRole(await where(), 1));
  await page.keyboard.press('Enter');
  await page.getByRole('listbox').waitFor();
  await page.keyboard.press('ArrowDown');
  now = await where();
  assert.ok(now.at === 1 && now.expanded === 'true', `the open list takes the arrows, not the rows: ${JSON.stringify(now)}`);
  await page.keyboard.press('Escape');
  await page.keyboard.press('ArrowDown');
  now = await where();
  assert.ok(onClosedRole(now, 2), `Escape gives the arrows back to the rows: ${JSON.stringify(now)}`);
  assert.equal(roleRequests().length, asked, 'no role was changed on the way');
  await shot('list-place-team-keys');

  // A role changes when the person picks one.
  await page.keyboard.press('Enter');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  await page.getByText(`${members[2].email} is now admin.`).waitFor();
  assert.deepEqual(roleRequests().slice(asked).map((r) => [r.url, JSON.parse(r.body)]), [[`/v1/admin/users/${members[2].id}/role`, { role: 'admin' }]]);
  assert.deepEqual(rig.problems, []);
});

// The list's read begun before a deletion, held back until the deletion is done: its answer, made
// before the deletion, must not bring the deleted item back.
test('a read begun before a deletion never brings the deleted item back', { timeout: 10 * STEP_MS }, async () => {
  const cases = [
    {
      which: 'drafts',
      read: 'GET /v1/drafts',
      // Delete asks, Refresh begins the read, Confirm deletes while it is out.
      async remove(gone, startRead) {
        await clickWhereSeen(page.getByRole('button', { name: `Delete draft ${gone}`, exact: true }));
        await startRead();
        await clickWhereSeen(page.getByRole('button', { name: 'Confirm' }));
        await page.getByText('Draft deleted.').last().waitFor();
      },
    },
    {
      which: 'archive',
      read: 'GET /v1/quotations',
      async remove(gone, startRead) {
        await startRead();
        await clickWhereSeen(page.getByRole('button', { name: `Delete quotation ${gone}`, exact: true }));
        const dialog = page.getByRole('dialog');
        await dialog.getByLabel('Deletion reason').fill('Entered twice');
        await dialog.getByLabel(`Type ${gone} to confirm`).fill(gone);
        await dialog.getByRole('button', { name: 'Delete permanently' }).click();
        await page.getByText('Quotation deleted.').last().waitFor();
        await dialog.waitFor({ state: 'detached' });
      },
    },
  ];
  for (const { which, read, remove } of cases) {
    await openList(which);
    const middle = await scrollTo(lists[which], 0.3);
    const gone = middle.whole[2];
    const count = itemNames[which]().length;
    const hold = holdNext(read);
    await remove(gone, async () => {
      await page.getByRole('button', { name: 'Refresh' }).click();
      await hold.asked;
    });
    hold.release();
    await page.locator('button:has-text("Refresh"):enabled').waitFor();
    const after = await settled(lists[which]);
    assert.ok(!after.names.includes(gone), `${which}: ${gone} stays deleted: ${JSON.stringify(after)}`);
    assert.equal(after.rowCount, count, `${which}: the items left and the header: ${JSON.stringify(after)}`);
  }

  // The Team tab reads its list again after every change: one read begun before a deletion (after
  // Member 390 was deactivated) answers after the deletion's own.
  await openList('team');
  await page.getByLabel('Search users').fill('member39');
  for (const email of ['member399@kivo.example', 'member390@kivo.example']) {
    const hold = email === 'member390@kivo.example' ? holdNext('GET /v1/admin/users') : null;
    await page.getByRole('button', { name: `Deactivate ${email}`, exact: true }).click();
    await page.getByRole('button', { name: 'Confirm', exact: true }).click();
    if (hold) await hold.asked;
    else await page.getByRole('button', { name: `Reactivate ${email}`, exact: true }).waitFor();
    if (hold) {
      await page.getByRole('button', { name: 'Permanently delete member399@kivo.example', exact: true }).click();
      await page.getByLabel('Type member399@kivo.example to confirm deletion').fill('member399@kivo.example');
      await page.getByRole('button', { name: 'Delete forever' }).click();
      await page.getByText('Permanently deleted member399@kivo.example.').waitFor();
      await page.getByText('member399@kivo.example', { exact: true }).waitFor({ state: 'detached' });
      hold.release();
    }
  }
  await page.getByRole('button', { name: 'Reactivate member390@kivo.example', exact: true }).waitFor();
  const team = await settled(lists.team);
  assert.ok(!team.names.includes('Member 399'), `Member 399 stays deleted: ${JSON.stringify(team)}`);
  assert.equal(team.rowCount, 1 + 10, `Member 39 and Members 390-398: ${JSON.stringify(team)}`);
  assert.deepEqual(rig.problems, []);
});

test('deleting a member with the keyboard: the focus goes to the email the step asks for, then to the search when no row is left', { timeout: 6 * STEP_MS }, async () => {
  await openList('team');
  const email = 'member398@kivo.example';
  const focusNow = () => page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.tagName ?? null);
  await page.getByLabel('Search users').fill('member398');
  await page.getByRole('button', { name: `Deactivate ${email}`, exact: true }).focus();
  await page.keyboard.press('Enter');
  await page.getByRole('button', { name: 'Confirm', exact: true }).focus();
  await page.keyboard.press('Enter');
  await page.getByRole('button', { name: `Permanently delete ${email}`, exact: true }).focus();
  await page.keyboard.press('Enter');
  assert.equal(await focusNow(), `Type ${email} to confirm deletion`, 'Delete leads to the email the step asks for');
  await page.keyboard.type(email);
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Delete forever');
  await page.keyboard.press('Enter');
  await page.getByText('No matching accounts').waitFor();
  assert.equal(await focusNow(), 'Search users', 'the search takes the focus of the list that emptied');
  await shot('list-place-08-team-emptied');
  assert.deepEqual(rig.problems, []);
});

// A key held down in a window that draws a move slowly: each move the page draws costs `drawMs`
// (a busy loop as the focus reaches its row), as painting the box does in a window drawn without
// compositing. A press comes every `repeatMs` whatever the page is doing; presses it was too busy to
// take wait for it and are taken before the next frame, unless taking them has already held the
// page for a frame, as a window's event loop puts input before drawing. The key is let go one repeat
// after its last press. Answers what each frame showed: the focused item's name, by time.
async function holdArrowDown(selector, { presses, repeatMs, drawMs }) {
  return page.evaluate(async ({ selector, presses, repeatMs, drawMs }) => {
    const found = document.querySelector(selector);
    const table = found.tagName === 'TABLE' ? found : found.querySelector('table');
    const focusedName = () => {
      const row = document.activeElement?.closest('tr[data-window-item]');
      return row && table.contains(row) ? row.cells[0].querySelector('button, .font-medium')?.textContent.trim().split(' PT ')[0] : null;
    };
    const busy = (ms) => {
      const end = performance.now() + ms;
      while (performance.now() < end);
    };
    const slowDrawing = () => busy(drawMs);
    table.addEventListener('focusin', slowDrawing);
    const frames = [];
    let watching = true;
    const watch = () => {
      if (!watching) return;
      frames.push({ at: performance.now(), name: focusedName() });
      requestAnimationFrame(watch);
    };
    requestAnimationFrame(watch);
    const nextTask = () => new Promise((r) => {
      const ch = new MessageChannel();
      ch.port1.onmessage = () => r();
      ch.port2.postMessage(0);
    });
    const from = focusedName();
    const start = performance.now();
    for (let sent = 0; sent < presses;) {
      const due = start + sent * repeatMs;
      if (performance.now() < due) {
        await new Promise((r) => setTimeout(r, due - performance.now()));
        continue;
      }
      const taking = performance.now();
      while (sent < presses && performance.now() >= start + sent * repeatMs && performance.now() - taking < 16) {
        document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', code: 'ArrowDown', bubbles: true, cancelable: true, repeat: sent > 0 }));
        sent++;
        // What the page does at the end of an input event's task (its microtasks) comes before the next one.
        await null;
      }
      await nextTask();
    }
    const release = start + presses * repeatMs;
    // Until the focus has stood still for ten frames after the release.
    for (let i = 0; i < 1000; i++) {
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      const last = frames.slice(-10);
      if (performance.now() > release && last.length === 10 && last.every((f) => f.name === last[0].name && f.at > release)) break;
    }
    watching = false;
    table.removeEventListener('focusin', slowDrawing);
    const selected = [...table.querySelectorAll('tbody tr[aria-selected="true"]')].map((tr) => tr.cells[0].querySelector('button')?.textContent.trim());
    return { from, frames, release, selected, last: focusedName() };
  }, { selector, presses, repeatMs, drawMs });
}

test('a held ArrowDown stops on the row where it is let go, however slowly a move is drawn', { timeout: 6 * STEP_MS }, async () => {
  const presses = 30;
  for (const which of ['archive', 'drafts']) {
    await openList(which);
    const names = itemNames[which]();
    await page.evaluate((selector) => {
      const found = document.querySelector(selector);
      found.querySelector('tbody tr[data-window-item] button').focus();
    }, lists[which]);
    await page.keyboard.press('Home');
    await settled(lists[which]);
    const held = await holdArrowDown(lists[which], { presses, repeatMs: 33, drawMs: 50 });
    const where = `${which}: ${JSON.stringify({ ...held, frames: held.frames.map((f) => `${Math.round(f.at - held.release)} ${f.name}`) })}`;
    const at = (name) => names.indexOf(name);
    assert.equal(held.last, names[at(held.from) + presses], `a row for each press, none missed and none more: ${where}`);
    const after = held.frames.filter((f) => f.at >= held.release);
    const late = after.findIndex((f) => f.name === held.last);
    assert.ok(late >= 0 && late <= 2, `on the last row within two frames of the release (${late}): ${where}`);
    const seenAtRelease = held.frames.filter((f) => f.at < held.release).at(-1)?.name;
    assert.ok(at(seenAtRelease) - at(held.from) >= presses / 2, `the focus moved while the key was held: ${where}`);
    if (which === 'archive') assert.deepEqual(held.selected, [held.last], `the highlight goes with the focus: ${where}`);
  }
  assert.deepEqual(rig.problems, []);
});

// A key held down on a machine too slow to draw each of its repeats: real key events from the
// browser, a repeat every `repeatMs` (each stamped when sent, as a keyboard's are), while each move
// the page draws holds it for `drawMs` (a busy loop as the focus reaches its row), longer than
// several repeats. The page takes the repeats only between its drawings, however fast the machine.
// Answers what each frame showed (the focused item's name, by the page's clock) and when the key
// was let go by the same clock.
const virtualKeyCodes = { ArrowDown: 40, ArrowUp: 38, PageDown: 34, PageUp: 33, Home: 36, End: 35 };
async function holdKeyOnSlowPage(selector, key, { presses, repeatMs, drawMs }) {
  await page.evaluate(({ selector, drawMs }) => {
    const found = document.querySelector(selector);
    const table = found.tagName === 'TABLE' ? found : found.querySelector('table');
    const focusedName = () => {
      const row = document.activeElement?.closest('tr[data-window-item]');
      return row && table.contains(row) ? row.cells[0].querySelector('button, .font-medium')?.textContent.trim().split(' PT ')[0] : null;
    };
    const slowDrawing = () => {
      const end = performance.now() + drawMs;
      while (performance.now() < end);
    };
    const held = { from: focusedName(), frames: [], release: null };
    const letGo = (e) => {
      held.release = e.timeStamp;
    };
    let watching = true;
    const watch = () => {
      if (!watching) return;
      held.frames.push({ at: performance.now(), name: focusedName() });
      requestAnimationFrame(watch);
    };
    requestAnimationFrame(watch);
    table.addEventListener('focusin', slowDrawing);
    window.addEventListener('keyup', letGo, true);
    held.end = () => {
      watching = false;
      table.removeEventListener('focusin', slowDrawing);
      window.removeEventListener('keyup', letGo, true);
      return { from: held.from, frames: held.frames, release: held.release, last: focusedName() };
    };
    window.kivoHeld = held;
  }, { selector, drawMs });
  const cdp = await page.context().newCDPSession(page);
  const keyEvent = (type, autoRepeat = false) =>
    cdp.send('Input.dispatchKeyEvent', { type, key, code: key, windowsVirtualKeyCode: virtualKeyCodes[key], autoRepeat });
  // Sent on time whatever the page is doing, as a keyboard's repeats are; each is answered once taken.
  const taken = [];
  const start = Date.now();
  for (let i = 0; i <= presses; i++) {
    const due = start + i * repeatMs;
    if (Date.now() < due) await new Promise((r) => setTimeout(r, due - Date.now()));
    taken.push(i < presses ? keyEvent('rawKeyDown', i > 0) : keyEvent('keyUp'));
  }
  await Promise.all(taken);
  await cdp.detach();
  // Until the focus has stood still for ten frames after the release.
  return page.evaluate(async () => {
    const held = window.kivoHeld;
    for (let i = 0; i < 1000; i++) {
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      const last = held.frames.slice(-10);
      if (held.release !== null && last.length === 10 && last.every((f) => f.name === last[0].name && f.at > held.release)) break;
    }
    return held.end();
  });
}

test('a held list key stops where it is let go on a machine too slow to draw each repeat', { timeout: 10 * STEP_MS }, async () => {
  const focusFirst = (selector, control) => page.evaluate(({ selector, control }) => {
    const found = document.querySelector(selector);
    (found.tagName === 'TABLE' ? found : found.querySelector('table')).querySelector(`tbody tr[data-window-item] ${control}`).focus();
  }, { selector, control });
  const cases = [
    { which: 'archive', key: 'PageDown', start: 'Home', control: 'button' },
    { which: 'archive', key: 'ArrowDown', start: 'Home', control: 'button' },
    { which: 'drafts', key: 'PageUp', start: 'End', control: 'button' },
    { which: 'team', key: 'ArrowDown', start: 'Home', control: '[role="combobox"]' },
    { which: 'team', key: 'PageDown', start: 'Home', control: '[role="combobox"]' },
  ];
  for (const { which, key, start, control } of cases) {
    await openList(which);
    const names = itemNames[which]();
    await focusFirst(lists[which], control);
    await page.keyboard.press(start);
    // A step of the key: a row, or a page of the rows in view.
    const before = await settled(lists[which]);
    const step = key.startsWith('Page') ? before.whole.length : 1;
    const held = await holdKeyOnSlowPage(lists[which], key, { presses: 40, repeatMs: 33, drawMs: 200 });
    const where = `${which}, ${key} held: ${JSON.stringify({ ...held, frames: held.frames.map((f) => `${Math.round(f.at - held.release)} ${f.name}`) })}`;
    const at = (name) => names.indexOf(name);
    const seenAtRelease = held.frames.filter((f) => f.at < held.release).at(-1)?.name;
    assert.ok(Math.abs(at(seenAtRelease) - at(held.from)) >= 2 * step, `the focus moved while the key was held: ${where}`);
    // What the drawing the release falls in shows, and the next one's move from the repeats made
    // just before the release (a frame sees a drawing of its own the frame after): none of the
    // repeats that waited for the page moves the list after the key was let go.
    assert.ok(Math.abs(at(held.last) - at(seenAtRelease)) <= 3 * step, `the list stops where the key is let go: ${where}`);
  }
  assert.deepEqual(rig.problems, []);
});

test('a notice dismissed with the keyboard gives the focus back to where it was', { timeout: 6 * STEP_MS }, async () => {
  await openList('drafts');
  await scrollTo(lists.drafts, 0);
  const focusNow = () => page.evaluate(() => {
    const el = document.activeElement;
    return el === document.body ? 'the page' : `${el.tagName.toLowerCase()} ${el.getAttribute('aria-label') ?? el.textContent.trim()}`;
  });
  const [gone, next] = drafts.slice(0, 2).map((d) => d.displayName);
  await page.getByRole('button', { name: `Delete draft ${gone}`, exact: true }).focus();
  await page.keyboard.press('Enter');
  await page.keyboard.press('Enter');
  const notice = page.getByRole('status').filter({ hasText: 'Draft deleted.' });
  await notice.waitFor();
  // The pointer rests on the notice, so that it stays however long the keys take.
  const box = await notice.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  assert.equal(await focusNow(), `button Delete draft ${next}`, 'the next draft takes the focus');

  // Tab on to the notice's Dismiss, noting the stop before it.
  const dismiss = notice.getByRole('button', { name: 'Dismiss notification' });
  let before = null;
  for (let i = 0; i < 40 && !(await dismiss.evaluate((el) => el === document.activeElement)); i++) {
    before = await focusNow();
    await page.keyboard.press('Tab');
  }
  assert.ok(await dismiss.evaluate((el) => el === document.activeElement), 'Tab reaches the notice');
  await page.keyboard.press('Enter');
  await notice.waitFor({ state: 'detached' });
  assert.equal(await focusNow(), before, 'the focus goes back to where it was before the notice');
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Tab');
  assert.equal(await focusNow(), before, 'and Tab goes on from there');
  assert.deepEqual(rig.problems, []);
});

test('deleting the last draft or quotation with the keyboard leaves the focus on the emptied list, and Tab goes on from there', { timeout: 6 * STEP_MS }, async () => {
  const [allDrafts, allQuotations] = [drafts, quotations];
  const focusNow = () => page.evaluate(() => {
    const el = document.activeElement;
    return el === document.body ? 'the page' : `${el.tagName.toLowerCase()} ${el.getAttribute('aria-label') ?? el.textContent.trim()}`;
  });
  // The list as the service holds it now, wherever the page was.
  const readAgain = async (which) => {
    await openList(which);
    await page.getByRole('button', { name: 'Refresh' }).click();
    await page.locator('button:has-text("Refresh"):enabled').waitFor();
  };
  try {
    drafts = allDrafts.slice(0, 2);
    await readAgain('drafts');
    for (const [i, d] of drafts.slice().entries()) {
      await page.getByRole('button', { name: `Delete draft ${d.displayName}`, exact: true }).focus();
      await page.keyboard.press('Enter');
      assert.equal(await focusNow(), 'button Confirm', 'Delete leads to Confirm');
      await page.keyboard.press('Enter');
      await page.getByRole('button', { name: d.displayName, exact: true }).waitFor({ state: 'detached' });
      if (i === 0) assert.equal(await focusNow(), `button Delete draft ${allDrafts[1].displayName}`, 'the next draft takes the focus');
    }
    await page.getByText('No saved drafts').waitFor();
    assert.equal(await focusNow(), 'h3 No saved drafts', 'the emptied list takes the focus');
    await page.keyboard.press('Tab');
    assert.equal(await focusNow(), 'button Start a quotation');
    await shot('list-place-09-drafts-emptied');

    quotations = allQuotations.slice(0, 2);
    await readAgain('archive');
    for (const q of quotations.slice()) {
      await page.getByRole('button', { name: `Delete quotation ${q.quoteNumber}`, exact: true }).focus();
      await page.keyboard.press('Enter');
      const dialog = page.getByRole('dialog');
      await dialog.getByLabel('Deletion reason').fill('Entered twice');
      await dialog.getByLabel(`Type ${q.quoteNumber} to confirm`).fill(q.quoteNumber);
      await dialog.getByRole('button', { name: 'Delete permanently' }).focus();
      await page.keyboard.press('Enter');
      await dialog.waitFor({ state: 'detached' });
      await page.getByRole('button', { name: q.quoteNumber, exact: true }).waitFor({ state: 'detached' });
    }
    await page.getByText('No quotations saved yet').waitFor();
    assert.equal(await focusNow(), 'h3 No quotations saved yet', 'the emptied archive takes the focus');
    await page.keyboard.press('Tab');
    assert.equal(await focusNow(), 'button Create quotation');
  } finally {
    [drafts, quotations] = [allDrafts, allQuotations];
  }
  // The archive shows its quotations again for the steps after this one.
  await page.getByRole('button', { name: 'Refresh' }).click();
  await page.locator(`${lists.archive} tbody tr[data-window-item]`).first().waitFor();
  assert.deepEqual(rig.problems, []);
});

// Last: the restore signs everyone out.
test('a restore forgets the kept archive before any screen draws again', { timeout: 6 * STEP_MS }, async () => {
  // The archive kept for coming back, scrolled far down.
  await openList('archive');
  await scrollTo(lists.archive, 0.7);

  await mkdir(join(rig.home, 'dialogs'), { recursive: true });
  await writeFile(join(rig.home, 'dialogs', 'nightly.dump'), 'PGDMP and the rest of a dump');
  await page.getByRole('button', { name: 'Back to Home' }).click();
  await page.getByRole('button', { name: 'Open Admin Dashboard' }).click();
  await primary().getByRole('button', { name: 'Backups' }).click();
  await page.getByPlaceholder('RESTORE').fill('restore');
  await page.getByRole('button', { name: 'Select backup and restore' }).click();
  await page.getByText('Restore complete: 6 quotations, 6 revisions. Everyone has been signed out — sign in again.').waitFor();

  // Every row the page adds from now on is noted. The service answers nothing until the archive
  // is on screen, so whatever it draws comes from the page alone.
  await page.evaluate(() => {
    window.kivoRowsAfterRestore = [];
    new MutationObserver(() => {
      for (const tr of document.querySelectorAll('tr[data-window-item]')) window.kivoRowsAfterRestore.push(tr.cells[0].textContent.trim());
    }).observe(document.body, { childList: true, subtree: true });
  });
  let open;
  gate = new Promise((r) => {
    open = r;
  });
  try {
    await page.getByRole('button', { name: 'Back to Home' }).click();
    await page.getByRole('button', { name: 'Open Quotation' }).click();
    await primary().getByRole('button', { name: 'Archive' }).click();
    await page.locator(lists.archive).waitFor();
  } finally {
    gate = null;
    open();
  }
  await page.getByText(/^(Everyone has been signed out by the database restore — sign in again to continue\.|Your session ended\. Sign in to continue where you left off\.)$/).first().waitFor();
  const drawn = await page.evaluate(() => window.kivoRowsAfterRestore);
  assert.deepEqual(drawn.slice(0, 3), [], 'no row of the archive from before the restore is drawn');
  assert.deepEqual(rig.problems, []);
});
