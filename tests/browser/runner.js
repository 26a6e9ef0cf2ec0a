// What every browser engine must do with the example page of examples/web and the real
// program, in one table of cases. An engine adapter (chromium.test.js, firefox.test.js,
// webkit.test.js) knows only how to start its browser with the trust roots and names it is
// given, how to open a page, and how the user grants or refuses the call to this computer;
// everything else lives here, once.
//
// The page comes from a real HTTPS server on 127.0.0.1:443 under the web site's names, with a
// certificate from a root made for this run, so that the page's Origin is the real one and
// every engine checks both chains against roots in its own trust store. The program's chain
// ends at the development root.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const https = require('node:https');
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

const HELPER_HOST = 'local.autologin.example';
const SITE_HOST = 'www.autologin.example';
const FOREIGN_HOST = 'evil.autologin.example';
const SITE = `https://${SITE_HOST}`;
const FOREIGN_SITE = `https://${FOREIGN_HOST}`;
// Port 443, so that the Origin carries no port. The port lock that the browser tests hold
// keeps two runs from wanting it at once.
const SITE_ADDRESS = '127.0.0.1:443';
const HELPER_PORTS = [13337, 23337, 33337];
const BAD_REQUEST_PAGE = /^LOG: Answer sent: <html>.*400 Bad Request/;
const EVENT_TIMEOUT_MS = 30000;
const POLL_MS = 25;
const PAGE_LOAD_MS = 10000;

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

function requireModule(name) {
  try {
    return require(name);
  } catch (error) {
    throw new Error(`${name} is not installed: run "npm ci" in ${__dirname} (${error.message})`);
  }
}

function requireFile(file, hint) {
  if (!fs.existsSync(file)) throw new Error(`${file} is missing: ${hint}`);
}

// Helper processes of this run (drivers, display servers). Ended by their own pid: a
// process group kill can leave orphans that nobody here reaps.
const helpers = new Set();

function startHelper(command, args, options = {}) {
  const child = spawn(command, args, { stdio: ['ignore', 'ignore', 'inherit'], ...options });
  child.exited = new Promise((resolve) => {
    child.once('exit', (code, signal) => resolve(signal || code));
    child.once('error', (error) => resolve(error.message));
  });
  helpers.add(child);
  child.exited.then(() => helpers.delete(child));
  return child;
}

async function stopHelper(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  child.kill('SIGTERM');
  try {
    await withTimeout(child.exited, () => `${child.spawnfile} to exit`, 10000);
  } catch (error) {
    child.kill('SIGKILL');
    await child.exited;
  }
}

process.on('exit', () => {
  for (const child of helpers) child.kill('SIGKILL');
  for (const program of Program.running) program.child.kill('SIGKILL');
});

// An NSS database in `dir` (Chromium's $HOME/.pki/nssdb, a Firefox profile) that trusts
// `roots` for web sites.
function nssTrust(dir, roots) {
  fs.mkdirSync(dir, { recursive: true });
  const db = 'sql:' + dir;
  try {
    execFileSync('certutil', ['-N', '-d', db, '--empty-password']);
    roots.forEach((root, i) => {
      execFileSync('certutil', ['-A', '-d', db, '-n', `autologin-test-root-${i}`, '-t', 'C,,', '-i', root]);
    });
  } catch (error) {
    throw new Error(`certutil failed (apt-get install libnss3-tools): ${error.message}`);
  }
}

