// The browser tests' fixture: a registry of the test's own with the module set up and an
// endpoint (qxapo-host setup), `qxapo-ctl serve --port 0` on it, and Debian's headless Chromium
// on the page, every console error and page error recorded.
//
// Environment (set by tests/browser/CMakeLists.txt):
//   QXT_BIN_DIR     the built programs (qxapo-ctl, qxapo-host, the module)
//   QXT_SCRATCH     where the tests' registries and files go
//   QXT_ARTIFACTS   where screenshots are kept
//   QXAPO_CHROMIUM  the browser (default /usr/bin/chromium)
import { execFile, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { promisify } from 'node:util';
import assert from 'node:assert/strict';

const run = promisify(execFile);

export const CHROMIUM = process.env.QXAPO_CHROMIUM || '/usr/bin/chromium';
const BIN = process.env.QXT_BIN_DIR || '';
const SCRATCH = process.env.QXT_SCRATCH || path.join(process.cwd(), 'browser-scratch');
export const ARTIFACTS = process.env.QXT_ARTIFACTS || path.join(process.cwd(), 'browser-artifacts');

// What is missing to run in a browser: skipped with status 77 (CTest's SKIP_RETURN_CODE) on a
// machine without it, a failure in CI, where setup installs it.
function skipOrFail(reason) {
  if (process.env.CI) {
    console.error(`browser tests cannot run: ${reason}; under CI scripts/setup.sh installs it`);
    process.exit(1);
  }
  console.log(`browser tests skipped: ${reason}`);
  process.exit(77);
}

function loadPlaywright() {
  if (!existsSync(CHROMIUM)) {
    skipOrFail(`no Chromium at ${CHROMIUM} (apt-get install chromium, or scripts/setup.sh)`);
  }
  try {
    return createRequire(import.meta.url)('playwright-core');
  } catch (e) {
    skipOrFail('playwright-core is not installed in tests/browser (scripts/setup.sh runs npm ci there)');
  }
  return null;
}

const { chromium } = loadPlaywright();
for (const tool of ['qxapo-ctl', 'qxapo-host']) {
  if (!existsSync(path.join(BIN, tool))) {
    console.error(`${path.join(BIN, tool)}: not built (set QXT_BIN_DIR to the build's bin/)`);
    process.exit(1);
  }
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Waits for `probe` to return something truthy; fails with `what` after the deadline. The
// deadline is generous: CI may run on 2 cores, and the sanitizer builds are slower.
export async function until(probe, what, deadlineMs = 20000) {
  const end = Date.now() + deadlineMs;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) {
      assert.fail(`${what}: not seen within ${deadlineMs / 1000} s (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`);
    }
    await sleep(50);
  }
}

let browser = null;

async function theBrowser() {
  if (!browser) {
    browser = await chromium.launch({ executablePath: CHROMIUM, headless: true });
  }
  return browser;
}

const made = [];
let failed = false;

// Closes the browser and, when every test passed, removes the tests' folders (a failed test's
// are kept to look at).
export async function closeBrowser() {
  if (browser) await browser.close();
  browser = null;
  if (!failed && process.exitCode !== 1) {
    for (const dir of made) rmSync(dir, { recursive: true, force: true });
  }
}

// A registry of the test's own, set up as a user sets one up.
export class Installation {
  constructor(name) {
    mkdirSync(SCRATCH, { recursive: true });
    this.dir = mkdtempSync(path.join(SCRATCH, `${name}-`));
    made.push(this.dir);
    this.registry = path.join(this.dir, 'registry.db');
    this.env = { ...process.env, QX_REGISTRY: this.registry };
  }

  async setup() {
    await this.host(['setup']);
    return this;
  }

  async tool(program, args) {
    try {
      const r = await run(path.join(BIN, program), ['--registry', this.registry, ...args],
        { env: this.env, cwd: this.dir, maxBuffer: 1 << 24 });
      return r.stdout;
    } catch (e) {
      throw new Error(`${program} ${args.join(' ')}: status ${e.code}: ${(e.stderr || e.message).trim()}`);
    }
  }

  // A program's status and output, whatever the status.
  async run(program, args) {
    try {
      const r = await run(path.join(BIN, program), ['--registry', this.registry, ...args],
        { env: this.env, cwd: this.dir });
      return { code: 0, stdout: r.stdout, stderr: r.stderr };
    } catch (e) {
      return { code: e.code, stdout: e.stdout, stderr: e.stderr };
    }
  }

  host(args) {
    return this.tool('qxapo-host', args);
  }

  ctl(args) {
    return this.tool('qxapo-ctl', args);
  }

