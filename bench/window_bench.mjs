// The archive where the person waits: the same steps taken in the page through kivo-devbridge in
// Debian's chromium and in the real window (build/kivo, WebKitGTK) under Xvfb, at 1,000, 10,000 and
// 100,000 quotations, beside the host's ListQuotations and the service's own reply. Run by hand,
// never by ctest; it prints figures from one run and their ratios (compare ratios across machines).
//
//   url=$(scripts/pg-test-cluster start /tmp/pg-bench)
//   scripts/build-frontend && cmake --build build -j3 --target archive_seed kivo-server kivo-devbridge kivo \
//     kivo-service-test          (or `make build`)
//   KIVO_TEST_DATABASE_URL=$url node bench/window_bench.mjs
//   scripts/pg-test-cluster stop /tmp/pg-bench
//
// Beside the window of an earlier commit, in the same run (its page copied, so both show the same):
//   git archive OLD | tar -x -C /tmp/kivo-old && cp -r frontend/dist /tmp/kivo-old/frontend/ &&
//   cmake -S /tmp/kivo-old -B /tmp/kivo-old/build -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
//   cmake --build /tmp/kivo-old/build -j3 --target kivo kivo-service-test
//   KIVO_TEST_DATABASE_URL=$url KIVO_BENCH_CHROMIUM=0 KIVO_BENCH_BASELINE_BUILD=/tmp/kivo-old/build node bench/window_bench.mjs
//
// Settings (environment): KIVO_BUILD_DIR (default build/), KIVO_BENCH_SIZES (default
// 1000,10000,100000), KIVO_BENCH_CAP_SECONDS (how long to wait for the first rows, default 120),
// KIVO_BENCH_WINDOW=0 (skip the real window), KIVO_BENCH_CHROMIUM=0 (skip Chromium),
// KIVO_BENCH_COMPOSITING=1 (let WebKitGTK composite; by default it is off, as under Xvfb without a
// GPU the window test runs it), KIVO_BENCH_TRIPS (how many times the page goes to the archive and
// leaves it, default 10), KIVO_BENCH_BASELINE_BUILD (another build folder, of an earlier commit say,
// whose window takes the same steps right after this one's at each size, so that the two windows'
// memory compares within one run), KIVO_BENCH_SHOTS (a folder: screenshots of each engine's page
// in the middle of the archive before the deletion, after it and after the Refresh, named
// window-100000-place-deleted.png and so on, and of the slow-link run's window half-way through its
// first visit, once the list has come and after a Refresh with nothing changed, named
// real-window-slow-first-visit.png and so on; the real window's show the whole Xvfb screen, taken
// with ImageMagick's import), KIVO_BENCH_LOADS (a number: the real window's trips run below, of that
// many archive loads, at each size), KIVO_BENCH_LOAD_EVERY (how many loads apart its memory series is
// printed, default 50), KIVO_BENCH_BUSY (how many busy loops to run beside the trips run, default 0),
// KIVO_BENCH_STEPS=0 (skip the steps below, in both engines, for a trips run alone),
// KIVO_BENCH_SLOW_TRIPS (a number: the real window's slow-link run below, of that many trips, at each
// size), KIVO_BENCH_LINK_KIBPS (that run's link from the service, default 64 KiB/s),
// KIVO_BENCH_SLOW_DWELL_SECONDS (how long each visit to the archive, and each stay away from it,
// lasts in that run, default 5). Needs Xvfb for the real window.
//
// Each size grows one archive (bench/archive_seed.cpp) and one kivo-server serves it all along, on
// 127.0.0.1:8717 when that port is free, which build/kivo is built to reach; otherwise on a free
// port, and the window is then kivo-service-test (the same program, its service address taken from
// KIVO_TEST_SERVICE_URL).
//
// The steps, one in-page script run alike by both engines (the real window runs it through its own
// KIVO_SHELL_TEST_SCRIPT hook, as shell/service_window_test.sh does): sign in through the form, open
// the Quotation workspace, click "Archive" in the Primary navigation and wait, frame by frame, for
// the first rows of the table whose header holds "Grand total"; count the page's elements; focus the
// first row's number and press ArrowDown (one press to highlight, then timed presses: from the key
// to the first frame after the highlighted row moved, by aria-selected or focus), then hold it (100
// presses 33 ms apart, the usual repeat rate: the time a press takes when they come that fast, how
// many rows the highlight moved, and how many of them after the key was let go); scroll the table's
// scroller to its end in steps; leave by another tab of the navigation. The click and the keys are
// dispatched in the page (element.click(), a keydown on the focused element), so each time starts
// where the page receives the input and ends after the frame that shows its effect, in either engine.
// Rows marked aria-hidden (a windowed table's stand-ins for the rows not drawn) are not rows. Only
// the navigation's names, the table, its `tbody tr` rows and their aria attributes are relied on, so
// the bench measures the table as it is drawn today and as a windowed one.
//
// Between the timed presses and the scroll to the end, the person's place: the table scrolled to its
// middle, the third quotation in view deleted through its dialog (the archive is then grown back by
// one quotation behind the page, through archive_seed, at the page's word), and Refresh pressed
// (timed from its click to the frame that shows the new count: the service reads the changed archive
// anew); the quotations in view after each, against those in view before, are reported.
//
// After the first trip the page goes to the archive again and leaves it, trips - 1 times, waiting for
// the first rows each time; memory is read when the rows show and 3 s after each leaving.
//
// The trips run (KIVO_BENCH_LOADS) is a day's use of the real window: signed in, Open Quotation, then
// the Archive tab and the Drafts tab in turn, as many archive loads as asked, each counted once the
// archive's card is no longer busy (its list read anew and drawn) and its table gone again after the
// Drafts click. The window process's and the web process's memory are read from /proc after each
// load, printed every KIVO_BENCH_LOAD_EVERY loads, at their most, and 3 s after the last leaving; a
// window that ends on its way is reported with the loads it completed and the last lines it wrote.
// No step has a time limit but the cap on a load (KIVO_BENCH_CAP_SECONDS plus a minute), so busy loops
// beside it (KIVO_BENCH_BUSY) only slow it down. Beside a baseline build its window takes the same
// run after this one's.
//
// The slow-link run (KIVO_BENCH_SLOW_TRIPS) is the archive over a throttled link, as a branch office
// has it: the window (kivo-service-test, pointed at a proxy in this script) reaches the service
// through a link that carries KIVO_BENCH_LINK_KIBPS from the service, and the person goes to the
// archive and away to the drafts, staying KIVO_BENCH_SLOW_DWELL_SECONDS each time, whether or not the
// list has come; at the end the archive is opened and waited on until its list is read. The proxy
// counts the reads of the list the window sent and every byte the link carried to it; one read
// under way at a time carries one list's bytes per read, and a read started beside one already
// under way carries a second. The window's and its web process's memory are read before, after each
// trip and at the end.
//
// The renderer's memory is read from /proc at named moments: the page's own Chromium renderer (found
// by the CPU it spends while the page spins for half a second) or the window's WebKitWebProcess; in
// the window also the window process itself (build/kivo: the host, which fetched the list and handed
// it to the page), whose memory after leaving over its memory before the first trip says what it
// kept of the lists. In the window the page asks for each reading through the recovery snapshot
// folder (the only way out of the page the real program has) and waits for the answer; the same
// handshake tells this script when the Archive click comes, so that a window that shows no rows is
// ended after the cap and said to be "not within N s". The page is the one embedded at build time:
// `make build` (or scripts/build-frontend, then the targets above) after the page's sources change.
import { spawn, execFile } from 'node:child_process';
import { connect, createServer } from 'node:net';
import { Agent, request } from 'node:http';
import { createRequire } from 'node:module';
import { existsSync, readFileSync, readdirSync, renameSync, writeFileSync } from 'node:fs';
import { mkdtemp, mkdir, rm } from 'node:fs/promises';
import { randomBytes } from 'node:crypto';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { freePort } from '../frontend/e2e/service.mjs';

const root = new URL('..', import.meta.url).pathname;
const { chromium } = createRequire(join(root, 'frontend/package.json'))('playwright-core');
const buildDir = process.env.KIVO_BUILD_DIR ?? join(root, 'build');
const sizes = (process.env.KIVO_BENCH_SIZES ?? '1000,10000,100000').split(',').map(Number);
const capMs = Number(process.env.KIVO_BENCH_CAP_SECONDS ?? 120) * 1000;
const runChromium = process.env.KIVO_BENCH_CHROMIUM !== '0';
const runWindow = process.env.KIVO_BENCH_WINDOW !== '0';
const trips = Math.max(1, Number(process.env.KIVO_BENCH_TRIPS ?? 10));
const baselineDir = process.env.KIVO_BENCH_BASELINE_BUILD || null;
const shotsDir = process.env.KIVO_BENCH_SHOTS || null;
const loads = Math.max(0, Number(process.env.KIVO_BENCH_LOADS ?? 0));
const loadEvery = Math.max(1, Number(process.env.KIVO_BENCH_LOAD_EVERY ?? 50));
const busyLoops = Math.max(0, Number(process.env.KIVO_BENCH_BUSY ?? 0));
const runSteps = process.env.KIVO_BENCH_STEPS !== '0';
// A setting that is a number of at least `least`, or its default when unset; anything else stops the run.
function numberSetting(name, fallback, least) {
  const text = process.env[name];
  if (text === undefined || text === '') return fallback;
  const value = Number(text);
  if (!Number.isFinite(value) || value < least) throw new Error(`${name}=${JSON.stringify(text)}: expected a number of at least ${least}`);
  return value;
}
const slowTrips = numberSetting('KIVO_BENCH_SLOW_TRIPS', 0, 0);
const linkKiBps = numberSetting('KIVO_BENCH_LINK_KIBPS', 64, 1);
const slowDwellMs = numberSetting('KIVO_BENCH_SLOW_DWELL_SECONDS', 5, 0) * 1000;
const database = process.env.KIVO_TEST_DATABASE_URL;
const bin = {
  seed: join(buildDir, 'bench/archive_seed'),
  server: join(buildDir, 'server/kivo-server'),
  bridge: join(buildDir, 'shell/devbridge/kivo-devbridge'),
  kivo: join(buildDir, 'kivo'),
  kivoTest: join(buildDir, 'kivo-service-test'),
};
const admin = { email: 'bench@kivo.example', password: 'window bench password' };
const viewport = { width: 1024, height: 768 }; // the window's own default size
const timedPresses = 5;
const heldPresses = 100; // a key held for some three seconds, to run down the list
const repeatMs = 33; // the usual key repeat rate, about 30 a second
const calls = 5; // timed calls of the host's method and of the service's route
const restMs = 600_000; // the steps after the first rows, at most
const browserEncoding = 'gzip, deflate, br, zstd'; // what Chromium offers
const hostEncoding = 'deflate, gzip, br, zstd'; // what the host's libcurl offers