// A root and a certificate for the web site's names, made for this run only.
function makeSitePki(dir) {
  const file = (name) => path.join(dir, name);
  const openssl = (...args) => execFileSync('openssl', args, { stdio: ['ignore', 'ignore', 'pipe'] });
  const key = (name) => openssl('genpkey', '-algorithm', 'EC', '-pkeyopt', 'ec_paramgen_curve:P-256',
                                '-out', file(name));
  key('site-root.key');
  openssl('req', '-new', '-x509', '-key', file('site-root.key'), '-sha256', '-days', '2',
          '-subj', '/O=autologin browser test/CN=web site test root',
          '-addext', 'basicConstraints=critical,CA:TRUE',
          '-addext', 'keyUsage=critical,keyCertSign,cRLSign', '-out', file('site-root.pem'));
  key('site.key');
  fs.writeFileSync(file('site.ext'),
                   'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n' +
                   'extendedKeyUsage=serverAuth\n' +
                   `subjectAltName=DNS:${SITE_HOST},DNS:${FOREIGN_HOST}\n`);
  openssl('req', '-new', '-key', file('site.key'), '-subj', `/CN=${SITE_HOST}`, '-out', file('site.csr'));
  openssl('x509', '-req', '-in', file('site.csr'), '-CA', file('site-root.pem'),
          '-CAkey', file('site-root.key'), '-CAcreateserial', '-sha256', '-days', '1',
          '-extfile', file('site.ext'), '-out', file('site.pem'));
  return {
    root: file('site-root.pem'),
    cert: fs.readFileSync(file('site.pem')),
    key: fs.readFileSync(file('site.key')),
  };
}

function listen(server, port, host = '127.0.0.1') {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => {
      server.off('error', reject);
      resolve();
    });
  });
}

// The web site for both of its names: the example's own server behind an HTTPS front that
// can rewrite the signed triple on its way to the page and remembers what it handed out.
class Site {
  static async start(dir) {
    const site = new Site(makeSitePki(dir));
    const { createServer } = require(path.join(REPO, 'examples', 'web', 'server.js'));
    site.backend = createServer({ secret: env.AUTOLOGIN_SIGNING_SECRET || undefined });
    await listen(site.backend, 0);
    site.front = https.createServer({ cert: site.pki.cert, key: site.pki.key },
                                    (request, response) => site.forward(request, response));
    const [host, port] = SITE_ADDRESS.split(':');
    try {
      await listen(site.front, Number(port), host);
    } catch (error) {
      site.close();
      throw new Error(`the web site needs ${SITE_ADDRESS} for its origin: ${error.message}`);
    }
    return site;
  }

  constructor(pki) {
    this.pki = pki;
    this.rewrite = (signed) => signed;
    this.signed = [];
  }

  get root() {
    return this.pki.root;
  }

  // The triples signed from now on, each passed through `rewrite` first.
  expect(rewrite = (signed) => signed) {
    this.rewrite = rewrite;
    this.signed = [];
    return this.signed;
  }

  forward(request, response) {
    const { pathname } = new URL(request.url, SITE);
    const options = { port: this.backend.address().port, host: '127.0.0.1', path: request.url,
                      method: request.method, headers: request.headers };
    const upstream = http.request(options, (answer) => {
      if (pathname !== '/sign' || answer.statusCode !== 200) {
        response.writeHead(answer.statusCode, answer.headers);
        answer.pipe(response);
        return;
      }
      const chunks = [];
      answer.on('data', (chunk) => chunks.push(chunk));
      answer.on('end', () => {
        const triple = this.rewrite(JSON.parse(Buffer.concat(chunks)));
        this.signed.push(triple);
        response.writeHead(200, { 'Content-Type': 'application/json', 'Cache-Control': 'no-store' });
        response.end(JSON.stringify(triple));
      });
    });
    upstream.on('error', () => response.destroy());
    request.pipe(upstream);
  }

  close() {
    this.front?.close();
    this.front?.closeAllConnections();
    this.backend?.close();
  }
}

// The program as its parent sees it: lines from its standard output, lines to its input.
class Program {
  static running = new Set();

