// The example page of examples/web in a real browser against the real program. Chromium
// trusts the development root CA through its NSS database (no certificate flag of any kind),
// resolves the helper's name to 127.0.0.1, and loads the page under the web site's origin
// through request interception, so that the browser treats it as a public page and applies
// Local Network Access. The test starts the program and plays its parent.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');

const REPO = path.resolve(__dirname, '..', '..');
const env = process.env;
const PROGRAM = env.AUTOLOGIN_PROGRAM || path.join(REPO, 'build', 'autologin');
const CHECKS_ORIGIN = (env.AUTOLOGIN_CHECKS_ORIGIN || '1') === '1';
const PROGRAM_ORIGIN_OFF = env.AUTOLOGIN_PROGRAM_ORIGIN_OFF || '';
const ROOT_CA = env.AUTOLOGIN_ROOT_CA || path.join(REPO, 'certs', 'dev', 'root-ca.pem');
const CHROMIUM = '/usr/bin/chromium';

const SITE = 'https://www.autologin.example';
const FOREIGN_SITE = 'https://evil.autologin.example';
const HELPER_PORTS = [13337, 23337, 33337];
const BAD_REQUEST_PAGE = /^LOG: Answer sent: <html>.*400 Bad Request/;
const EVENT_TIMEOUT_MS = 30000;

function requirePlaywright() {
  try {
    return require('playwright-core');
  } catch (error) {
    throw new Error(`playwright-core is not installed: run "npm ci" in ${__dirname}`);
  }
}

// `what` is a function, so that the message tells the state at the time of the timeout.
function withTimeout(promise, what, ms = EVENT_TIMEOUT_MS) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => {
      reject(new Error(`timed out after ${ms} ms waiting for ${what()}`));
    }, ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

// The program as its parent sees it: lines from its standard output, lines to its input.
class Program {
  static running = new Set();

  // `firstPort`: the page tries 13337 first, so a program that did not get it means that
  // another program holds it, and the page would reach that one.
  static async start(binary, { firstPort = true } = {}) {
    const program = new Program(binary);
    try {
      const started = await program.waitFor(/^LOG: Local web server started on port (\d+)$/);
      program.port = Number(started.match(/(\d+)$/)[1]);
      if (firstPort) {
        const first = HELPER_PORTS[0];
        assert.equal(program.port, first, `another program holds port ${first}`);
      }
      return program;
    } catch (error) {
      program.child.kill();
      await program.exited;
      Program.running.delete(program);
      throw error;
    }
  }

  constructor(binary) {
    this.lines = [];
    this.listeners = new Set();
    this.child = spawn(binary, [], { stdio: ['pipe', 'pipe', 'inherit'] });
    this.exited = new Promise((resolve) => this.child.on('exit', (code) => resolve(code)));
    this.child.on('error', (error) => {
      this.lines.push(`(could not start ${binary}: ${error.message})`);
    });
    readline.createInterface({ input: this.child.stdout }).on('line', (line) => {
      this.lines.push(line);
      for (const listener of this.listeners) listener(line);
    });
    Program.running.add(this);
  }

  // The first line, already printed or still to come, that matches.
  waitFor(pattern) {
    const seen = this.lines.find((line) => pattern.test(line));
    if (seen !== undefined) return Promise.resolve(seen);
    let listener;
    const found = new Promise((resolve) => {
      listener = (line) => pattern.test(line) && resolve(line);
      this.listeners.add(listener);
    });
    return withTimeout(found, () => `${pattern} in the program's output:\n${this.lines.join('\n')}`)
        .finally(() => this.listeners.delete(listener));
  }

  send(line) {
    this.child.stdin.write(line + '\n');
  }

  commandLines() {
    return this.lines.filter((line) => line.startsWith('CMD:'));
  }

  async stop() {
    this.send('exit');
    this.child.stdin.end();
    const code = await withTimeout(this.exited, () => 'the program to exit');
    Program.running.delete(this);
    assert.equal(code, 0);
    await this.waitFor(new RegExp(`^LOG: Local web server stopped on port ${this.port}$`));
  }
}

let browser;
let site;  // the example's signing server, reached only through interception
let home;

