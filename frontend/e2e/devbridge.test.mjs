// The page calls the real host objects through kivo-devbridge, in Debian's chromium; an outside
// HTTP client reaches the same objects only with the bridge token.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createServer, request } from 'node:http';
import { mkdtemp, rm, readFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const buildDir = process.env.KIVO_BUILD_DIR ?? new URL('../../build', import.meta.url).pathname;
const bridgeBin = join(buildDir, 'shell/devbridge/kivo-devbridge');
const token = 'e2e-token-0123456789';

let service; // a stand-in quotation service: the two update addresses and the changelog
let bridge;
let bridgeURL;
let browser;
let page;
let home;
const seen = []; // what the stand-in service was sent

// Every wait of this file is bounded: a step that stalls fails with its name instead of holding
// the whole run (a busy machine can make the bridge or the browser slow, never silent).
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
      '--dialogs', join(home, 'dialogs')], {
      env: { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, 'config'), KIVO_NO_KEYRING: '1' },
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    let out = '';
    // Keeps reading after the first line too, so the bridge never blocks on a full pipe.
    bridge.stdout.on('data', (chunk) => {
      out += chunk;
      const m = out.match(/listening on (http:\/\/127\.0\.0\.1:\d+\/)/);
      if (m) resolve(m[1]);
    });
    // A binary that cannot be started (missing, being relinked) reports here, not through 'exit'.
    bridge.on('error', (err) => reject(new Error(`kivo-devbridge could not start: ${err.message}`)));
    bridge.on('exit', (code, signal) => reject(new Error(`kivo-devbridge ended early (${code ?? signal}): ${out}`)));
  });
  return within(STEP_MS, started, `waiting for ${bridgeBin} to print its address`);
}

// The page's answer to a script, or a failure naming the step when the page never answers.
function inPage(what, script) {
  return within(STEP_MS, page.evaluate(script), what);
}

