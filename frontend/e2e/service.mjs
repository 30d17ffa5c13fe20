// A real quotation service for the browser tests: kivo-server on a free loopback port, over a
// fresh schema of the test cluster (KIVO_TEST_DATABASE_URL), with its first administrator's invite.
// Waits are bounded and watch for visible state (the printed address), never for a length of time.
import { spawn, execFile } from 'node:child_process';
import { createServer } from 'node:net';
import { randomBytes } from 'node:crypto';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { harness, within, STEP_MS } from './harness.mjs';

const buildDir = process.env.KIVO_BUILD_DIR ?? new URL('../../build', import.meta.url).pathname;
export const serverBin = join(buildDir, 'server/kivo-server');

export function freePort() {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

function run(args) {
  return new Promise((resolve, reject) => {
    execFile(serverBin, args, { timeout: STEP_MS }, (err, stdout, stderr) => {
      if (err) reject(new Error(`kivo-server ${args[0]} failed: ${stderr || err.message}`));
      else resolve(stdout);
    });
  });
}

// Starts kivo-server; stop() ends it. home holds its signing key.
export async function startService(home) {
  const database = process.env.KIVO_TEST_DATABASE_URL;
  if (!database) throw new Error('KIVO_TEST_DATABASE_URL is not set (scripts/test sets it)');
  const schema = `e2e_${randomBytes(6).toString('hex')}`;
  const port = await freePort();
  const url = `http://127.0.0.1:${port}`;
  const common = ['--database', database, '--schema', schema];
  const log = [];
  // TMPDIR: restores leave their safety snapshots there, and they belong to this run's home.
  const child = spawn(serverBin, [...common, '--listen', `127.0.0.1:${port}`, '--signing-key', join(home, 'signing-key'),
    // No proxy watches this instance's readiness, so its stop need not wait out a grace.
    '--stop-grace-seconds', '0'], {
    env: { ...process.env, TMPDIR: home },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  const started = new Promise((resolve, reject) => {
    child.stderr.on('data', (chunk) => {
      log.push(String(chunk));
      if (log.join('').includes('listening on')) resolve();
    });
    child.on('error', (err) => reject(new Error(`kivo-server could not start: ${err.message}`)));
    child.on('exit', (code, signal) => reject(new Error(`kivo-server ended early (${code ?? signal}): ${log.join('')}`)));
  });
  await within(STEP_MS, started, 'waiting for kivo-server to listen');
  child.removeAllListeners('exit');

  const service = {
    url,
    schema,
    log,
    // The first administrator's invite, as `kivo-server init-admin` prints it.
    async inviteFirstAdmin(email, name) {
      const out = await run(['init-admin', ...common, '--email', email, '--name', name]);
      const m = out.match(/^invite code: (\S+)$/m);
      if (!m) throw new Error(`init-admin printed no invite code: ${out}`);
      return m[1];
    },
    async stop() {
      if (child.exitCode !== null) return;
      const ended = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      await within(STEP_MS, ended, 'waiting for kivo-server to stop').catch(() => child.kill('SIGKILL'));
    },
  };
  return service;
}

// The harness (see harness.mjs) of a test file that runs against a real kivo-server: start() also
// starts the service (rig.service), and stop() ends it.
export function harnessWithService(options) {
  const rig = harness({
    ...options,
    service: async (home) => {
      await mkdir(join(home, 'dialogs'), { recursive: true });
      rig.service = await startService(home);
      return rig.service.url;
    },
  });
  const stopRig = rig.stop;
  rig.stop = async () => {
    await stopRig();
    await rig.service?.stop();
  };
  return rig;
}
