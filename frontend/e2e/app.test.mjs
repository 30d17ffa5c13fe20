// The whole page against the real host: kivo-devbridge serves the embedded page and the bound
// objects, a stand-in quotation service answers them, and Debian's chromium drives the page as
// a user would — sign in, look around the workspace, sign out.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { harness, STEP_MS } from './harness.mjs';
import { standIn, knownDevice } from './stand-in.mjs';

const ana = { id: 7, email: 'ana@kivo.example', displayName: 'Ana Putri', role: 'admin' };

const service = standIn({
  user: ana,
  token: 'tok-app-1',
  password: 'right password',
  latest: 'v0.21.0',
  changelog: '## [0.20.0]\n### Fixed\n- Exports keep their **revision** number.\n## [0.19.0]\n### Added\n- Drafts.\n',
  units: [{ value: 'pcs', label: 'Pieces' }, { value: 'set', label: 'Set' }],
  clients: [{ id: 1, code: 2, name: 'PT Pelanggan' }],
  drafts: [{ id: 4, label: 'Pump', subject: 'Pump', itemCount: 2 }, { id: 5, label: 'Valve', itemCount: 1 }],
  routes(req, body, url) {
    switch (`${req.method} ${url.pathname}`) {
      case 'GET /v1/auth/deletion-requests/mine':
        return [200, []];
      case 'GET /v1/auth/email-change-requests/mine':
        return [200, { requests: [{ id: 3, proposedEmail: 'ana.p@kivo.example', status: 'approved' }] }];
      case 'GET /v1/admin/deletion-requests':
        return [200, { requests: [{ id: 11, userId: 8, email: 'budi@kivo.example', displayName: 'Budi Santoso',
          status: 'pending', requestedAt: '2026-12-10T03:00:00Z' }] }];
      case 'GET /v1/admin/email-change-requests':
        return [200, { requests: [] }];
      case 'GET /v1/purchase-orders':
        return [200, { purchaseOrders: [{ id: 31, uuid: 'po-31', state: url.searchParams.get('state') ?? 'draft',
          poNumber: 'PO-2026-031', quoteNumber: '1502260004', customerName: 'PT Pelanggan', receivedDate: '2026-03-02',
          currency: 'IDR', customerId: 1, sourceRevision: 2, sourceMissing: false, sourceState: 'live' }],
          customers: [{ id: 1, name: 'PT Pelanggan' }], page: 1, pageSize: Number(url.searchParams.get('page_size') ?? 15),
          total: 1, totalPages: 1 }];
    }
  },
});

// This device last acknowledged 0.19.0, so the 0.20.0 notes are due after sign-in; Ana has taken
// both feature tours on it.
const deviceState = knownDevice('v0.19.0', ana.id);

const rig = harness({ name: 'app', token: 'e2e-app-token-0123456789', serve: service.serve,
  viewport: { width: 1280, height: 800 }, initScript: deviceState });
const { seen, shot } = rig;
let page;

before(async () => {
  page = await rig.start();
}, { timeout: 4 * STEP_MS });

after(() => rig.stop(), { timeout: 2 * STEP_MS });