const loadavg = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const say = (line) => process.stdout.write(`${line}\n`);
// A screenshot's file: the engine, the size and the moment.
const shotPath = (engine, size, moment) => join(shotsDir, `${engine}-${size}-${moment.replace(' ', '-')}.png`);

function within(ms, promise, what) {
  let timer;
  const expired = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no answer within ${ms / 1000} s`)), ms);
  });
  return Promise.race([promise, expired]).finally(() => clearTimeout(timer));
}

// ---- processes and their memory, from /proc

function procs() {
  const out = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const rest = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const cmd = readFileSync(`/proc/${name}/cmdline`, 'utf8').replaceAll('\0', ' ');
      out.push({ pid: Number(name), ppid: Number(rest[1]), comm: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')), cmd });
    } catch {
      // ended while read
    }
  }
  return out;
}

function descendants(pid) {
  const all = procs();
  const found = [];
  let frontier = [pid];
  while (frontier.length) {
    const next = all.filter((p) => frontier.includes(p.ppid));
    found.push(...next);
    frontier = next.map((p) => p.pid);
  }
  return found;
}

function rssMB(pid) {
  try {
    const m = readFileSync(`/proc/${pid}/status`, 'utf8').match(/^VmRSS:\s+(\d+) kB/m);
    return m ? Math.round(Number(m[1]) / 1024) : null;
  } catch {
    return null;
  }
}

function cpuTicks(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return Number(f[11]) + Number(f[12]); // utime + stime
  } catch {
    return 0;
  }
}

// The renderer process of `page`, among the renderers of the browser started on userDataDir (the
// browser's own interface, larger than a small page and busy as it starts, is left out; spare
// renderers idle): the one that spends the CPU while the page alone spins for a moment.
async function chromiumRendererPid(page, userDataDir) {
  const browser = procs().find((p) => p.cmd.includes(`--user-data-dir=${userDataDir}`) && !p.cmd.includes('--type='));
  if (!browser) throw new Error('the browser process was not found');
  const renderers = descendants(browser.pid)
    .filter((p) => p.cmd.includes('--type=renderer') && !p.cmd.includes('--top-chrome-webui') && !p.cmd.includes('--extension-process'))
    .map((p) => p.pid);
  let spent = [];
  for (let attempt = 0; attempt < 3; attempt++) {
    const before = renderers.map(cpuTicks);
    await page.evaluate(() => {
      const end = performance.now() + 500;
      while (performance.now() < end);
    });
    spent = renderers.map((pid, i) => cpuTicks(pid) - before[i]);
    const most = Math.max(...spent);
    if (most >= 20 && spent.filter((t) => t >= most / 2).length === 1) return renderers[spent.indexOf(most)];
  }
  throw new Error(`the page's renderer is not clear (CPU ticks while it spun: ${spent.join(', ')})`);
}

// The window's web process, and how many there are (one is expected).
function webProcess(kivoPid) {
  const web = descendants(kivoPid).filter((p) => p.comm.startsWith('WebKitWebProces'));
  return { rss: web.length ? Math.max(...web.map((p) => rssMB(p.pid) ?? 0)) : null, processes: web.length };
}

// ---- HTTP on loopback

// One kept-alive connection per caller, as the host keeps its connection to the service.
function http(url, { method = 'GET', headers = {}, body, agent } = {}) {
  return new Promise((resolve, reject) => {
    const t0 = performance.now();
    const req = request(url, { method, headers, agent }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, body: Buffer.concat(chunks), ms: performance.now() - t0,
        encoding: res.headers['content-encoding'] ?? 'identity' }));
      res.on('error', reject);
    });
    req.on('error', reject);
    req.end(body);
  });
}

function portIsFree(port) {
  return new Promise((resolve) => {
    const probe = createServer();
    probe.once('error', () => resolve(false));
    probe.listen(port, '127.0.0.1', () => probe.close(() => resolve(true)));
  });
}

function run(file, args, env = {}) {
  return new Promise((resolve, reject) => {
    execFile(file, args, { timeout: 600_000, env: { ...process.env, ...env } }, (err, stdout, stderr) =>
      err ? reject(new Error(`${file} ${args[0] ?? ''}: ${stderr || err.message}`)) : resolve(stdout));
  });
}

// Starts a child and waits (bounded) for a line matching `ready` on the named stream.
async function startChild(file, args, { env = {}, stream = 'stderr', ready, detached = false }) {
  const child = spawn(file, args, { env: { ...process.env, ...env }, detached,
    stdio: ['ignore', stream === 'stdout' ? 'pipe' : 'ignore', stream === 'stderr' ? 'pipe' : 'ignore'] });
  let out = '';
  const started = new Promise((resolve, reject) => {
    child[stream].on('data', (chunk) => {
      out += chunk;
      const m = out.match(ready);
      if (m) resolve(m);
    });
    child.on('error', (err) => reject(new Error(`${file} could not start: ${err.message}`)));
    child.on('exit', (code, signal) => reject(new Error(`${file} ended early (${code ?? signal}): ${out}`)));
  });
  const m = await within(60_000, started, `waiting for ${file}`);
  child.removeAllListeners('exit');
  return { child, match: m };
}