before(async () => {
  const needed = [[CHROMIUM, 'apt-get install chromium'], [PROGRAM, 'build the autologin target']];
  if (PROGRAM_ORIGIN_OFF) {
    needed.push([PROGRAM_ORIGIN_OFF, 'build the autologin_origin_off target']);
  }
  for (const [file, hint] of needed) {
    if (!fs.existsSync(file)) throw new Error(`${file} is missing: ${hint}`);
  }
  const { chromium } = requirePlaywright();
  const { createServer } = require(path.join(REPO, 'examples', 'web', 'server.js'));

  // Chromium takes its trust store from $HOME/.pki/nssdb.
  home = fs.mkdtempSync(path.join(os.tmpdir(), 'autologin-browser-'));
  const nssdb = 'sql:' + path.join(home, '.pki', 'nssdb');
  fs.mkdirSync(path.join(home, '.pki', 'nssdb'), { recursive: true });
  try {
    execFileSync('certutil', ['-N', '-d', nssdb, '--empty-password']);
    execFileSync('certutil',
                 ['-A', '-d', nssdb, '-n', 'autologin-dev-root', '-t', 'C,,', '-i', ROOT_CA]);
  } catch (error) {
    throw new Error(`certutil failed (apt-get install libnss3-tools): ${error.message}`);
  }

  site = createServer({ secret: env.AUTOLOGIN_SIGNING_SECRET || undefined });
  await new Promise((resolve) => site.listen(0, '127.0.0.1', resolve));

  browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    env: { ...env, HOME: home },
    args: ['--host-resolver-rules=' +
           'MAP local.autologin.example 127.0.0.1, MAP www.autologin.example 127.0.0.1'],
  });
});

after(async () => {
  for (const program of Program.running) program.child.kill();
  await browser?.close();
  site?.close();
  if (home) fs.rmSync(home, { recursive: true, force: true });
});

// The example page under `origin`, its files and /sign served by the example's server.
// `sign` may rewrite the signed triple on its way to the page.
async function openPage(origin, { grant = true, sign = (signed) => signed } = {}) {
  const context = await browser.newContext();
  if (grant) await context.grantPermissions(['local-network-access'], { origin });
  const signed = [];
  await context.route(origin + '/**', async (route) => {
    const { pathname } = new URL(route.request().url());
    const url = `http://127.0.0.1:${site.address().port}${pathname}`;
    const response = await route.fetch({ url });
    if (pathname !== '/sign') return route.fulfill({ response });
    const triple = sign(await response.json());
    signed.push(triple);
    return route.fulfill({ response, json: triple });
  });
  const page = await context.newPage();
  await page.goto(origin + '/');
  return { context, page, signed };
}

// Presses a button and returns the verdict the page settles on.
async function press(page, button, value) {
  if (value !== undefined) await page.fill('#value', value);
  await page.click(button);
  const verdict = await page.waitForSelector(
      '#verdict:not([data-state="idle"]):not([data-state="busy"])', { timeout: EVENT_TIMEOUT_MS });
  return {
    state: await verdict.getAttribute('data-state'),
    text: await verdict.textContent(),
    answer: await page.textContent('#answer'),
  };
}

// The command line that the pressed button (`verdict`, from press) sends to the parent.
// The page must not settle first: it waits for the parent's verdict.
function commandLine(program, verdict) {
  const settled = verdict.then((v) => {
    throw new Error(`the page showed "${v.text}" before any command reached the parent`);
  });
  return Promise.race([program.waitFor(/^CMD: /), settled]);
}