  // `firstPort`: the page tries 13337 first, so a program that did not get it means that
  // another program holds it, and the page would reach that one.
  // `asOtherUser`: runs as OTHER_UID (the binary must be readable by that user).
  static async start(binary, { firstPort = true, asOtherUser = false } = {}) {
    const program = new Program(binary, asOtherUser);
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

  constructor(binary, asOtherUser) {
    this.lines = [];
    this.listeners = new Set();
    const [command, args] = asOtherUser ? otherUserCommand(binary) : [binary, []];
    this.child = spawn(command, args, { stdio: ['pipe', 'pipe', 'inherit'] });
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

// Another user of the machine, for the case of a machine that several people use at once:
// the test runs as root, the browser and one program as this user.
const OTHER_UID = 65534;

function otherUserCommand(command, args = []) {
  return ['setpriv', [`--reuid=${OTHER_UID}`, `--regid=${OTHER_UID}`, '--clear-groups', command, ...args]];
}

// A folder of the other user's own in `dir` (which every user may then enter), holding a
// copy of the program that this user may run.
function otherUserHome(dir) {
  if (process.getuid() !== 0) throw new Error('running the browser as another user needs root');
  fs.chmodSync(dir, 0o755);
  const home = path.join(dir, 'other-user');
  fs.mkdirSync(home, { mode: 0o755 });
  fs.copyFileSync(PROGRAM, path.join(home, 'autologin'));
  fs.chmodSync(path.join(home, 'autologin'), 0o755);
  return { home, program: path.join(home, 'autologin') };
}

// Gives the other user what the test made for it as root.
function handToOtherUser(file) {
  execFileSync('chown', ['-R', `${OTHER_UID}:${OTHER_UID}`, file]);
}

// Holds a port the way a foreign program would: it accepts and hangs up at once. A port
// that some other program holds already serves as well.
async function occupy(port) {
  const server = net.createServer((socket) => socket.destroy());
  try {
    await listen(server, port);
  } catch (error) {
    if (error.code !== 'EADDRINUSE') throw error;
  }
  return server;
}

// A signed command from a client of its own (not the browser), as the web site's login page in
// another browser would send it: the triple comes from the site's signing endpoint.
async function commandFromAnotherClient(site, program, value) {
  const signed = await new Promise((resolve, reject) => {
    const request = http.request({ host: '127.0.0.1', port: site.backend.address().port,
                                   path: '/sign', method: 'POST' }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => resolve(JSON.parse(Buffer.concat(chunks))));
    });
    request.on('error', reject);
    request.end();
  });
  const body = `auth=${signed.auth}&time=${signed.time}&sig=${signed.sig}&connect=${value}`;
  const answer = new Promise((resolve, reject) => {
    const request = https.request({
      host: '127.0.0.1', port: program.port, servername: HELPER_HOST, ca: fs.readFileSync(ROOT_CA),
      method: 'POST', path: '/', agent: false,
      headers: { Host: `${HELPER_HOST}:${program.port}`,
                 'Content-Type': 'application/x-www-form-urlencoded',
                 'Content-Length': Buffer.byteLength(body) },
    }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => resolve(`${response.statusCode} ${Buffer.concat(chunks)}`));
      response.on('error', reject);
    });
    request.on('error', reject);
    request.end(body);
  });
  const line = `CMD: ${signed.auth},1,0,${value}`;
  await withTimeout(Promise.race([program.waitFor(new RegExp(`^${line}$`)),
                                  answer.then((a) => { throw new Error(`answered "${a}" unasked`); })]),
                    () => line);
  program.send('true');
  return withTimeout(answer, () => `the answer to ${line}`);
}

// Runs in the page: fetches to the program that the browser blocks for want of the
// permission, 30 with each credentials mode; the browser keeps the connections it opened for
// them. Returns how many failed.
async function blockedFetches() {
  const count = 30;
  const url = 'https://local.autologin.example:13337/';
  const one = (credentials) => fetch(url, { method: 'POST', credentials, body: 'x=1',
                                            headers: { 'Content-Type': 'application/x-www-form-urlencoded' } });
  const modes = [...Array(count).fill('include'), ...Array(count).fill('omit')];
  const results = await Promise.allSettled(modes.map(one));
  return results.filter((r) => r.status === 'rejected').length;
}

