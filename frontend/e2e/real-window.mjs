// The real window for browser tests: kivo-service-test (the program, WebKitGTK, its service address
// taken from KIVO_TEST_SERVICE_URL) on an Xvfb display of its own, against a stand-in service run
// here, with a test's steps run in its page through the program's KIVO_SHELL_TEST_SCRIPT hook.
//
// Steps that the page cannot take itself are asked of this module through a mailbox, the recovery
// snapshot of a user nobody signs in as (the page's own snapshots are its signed-in user's):
//   await ask({ keys: ['Control_L+Return'] })   keys pressed on the display, through XTest
//                                               (xtest-keys.py), with the pointer over the window
//   await ask({ keys: ['Return'], window: 'Save Quotation' })
//                                               the same, once a window of that title shows (a
//                                               dialog of the program's, over the middle of it)
//   await ask({ shot: 'name' })                 the display saved as name.png in KIVO_E2E_SHOTS
//   await ask({ call: 'name' })                 the test's own on.name(), awaited
// A key made in the page would carry no text into a field, and is not what a person's key does.
//
// Every wait is bounded, as in harness.mjs: a step that stalls fails with its name.
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { existsSync, readdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { STEP_MS, within } from './harness.mjs';

const buildDir = process.env.KIVO_BUILD_DIR ?? new URL('../../build', import.meta.url).pathname;
const shots = process.env.KIVO_E2E_SHOTS ?? '';
// Another build of the program (an earlier commit's, to see a fault before its mending); it must
// take its service address from KIVO_TEST_SERVICE_URL as kivo-service-test does.
const program = process.env.KIVO_E2E_WINDOW ?? join(buildDir, 'kivo-service-test');
const keysTool = new URL('./xtest-keys.py', import.meta.url).pathname;
const screen = { width: 1280, height: 900 };
export const mailboxUser = 987654321;

// What the page gets as `ask`: writes its request, then waits for the answer in its place. The page
// writes it again if it went missing (a snapshot is replaced whole, never half-read).
const pageAsk = `async (request) => {
  const recovery = window.kivo.backend.RecoveryAPI;
  window.kivoAsked = (window.kivoAsked ?? 0) + 1;
  const asked = JSON.stringify({ ask: window.kivoAsked, ...request });
  await recovery.SaveRecovery(${mailboxUser}, asked);
  const end = Date.now() + ${STEP_MS};
  for (;;) {
    const text = await recovery.LoadRecovery(${mailboxUser});
    if (text.includes('"done":' + window.kivoAsked + '}')) return;
    if (Date.now() > end) throw new Error('no answer to ' + asked);
    if (text === '') await recovery.SaveRecovery(${mailboxUser}, asked);
    await new Promise((r) => setTimeout(r, 20));
  }
}`;

function run(file, args, env = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(file, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'ignore', 'pipe'] });
    let err = '';
    child.stderr.on('data', (c) => (err += c));
    child.on('error', reject);
    child.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`${file} ${args.join(' ')}: ${code} ${err}`))));
  });
}

function viewable(display, title) {
  return new Promise((resolve) => {
    const child = spawn('xwininfo', ['-display', display, '-name', title], { stdio: ['ignore', 'pipe', 'ignore'] });
    let out = '';
    child.stdout.on('data', (c) => (out += c));
    child.on('error', () => resolve(false));
    child.on('exit', () => resolve(out.includes('IsViewable')));
  });
}

// Resolves once a window of that title is on the screen.
async function shows(display, title) {
  await within(STEP_MS, (async () => {
    while (!(await viewable(display, title))) await new Promise((r) => setTimeout(r, 50));
  })(), `waiting for the window "${title}"`);
}