function listening(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

// Holds a port the way a foreign program would: it accepts and hangs up at once. A port
// that some other program holds already serves as well.
async function occupy(port) {
  const server = net.createServer((socket) => socket.destroy());
  try {
    await new Promise((resolve, reject) => {
      server.once('error', reject);
      server.listen(port, '127.0.0.1', resolve);
    });
  } catch (error) {
    if (error.code !== 'EADDRINUSE') throw error;
  }
  return server;
}

test('connect: the parent gets the command line and its "true" reaches the page', async () => {
  const program = await Program.start(PROGRAM);
  const { context, page, signed } = await openPage(SITE);
  try {
    const verdict = press(page, '#connect', 'server-7');
    assert.equal(await commandLine(program, verdict), `CMD: ${signed[0].auth},1,0,server-7`);
    program.send('true');
    assert.deepEqual(await verdict, {
      state: 'ok',
      text: 'OK: the desktop client accepted the login.',
      answer: '{"status":"OK"}',
    });
  } finally {
    await context.close();
    await program.stop();
  }
});

test('disconnect refused by the parent shows Failed, reached on the next port', async () => {
  const blocker = await occupy(HELPER_PORTS[0]);
  try {
    const program = await Program.start(PROGRAM, { firstPort: false });
    assert.notEqual(program.port, HELPER_PORTS[0]);
    const { context, page, signed } = await openPage(SITE);
    try {
      const verdict = press(page, '#disconnect');
      assert.equal(await commandLine(program, verdict), `CMD: ${signed[0].auth},0,1,`);
      program.send('false');
      const { state, answer } = await verdict;
      assert.equal(state, 'failed');
      assert.equal(answer, '{"status":"Failed"}');
    } finally {
      await context.close();
      await program.stop();
    }
  } finally {
    if (blocker.listening) blocker.close();
  }
});

test('a wrong signature gives the page a 400 that it can read', async () => {
  const program = await Program.start(PROGRAM);
  const wrong = (triple) => {
    const sig = (triple.sig[0] === '0' ? '1' : '0') + triple.sig.slice(1);
    return { ...triple, sig };
  };
  const { context, page } = await openPage(SITE, { sign: wrong });
  try {
    const { state, text } = await press(page, '#connect', 'server-7');
    assert.equal(state, 'http-error');
    assert.match(text, /^HTTP 400: /);
    await program.waitFor(BAD_REQUEST_PAGE);
  } finally {
    await context.close();
    await program.stop();
  }
  assert.deepEqual(program.commandLines(), []);
});

// A foreign page may replay a signed triple that it got hold of; CORS only keeps it from
// reading the answer. What reaches the parent depends on the program's Origin check.
const WITH_ORIGIN_CHECK = { skip: !CHECKS_ORIGIN && 'this build has no Origin check' };
const WITHOUT_ORIGIN_CHECK = { skip: !PROGRAM_ORIGIN_OFF && 'no build without the Origin check' };

test('another site cannot read the answer, and the Origin check keeps its command from the parent',
     WITH_ORIGIN_CHECK, async () => {
  const program = await Program.start(PROGRAM);
  const { context, page } = await openPage(FOREIGN_SITE);
  try {
    const { state } = await press(page, '#connect', 'server-7');
    // The 400 is not readable either: the page sees no answer on any port.
    assert.equal(state, 'unreachable');
    await program.waitFor(BAD_REQUEST_PAGE);
  } finally {
    await context.close();
    await program.stop();
  }
  assert.deepEqual(program.commandLines(), []);
});

test('without the Origin check another site\'s command does reach the parent',
     WITHOUT_ORIGIN_CHECK, async () => {
  const program = await Program.start(PROGRAM_ORIGIN_OFF);
  const { context, page, signed } = await openPage(FOREIGN_SITE);
  try {
    const verdict = press(page, '#connect', 'server-7');
    assert.equal(await commandLine(program, verdict), `CMD: ${signed[0].auth},1,0,server-7`);
    program.send('true');
    await program.waitFor(/^LOG: Answer sent: \{"status":"OK"\}$/);
    assert.equal((await verdict).state, 'unreachable');
  } finally {
    await context.close();
    await program.stop();
  }
});

test('the browser\'s block is told apart from a helper that is not running', async () => {
  const program = await Program.start(PROGRAM);
  const blocked = await openPage(SITE, { grant: false });
  try {
    const { state, text } = await press(blocked.page, '#connect', 'server-7');
    assert.equal(state, 'blocked');
    assert.match(text, /blocked the call .*Local Network Access permission denied/);
  } finally {
    await blocked.context.close();
    await program.stop();
  }
  assert.deepEqual(program.lines.filter((line) => /^CMD:|^LOG: Answer sent/.test(line)), []);

  // Nothing listens now; the permission is granted, so the page says so.
  for (const port of HELPER_PORTS) {
    assert.ok(!(await listening(port)), `another program holds port ${port}`);
  }
  const granted = await openPage(SITE);
  try {
    const { state, text } = await press(granted.page, '#connect', 'server-7');
    assert.equal(state, 'unreachable');
    assert.match(text, /not running/);
  } finally {
    await granted.context.close();
  }
});