function stopChild(child, signal = 'SIGTERM') {
  if (!child || child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  const ended = new Promise((r) => child.once('exit', r));
  child.kill(signal);
  return within(30_000, ended, 'waiting for a child to end').catch(() => child.kill('SIGKILL'));
}

// ---- the steps in the page (serialised into it: no closure over this module)

async function steps(opts, phase) {
  const now = () => performance.now();
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  // The moment after the frame in which the callback saw its state: the frame's paint is done.
  const afterPaint = () => new Promise((r) => {
    const ch = new MessageChannel();
    ch.port1.onmessage = () => r(now());
    ch.port2.postMessage(0);
  });
  const until = async (what, test, ms = 60_000) => {
    const end = now() + ms;
    for (;;) {
      const v = test();
      if (v) return v;
      if (now() > end) throw new Error(`${what}: not within ${ms / 1000} s`);
      await new Promise((r) => setTimeout(r, 50));
    }
  };
  const buttons = () => [...document.querySelectorAll('button')];
  const named = (text) => buttons().find((b) => (b.getAttribute('aria-label') ?? b.textContent).trim() === text);
  const fill = (el, value) => {
    const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, value);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  };
  const heading = (text) => [...document.querySelectorAll('h1, h2, h3')].find((h) => h.textContent.trim() === text);
  const nav = () => document.querySelector('nav[aria-label="Primary"]');
  const tab = (test) => [...(nav()?.querySelectorAll('button') ?? [])].find(test);
  const archiveTable = (before) => [...document.querySelectorAll('table')].find((t) => !before.has(t) &&
    [...t.querySelectorAll('th')].some((th) => th.textContent.trim() === 'Grand total'));
  const elements = () => document.getElementsByTagName('*').length;
  // A windowed table stands in for the rows not drawn with empty rows hidden from assistive technology.
  const dataRows = (table) => table.querySelectorAll('tbody tr:not([aria-hidden="true"])');
  const rowKey = (tr) => tr ? (tr.getAttribute('aria-rowindex') ?? tr.querySelector('td')?.textContent ?? '') : null;
  // The highlighted row: the one marked selected, else the one holding the focus (which the first
  // press turns into the selected one where the table marks it).
  const highlighted = (table) => {
    const selected = table.querySelector('tbody tr[aria-selected="true"]');
    return selected ? rowKey(selected) : `focus ${rowKey(document.activeElement?.closest('tbody tr'))}`;
  };
  const out = {};

  await until('the sign-in form or the home screen', () => document.getElementById('signin-email') || heading('Workspaces'));
  if (!heading('Workspaces')) {
    fill(document.getElementById('signin-email'), opts.email);
    fill(document.getElementById('signin-password'), opts.password);
    document.querySelector('form button[type=submit]').click();
    await until('the home screen', () => heading('Workspaces'));
  }
  buttons().find((b) => b.textContent.trim() === 'Open Quotation').click();
  await until('the Primary navigation', () => tab((b) => b.textContent.trim() === 'Archive'));
  // A new user is offered the features tour first.
  const skip = await until('the tour', () => named('Skip Features Tutorial'), 5_000).catch(() => null);
  if (skip) skip.click();
  await frame();
  await new Promise((r) => setTimeout(r, 1000));

  out.elementsBefore = elements();
  out.rssBefore = await phase('before');
  const existing = new Set(document.querySelectorAll('table'));
  const t0 = now();
  tab((b) => b.textContent.trim() === 'Archive').click();
  let table = null;
  for (;;) {
    await frame();
    table = archiveTable(existing);
    if (table && dataRows(table).length > 0) break;
    if (now() - t0 > opts.capMs) {
      out.firstRowsMs = null;
      return out;
    }
  }
  out.firstRowsMs = (await afterPaint()) - t0;
  out.elements = elements();
  out.rowsDrawn = dataRows(table).length;
  out.ariaRowCount = table.getAttribute('aria-rowcount');
  out.rssRows = await phase('rows');

  // ArrowDown from the first row's number: the first press highlights, the next ones are timed.
  const press = async (limit = 60_000) => {
    const from = highlighted(table);
    const target = document.activeElement ?? table;
    const start = now();
    target.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', code: 'ArrowDown', bubbles: true, cancelable: true }));
    for (;;) {
      await frame();
      if (highlighted(table) !== from) return (await afterPaint()) - start;
      if (now() - start > limit) return null;
    }
  };
  dataRows(table)[0]?.querySelector('button')?.focus();
  out.firstPressMs = await press(30_000);
  out.arrowDownMs = [];
  for (let i = 0; i < opts.presses; i++) out.arrowDownMs.push(await press());
  // ArrowDown held at the usual repeat rate, as a person holds it to run down the list: a press
  // every repeatMs whatever the page is doing. Presses the page was too busy to take wait for it and
  // are taken before its next frame, unless taking them has already held the page for a frame (a
  // window's event loop puts input before drawing); what a press leaves for its microtasks runs
  // before the next one. The key is let go one repeat after its last press. Each frame notes the
  // highlighted row: a press takes the time from the first press to the first frame that shows the
  // row the last one aims at, over the presses (at or below the repeat interval when the page keeps
  // up); the rows moved after the release are those the highlight went on moving once the key was up.
  const rowOf = (text) => Number(/(\d+)$/.exec(text ?? '')?.[1] ?? NaN);
  const nextTask = () => new Promise((r) => {
    const ch = new MessageChannel();
    ch.port1.onmessage = () => r();
    ch.port2.postMessage(0);
  });
  const held = async () => {
    const from = rowOf(highlighted(table));
    const shown = [];
    let watching = true;
    const watch = () => {
      if (!watching) return;
      shown.push({ at: now(), row: rowOf(highlighted(table)) });
      requestAnimationFrame(watch);
    };
    requestAnimationFrame(watch);
    const start = now();
    for (let sent = 0; sent < opts.held;) {
      const due = start + sent * opts.repeatMs;
      if (now() < due) {
        await new Promise((r) => setTimeout(r, due - now()));
        continue;
      }
      const taking = now();
      while (sent < opts.held && now() >= start + sent * opts.repeatMs && now() - taking < 16) {
        (document.activeElement ?? table).dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', code: 'ArrowDown', bubbles: true, cancelable: true, repeat: sent > 0 }));
        sent++;
        await null;
      }
      await nextTask();
    }
    const release = start + opts.held * opts.repeatMs;
    // Until the highlight has stood still for ten frames after the release.
    for (;;) {
      await frame();
      const last = shown.slice(-10);
      if (last.length === 10 && last.every((f) => f.at > release && f.row === last[0].row)) break;
      if (now() - release > 30_000) return null;
    }
    watching = false;
    const end = shown.at(-1).row;
    const reached = shown.find((f) => f.row === end);
    const atRelease = shown.filter((f) => f.at <= release).at(-1)?.row ?? from;
    return {
      presses: opts.held,
      perPressMs: (reached.at - start) / opts.held,
      rowsMoved: end - from,
      rowsAfterRelease: end - atRelease,
      lastShownMs: reached.at - (start + (opts.held - 1) * opts.repeatMs),
    };
  };
  out.heldArrowDown = await held().catch(() => null);

  // The quotations a person sees in the table's box, below its sticky header (its cells stick),
  // by number, in order; whole ones apart.
  const box = table.parentElement;
  const inView = () => {
    const top = table.tHead.rows[0].cells[0].getBoundingClientRect().bottom;
    const bottom = box.getBoundingClientRect().top + box.clientHeight;
    const seen = [...dataRows(table)].map((tr) => ({ tr, r: tr.getBoundingClientRect() }))
      .filter(({ r }) => r.bottom > top + 1 && r.top < bottom - 1)
      .sort((a, b) => a.r.top - b.r.top);
    const number = (tr) => tr.querySelector('button')?.textContent.trim() ?? rowKey(tr);
    return {
      names: seen.map(({ tr }) => number(tr)),
      whole: seen.filter(({ r }) => r.top >= top - 1 && r.bottom <= bottom + 1).map(({ tr }) => number(tr)),
      firstRow: seen.length ? rowKey(seen[0].tr) : null,
    };
  };
  // Until the same quotations stand in view for five frames.
  const settled = async () => {
    let last = '';
    for (let same = 0, i = 0; same < 5 && i < 600; i++) {
      await frame();
      const now = JSON.stringify(inView());
      same = now === last ? same + 1 : 0;
      last = now;
    }
    return JSON.parse(last);
  };
  const placeSteps = async () => {
    box.scrollTop = (box.scrollHeight - box.clientHeight) / 2;
    const place = { before: await settled() };
    if (opts.shots) await phase('place before');
    const gone = place.before.whole[2];
    place.deleted = gone;
    if (!gone) return place;
    named(`Delete quotation ${gone}`).click();
    const reason = await until('the deletion dialog', () => document.querySelector('[role="dialog"] textarea'));
    fill(reason, 'window bench');
    fill(await until('the number to type', () => document.querySelector(`[role="dialog"] input[aria-label="Type ${gone} to confirm"]`)), gone);
    (await until('Delete permanently', () => buttons().find((b) => b.getAttribute('aria-label') === 'Delete permanently' && !b.disabled))).click();
    await until('the deletion', () => !document.querySelector('[role="dialog"]') && !named(gone));
    place.afterDeletion = await settled();
    const focused = document.activeElement?.closest('tbody tr');
    place.focusAfterDeletion = focused && table.contains(focused) ? focused.querySelector('button')?.textContent.trim() : document.activeElement?.tagName;
    if (opts.shots) await phase('place deleted');
    await phase('grow');
    const count = table.getAttribute('aria-rowcount');
    const refresh = buttons().find((b) => b.textContent.trim() === 'Refresh');
    // Timed frame by frame, as the first rows are: from the click to the frame that shows the new count.
    const r0 = now();
    refresh.click();
    for (;;) {
      await frame();
      if (!refresh.disabled && table.isConnected && table.getAttribute('aria-rowcount') !== count) break;
      if (now() - r0 > 60_000) throw new Error('the Refresh: not within 60 s');
    }
    place.refreshMs = (await afterPaint()) - r0;
    place.afterRefresh = await settled();
    if (opts.shots) await phase('place refreshed');
    return place;
  };
  out.place = await placeSteps().catch((e) => ({ error: e.message }));

  // To the end, in steps as a wheel would go, then until the scroller stays at its end.
  let scroller = table.parentElement;
  while (scroller && !(scroller.scrollHeight > scroller.clientHeight + 1 && /auto|scroll/.test(getComputedStyle(scroller).overflowY)))
    scroller = scroller.parentElement;
  scroller ??= document.scrollingElement;
  const s0 = now();
  for (let i = 1; i <= 20; i++) {
    scroller.scrollTop = (scroller.scrollHeight - scroller.clientHeight) * (i / 20);
    await frame();
  }
  for (let settled = 0; settled < 3 && now() - s0 < 60_000;) {
    const end = scroller.scrollHeight - scroller.clientHeight;
    settled = scroller.scrollTop >= end - 1 ? settled + 1 : 0;
    scroller.scrollTop = end;
    await frame();
  }
  out.scrollMs = (await afterPaint()) - s0;
  const rows = dataRows(table);
  const last = rows[rows.length - 1];
  out.lastRowDrawn = last ? (last.getAttribute('aria-rowindex') ?? `${[...last.parentElement.children].indexOf(last) + 1} (no aria-rowindex)`) : null;
  out.elementsScrolled = elements();
  out.rssScrolled = await phase('scrolled');

  const l0 = now();
  tab((b) => b.textContent.trim() !== 'Archive' && b.getAttribute('aria-current') !== 'page').click();
  for (;;) {
    await frame();
    if (!table.isConnected || now() - l0 > 60_000) break;
  }
  out.leaveMs = (await afterPaint()) - l0;
  await new Promise((r) => setTimeout(r, 3000));
  out.elementsLeft = elements();
  out.rssLeft = await phase('left');

  // Back to the archive and away again, as a person goes to it many times in a day.
  out.trips = [];
  for (let trip = 2; trip <= opts.trips; trip++) {
    const seen = new Set(document.querySelectorAll('table'));
    const a0 = now();
    tab((b) => b.textContent.trim() === 'Archive').click();
    let shown = null;
    await until(`the rows of trip ${trip}`, () => {
      shown = archiveTable(seen);
      return shown && dataRows(shown).length > 0;
    }, opts.capMs);
    const firstRowsMs = now() - a0;
    const rssRows = await phase(`rows ${trip}`);
    tab((b) => b.textContent.trim() !== 'Archive' && b.getAttribute('aria-current') !== 'page').click();
    await until(`leaving on trip ${trip}`, () => !shown.isConnected);
    await new Promise((r) => setTimeout(r, 3000));
    out.trips.push({ firstRowsMs, rssRows, rssLeft: await phase(`left ${trip}`) });
  }
  return out;
}

