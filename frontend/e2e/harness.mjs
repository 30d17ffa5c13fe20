// What every browser test stands on: a throwaway home, a stand-in quotation service, kivo-devbridge
// in front of it and Debian's chromium on the bridge's page. Each test file brings its own routes
// and steps; this module only starts and stops the pieces.
//
// Every wait here is bounded: a step that stalls fails with its name instead of holding the whole
// run (a busy machine can make the bridge or the browser slow, never silent).
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { assertAccessible } from './axe.mjs';

export const STEP_MS = 60_000;

const buildDir = process.env.KIVO_BUILD_DIR ?? new URL('../../build', import.meta.url).pathname;
const bridgeBin = join(buildDir, 'shell/devbridge/kivo-devbridge');
const shots = process.env.KIVO_E2E_SHOTS ?? ''; // a folder for screenshots of each step
const dist = process.env.KIVO_E2E_DIST ?? ''; // serve this page build instead of the embedded one

export function within(ms, promise, what) {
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

// The harness of one test file. Call start() in `before` and stop() in `after`; stop() also tears
// down whatever a start() that failed half-way had already brought up.
//   name:       names the temp home, so leftovers say which file made them
//   token:      the bridge token the page is opened with
//   serve:      (req, body) => [status, reply] (or a promise of it, for an answer held back), the
//               stand-in service's routes; a null reply sends no body, and a function reply is
//               handed the response to send in its own time (a reply that comes slowly)
//   service:    instead of serve: async (home) => the base URL of a real service the test started
//   viewport:   the browser's viewport, when the default does not suit the steps
//   initScript: runs in the page before its own scripts, for state a device would already have
export function harness({ name, token, serve, service: realService, viewport, initScript }) {
  const rig = {
    token,
    seen: [], // what the stand-in service was sent
    problems: [], // uncaught errors of the page
    home: undefined,
    bridgeURL: undefined,
    page: undefined,
  };
  let service;
  let bridge;
  let browser;

  function startBridge(serviceURL) {
    const started = new Promise((resolve, reject) => {
      bridge = spawn(bridgeBin, ['--port', '0', '--token', token, '--service', serviceURL,
        '--dialogs', join(rig.home, 'dialogs'), ...(dist ? ['--dist', dist] : [])], {
        env: { ...process.env, HOME: rig.home, XDG_CONFIG_HOME: join(rig.home, 'config'), KIVO_NO_KEYRING: '1' },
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

  rig.start = async () => {
    rig.home = await mkdtemp(join(tmpdir(), `kivo-e2e-${name}-`));
    let serviceURL;
    if (realService) {
      serviceURL = await realService(rig.home);
    } else {
      service = createServer(async (req, res) => {
        let body = '';
        for await (const chunk of req) body += chunk;
        rig.seen.push({ method: req.method, url: req.url, body, authorization: req.headers.authorization ?? '' });
        const [status, reply] = await serve(req, body);
        if (typeof reply === 'function') return reply(res);
        res.writeHead(status, { 'Content-Type': 'application/json' });
        res.end(reply === null ? '' : JSON.stringify(reply));
      });
      serviceURL = `http://127.0.0.1:${await listen(service)}`;
    }
    rig.bridgeURL = await startBridge(serviceURL);
    browser = await chromium.launchPersistentContext(join(rig.home, 'chromium'), {
      executablePath: '/usr/bin/chromium',
      headless: true,
      timeout: STEP_MS,
      ...(viewport ? { viewport } : {}),
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    });
    browser.setDefaultTimeout(STEP_MS);
    const page = await within(STEP_MS, browser.newPage(), 'opening a browser tab');
    rig.page = page;
    page.on('pageerror', (err) => rig.problems.push(err.message));
    if (initScript) await page.addInitScript(initScript);
    await page.goto(`${rig.bridgeURL}?token=${token}`, { timeout: STEP_MS });
    return page;
  };

  rig.stop = async () => {
    if (browser) await within(STEP_MS, browser.close(), 'closing the browser').catch(() => {});
    bridge?.removeAllListeners('exit');
    bridge?.kill('SIGKILL');
    service?.closeAllConnections();
    service?.close();
    if (rig.home) await rm(rig.home, { recursive: true, force: true });
  };

  // Each step a test names: axe-core checks the screen as it is now, and a screenshot is taken
  // when KIVO_E2E_SHOTS names a folder for them.
  rig.shot = async (step) => {
    await assertAccessible(rig.page, step);
    if (!shots) return;
    await rig.page.waitForTimeout(400); // let entrance animations finish
    await rig.page.screenshot({ path: join(shots, `${step}.png`), fullPage: true });
  };

  return rig;
}