// name: names the temp home; serve: the stand-in service's routes, as harness.mjs takes them.
export function windowRig({ name, serve }) {
  const rig = { home: undefined, seen: [] };
  let xvfb;
  let service;
  let display;
  let serviceURL;

  rig.start = async () => {
    rig.home = await mkdtemp(join(tmpdir(), `kivo-window-${name}-`));
    xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${screen.width}x${screen.height}x24`, '-nolisten', 'tcp'],
      { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
    display = await within(STEP_MS, new Promise((resolve, reject) => {
      let out = '';
      xvfb.stdio[3].on('data', (c) => {
        out += c;
        if (out.includes('\n')) resolve(`:${out.trim()}`);
      });
      xvfb.on('error', reject);
      xvfb.on('exit', (code) => reject(new Error(`Xvfb ended (${code})`)));
    }), 'starting Xvfb');
    service = createServer(async (req, res) => {
      let body = '';
      for await (const chunk of req) body += chunk;
      rig.seen.push({ method: req.method, url: req.url });
      const [status, reply] = await serve(req, body);
      res.writeHead(status, { 'Content-Type': 'application/json' });
      res.end(reply === null ? '' : JSON.stringify(reply));
    });
    await new Promise((resolve, reject) => {
      service.once('error', reject);
      service.listen(0, '127.0.0.1', resolve);
    });
    serviceURL = `http://127.0.0.1:${service.address().port}`;
  };

  // Runs `steps(args, ask)` in a new window's page and answers what it asks; resolves with what the
  // steps returned, once the window has closed.
  rig.run = async (steps, args, on = {}) => {
    // A home of its own for each window: nothing one left (its unsaved work) is offered to the next.
    const home = await mkdtemp(join(rig.home, 'run-'));
    const recovery = join(home, 'config/kivo/recovery');
    const script = `return await (${steps})(${JSON.stringify(args)}, ${pageAsk});`;
    const window = spawn(program, [], {
      env: { ...process.env, DISPLAY: display, HOME: home, KIVO_NO_KEYRING: '1', XDG_CONFIG_HOME: join(home, 'config'),
        XDG_DATA_HOME: join(home, 'data'), XDG_CACHE_HOME: join(home, 'cache'), KIVO_TEST_SERVICE_URL: serviceURL,
        KIVO_SHELL_TEST_SCRIPT: script, WEBKIT_DISABLE_COMPOSITING_MODE: '1' }, // no GPU: nothing composited to see
      detached: true, stdio: ['ignore', 'pipe', 'pipe'],
    });
    let out = '';
    let err = '';
    window.stdout.on('data', (c) => (out += c));
    window.stderr.on('data', (c) => (err += c));
    const ended = new Promise((resolve) => window.once('exit', resolve));
    let answered = 0;
    const answer = async (path, request) => {
      if (request.window) await shows(display, request.window);
      if (request.keys) await run('python3', [keysTool, String(screen.width / 2), String(screen.height / 2), ...request.keys], { DISPLAY: display });
      if (request.shot && shots) await run('import', ['-display', display, '-window', 'root', join(shots, `${request.shot}.png`)]);
      if (request.call) await within(STEP_MS, Promise.resolve(on[request.call]()), `the test's ${request.call}`);
      answered = request.ask;
      writeFileSync(`${path}.answer`, JSON.stringify({ done: request.ask }));
      renameSync(`${path}.answer`, path);
    };
    try {
      await within(20 * STEP_MS, (async () => {
        for (;;) {
          if (await Promise.race([ended.then(() => true), new Promise((r) => setTimeout(() => r(false), 20))])) return;
          for (const f of existsSync(recovery) ? readdirSync(recovery).filter((n) => n.endsWith('.json')) : []) {
            let request;
            try {
              request = JSON.parse(readFileSync(join(recovery, f), 'utf8'));
            } catch {
              continue; // being replaced
            }
            // A request already done is answered again, never done twice.
            if (typeof request.ask === 'number' && request.ask > answered) await answer(join(recovery, f), request);
            else if (typeof request.ask === 'number') await answer(join(recovery, f), { ask: request.ask });
          }
        }
      })(), `the window's steps in ${name}`);
    } finally {
      if (window.exitCode === null && window.signalCode === null) {
        process.kill(-window.pid, 'SIGKILL');
        await within(STEP_MS, ended, 'ending the window').catch(() => {});
      }
    }
    const line = out.trim().split('\n').pop() ?? '';
    try {
      return JSON.parse(line);
    } catch {
      throw new Error(`the window printed ${JSON.stringify(line)}; ${err.trim().split('\n').slice(-5).join(' | ')}`);
    }
  };

  rig.stop = async () => {
    service?.closeAllConnections();
    service?.close();
    xvfb?.kill('SIGKILL');
    if (rig.home) await rm(rig.home, { recursive: true, force: true });
  };

  return rig;
}