// The window's side of a reading: the page writes {"bench": phase} as its recovery snapshot and
// waits for {"benchMeasured": phase, "rss": MB} in its place.
const windowPhase = `async (name) => {
  const b = window.kivo.backend;
  const user = await b.AuthAPI.CurrentUser();
  await b.RecoveryAPI.SaveRecovery(user.ID, JSON.stringify({ bench: name }));
  for (;;) {
    const text = await b.RecoveryAPI.LoadRecovery(user.ID);
    if (text.includes('"benchMeasured":"' + name + '"')) return JSON.parse(text).rss;
    if (!text.includes('"bench":"' + name + '"')) await b.RecoveryAPI.SaveRecovery(user.ID, JSON.stringify({ bench: name }));
    await new Promise((r) => setTimeout(r, 50));
  }
}`;

// The trips run's steps in the page (serialised into it, as the steps above are): to the archive and
// away to the drafts, `opts.loads` times. progress(n) says that n loads are done.
async function tripSteps(opts, phase, progress) {
  const now = () => performance.now();
  const until = async (what, test, ms = 60_000) => {
    const end = now() + ms;
    for (;;) {
      const v = test();
      if (v) return v;
      if (now() > end) throw new Error(`${what}: not within ${ms / 1000} s`);
      await new Promise((r) => setTimeout(r, 50));
    }
  };
  const buttons = () => [...document.querySelectorAll('button')];
  const heading = (text) => [...document.querySelectorAll('h1, h2, h3')].find((h) => h.textContent.trim() === text);
  const fill = (el, value) => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, value);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  };
  // A tab of the Primary navigation by the start of its text (the Drafts tab may carry a count).
  const tab = (name) => [...(document.querySelector('nav[aria-label="Primary"]')?.querySelectorAll('button') ?? [])]
    .find((b) => b.textContent.trim().startsWith(name));
  const archiveTable = (before) => [...document.querySelectorAll('table')].find((t) => !before.has(t) &&
    [...t.querySelectorAll('th')].some((th) => th.textContent.trim() === 'Grand total'));
  const rowsDrawn = (table) => table.querySelectorAll('tbody tr:not([aria-hidden="true"])').length;

  await until('the sign-in form or the home screen', () => document.getElementById('signin-email') || heading('Workspaces'));
  if (!heading('Workspaces')) {
    fill(document.getElementById('signin-email'), opts.email);
    fill(document.getElementById('signin-password'), opts.password);
    document.querySelector('form button[type=submit]').click();
    await until('the home screen', () => heading('Workspaces'));
  }
  buttons().find((b) => b.textContent.trim() === 'Open Quotation').click();
  await until('the Primary navigation', () => tab('Archive') && tab('Drafts'));
  const skip = await until('the tour', () => buttons().find((b) => b.getAttribute('aria-label') === 'Skip Features Tutorial'), 5_000)
    .catch(() => null);
  if (skip) skip.click();
  await new Promise((r) => setTimeout(r, 1000));

  const out = { loads: 0, loadMs: [] };
  out.rssBefore = await phase('trips before');
  for (let n = 1; n <= opts.loads; n++) {
    const seen = new Set(document.querySelectorAll('table'));
    const t0 = now();
    tab('Archive').click();
    // Loaded: the new table drawn with rows and its card no longer busy with the read.
    const table = await until(`archive load ${n}`, () => {
      const t = archiveTable(seen);
      return t && rowsDrawn(t) > 0 && t.closest('[aria-busy]')?.getAttribute('aria-busy') === 'false' ? t : null;
    }, opts.capMs);
    out.loadMs.push(now() - t0);
    tab('Drafts').click();
    await until(`leaving the archive after load ${n}`, () => !table.isConnected);
    out.loads = n;
    await progress(n);
  }
  await new Promise((r) => setTimeout(r, 3000));
  out.rssEnd = await phase('trips end');
  return out;
}

// The window's side of progress(n): written as the recovery snapshot, read by this script, not answered.
const windowProgress = `async (n) => {
  const b = window.kivo.backend;
  window.kivoBenchUser ??= await b.AuthAPI.CurrentUser();
  await b.RecoveryAPI.SaveRecovery(window.kivoBenchUser.ID, JSON.stringify({ benchLoads: n }));
}`;

// The slow-link run's steps in the page (serialised into it, as the steps above are): `opts.trips`
// visits to the archive of `opts.dwellMs` each, with as long at the drafts between them, and then
// the archive until its list has come. progress(n) says that n trips are done.
async function slowTripSteps(opts, phase, progress) {
  const now = () => performance.now();
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (what, test, ms = 60_000) => {
    const end = now() + ms;
    for (;;) {
      const v = test();
      if (v) return v;
      if (now() > end) throw new Error(`${what}: not within ${ms / 1000} s`);
      await pause(50);
    }
  };
  const buttons = () => [...document.querySelectorAll('button')];
  const heading = (text) => [...document.querySelectorAll('h1, h2, h3')].find((h) => h.textContent.trim() === text);
  const fill = (el, value) => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, value);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  };
  const tab = (name) => [...(document.querySelector('nav[aria-label="Primary"]')?.querySelectorAll('button') ?? [])]
    .find((b) => b.textContent.trim().startsWith(name));
  const archiveTable = () => [...document.querySelectorAll('table')].find((t) =>
    [...t.querySelectorAll('th')].some((th) => th.textContent.trim() === 'Grand total'));

  await until('the sign-in form or the home screen', () => document.getElementById('signin-email') || heading('Workspaces'));
  if (!heading('Workspaces')) {
    fill(document.getElementById('signin-email'), opts.email);
    fill(document.getElementById('signin-password'), opts.password);
    document.querySelector('form button[type=submit]').click();
    await until('the home screen', () => heading('Workspaces'), opts.capMs);
  }
  buttons().find((b) => b.textContent.trim() === 'Open Quotation').click();
  await until('the Primary navigation', () => tab('Archive') && tab('Drafts'), opts.capMs);
  const skip = await until('the tour', () => buttons().find((b) => b.getAttribute('aria-label') === 'Skip Features Tutorial'), 5_000)
    .catch(() => null);
  if (skip) skip.click();
  await pause(1000);

  const out = { trips: 0 };
  out.rssBefore = await phase('slow before');
  const t0 = now();
  // The first rows on screen, on whichever visit they show: a list that comes whole before any of it
  // shows is on screen only once its last byte has come.
  let firstRowsAt = null;
  const watch = setInterval(() => {
    if (firstRowsAt === null && archiveTable()?.querySelector('tbody tr:not([aria-hidden="true"])')) firstRowsAt = now();
  }, 20);
  for (let n = 1; n <= opts.trips; n++) {
    tab('Archive').click();
    await until(`the archive, trip ${n}`, () => heading('Archive'), opts.capMs);
    // Half-way through the first visit: what the person sees while the list comes.
    const half = n === 1 ? opts.dwellMs / 2 : 0;
    await pause(half);
    if (n === 1) await phase('slow first visit');
    await pause(opts.dwellMs - half);
    tab('Drafts').click();
    await until(`the drafts, trip ${n}`, () => heading('Drafts'), opts.capMs);
    await pause(opts.dwellMs);
    out.trips = n;
    await progress(n);
  }
  out.tripsMs = now() - t0;
  tab('Archive').click();
  // Read: the table drawn with rows and its card no longer busy with the read.
  await until('the archive read to its end', () => {
    const t = archiveTable();
    return t && t.querySelector('tbody tr:not([aria-hidden="true"])') && t.closest('[aria-busy]')?.getAttribute('aria-busy') === 'false';
  }, opts.capMs);
  out.readMs = now() - t0;
  clearInterval(watch);
  // Rows that showed only with the whole list may have come between the watch's looks.
  if (firstRowsAt === null) firstRowsAt = t0 + out.readMs;
  out.firstRowsMs = firstRowsAt === null ? null : firstRowsAt - t0;
  await pause(3000);
  out.rssEnd = await phase('slow end');

  // Nothing changed since: Refresh, and coming back from the drafts, each timed from the click to the
  // first frame with Refresh enabled again and the list's card no longer busy.
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const untilFrame = async (what, test) => {
    const end = now() + opts.capMs;
    await frame();
    while (!test()) {
      if (now() > end) throw new Error(`${what}: not within ${opts.capMs / 1000} s`);
      await frame();
    }
  };
  const refresh = () => buttons().find((b) => b.textContent.trim() === 'Refresh');
  const settled = () => {
    const t = archiveTable();
    return refresh() && !refresh().disabled && t && t.closest('[aria-busy]')?.getAttribute('aria-busy') === 'false';
  };
  out.unchangedRefreshMs = [];
  out.unchangedBackMs = [];
  for (let i = 0; i < 3; i++) {
    const a = now();
    refresh().click();
    await untilFrame('Refresh enabled again', settled);
    out.unchangedRefreshMs.push(now() - a);
    if (i === 0) await phase('slow unchanged refresh');
    tab('Drafts').click();
    await until('the drafts', () => heading('Drafts'), opts.capMs);
    await pause(1000);
    const b = now();
    tab('Archive').click();
    await untilFrame('the archive with Refresh enabled', () => heading('Archive') && settled());
    out.unchangedBackMs.push(now() - b);
  }
  return out;
}

// ---- the pieces around the page

// The first call of each series warms the connection and is not counted.
async function serviceReply(base, token) {
  const agent = new Agent({ keepAlive: true, maxSockets: 1 });
  const times = [];
  let last;
  try {
    for (let i = 0; i <= calls; i++) {
      last = await http(`${base}/v1/quotations`, { agent, headers: { Authorization: `Bearer ${token}`, 'Accept-Encoding': hostEncoding } });
      if (last.status !== 200) throw new Error(`GET /v1/quotations: ${last.status} ${last.body}`);
      if (i > 0) times.push(last.ms);
    }
  } finally {
    agent.destroy();
  }
  return { ms: median(times), bytes: last.body.length, encoding: last.encoding };
}

