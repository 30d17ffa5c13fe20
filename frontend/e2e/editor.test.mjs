// The quotation editor against the real host: kivo-devbridge serves the page and the bound
// objects, a stand-in quotation service answers them, and Debian's chromium fills a one-line
// quotation, prepares it and reads the host's customer preview.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const buildDir = process.env.KIVO_BUILD_DIR ?? new URL('../../build', import.meta.url).pathname;
const bridgeBin = join(buildDir, 'shell/devbridge/kivo-devbridge');
const token = 'e2e-editor-token-0123456789';
const shots = process.env.KIVO_E2E_SHOTS ?? ''; // a folder for screenshots of each step
const dist = process.env.KIVO_E2E_DIST ?? ''; // serve this page build instead of the embedded one

let service;
let bridge;
let bridgeURL;
let browser;
let page;
let home;
const seen = []; // what the stand-in service was sent

const STEP_MS = 60_000;

function within(ms, promise, what) {
  let timer;
  const expired = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no answer within ${ms / 1000} s`)), ms);
  });
  return Promise.race([promise, expired]).finally(() => clearTimeout(timer));
}

function listen(server) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve(server.address().port));
  });
}

function startBridge(servicePort) {
  const started = new Promise((resolve, reject) => {
    bridge = spawn(bridgeBin, ['--port', '0', '--token', token, '--service', `http://127.0.0.1:${servicePort}`,
      '--dialogs', join(home, 'dialogs'), ...(dist ? ['--dist', dist] : [])], {
      env: { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, 'config'), KIVO_NO_KEYRING: '1' },
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    let out = '';
    bridge.stdout.on('data', (chunk) => {
      out += chunk;
      const m = out.match(/listening on (http:\/\/127\.0\.0\.1:\d+\/)/);
      if (m) resolve(m[1]);
    });
    bridge.on('error', (err) => reject(new Error(`kivo-devbridge could not start: ${err.message}`)));
    bridge.on('exit', (code, signal) => reject(new Error(`kivo-devbridge ended early (${code ?? signal}): ${out}`)));
  });
  return within(STEP_MS, started, `waiting for ${bridgeBin} to print its address`);
}

const ana = { id: 7, email: 'ana@kivo.example', displayName: 'Ana Putri', role: 'admin' };

// The service side of the session: one token, valid until signed out.
let activeToken = '';

function serve(req, body) {
  const url = new URL(req.url, 'http://x');
  const signedIn = activeToken !== '' && req.headers.authorization === `Bearer ${activeToken}`;
  switch (`${req.method} ${url.pathname}`) {
    case 'POST /v1/auth/login': {
      const { email, password } = JSON.parse(body);
      if (password !== 'right password') return [401, { error: 'Invalid email or password.', code: 'invalid_credentials' }];
      activeToken = 'tok-app-1';
      return [200, { token: activeToken, user: { ...ana, email } }];
    }
    case 'POST /v1/auth/logout':
      activeToken = '';
      return [204, null];
    case 'GET /v1/app/latest':
      return [200, { latest: 'v0.21.0', minSupported: 'v0.19.0', notesUrl: 'https://kivo.example/notes', downloads: {} }];
    case 'GET /v1/app/changelog':
      return [200, { changelog: '## [0.20.0]\n### Fixed\n- Exports keep their **revision** number.\n## [0.19.0]\n### Added\n- Drafts.\n' }];
  }
  if (!signedIn) return [401, { error: 'Sign in again.', code: 'session_invalid' }];
  switch (`${req.method} ${url.pathname}`) {
    case 'GET /v1/auth/me':
      return [200, { ...ana, expiresAt: new Date(Date.now() + 3600_000).toISOString(), canRenew: true }];
    case 'GET /v1/company':
      return [200, { legalName: 'PT Kivo Uji Coba', currency: 'IDR', canonicalUom: 'pcs' }];
    case 'GET /v1/company/units':
      return [200, { units: [{ value: 'pcs', label: 'pcs' }, { value: 'Lot', label: 'Lot' }] }];
    case 'GET /v1/company/labels':
      return [200, { labels: [] }];
    case 'GET /v1/clients':
      return [200, { clients: [{ id: 1, code: 2, name: 'PT Pelanggan' }] }];
    case 'GET /v1/drafts':
      return [200, { drafts: [{ id: 4, label: 'Pump', subject: 'Pump', itemCount: 2 }, { id: 5, label: 'Valve', itemCount: 1 }] }];
    case 'GET /v1/auth/deletion-requests/mine':
      return [200, []];
    case 'GET /v1/auth/email-change-requests/mine':
      return [200, { requests: [{ id: 3, proposedEmail: 'ana.p@kivo.example', status: 'approved' }] }];
  }
  return [404, { error: 'not found' }];
}

async function shot(name) {
  if (!shots) return;
  await page.waitForTimeout(400); // let entrance animations finish
  await page.screenshot({ path: join(shots, `${name}.png`), fullPage: true });
}

before(async () => {
  home = await mkdtemp(join(tmpdir(), 'kivo-e2e-editor-'));
  service = createServer(async (req, res) => {
    let body = '';
    for await (const chunk of req) body += chunk;
    seen.push({ method: req.method, url: req.url, body, authorization: req.headers.authorization ?? '' });
    const [status, reply] = serve(req, body);
    res.writeHead(status, { 'Content-Type': 'application/json' });
    res.end(reply === null ? '' : JSON.stringify(reply));
  });
  bridgeURL = await startBridge(await listen(service));
  browser = await chromium.launchPersistentContext(join(home, 'chromium'), {
    executablePath: '/usr/bin/chromium',
    headless: true,
    timeout: STEP_MS,
    viewport: { width: 1280, height: 800 },
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  browser.setDefaultTimeout(STEP_MS);
  page = await within(STEP_MS, browser.newPage(), 'opening a browser tab');
  const problems = [];
  page.on('pageerror', (err) => problems.push(err.message));
  page.problems = problems;
  // This device last acknowledged 0.19.0, so the 0.20.0 notes are due after sign-in.
  await page.addInitScript(() => {
    // Init scripts run in every frame, the sandboxed preview frame too, which has no storage.
    if (window !== window.top) return;
    if (localStorage.getItem('kivo-seen-version') === null) localStorage.setItem('kivo-seen-version', 'v0.19.0');
  });
  await page.goto(`${bridgeURL}?token=${token}`, { timeout: STEP_MS });
}, { timeout: 4 * STEP_MS });

after(async () => {
  if (browser) await within(STEP_MS, browser.close(), 'closing the browser').catch(() => {});
  bridge?.removeAllListeners('exit');
  bridge?.kill('SIGKILL');
  service?.closeAllConnections();
  service?.close();
  if (home) await rm(home, { recursive: true, force: true });
}, { timeout: 2 * STEP_MS });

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
  assert.deepEqual(page.problems, []);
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
  assert.deepEqual(page.problems, []);
});