test('a user signs in, finds the workspace, moves around and signs out', { timeout: 4 * STEP_MS }, async () => {
  // Nothing is remembered on this device, so the sign-in screen comes first, with the update notice.
  await page.getByRole('heading', { name: 'Kivo' }).waitFor();
  await page.getByText('Kivo v0.21.0 is available — you\'re on v0.20.0.').waitFor();
  await shot('01-sign-in');

  await page.getByLabel('Email').fill('  ana@kivo.example ');
  await page.getByLabel('Password', { exact: true }).fill('wrong password');
  await page.getByRole('button', { name: 'Sign in' }).click();
  await page.getByRole('alert').filter({ hasText: 'Invalid email or password.' }).waitFor();

  await page.getByLabel('Password', { exact: true }).fill('right password');
  await page.getByRole('button', { name: 'Sign in' }).click();

  // The what's-new notes of 0.20.0 show once; Got it remembers the version.
  const notes = page.getByRole('dialog', { name: "What's new in Kivo" });
  await notes.getByRole('heading', { name: 'v0.20.0' }).waitFor();
  await shot('02-whats-new');
  await notes.getByRole('button', { name: 'Got it' }).click();
  await notes.waitFor({ state: 'detached' });
  // The running version is asked for again before it is stored.
  await page.waitForFunction(() => localStorage.getItem('kivo-seen-version') === 'v0.20.0', null, { timeout: STEP_MS });

  // Home in the shell: company name, update banner, the bell's announcement, workspace tiles.
  const shell = page.locator('[data-app-shell]');
  assert.equal(await shell.getAttribute('data-workspace'), 'home');
  await page.getByRole('heading', { name: 'Workspaces' }).waitFor();
  await page.getByText('PT Kivo Uji Coba').waitFor();
  await page.getByText('Your email change was approved. Use the new address next time you sign in.').waitFor();
  await page.getByText('Kivo v0.21.0 is available (you have v0.20.0). See the release notes to download it.').waitFor();
  await page.getByRole('button', { name: 'Open Admin Dashboard' }).waitFor();
  await shot('03-home');
  // The banner shares the window with the shell: a page that fits does not scroll.
  const overflow = await page.evaluate(() => document.documentElement.scrollHeight - window.innerHeight);
  assert.ok(overflow <= 0, `home with the update banner is ${overflow}px taller than the window`);

  // The sign-in sent the trimmed address, and later calls carry the session.
  const login = seen.findLast((r) => r.url === '/v1/auth/login');
  assert.deepEqual(JSON.parse(login.body), { email: 'ana@kivo.example', password: 'right password', remember: false });
  assert.ok(seen.filter((r) => r.url === '/v1/company').every((r) => r.authorization === 'Bearer tok-app-1'));

  // Dismissing the banner keeps it away for this version.
  await page.getByRole('button', { name: 'Dismiss', exact: true }).click();
  assert.equal(await page.evaluate(() => localStorage.getItem('kivo-update-dismissed-v0.21.0')), '1');

  // Into the quotation workspace: tabs, the drafts badge, then Purchase Orders and Back.
  await page.getByRole('button', { name: 'Open Quotation' }).click();
  assert.equal(await shell.getAttribute('data-workspace'), 'quotation');
  const tabs = page.getByRole('navigation', { name: 'Primary' });
  await tabs.getByRole('button', { name: 'Editor' }).and(page.locator('[aria-current="page"]')).waitFor();
  await tabs.getByLabel('2 saved drafts').waitFor();
  await page.getByRole('heading', { name: 'Quotation details' }).waitFor();
  await shot('04-quotation');
  await tabs.getByRole('button', { name: /Drafts/ }).click();
  await page.getByRole('heading', { name: 'Drafts', exact: true }).waitFor();

  await page.keyboard.press('Alt+4');
  await page.getByRole('heading', { name: 'Purchase Orders', exact: true }).waitFor();
  await page.getByRole('button', { name: 'Back to Home' }).click();
  await page.getByRole('heading', { name: 'Drafts', exact: true }).waitFor();
  await page.getByRole('button', { name: 'Back to Home' }).click();
  await page.getByRole('heading', { name: 'Workspaces' }).waitFor();

  // Account menu: settings from the quotation workspace, then sign out.
  await page.getByRole('button', { name: 'Open Quotation' }).click();
  await page.getByRole('button', { name: 'Account menu for Ana Putri' }).click();
  const menu = page.getByRole('menu', { name: 'Account' });
  await menu.getByRole('menuitem', { name: 'Quotation settings' }).click();
  assert.equal(await shell.getAttribute('data-settings-origin'), 'quotation');
  // A change saves at once, for this user on this device, already clamped into range.
  await page.getByRole('textbox', { name: 'Default validity days' }).fill('400');
  await page.getByRole('combobox', { name: 'Default tax type' }).click();
  await page.getByRole('option', { name: 'Services' }).click();
  await page.getByRole('combobox', { name: 'Default service category' }).waitFor();
  const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('kivo-quotation-settings:7')));
  assert.deepEqual(stored, { version: 1, settings: { validityDays: 255, paymentTermDays: 90, taxZone: 'FTZ',
    taxType: 'Services', serviceCategory: 'NonConstruction', subject: '' } });
  await shot('05-quotation-settings');
  await page.getByRole('button', { name: 'Back', exact: true }).click();
  assert.equal(await shell.getAttribute('data-workspace'), 'quotation');

  // Account settings: the admin's own cards; the export folder is kept on this device only.
  await page.getByRole('button', { name: 'Account menu for Ana Putri' }).click();
  await menu.getByRole('menuitem', { name: 'Account settings' }).click();
  assert.equal(await shell.getAttribute('data-workspace'), 'account');
  await page.getByText('Signed in as ana@kivo.example. As an admin you can change it immediately', { exact: false }).waitFor();
  await page.getByRole('term').filter({ hasText: 'Current version' }).waitFor();
  await page.getByRole('textbox', { name: 'Default export folder' }).fill('/srv/quotes ');
  await page.getByRole('button', { name: 'Save folder' }).click();
  await page.getByText('Export folder saved.').waitFor();
  assert.equal(await page.evaluate(() => localStorage.getItem('kivo-export-dir')), '/srv/quotes');
  await page.evaluate(() => window.scrollTo(0, 0));
  await shot('06-account-settings');
  await page.getByRole('button', { name: 'Notifications, 1 unread' }).click();
  await page.getByText('budi@kivo.example · 2026-12-10').waitFor();
  await shot('07-bell-review');
  await page.keyboard.press('Escape');
  await page.getByRole('button', { name: 'Notifications, 1 unread' }).click();
  await page.getByRole('tab', { name: 'Keyboard' }).click();
  await page.getByText('Your keyboard shortcuts. Stored on this device, editable anytime.').waitFor();
  await page.getByRole('button', { name: 'Back', exact: true }).click();
  assert.equal(await shell.getAttribute('data-workspace'), 'quotation');

  // Purchase-order defaults: typed page sizes are clamped before they are stored.
  await page.keyboard.press('Alt+4');
  await page.getByRole('button', { name: 'Account menu for Ana Putri' }).click();
  await menu.getByRole('menuitem', { name: 'Purchase Order settings' }).click();
  await page.getByRole('textbox', { name: 'Default PO list page size' }).fill('250');
  await page.getByText(/Today in WIB is \d{4}-\d{2}-\d{2}\./).waitFor();
  const po = JSON.parse(await page.evaluate(() => localStorage.getItem('kivo-po-settings:7')));
  assert.equal(po.settings.listPageSize, 100);
  await shot('08-po-settings');
  await page.getByRole('button', { name: 'Back', exact: true }).click();
  assert.equal(await shell.getAttribute('data-workspace'), 'purchase-order');

  // The purchase-order workspace: a blank draft with its actions in the shell, and the drafts
  // list asked for with the page size just stored.
  await page.getByRole('button', { name: 'Save draft' }).waitFor();
  await shot('08a-po-editor');
  await page.getByRole('navigation', { name: 'Primary' }).getByRole('button', { name: 'Drafts' }).click();
  await page.getByRole('button', { name: 'Open purchase order PO-2026-031' }).first().waitFor();
  const listed = seen.findLast((r) => r.url.startsWith('/v1/purchase-orders?'));
  assert.match(listed.url, /page_size=100/);
  assert.match(listed.url, /state=draft/);
  await shot('08b-po-drafts');
  await page.getByRole('navigation', { name: 'Primary' }).getByRole('button', { name: 'Editor' }).click();
  await page.getByRole('button', { name: 'Back to Home' }).click();
  assert.equal(await shell.getAttribute('data-workspace'), 'quotation');

  await page.getByRole('button', { name: 'Account menu for Ana Putri' }).click();
  await shot('09-menu');
  await menu.getByRole('menuitem', { name: 'Sign out' }).click();
  await page.getByRole('button', { name: 'Sign in' }).waitFor();
  assert.ok(seen.some((r) => r.method === 'POST' && r.url === '/v1/auth/logout'));
  assert.equal(service.signedIn(), false);
  assert.deepEqual(rig.problems, []);
});