async function hostMethod(bridgeURL, token, encoding, count) {
  const agent = new Agent({ keepAlive: true, maxSockets: 1 });
  const times = [];
  let rows = 0;
  let last;
  try {
    for (let i = 0; i < count; i++) {
      const headers = { 'Content-Type': 'application/json', 'X-Kivo-Bridge-Token': token, ...(encoding ? { 'Accept-Encoding': encoding } : {}) };
      last = await http(`${bridgeURL}call`, { agent, method: 'POST', headers, body: JSON.stringify({ object: 'Quotation', method: 'ListQuotations', args: [] }) });
      if (last.status !== 200) throw new Error(`ListQuotations through the bridge: ${last.status}`);
      if (i > 0 || count === 1) times.push(last.ms);
    }
  } finally {
    agent.destroy();
  }
  if (!encoding) {
    const reply = JSON.parse(last.body);
    if (!Array.isArray(reply.result)) throw new Error(`ListQuotations: ${String(last.body).slice(0, 200)}`);
    rows = reply.result.length;
  }
  return { ms: median(times), bytes: last.body.length, encoding: last.encoding, rows };
}

async function startBridge(home, token, serviceURL) {
  await mkdir(join(home, 'dialogs'));
  return startChild(bin.bridge, ['--port', '0', '--token', token, '--service', serviceURL, '--dialogs', join(home, 'dialogs')], {
    env: { HOME: home, XDG_CONFIG_HOME: join(home, 'config'), KIVO_NO_KEYRING: '1' },
    stream: 'stdout', ready: /listening on (http:\/\/127\.0\.0\.1:\d+\/)/,
  });
}

// The host's method through a bridge of its own, signed in through the host: plain, then as
// Chromium asks for it (the bridge compresses for a browser).
async function hostSize(serviceURL) {
  const home = await mkdtemp(join(tmpdir(), 'kivo-window-bench-'));
  const token = randomBytes(16).toString('hex');
  let bridge;
  try {
    bridge = await startBridge(home, token, serviceURL);
    const bridgeURL = bridge.match[1];
    const login = await http(`${bridgeURL}call`, { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Kivo-Bridge-Token': token },
      body: JSON.stringify({ object: 'AuthAPI', method: 'Login', args: [admin.email, admin.password, false] }) });
    if (login.status !== 200 || JSON.parse(login.body).error) throw new Error(`sign-in through the bridge: ${login.status} ${login.body}`);
    const plain = await hostMethod(bridgeURL, token, '', calls + 1);
    const browser = await within(capMs + restMs, hostMethod(bridgeURL, token, browserEncoding, 1), 'ListQuotations with compression');
    return { plain, browser };
  } finally {
    await stopChild(bridge?.child, 'SIGKILL');
    await rm(home, { recursive: true, force: true });
  }
}

async function chromiumSize(size, serviceURL, grow) {
  const home = await mkdtemp(join(tmpdir(), 'kivo-window-bench-'));
  const token = randomBytes(16).toString('hex');
  let bridge;
  let browser;
  try {
    bridge = await startBridge(home, token, serviceURL);
    const bridgeURL = bridge.match[1];
    const profile = join(home, 'chromium');
    browser = await chromium.launchPersistentContext(profile, {
      executablePath: '/usr/bin/chromium', headless: true, timeout: 60_000, viewport,
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    });
    const page = await browser.newPage();
    let renderer;
    await page.exposeFunction('kivoBenchPhase', async (name) => {
      if (name === 'grow') return grow();
      if (name.startsWith('place ')) await page.screenshot({ path: shotPath('chromium', size, name) });
      return rssMB(renderer);
    });
    await page.goto(`${bridgeURL}?token=${token}`, { timeout: 60_000 });
    renderer = await chromiumRendererPid(page, profile);
    const opts = { email: admin.email, password: admin.password, capMs, presses: timedPresses, held: heldPresses, repeatMs, trips, shots: Boolean(shotsDir) };
    const out = await within(capMs + restMs * trips, page.evaluate(`(${steps})(${JSON.stringify(opts)}, window.kivoBenchPhase)`),
      'the steps in Chromium');
    out.jsHeapMB = await page.evaluate(() => Math.round((performance.memory?.usedJSHeapSize ?? 0) / 1048576));
    return out;
  } finally {
    if (browser) await within(60_000, browser.close(), 'closing the browser').catch(() => {});
    await stopChild(bridge?.child, 'SIGKILL');
    await rm(home, { recursive: true, force: true });
  }
}

async function startXvfb() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x900x24', '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  const display = await within(30_000, new Promise((resolve, reject) => {
    let out = '';
    xvfb.stdio[3].on('data', (c) => {
      out += c;
      if (out.includes('\n')) resolve(`:${out.trim()}`);
    });
    xvfb.on('exit', (code) => reject(new Error(`Xvfb ended (${code})`)));
  }), 'starting Xvfb');
  xvfb.removeAllListeners('exit');
  return { xvfb, display };
}