// Runs in the page: what its verdict line says.
function readVerdict() {
  const verdict = document.getElementById('verdict');
  return {
    state: verdict.dataset.state,
    text: verdict.textContent,
    answer: document.getElementById('answer').textContent,
  };
}

function resetVerdict() {
  document.getElementById('verdict').dataset.state = 'idle';
}

// The page and its modules (the page kit among them): the page marks its form when its
// handlers are in place.
function pageLoaded() {
  return document.querySelector('#command[data-ready="true"]') !== null;
}

// The page's script is a module, which runs only after the document is parsed, and a driver
// may hand the page over before that: wait for the page's mark, for a while.
async function loaded(page) {
  const deadline = Date.now() + PAGE_LOAD_MS;
  while (!(await page.evaluate(pageLoaded))) {
    if (Date.now() > deadline) return false;
    await new Promise((resolve) => setTimeout(resolve, POLL_MS));
  }
  return true;
}

// Presses a button (after typing `value`) and returns the verdict the page settles on.
async function press(page, button, value) {
  await page.evaluate(resetVerdict);
  if (value !== undefined) await page.fill('#value', value);
  await page.click(button);
  const settled = async () => {
    for (;;) {
      const verdict = await page.evaluate(readVerdict);
      if (verdict.state !== 'idle' && verdict.state !== 'busy') return verdict;
      await new Promise((resolve) => setTimeout(resolve, POLL_MS));
    }
  };
  return withTimeout(settled(), () => `the page's verdict after pressing ${button}`);
}

// The command line that the pressed button (`verdict`, from press) sends to the parent.
// The page must not settle first: it waits for the parent's verdict.
function commandLine(program, verdict) {
  const settled = verdict.then((v) => {
    throw new Error(`the page showed "${v.text}" before any command reached the parent`);
  });
  return Promise.race([program.waitFor(/^CMD: /), settled]);
}

// The cases, run in every engine; `gated` ones only where the browser asks the user before
// a public page may call this computer. Each gets the run's helpers: `open(origin, options)`
// opens the example page (options: `grant`, `sign`) and gives `{ page, signed }`.
const WITH_ORIGIN_CHECK = { skip: !CHECKS_ORIGIN && 'this build has no Origin check' };
const WITHOUT_ORIGIN_CHECK = { skip: !PROGRAM_ORIGIN_OFF && 'no build without the Origin check' };