before(async () => {
  home = await mkdtemp(join(tmpdir(), 'kivo-e2e-'));
  service = createServer(async (req, res) => {
    const reply = (status, body) => {
      res.writeHead(status, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(body));
    };
    let body = '';
    for await (const chunk of req) body += chunk;
    seen.push({ method: req.method, url: req.url, body, authorization: req.headers.authorization ?? '' });
    if (req.url === '/v1/auth/login') {
      const { email, password } = JSON.parse(body);
      if (password !== 'right') return reply(401, { error: 'invalid email or password', code: 'invalid_credentials' });
      return reply(200, { token: 'tok-1', user: { id: 7, email, displayName: 'Ana', role: 'admin' } });
    }
    if (req.url === '/v1/app/latest') {
      return reply(200, { latest: 'v0.21.0', minSupported: 'v0.20.0', notesUrl: 'https://kivo.example/notes',
        downloads: { windows: 'https://dl.example/kivo.exe' } });
    }
    if (req.url === '/v1/app/changelog') return reply(200, { changelog: 'Faster exports.' });
    return reply(404, { error: 'not found' });
  });
  bridgeURL = await startBridge(await listen(service));
  browser = await chromium.launchPersistentContext(join(home, 'chromium'), {
    executablePath: '/usr/bin/chromium',
    headless: true,
    timeout: STEP_MS,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  browser.setDefaultTimeout(STEP_MS);
  page = await within(STEP_MS, browser.newPage(), 'opening a browser tab');
  await page.goto(`${bridgeURL}?token=${token}`, { timeout: STEP_MS });
  await page.waitForFunction(() => window.kivo !== undefined, null, { timeout: STEP_MS });
}, { timeout: 4 * STEP_MS });

after(async () => {
  if (browser) await within(STEP_MS, browser.close(), 'closing the browser').catch(() => {});
  bridge?.removeAllListeners('exit');
  bridge?.kill('SIGKILL');
  service?.closeAllConnections();
  service?.close();
  if (home) await rm(home, { recursive: true, force: true });
}, { timeout: 2 * STEP_MS });

test('the page calls bound methods and gets their answers', { timeout: 2 * STEP_MS }, async () => {
  const answers = await inPage('calling UpdateAPI and RecoveryAPI from the page', async () => {
    const b = window.kivo.backend;
    const reason = (p) => p.then((v) => ['resolved', v], (e) => [typeof e, e]);
    return {
      version: await b.UpdateAPI.Version(),
      update: await b.UpdateAPI.CheckForUpdates(),
      changelog: await b.UpdateAPI.GetChangelog(),
      saved: await b.RecoveryAPI.SaveRecovery(12, '{"draft":{"title":"Pump"}}'),
      loaded: await b.RecoveryAPI.LoadRecovery(12),
      noUser: await reason(b.RecoveryAPI.LoadRecovery(0)),
      wrongCount: await reason(b.UpdateAPI.Version('x')),
    };
  });
  assert.equal(answers.version, 'v0.20.0');
  assert.deepEqual(answers.update, {
    Current: 'v0.20.0', Latest: 'v0.21.0', NotesURL: 'https://kivo.example/notes', DownloadURL: '',
    UpdateAvailable: true, Required: false,
  });
  assert.equal(answers.changelog, 'Faster exports.');
  assert.equal(answers.saved, null);
  assert.equal(answers.loaded, '{"draft":{"title":"Pump"}}');
  assert.deepEqual(answers.noUser, ['string', 'recovery snapshot needs a signed-in user']);
  assert.deepEqual(answers.wrongCount, ['string', 'backend.UpdateAPI.Version: expected 0 arguments, got 1']);

  // The snapshot really is on disk where the program keeps it.
  const files = await import('node:fs/promises').then((fs) => fs.readdir(join(home, 'config/kivo/recovery')));
  assert.equal(files.length, 1);
  assert.match(files[0], /^[0-9a-f]{16}-12\.json$/);
  assert.equal(await readFile(join(home, 'config/kivo/recovery', files[0]), 'utf8'), '{"draft":{"title":"Pump"}}');
});

test('the page signs in through AuthAPI and later calls carry the session', { timeout: 2 * STEP_MS }, async () => {
  const answers = await inPage('signing in from the page', async () => {
    const auth = window.kivo.backend.AuthAPI;
    const wrong = await auth.Login('ana@kivo.example', 'wrong', false).catch((e) => e);
    const user = await auth.Login('ana@kivo.example', 'right', false);
    await window.kivo.backend.UpdateAPI.GetChangelog();
    return { wrong, user };
  });
  assert.equal(answers.wrong, 'invalid email or password');
  assert.equal(answers.user.Email, 'ana@kivo.example');
  assert.equal(answers.user.ID, 7);
  const login = seen.find((r) => r.url === '/v1/auth/login' && r.body.includes('"right"'));
  assert.deepEqual(JSON.parse(login.body), { email: 'ana@kivo.example', password: 'right', remember: false });
  assert.equal(seen.at(-1).url, '/v1/app/changelog');
  assert.equal(seen.at(-1).authorization, 'Bearer tok-1');
});

test('an outside client needs the token and the loopback name', { timeout: 2 * STEP_MS }, async () => {
  const call = (headers) => fetch(`${bridgeURL}call`, {
    method: 'POST',
    signal: AbortSignal.timeout(STEP_MS),
    headers: { 'Content-Type': 'application/json', ...headers },
    body: JSON.stringify({ object: 'UpdateAPI', method: 'Version', args: [] }),
  });
  const refused = await call({});
  assert.equal(refused.status, 401);
  assert.equal((await call({ 'X-Kivo-Bridge-Token': 'wrong' })).status, 401);
  const answered = await call({ 'X-Kivo-Bridge-Token': token });
  assert.equal(answered.status, 200);
  assert.deepEqual(await answered.json(), { result: 'v0.20.0' });
  const script = await fetch(`${bridgeURL}kivo-bridge.js`, { signal: AbortSignal.timeout(STEP_MS) }).then((r) => r.text());
  assert.ok(!script.includes(token), 'the served script carries no token');

  // A page elsewhere whose name was rebound to 127.0.0.1 still says its own name.
  const rebound = await new Promise((resolve, reject) => {
    const req = request(`${bridgeURL}call`, {
      method: 'POST',
      timeout: STEP_MS,
      headers: { Host: 'kivo.attacker.example', 'X-Kivo-Bridge-Token': token, 'Content-Type': 'application/json' },
    }, (res) => {
      res.resume();
      resolve(res.statusCode);
    });
    req.on('error', reject);
    req.on('timeout', () => req.destroy(new Error('the bridge did not answer the rebound request')));
    req.end(JSON.stringify({ object: 'UpdateAPI', method: 'Version', args: [] }));
  });
  assert.equal(rebound, 403);
});