// A window with a home of its own, running `script` in its page.
function startWindow(display, program, serviceURL, home, script) {
  const env = {
    DISPLAY: display, HOME: home, KIVO_NO_KEYRING: '1', XDG_CONFIG_HOME: join(home, 'config'),
    XDG_DATA_HOME: join(home, 'data'), XDG_CACHE_HOME: join(home, 'cache'), KIVO_SHELL_TEST_SCRIPT: script,
    KIVO_TEST_SERVICE_URL: serviceURL, // read by kivo-service-test only
    ...(process.env.KIVO_BENCH_COMPOSITING === '1' ? {} : { WEBKIT_DISABLE_COMPOSITING_MODE: '1' }),
  };
  return spawn(program, [], { env: { ...process.env, ...env }, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
}

// The recovery snapshots the page wrote, parsed, with their paths.
function snapshots(recovery) {
  const found = [];
  for (const f of existsSync(recovery) ? readdirSync(recovery).filter((n) => n.endsWith('.json')) : []) {
    const path = join(recovery, f);
    try {
      found.push({ path, snapshot: JSON.parse(readFileSync(path, 'utf8')) });
    } catch {
      // being replaced, or not the bench's
    }
  }
  return found;
}

// Answers a reading the page asked for with the web process's memory. Written beside the snapshot
// and renamed over it: the host reads it whole or not at all.
function answerReading(path, asked, web) {
  writeFileSync(`${path}.answer`, JSON.stringify({ benchMeasured: asked, rss: web.rss }));
  renameSync(`${path}.answer`, path);
}

async function windowSize(display, program, serviceURL, grow, size, label) {
  const home = await mkdtemp(join(tmpdir(), 'kivo-window-bench-'));
  const recovery = join(home, 'config/kivo/recovery');
  const opts = { email: admin.email, password: admin.password, capMs: capMs + 60_000, presses: timedPresses, held: heldPresses, repeatMs, trips, shots: Boolean(shotsDir) };
  const script = `return await (${steps})(${JSON.stringify(opts)}, ${windowPhase});`;
  const kivo = startWindow(display, program, serviceURL, home, script);
  let stdout = '';
  let stderr = '';
  kivo.stdout.on('data', (c) => { stdout += c; });
  kivo.stderr.on('data', (c) => { stderr += c; });
  const ended = new Promise((r) => kivo.once('exit', (code, signal) => r(code ?? signal)));
  let clicked = null; // when the page said it is about to click Archive
  let rowsSeen = false;
  let verdict = null;
  let webProcesses = 0;
  const host = {}; // the window process's own memory at each reading
  const started = Date.now();
  try {
    for (;;) {
      const done = await Promise.race([ended.then(() => true), sleep(50).then(() => false)]);
      if (done) break;
      for (const { path, snapshot } of snapshots(recovery)) {
        const asked = snapshot.bench;
        if (!asked) continue;
        if (asked === 'before') clicked ??= Date.now();
        if (asked === 'rows') rowsSeen = true;
        if (asked === 'grow') await grow();
        if (asked.startsWith('place ')) await run('import', ['-display', display, '-window', 'root', shotPath(label, size, asked)]);
        const web = webProcess(kivo.pid);
        webProcesses = Math.max(webProcesses, web.processes);
        host[asked] = rssMB(kivo.pid);
        answerReading(path, asked, web);
      }
      const late = clicked !== null && !rowsSeen && Date.now() - clicked > capMs;
      if (late || Date.now() - started > capMs + restMs * trips + 120_000) {
        verdict = late ? { firstRowsMs: null, rssAtCap: webProcess(kivo.pid).rss } : { error: 'the steps did not end' };
        break;
      }
    }
  } finally {
    if (kivo.exitCode === null && kivo.signalCode === null) {
      process.kill(-kivo.pid, 'SIGKILL');
      await within(30_000, ended, 'ending the window').catch(() => {});
    }
    await rm(home, { recursive: true, force: true });
  }
  if (verdict) return verdict;
  const line = stdout.trim().split('\n').pop() ?? '';
  try {
    return { ...JSON.parse(line), webProcesses, host };
  } catch {
    return { error: `the window printed ${JSON.stringify(line)}; ${stderr.trim().split('\n').slice(-3).join(' | ')}` };
  }
}

// The trips run in the real window (see the header): how many loads it completed, how it ended,
// and the two processes' memory along the way.
async function windowTrips(display, program, serviceURL) {
  const home = await mkdtemp(join(tmpdir(), 'kivo-window-bench-'));
  const recovery = join(home, 'config/kivo/recovery');
  const opts = { email: admin.email, password: admin.password, capMs: capMs + 60_000, loads };
  const script = `return await (${tripSteps})(${JSON.stringify(opts)}, ${windowPhase}, ${windowProgress});`;
  const busy = Array.from({ length: busyLoops }, () => spawn(process.execPath, ['-e', 'for (;;);'], { stdio: 'ignore' }));
  const kivo = startWindow(display, program, serviceURL, home, script);
  let stdout = '';
  let stderr = '';
  kivo.stdout.on('data', (c) => { stdout += c; });
  kivo.stderr.on('data', (c) => { stderr = (stderr + c).slice(-4096); });
  const ended = new Promise((r) => kivo.once('exit', (code, signal) => r(signal ?? code)));
  const t = { loads: 0, series: [], most: { host: 0, web: 0 }, readings: {}, load: [loadavg()] };
  const memory = () => ({ host: rssMB(kivo.pid), web: webProcess(kivo.pid).rss });
  let nextMark = 1;
  let progressAt = Date.now();
  try {
    for (;;) {
      const exit = await Promise.race([ended, sleep(100).then(() => undefined)]);
      if (exit !== undefined) {
        t.exit = exit;
        break;
      }
      for (const { path, snapshot } of snapshots(recovery)) {
        if (snapshot.bench) {
          t.readings[snapshot.bench] = memory();
          answerReading(path, snapshot.bench, webProcess(kivo.pid));
        } else if (snapshot.benchLoads > t.loads) {
          t.loads = snapshot.benchLoads;
          progressAt = Date.now();
          const m = memory();
          t.most = { host: Math.max(t.most.host, m.host ?? 0), web: Math.max(t.most.web, m.web ?? 0) };
          if (t.loads >= nextMark) {
            t.series.push({ loads: t.loads, ...m });
            nextMark = (Math.floor(t.loads / loadEvery) + 1) * loadEvery;
          }
        }
      }
      if (Date.now() - progressAt > opts.capMs + 120_000) {
        t.stalled = `no load completed for ${Math.round((Date.now() - progressAt) / 1000)} s`;
        break;
      }
    }
  } finally {
    for (const b of busy) b.kill('SIGKILL');
    if (kivo.exitCode === null && kivo.signalCode === null) {
      process.kill(-kivo.pid, 'SIGKILL');
      await within(30_000, ended, 'ending the window').catch(() => {});
    }
    await rm(home, { recursive: true, force: true });
  }
  t.load.push(loadavg());
  const line = stdout.trim().split('\n').pop() ?? '';
  try {
    t.page = JSON.parse(line);
  } catch {
    t.page = null;
  }
  if (t.exit !== 0 || !t.page?.loadMs) t.lastWords = `${line} | ${stderr.trim().split('\n').slice(-3).join(' | ')}`;
  return t;
}

// A link from the service to the window that carries `kibps` KiB/s, shared by every connection over
// it as one line's bandwidth is (in turns, a slice each tenth of a second); what the window sends
// goes up at once. It counts the list reads sent up and every byte carried down.
async function throttledLink(serviceURL, kibps) {
  const target = new URL(serviceURL);
  const link = { down: 0, listReads: 0, url: '' };
  const sliceBytes = Math.max(1, Math.round((kibps * 1024) / 10));
  const waiting = []; // connections with bytes to carry down, in turn
  const sockets = new Set();
  const server = createServer((client) => {
    const upstream = connect(Number(target.port), target.hostname);
    const conn = { client, upstream, queue: [], queued: 0, ended: false };
    sockets.add(client).add(upstream);
    let asked = '';
    client.on('data', (chunk) => {
      // Request lines may be split between chunks: the text after the last one counted is kept.
      asked += chunk.toString('latin1');
      let end = 0;
      for (const m of asked.matchAll(/GET \/v1\/quotations[ ?]/g)) {
        link.listReads++;
        end = m.index + m[0].length;
      }
      asked = asked.slice(Math.max(end, asked.length - 64));
      upstream.write(chunk);
    });
    upstream.on('data', (chunk) => {
      if (conn.queued === 0) waiting.push(conn);
      conn.queue.push(chunk);
      conn.queued += chunk.length;
      if (conn.queued > 4 * sliceBytes) upstream.pause();
    });
    upstream.on('end', () => {
      conn.ended = true;
      if (conn.queued === 0) client.end();
    });
    const close = () => {
      client.destroy();
      upstream.destroy();
      sockets.delete(client);
      sockets.delete(upstream);
    };
    client.on('close', close).on('error', close);
    upstream.on('close', () => conn.queued === 0 && close()).on('error', close);
  });
  const tick = setInterval(() => {
    let budget = sliceBytes;
    // Each connection waiting takes an equal share of the slice, and what one leaves goes on to the next.
    while (budget > 0 && waiting.length > 0) {
      const share = Math.max(1, Math.floor(budget / waiting.length));
      const conn = waiting.shift();
      let sent = 0;
      while (sent < share && conn.queue.length > 0) {
        const head = conn.queue[0];
        const part = head.subarray(0, share - sent);
        conn.client.write(part);
        sent += part.length;
        if (part.length === head.length) conn.queue.shift();
        else conn.queue[0] = head.subarray(part.length);
      }
      conn.queued -= sent;
      link.down += sent;
      budget -= sent;
      if (conn.queued > 0) waiting.push(conn);
      else if (conn.ended) conn.client.end();
      if (conn.queued <= 2 * sliceBytes) conn.upstream.resume();
    }
  }, 100);
  const port = await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve(server.address().port));
  });
  link.url = `http://127.0.0.1:${port}`;
  link.close = () => {
    clearInterval(tick);
    for (const socket of sockets) socket.destroy();
    return new Promise((r) => server.close(() => r()));
  };
  return link;
}

// The slow-link run in the real window (see the header): the reads and bytes the link carried, and
// the two processes' memory along the way.
async function windowSlowTrips(display, program, serviceURL, shotLabel) {
  const home = await mkdtemp(join(tmpdir(), 'kivo-window-bench-'));
  const recovery = join(home, 'config/kivo/recovery');
  // A read over the slow link takes minutes at a large size: the cap is the list's time on the link.
  const opts = { email: admin.email, password: admin.password, capMs: capMs + 60_000, trips: slowTrips, dwellMs: slowDwellMs };
  const script = `return await (${slowTripSteps})(${JSON.stringify(opts)}, ${windowPhase}, ${windowProgress});`;
  const link = await throttledLink(serviceURL, linkKiBps);
  const kivo = startWindow(display, program, link.url, home, script);
  let stdout = '';
  let stderr = '';
  kivo.stdout.on('data', (c) => { stdout += c; });
  kivo.stderr.on('data', (c) => { stderr = (stderr + c).slice(-4096); });
  const ended = new Promise((r) => kivo.once('exit', (code, signal) => r(signal ?? code)));
  const t = { trips: 0, most: { host: 0, web: 0 }, readings: {}, load: [loadavg()] };
  const memory = () => ({ host: rssMB(kivo.pid), web: webProcess(kivo.pid).rss });
  let progressAt = Date.now();
  // Trips take their dwell each; the last read may take the list's whole time on the link.
  const quiet = 2 * slowDwellMs + opts.capMs + 120_000;
  try {
    for (;;) {
      const exit = await Promise.race([ended, sleep(100).then(() => undefined)]);
      if (exit !== undefined) {
        t.exit = exit;
        break;
      }
      for (const { path, snapshot } of snapshots(recovery)) {
        if (snapshot.bench) {
          t.readings[snapshot.bench] = { ...memory(), reads: link.listReads, down: link.down };
          // The whole Xvfb screen at each named moment, for a person to look at.
          if (shotsDir) {
            const name = `${shotLabel}-${snapshot.bench.replace(/ /g, '-')}.png`;
            await run('import', ['-display', display, '-window', 'root', join(shotsDir, name)]).catch(() => {});
          }
          answerReading(path, snapshot.bench, webProcess(kivo.pid));
          progressAt = Date.now();
        } else if (snapshot.benchLoads > t.trips) {
          t.trips = snapshot.benchLoads;
          progressAt = Date.now();
          const m = memory();
          t.most = { host: Math.max(t.most.host, m.host ?? 0), web: Math.max(t.most.web, m.web ?? 0) };
        }
      }
      if (Date.now() - progressAt > quiet) {
        t.stalled = `nothing happened for ${Math.round((Date.now() - progressAt) / 1000)} s`;
        break;
      }
    }
  } finally {
    if (kivo.exitCode === null && kivo.signalCode === null) {
      process.kill(-kivo.pid, 'SIGKILL');
      await within(30_000, ended, 'ending the window').catch(() => {});
    }
    await link.close();
    await rm(home, { recursive: true, force: true });
  }
  t.load.push(loadavg());
  t.reads = link.listReads;
  t.down = link.down;
  const line = stdout.trim().split('\n').pop() ?? '';
  try {
    t.page = JSON.parse(line);
  } catch {
    t.page = null;
  }
  if (t.exit !== 0 || !t.page?.readMs) t.lastWords = `${line} | ${stderr.trim().split('\n').slice(-3).join(' | ')}`;
  return t;
}

// ---- the report

const mb = (v) => (v === null || v === undefined ? 'n/a' : `${v} MB`);
const s = (ms) => (ms === null || ms === undefined ? 'n/a' : `${(ms / 1000).toFixed(2)} s`);
const msf = (ms) => (ms === null || ms === undefined ? 'n/a' : `${ms.toFixed(1)} ms`);
const ratio = (a, b) => (a > 0 && b > 0 ? `x${(a / b).toFixed(1)}` : 'n/a');