const CASES = [
  {
    name: 'connect: the parent gets the command line and its "true" reaches the page',
    async run({ open }) {
      const program = await Program.start(PROGRAM);
      const { page, signed } = await open(SITE);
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
        await page.close();
        await program.stop();
      }
    },
  },
  {
    name: 'disconnect refused by the parent shows Failed, reached on the next port',
    async run({ open }) {
      const blocker = await occupy(HELPER_PORTS[0]);
      try {
        const program = await Program.start(PROGRAM, { firstPort: false });
        assert.notEqual(program.port, HELPER_PORTS[0]);
        const { page, signed } = await open(SITE);
        try {
          const verdict = press(page, '#disconnect');
          assert.equal(await commandLine(program, verdict), `CMD: ${signed[0].auth},0,1,`);
          program.send('false');
          const { state, answer } = await verdict;
          assert.equal(state, 'failed');
          assert.equal(answer, '{"status":"Failed"}');
        } finally {
          await page.close();
          await program.stop();
        }
      } finally {
        if (blocker.listening) blocker.close();
      }
    },
  },
  {
    name: 'a wrong signature gives the page a 400 that it can read',
    async run({ open }) {
      const program = await Program.start(PROGRAM);
      const wrong = (triple) => {
        const sig = (triple.sig[0] === '0' ? '1' : '0') + triple.sig.slice(1);
        return { ...triple, sig };
      };
      const { page } = await open(SITE, { sign: wrong });
      try {
        const { state, text } = await press(page, '#connect', 'server-7');
        assert.equal(state, 'http-error');
        assert.match(text, /^HTTP 400: /);
        await program.waitFor(BAD_REQUEST_PAGE);
      } finally {
        await page.close();
        await program.stop();
      }
      assert.deepEqual(program.commandLines(), []);
    },
  },
  // A foreign page may replay a signed triple that it got hold of; CORS only keeps it from
  // reading the answer. What reaches the parent depends on the program's Origin check.
  {
    name: 'another site cannot read the answer, and the Origin check keeps its command from the parent',
    options: WITH_ORIGIN_CHECK,
    async run({ open }) {
      const program = await Program.start(PROGRAM);
      const { page } = await open(FOREIGN_SITE);
      try {
        const { state } = await press(page, '#connect', 'server-7');
        // The 400 is not readable either: the page sees no answer on any port.
        assert.equal(state, 'unreachable');
        await program.waitFor(BAD_REQUEST_PAGE);
      } finally {
        await page.close();
        await program.stop();
      }
      assert.deepEqual(program.commandLines(), []);
    },
  },
  {
    name: 'without the Origin check another site\'s command does reach the parent',
    options: WITHOUT_ORIGIN_CHECK,
    async run({ open }) {
      const program = await Program.start(PROGRAM_ORIGIN_OFF);
      const { page, signed } = await open(FOREIGN_SITE);
      try {
        const verdict = press(page, '#connect', 'server-7');
        assert.equal(await commandLine(program, verdict), `CMD: ${signed[0].auth},1,0,server-7`);
        program.send('true');
        await program.waitFor(/^LOG: Answer sent: \{"status":"OK"\}$/);
        assert.equal((await verdict).state, 'unreachable');
      } finally {
        await page.close();
        await program.stop();
      }
    },
  },
  {
    name: 'with no program running the page says so',
    async run({ open }) {
      for (const port of HELPER_PORTS) {
        assert.ok(!(await listening(port)), `another program holds port ${port}`);
      }
      const { page } = await open(SITE);
      try {
        const { state, text } = await press(page, '#connect', 'server-7');
        assert.equal(state, 'unreachable');
        assert.match(text, /not running/);
      } finally {
        await page.close();
      }
    },
  },
  {
    name: 'the browser\'s block is told apart, and a granted permission lets the call through',
    gated: true,
    async run({ open }) {
      const program = await Program.start(PROGRAM);
      const { page, signed } = await open(SITE, { grant: false });
      try {
        const blocked = await press(page, '#connect', 'server-7');
        assert.equal(blocked.state, 'blocked');
        assert.match(blocked.text, /blocked the call .*permission denied/);
        assert.deepEqual(program.lines.filter((line) => /^CMD:|^LOG: Answer sent/.test(line)), []);

        // The user changes their mind, in the same page.
        await page.grant();
        const verdict = press(page, '#connect', 'server-8');
        assert.equal(await commandLine(program, verdict), `CMD: ${signed[1].auth},1,0,server-8`);
        program.send('true');
        assert.equal((await verdict).state, 'ok');
      } finally {
        await page.close();
        await program.stop();
      }
    },
  },
  {
    name: 'on a shared machine the page gets OK from its own user\'s program, not from ours',
    otherUser: true,
    async run({ open, otherUser }) {
      // As on a machine with two users: the first program (ours, root's) has the first port,
      // the browser's user's program the next one.
      const ours = await Program.start(PROGRAM);
      const theirs = await Program.start(otherUser.program, { firstPort: false, asOtherUser: true });
      try {
        assert.equal(theirs.port, HELPER_PORTS[1]);
        const { page, signed } = await open(SITE);
        try {
          const verdict = press(page, '#connect', 'server-7');
          assert.equal(await commandLine(theirs, verdict), `CMD: ${signed[0].auth},1,0,server-7`);
          theirs.send('true');
          assert.equal((await verdict).state, 'ok');
          await ours.waitFor(/^LOG: Client rejected, connection of another user$/);
        } finally {
          await page.close();
        }
      } finally {
        await theirs.stop();
        await ours.stop();
      }
      assert.deepEqual(ours.commandLines(), []);
      assert.ok(!ours.lines.some((line) => /^LOG: Client connected|^SSL handshake failed/.test(line)),
                'our program let the other user\'s browser in:\n' + ours.lines.join('\n'));
    },
  },
  {
    // A page without the permission cannot send, but the browser keeps the connections it
    // opened (six per pool, and the credentials mode makes two pools): they must give way.
    name: 'a page without the permission does not keep another client\'s command out',
    engines: ['chromium'],
    async run({ open, site }) {
      const program = await Program.start(PROGRAM);
      const { page } = await open(FOREIGN_SITE, { grant: false });
      try {
        const fired = Date.now();
        assert.equal(await page.evaluate(blockedFetches), 60);
        const blockedAfter = Date.now() - fired;
        const taken = program.lines.filter((line) => line.startsWith('LOG: Client connected')).length;
        const ok = '200 {"status":"OK"}';
        assert.equal(await commandFromAnotherClient(site, program, 'server-9'), ok);
        console.log(`# ${taken} connections of the page taken in, its fetches blocked after ` +
                    `${blockedAfter} ms; a command right after them answered`);
        await program.waitFor(/^LOG: Idle client closed, the maximum number of connections reached$/);
        await new Promise((resolve) => setTimeout(resolve, 3000));
        assert.equal(await commandFromAnotherClient(site, program, 'server-10'), ok);
      } finally {
        await page.close();
        await program.stop();
      }
    },
  },
];