  async ctlJson(args) {
    return JSON.parse(await this.ctl(['--json', ...args]));
  }

  // qxapo-ctl's one-line error for a command that fails, without the program's name.
  async ctlError(args) {
    try {
      await run(path.join(BIN, 'qxapo-ctl'), ['--registry', this.registry, ...args],
        { env: this.env, cwd: this.dir });
    } catch (e) {
      return e.stderr.trim().replace(/^qxapo-ctl: /, '');
    }
    assert.fail(`qxapo-ctl ${args.join(' ')} did not fail`);
    return '';
  }

  // A block's data as stored: what the effects receive.
  async blockData(k) {
    const r = await this.ctlJson(['block', 'show', String(k)]);
    const b = r.blocks.find((x) => x.id === k);
    return b ? { on: b.enabled, data: b.data } : null;
  }

  async band(n, bank = 0) {
    const b = await this.ctlJson(['eq', 'band', String(n), '--bank', String(bank)]);
    return { type: b.type, freq: b.freq, gain: b.gain_db, q: b.q };
  }

  file(name, text) {
    const p = path.join(this.dir, name);
    writeFileSync(p, text);
    return p;
  }

  // A program of bin/ left running (qxapo-host play), stopped by stop().
  start(program, args) {
    const child = spawn(path.join(BIN, program), ['--registry', this.registry, ...args],
      { env: this.env, cwd: this.dir, stdio: ['ignore', 'pipe', 'pipe'] });
    let err = '';
    child.stderr.on('data', (d) => { err += d; });
    child.stdout.resume();
    const exited = new Promise((resolve) => child.on('exit', (code, sig) => resolve({ code, sig, err })));
    return {
      child,
      exited,
      async stop() {
        if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
        return exited;
      },
    };
  }
}

// `qxapo-ctl serve --port 0` on the installation: its address with the token comes from the
// line it prints.
export class Server {
  constructor(inst) {
    this.inst = inst;
    this.err = '';
    this.out = '';
  }

  async start() {
    const child = spawn(path.join(BIN, 'qxapo-ctl'), ['--registry', this.inst.registry, 'serve', '--port', '0'],
      { env: this.inst.env, cwd: this.inst.dir, stdio: ['ignore', 'pipe', 'pipe'] });
    this.child = child;
    child.stderr.on('data', (d) => { this.err += d; });
    this.exited = new Promise((resolve) => child.on('exit', (code, sig) => resolve({ code, sig })));
    this.url = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`qxapo-ctl serve printed no address: ${this.out}${this.err}`)), 30000);
      child.stdout.on('data', (d) => {
        this.out += d;
        const m = this.out.match(/http:\/\/\S+token=[0-9A-Za-z_-]+/);
        if (m) {
          clearTimeout(timer);
          resolve(m[0]);
        }
      });
      child.on('exit', (code) => {
        clearTimeout(timer);
        reject(new Error(`qxapo-ctl serve ended (status ${code}): ${this.err.trim()}`));
      });
    });
    const u = new URL(this.url);
    this.origin = u.origin;
    this.token = u.searchParams.get('token');
    return this;
  }

  // An API call as a script would make it, with the token in its header.
  async api(method, pathname, body) {
    const res = await fetch(this.origin + pathname, {
      method,
      headers: { 'X-QXAPO-Token': this.token, ...(body ? { 'Content-Type': 'application/json' } : {}) },
      body: body ? JSON.stringify(body) : undefined,
    });
    return { status: res.status, body: await res.json() };
  }

  // Stops it as Ctrl-C does; a sanitizer's report in its output fails the test.
  async stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) this.child.kill('SIGINT');
    const r = await this.exited;
    assert.doesNotMatch(this.err, /(AddressSanitizer|LeakSanitizer|ThreadSanitizer|runtime error:)/,
      `qxapo-ctl serve reported:\n${this.err}`);
    return r;
  }
}

// The page in a browser tab of its own, and what it logged.
export class Panel {
  constructor(server, page, context) {
    this.server = server;
    this.page = page;
    this.context = context;
    this.errors = [];
    // Refusals the test provokes on purpose show up as failed loads.
    this.allowedErrors = [];
    page.on('console', (m) => {
      if (m.type() === 'error') this.errors.push(`console: ${m.text()}`);
    });
    page.on('pageerror', (e) => this.errors.push(`page error: ${e.message}`));
    // The page works offline: it asks nothing of another origin.
    page.on('request', (r) => {
      const u = r.url();
      if (!u.startsWith(`${server.origin}/`) && !u.startsWith('data:')) this.errors.push(`request elsewhere: ${u}`);
    });
  }