// The quotations in view through a deletion and a Refresh: those seen whole before (the deleted
// one aside) that are still in view after.
function printPlace(p) {
  if (!p) return;
  if (p.error || !p.afterDeletion) {
    say(`    place: failed: ${p.error ?? `no third quotation in view (${JSON.stringify(p.before)})`}`);
    return;
  }
  const kept = (before, after, gone = null) => {
    const others = before.whole.filter((n) => n !== gone);
    return `${others.filter((n) => after.names.includes(n)).length} of the ${others.length} seen whole before`;
  };
  say(`    place: scrolled to the middle (first row in view aria-rowindex ${p.before.firstRow}), in view ${p.before.names.join(' ')}`);
  say(`      after deleting ${p.deleted} (the third): ${p.afterDeletion.names.join(' ')} (${kept(p.before, p.afterDeletion, p.deleted)};` +
    ` focus on ${p.focusAfterDeletion})`);
  say(`      after a Refresh with one quotation more (${s(p.refreshMs)} from the click to its rows): ${p.afterRefresh.names.join(' ')}` +
    ` (${kept(p.afterDeletion, p.afterRefresh)})`);
}

function printPage(label, r, load) {
  if (!r) return;
  if (r.error) {
    say(`  ${label}: failed: ${r.error}`);
    return;
  }
  if (r.firstRowsMs === null || r.firstRowsMs === undefined) {
    say(`  ${label}: first rows not within ${capMs / 1000} s (web process ${mb(r.rssAtCap ?? r.rssBefore)} then)`);
    return;
  }
  const presses = (r.arrowDownMs ?? []).filter((x) => x !== null);
  say(`  ${label}: first rows ${s(r.firstRowsMs)} after the Archive click; ${r.elements} elements, ${r.rowsDrawn} rows drawn` +
    ` (aria-rowcount ${r.ariaRowCount ?? 'none'}); before ${r.elementsBefore} elements`);
  say(`    ArrowDown: first ${msf(r.firstPressMs)}, then median ${msf(presses.length ? median(presses) : null)}` +
    ` (max ${msf(presses.length ? Math.max(...presses) : null)}, ${presses.length}/${timedPresses} moved)`);
  const h = r.heldArrowDown;
  say(`    ArrowDown held, ${heldPresses} presses ${repeatMs} ms apart (load ${load}): ` +
    (h ? `${msf(h.perPressMs)} a press; moved ${h.rowsMoved} rows, ${h.rowsAfterRelease} of them after the key was let go;` +
      ` the last press's row shown ${msf(h.lastShownMs)} after it` : 'the highlight did not stand still'));
  printPlace(r.place);
  say(`    scroll to the end ${s(r.scrollMs)} (last row drawn: ${r.lastRowDrawn}; ${r.elementsScrolled} elements); leaving ${s(r.leaveMs)}` +
    ` (${r.elementsLeft} elements after)`);
  say(`    renderer memory: before ${mb(r.rssBefore)}, first rows ${mb(r.rssRows)}, scrolled to the end ${mb(r.rssScrolled)},` +
    ` 3 s after leaving ${mb(r.rssLeft)}${r.jsHeapMB ? `; JS heap ${r.jsHeapMB} MB at the end` : ''}` +
    `${r.webProcesses > 1 ? ` (the largest of ${r.webProcesses} web processes)` : ''}`);
  if (r.trips?.length) {
    say(`    ${r.trips.length + 1} trips: first rows ${r.trips.map((t) => s(t.firstRowsMs)).join(', ')} (trips 2 on);` +
      ` renderer with the rows ${r.trips.map((t) => t.rssRows).join(', ')} MB, after leaving ${r.trips.map((t) => t.rssLeft).join(', ')} MB`);
  }
  if (r.host) {
    const h = r.host;
    const series = (kind) => Array.from({ length: trips - 1 }, (_, i) => h[`${kind} ${i + 2}`] ?? 'n/a').join(', ');
    say(`    window process: before ${mb(h.before)}, first rows ${mb(h.rows)}, scrolled ${mb(h.scrolled)}, 3 s after leaving ${mb(h.left)}` +
      (trips > 1 ? `; trips 2 on, with the rows ${series('rows')} MB, after leaving ${series('left')} MB` : ''));
  }
}

function printTrips(label, t) {
  const fate = t.stalled ? `stalled (${t.stalled})` : t.exit === 0 && t.page?.loadMs ? 'the window lived to the end'
    : `the window ended (${t.exit}) after ${t.loads} loads`;
  say(`  ${label}: ${t.loads} of ${loads} archive loads` +
    `${busyLoops ? ` beside ${busyLoops} busy loops` : ''} (load ${t.load.join(' / ')}); ${fate}`);
  if (t.lastWords) say(`    its last words: ${t.lastWords}`);
  const times = t.page?.loadMs ?? [];
  if (times.length) {
    say(`    a load, from the Archive click to its rows with the card no longer busy: median ${s(median(times))},` +
      ` first ${s(times[0])}, slowest ${s(Math.max(...times))}, median of the last ${Math.min(loadEvery, times.length)}` +
      ` ${s(median(times.slice(-loadEvery)))}`);
  }
  const [before, end] = [t.readings['trips before'], t.readings['trips end']];
  say(`    window process: before the first load ${mb(before?.host)}, 3 s after the last leaving ${mb(end?.host)}, the most after a load ${mb(t.most.host)}`);
  say(`    web process: before the first load ${mb(before?.web)}, 3 s after the last leaving ${mb(end?.web)}, the most after a load ${mb(t.most.web)}`);
  say(`    after loads (window / web process MB): ${t.series.map((p) => `${p.loads}: ${p.host}/${p.web}`).join(', ')}`);
}

// listBytes: one list as the service sends it to the host (compressed), the measure of a read.
function printSlowTrips(label, t, listBytes) {
  const fate = t.stalled ? `stalled (${t.stalled})` : t.exit === 0 && t.page?.readMs ? 'the window lived to the end'
    : `the window ended (${t.exit}) after ${t.trips} trips`;
  say(`  ${label}: ${t.trips} of ${slowTrips} trips over a ${linkKiBps} KiB/s link, ${s(slowDwellMs)} at the archive and as` +
    ` long away each (load ${t.load.join(' / ')}); ${fate}`);
  if (t.lastWords) say(`    its last words: ${t.lastWords}`);
  const MB = (bytes) => `${(bytes / 1_000_000).toFixed(2)} MB`;
  say(`    list reads sent to the service: ${t.reads}; bytes carried to the window: ${MB(t.down)}` +
    ` (one list ${MB(listBytes)}; carried ÷ one list ${ratio(t.down, listBytes)}, carried ÷ (reads × one list)` +
    ` ${t.reads > 0 ? ratio(t.down, t.reads * listBytes) : 'n/a'})`);
  if (t.page?.tripsMs) say(`    the trips took ${s(t.page.tripsMs)}; the list was on screen ${s(t.page.readMs)} after the first trip began`);
  if (t.page?.readMs) say(`    first rows on screen ${t.page.firstRowsMs === null ? 'never' : s(t.page.firstRowsMs)} after the first Archive click`);
  if (t.page?.unchangedRefreshMs?.length) say(`    nothing changed: Refresh ${t.page.unchangedRefreshMs.map(s).join(', ')}; coming back from the drafts ${t.page.unchangedBackMs.map(s).join(', ')}`);
  const [before, end] = [t.readings['slow before'], t.readings['slow end']];
  say(`    window process: before the first trip ${mb(before?.host)}, 3 s after the list came ${mb(end?.host)}, the most after a trip ${mb(t.most.host)}`);
  say(`    web process: before the first trip ${mb(before?.web)}, 3 s after the list came ${mb(end?.web)}, the most after a trip ${mb(t.most.web)}`);
}

// The window process's memory after the last leaving, and the most it held, over its memory before
// the first trip.
function hostGrowth(r) {
  const h = r?.host;
  if (!h?.before) return null;
  const last = trips > 1 ? h[`left ${trips}`] : h.left;
  const held = Math.max(...Object.values(h).filter((v) => typeof v === 'number'));
  return { left: h.left / h.before, last: last / h.before, held: held / h.before };
}

