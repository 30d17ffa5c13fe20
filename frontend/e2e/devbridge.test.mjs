// The page calls the real host objects through kivo-devbridge, in Debian's chromium; an outside
// HTTP client reaches the same objects only with the bridge token.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, readdir } from 'node:fs/promises';
import { request } from 'node:http';
import { join } from 'node:path';
import { harness, within, STEP_MS } from './harness.mjs';

// A stand-in quotation service: sign-in, the two update addresses and the changelog.
function serve(req, body) {
  if (req.url === '/v1/auth/login') {
    const { email, password } = JSON.parse(body);
    if (password !== 'right') return [401, { error: 'invalid email or password', code: 'invalid_credentials' }];
    return [200, { token: 'tok-1', user: { id: 7, email, displayName: 'Ana', role: 'admin' } }];
  }
  if (req.url === '/v1/app/latest') {
    return [200, { latest: 'v0.21.0', minSupported: 'v0.20.0', notesUrl: 'https://kivo.example/notes',
      downloads: { windows: 'https://dl.example/kivo.exe' } }];
  }
  if (req.url === '/v1/app/changelog') return [200, { changelog: 'Faster exports.' }];
  return [404, { error: 'not found' }];
}

const rig = harness({ name: 'devbridge', token: 'e2e-token-0123456789', serve });
const { token, seen } = rig;
let bridgeURL;
let page;
let home;

// The page's answer to a script, or a failure naming the step when the page never answers.
function inPage(what, script) {
  return within(STEP_MS, page.evaluate(script), what);
}

before(async () => {
  page = await rig.start();
  ({ bridgeURL, home } = rig);
  await page.waitForFunction(() => window.kivo !== undefined, null, { timeout: STEP_MS });
}, { timeout: 4 * STEP_MS });

after(() => rig.stop(), { timeout: 2 * STEP_MS });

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
  const files = await readdir(join(home, 'config/kivo/recovery'));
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