// Registers the cases for `engine` (an adapter, see the engine files) and runs them.
function runEngine(engine) {
  let dir;
  let site;
  let otherUser;

  before(async () => {
    requireFile(PROGRAM, 'build the autologin target');
    if (PROGRAM_ORIGIN_OFF) requireFile(PROGRAM_ORIGIN_OFF, 'build the autologin_origin_off target');
    dir = fs.mkdtempSync(path.join(os.tmpdir(), `autologin-${engine.name}-`));
    if (engine.otherUser) otherUser = otherUserHome(dir);
    site = await Site.start(dir);
    const started = Date.now();
    await engine.launch({
      dir,
      roots: [ROOT_CA, site.root],
      hostNames: [HELPER_HOST, SITE_HOST, FOREIGN_HOST],
      siteAddress: SITE_ADDRESS,
      otherUser,
    });
    console.log(`# ${engine.name}: browser ready in ${Date.now() - started} ms`);
  });

  after(async () => {
    for (const program of Program.running) program.child.kill();
    try {
      await engine.close();
    } finally {
      site?.close();
      if (dir) fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  const open = async (origin, { grant = true, sign } = {}) => {
    const signed = site.expect(sign);
    const page = await engine.open(origin, { grant });
    if (!(await loaded(page))) {
      await page.close();
      throw new Error(`${origin}/ did not load in ${engine.name} (certificate, name or module?)`);
    }
    return { page, signed };
  };

  // An engine run as another user runs the shared-machine cases, and only those.
  for (const { name, options, gated, engines, otherUser: forOtherUser, run } of CASES) {
    if (gated && !engine.gatesLoopback) continue;
    if (engines && !engines.includes(engine.name)) continue;
    if (Boolean(forOtherUser) !== Boolean(engine.otherUser)) continue;
    test(name, options || {}, () => run({ open, otherUser, site }));
  }
}

module.exports = { runEngine, nssTrust, OTHER_UID, otherUserCommand, handToOtherUser, startHelper,
                   stopHelper, withTimeout, requireModule,
                   requireFile, listen, EVENT_TIMEOUT_MS };