async function main() {
  if (!database) throw new Error('set KIVO_TEST_DATABASE_URL (url=$(scripts/pg-test-cluster start DIR))');
  if (shotsDir) await mkdir(shotsDir, { recursive: true });
  for (const [what, path] of Object.entries(bin))
    if (!existsSync(path) && what !== 'kivoTest' && what !== 'kivo') throw new Error(`build ${path} first`);
  const home = await mkdtemp(join(tmpdir(), 'kivo-window-bench-service-'));
  const schema = `window_bench_${randomBytes(4).toString('hex')}`;
  const key = join(home, 'signing-key');
  const port = (await portIsFree(8717)) ? 8717 : await freePort();
  const serviceURL = `http://127.0.0.1:${port}`;
  const windowOf = (dir) => {
    const [kivo, kivoTest] = [join(dir, 'kivo'), join(dir, 'kivo-service-test')];
    return port === 8717 && existsSync(kivo) ? kivo : existsSync(kivoTest) ? kivoTest : null;
  };
  const program = windowOf(buildDir);
  const baseline = baselineDir ? windowOf(baselineDir) : null;
  if (baselineDir && !baseline) throw new Error(`no window was built in ${baselineDir}`);
  let server;
  let xvfb;
  const results = {};
  try {
    await run(bin.seed, [schema, key, String(sizes[0]), admin.email, admin.password]);
    server = (await startChild(bin.server, ['--database', database, '--schema', schema, '--listen', `127.0.0.1:${port}`,
      '--signing-key', key, '--stop-grace-seconds', '0'], { env: { TMPDIR: home }, ready: /listening on/ })).child;
    const login = await http(`${serviceURL}/v1/auth/login`, { method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ Email: admin.email, Password: admin.password, Remember: false }) });
    const token = JSON.parse(login.body).token;
    if (!token) throw new Error(`sign-in at the service: ${login.status} ${login.body}`);
    if (runWindow && program) xvfb = await startXvfb();
    say(`window bench: Chromium ${runChromium ? 'on' : 'off'}, real window ${!runWindow ? 'off' : program ? `${program.replace(`${root}`, '')} on ${xvfb.display}` : 'off (not built)'}` +
      `${baseline ? `, beside the baseline ${baseline}` : ''}` +
      `, service ${serviceURL}, viewport ${viewport.width}x${viewport.height}, first rows capped at ${capMs / 1000} s, ${trips} trips` +
      `${runSteps ? '' : ' (steps skipped)'}${loads ? `, trips runs of ${loads} archive loads${busyLoops ? ` beside ${busyLoops} busy loops` : ''}` : ''}` +
      `${slowTrips ? `, slow-link runs of ${slowTrips} trips at ${linkKiBps} KiB/s` : ''}`);

    for (const size of sizes) {
      const t0 = performance.now();
      const seeded = (await run(bin.seed, [schema, key, String(size), admin.email, admin.password])).trim();
      // A quotation made behind the page: the archive grows back to its size after the page's deletion.
      const grow = () => run(bin.seed, [schema, key, String(size), admin.email, admin.password]).then(() => null);
      const r = { load: [loadavg()] };
      say(`\n${size} quotations (${seeded}, grown in ${s(performance.now() - t0)}); load ${r.load[0]}`);
      r.service = await serviceReply(serviceURL, token);
      say(`  service: GET /v1/quotations ${msf(r.service.ms)} (median of ${calls}; ${r.service.bytes} bytes ${r.service.encoding})`);
      r.host = await hostSize(serviceURL).catch((e) => ({ error: e.message }));
      if (r.host.error) say(`  host: failed: ${r.host.error}`);
      else {
        say(`  host: ListQuotations through the bridge ${msf(r.host.plain.ms)} (median of ${calls}; ${r.host.plain.rows} rows,` +
          ` ${r.host.plain.bytes} bytes); asked as Chromium asks (${browserEncoding}): ${msf(r.host.browser.ms)}` +
          ` (${r.host.browser.bytes} bytes ${r.host.browser.encoding})`);
      }
      if (runChromium && runSteps) {
        r.chromium = await chromiumSize(size, serviceURL, grow).catch((e) => ({ error: e.message }));
        r.load.push(loadavg());
        printPage(`Chromium through kivo-devbridge (load ${r.load.at(-1)})`, r.chromium, r.load.at(-1));
      }
      if (xvfb && runSteps) {
        r.window = await windowSize(xvfb.display, program, serviceURL, grow, size, 'window').catch((e) => ({ error: e.message }));
        r.load.push(loadavg());
        printPage(`real window, WebKitGTK under Xvfb (load ${r.load.at(-1)})`, r.window, r.load.at(-1));
        if (baseline) {
          r.baseline = await windowSize(xvfb.display, baseline, serviceURL, grow, size, 'baseline').catch((e) => ({ error: e.message }));
          r.load.push(loadavg());
          printPage(`baseline window (load ${r.load.at(-1)})`, r.baseline, r.load.at(-1));
        }
      }
      if (xvfb && loads > 0) {
        for (const [label, build] of [['real window', program], ['baseline window', baseline]]) {
          if (!build) continue;
          const t = await windowTrips(xvfb.display, build, serviceURL).catch((e) => ({ error: e.message }));
          if (t.error) say(`  ${label}, trips run: failed: ${t.error}`);
          else printTrips(`${label}, trips run`, t);
          r[label === 'real window' ? 'windowTrips' : 'baselineTrips'] = t;
        }
      }
      if (xvfb && slowTrips > 0) {
        // The service's address comes from the environment only in kivo-service-test.
        for (const [label, dir] of [['real window', buildDir], ['baseline window', baselineDir]]) {
          if (!dir) continue;
          const build = join(dir, 'kivo-service-test');
          if (!existsSync(build)) {
            say(`  ${label}, slow-link run: skipped (build ${build} for it)`);
            continue;
          }
          const t = await windowSlowTrips(xvfb.display, build, serviceURL, label.replace(/ /g, '-')).catch((e) => ({ error: e.message }));
          if (t.error) say(`  ${label}, slow-link run: failed: ${t.error}`);
          else printSlowTrips(`${label}, slow-link run`, t, r.service.bytes);
          r[label === 'real window' ? 'windowSlow' : 'baselineSlow'] = t;
        }
        const [now, then] = [r.windowSlow?.page, r.baselineSlow?.page];
        if (now?.readMs && then?.readMs) {
          const most = (list) => Math.max(...list);
          const fine = (a, b) => (a > 0 && b > 0 ? `x${(a / b).toFixed(3)}` : 'n/a');
          say(`  slow link, this build ÷ baseline: first rows on screen ${fine(now.firstRowsMs, then.firstRowsMs)},` +
            ` Refresh with nothing changed (slowest of 3) ${fine(most(now.unchangedRefreshMs), most(then.unchangedRefreshMs))},` +
            ` coming back with nothing changed (slowest of 3) ${fine(most(now.unchangedBackMs), most(then.unchangedBackMs))}`);
        }
      }
      results[size] = r;
    }

    const small = results[sizes[0]];
    const large = results[sizes.at(-1)];
    say(`\nratios`);
    for (const size of sizes) {
      const r = results[size];
      const host = r.host?.plain?.ms;
      for (const [name, w] of [['Chromium', r.chromium], ['window', r.window], ['baseline window', r.baseline]]) {
        if (w?.heldArrowDown) {
          say(`  ${size}: ${name} ArrowDown held, a press ÷ the repeat interval x${(w.heldArrowDown.perPressMs / repeatMs).toFixed(2)},` +
            ` rows moved after the release ${w.heldArrowDown.rowsAfterRelease}`);
        }
      }
      say(`  ${size}: host ÷ service ${ratio(host, r.service.ms)}; Chromium first rows ÷ host ${ratio(r.chromium?.firstRowsMs, host)};` +
        ` real window first rows ÷ host ${ratio(r.window?.firstRowsMs, host)}; host asked as Chromium ÷ plain ${ratio(r.host?.browser?.ms, host)}`);
      say(`  ${size}: Refresh ÷ host: Chromium ${ratio(r.chromium?.place?.refreshMs, host)}, real window ${ratio(r.window?.place?.refreshMs, host)}` +
        `${r.baseline ? `, baseline window ${ratio(r.baseline.place?.refreshMs, host)}; first rows ÷ host, baseline window ${ratio(r.baseline.firstRowsMs, host)}` : ''}` +
        ` (load ${r.load.join(' / ')})`);
      for (const [name, w] of [['window', r.window], ['baseline window', r.baseline]]) {
        const g = hostGrowth(w);
        if (g) {
          say(`    ${name} process ÷ its memory before the archive: after leaving x${g.left.toFixed(2)},` +
            ` after the last of ${trips} trips x${g.last.toFixed(2)}, the most it held x${g.held.toFixed(2)}`);
        }
      }
      const [now, then] = [r.window?.host, r.baseline?.host];
      if (now && then) {
        const grown = (h) => (trips > 1 ? h[`left ${trips}`] : h.left) - h.before;
        say(`    what the window process keeps after its last trip (after leaving - before): ${grown(now)} MB,` +
          ` baseline ${grown(then)} MB`);
      }
    }
    if (sizes.length > 1) {
      const pick = (r, f) => { try { return f(r); } catch { return undefined; } };
      const med = (xs) => (xs?.filter((x) => x !== null).length ? median(xs.filter((x) => x !== null)) : undefined);
      const rows = [
        ['service reply', (r) => r.service.ms],
        ['host ListQuotations', (r) => r.host.plain.ms],
        ['Chromium first rows', (r) => r.chromium.firstRowsMs],
        ['Chromium elements', (r) => r.chromium.elements],
        ['Chromium ArrowDown', (r) => med(r.chromium.arrowDownMs)],
        ['Chromium ArrowDown held, a press', (r) => r.chromium.heldArrowDown.perPressMs],
        ['Chromium renderer after scrolling', (r) => r.chromium.rssScrolled],
        ['Chromium renderer after leaving', (r) => r.chromium.rssLeft],
        ['window first rows', (r) => r.window.firstRowsMs],
        ['window elements', (r) => r.window.elements],
        ['window ArrowDown', (r) => med(r.window.arrowDownMs)],
        ['window ArrowDown held, a press', (r) => r.window.heldArrowDown.perPressMs],
        ['window web process after scrolling', (r) => r.window.rssScrolled],
        ['window web process after leaving', (r) => r.window.rssLeft],
      ];
      say(`  ${sizes.at(-1)} ÷ ${sizes[0]}:`);
      for (const [name, f] of rows) say(`    ${name.padEnd(36)} ${ratio(pick(large, f), pick(small, f))}`);
    }
  } finally {
    await stopChild(server);
    await stopChild(xvfb?.xvfb);
    await run('psql', ['-q', database, '-c', `DROP SCHEMA IF EXISTS "${schema}" CASCADE`], { PGOPTIONS: '-c client_min_messages=warning' })
      .catch((e) => say(`could not drop the schema ${schema}: ${e.message}`));
    await rm(home, { recursive: true, force: true });
  }
}

main().catch((e) => {
  process.stderr.write(`window_bench: ${e.stack ?? e.message}\n`);
  process.exit(1);
});