  // `url`: another address than the server's with the token; `ready: false`: the page is not
  // expected to come up (p.response is the server's answer).
  static async open(server, { width = 1280, height = 800, url, ready = true } = {}) {
    const b = await theBrowser();
    const context = await b.newContext({ viewport: { width, height }, acceptDownloads: false });
    const page = await context.newPage();
    const p = new Panel(server, page, context);
    page.on('dialog', (d) => d.accept());
    if (!ready) p.allowFailedLoads();
    p.response = await page.goto(url || server.url);
    if (ready) await page.waitForSelector('body[data-ready="true"]', { timeout: 30000 });
    return p;
  }

  allowFailedLoads() {
    this.allowedErrors.push(/Failed to load resource: the server responded with a status of 4\d\d/);
  }

  unexpectedErrors() {
    return this.errors.filter((e) => !this.allowedErrors.some((re) => re.test(e)));
  }

  async close() {
    await this.context.close();
    assert.deepEqual(this.unexpectedErrors(), [], 'the page logged errors');
  }

  status() {
    return this.page.locator('#status').textContent();
  }

  // Types into an input and leaves it, as a user does: the change event sends the command.
  async enter(selector, value) {
    const input = this.page.locator(selector);
    await input.fill(String(value));
    await input.press('Enter');
    await input.blur();
  }

  async waitForStatus(re) {
    await until(async () => re.test(await this.status()), `status matching ${re}`);
  }

  // The drawn total curve as (frequency, dB) points, read back through the plot's axes.
  async drawnCurve() {
    return this.page.evaluate(() => {
      const s = document.getElementById('curve');
      const d = document.getElementById('total-curve')?.getAttribute('d') || '';
      const g = s.dataset;
      const pts = [...d.matchAll(/[ML]([-\d.]+),([-\d.]+)/g)].map((m) => [Number(m[1]), Number(m[2])]);
      const fmin = Number(g.fmin), fmax = Number(g.fmax), x0 = Number(g.x0), x1 = Number(g.x1);
      const y0 = Number(g.y0), y1 = Number(g.y1), span = Number(g.dbview);
      return pts.map(([x, y]) => [fmin * Math.pow(fmax / fmin, (x - x0) / (x1 - x0)),
        span - ((y - y0) / (y1 - y0)) * 2 * span]);
    });
  }

  // Where the plot draws (f, dB), in page coordinates.
  async plotPoint(f, db) {
    return this.page.evaluate(([f, db]) => {
      const s = document.getElementById('curve');
      const g = s.dataset;
      const r = s.getBoundingClientRect();
      const fmin = Number(g.fmin), fmax = Number(g.fmax), x0 = Number(g.x0), x1 = Number(g.x1);
      const y0 = Number(g.y0), y1 = Number(g.y1), span = Number(g.dbview);
      return {
        x: r.left + x0 + (Math.log(f / fmin) / Math.log(fmax / fmin)) * (x1 - x0),
        y: r.top + y0 + ((span - db) / (2 * span)) * (y1 - y0),
      };
    }, [f, db]);
  }
}

// The drawn curve's value nearest to f.
export function curveAt(points, f) {
  let best = null;
  for (const p of points) {
    if (!best || Math.abs(Math.log(p[0] / f)) < Math.abs(Math.log(best[0] / f))) best = p;
  }
  return best ? best[1] : NaN;
}

export function near(actual, expected, tolerance, what) {
  assert.ok(Math.abs(actual - expected) <= tolerance,
    `${what}: ${actual}, expected ${expected} within ${tolerance}`);
}

// One installation, server and page per test, torn down whatever the outcome.
export async function withPanel(name, body, options = {}) {
  const inst = await new Installation(name).setup();
  if (options.prepare) await options.prepare(inst);
  const server = await new Server(inst).start();
  const panels = [];
  const open = async (o = {}) => {
    const p = await Panel.open(server, o);
    panels.push(p);
    return p;
  };
  let bodyFailed = false;
  try {
    const first = await open(options);
    await body({ inst, server, panel: first, open });
  } catch (e) {
    failed = bodyFailed = true;
    throw e;
  } finally {
    const failures = [];
    for (const p of panels) {
      try {
        await p.close();
      } catch (e) {
        failures.push(e);
      }
    }
    try {
      await server.stop();
    } catch (e) {
      failures.push(e);
    }
    if (failures.length) {
      failed = true;
      // The test's own failure comes first; what teardown found is said beside it.
      if (bodyFailed) for (const f of failures) console.error(`also: ${f.message}`);
      else throw failures[0];
    }
  }
}

export function artefact(name) {
  mkdirSync(ARTIFACTS, { recursive: true });
  return path.join(ARTIFACTS, name);
}
