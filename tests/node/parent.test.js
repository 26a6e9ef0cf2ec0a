// The Node.js parent kit against the real program: commands go in through autologin-client
// (as a web page would send them), verdicts come back from the kit's callback.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { execFile } = require('node:child_process');
const { once } = require('node:events');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const REPO = path.resolve(__dirname, '..', '..');
const { AutologinParent, parseCommand } =
    require(path.join(REPO, 'kits', 'node', 'autologin-parent.js'));

const PROGRAM = process.env.AUTOLOGIN_PROGRAM || path.join(REPO, 'build', 'autologin');
const CLIENT = process.env.AUTOLOGIN_CLIENT || path.join(REPO, 'build', 'autologin-client');
const PORTS = [13337, 23337, 33337];
const OK = '200 {"status":"OK"}';
const FAILED = '200 {"status":"Failed"}';
const EVENT_TIMEOUT_MS = 30000;

// What the page would get for one signed command ("--connect v", "--disconnect" or nothing).
function send(auth, ...command) {
  return new Promise((resolve) => {
    execFile(CLIENT, ['--auth', auth, ...command], (error, stdout) => resolve(stdout.trim()));
  });
}

function next(emitter, event) {
  return once(emitter, event, { signal: AbortSignal.timeout(EVENT_TIMEOUT_MS) });
}

// A parent on the real program, stopped (with status 0 expected) when `body` is done.
async function withParent(options, body) {
  const parent = new AutologinParent({ program: PROGRAM, ...options });
  const started = next(parent, 'started');
  parent.start();
  try {
    const [port] = await started;
    assert.equal(port, PORTS[0], `another program holds port ${PORTS[0]}`);
    await body(parent);
  } finally {
    assert.deepEqual(await parent.stop(), { code: 0, signal: null });
  }
}

test('a command line becomes a typed command; other lines none', () => {
  const cases = [
    ['CMD: tok,1,0,server-7', { auth: 'tok', action: 'connect', value: 'server-7' }],
    ['CMD: tok,1,0,a,b,,c', { auth: 'tok', action: 'connect', value: 'a,b,,c' }],
    ['CMD: tok,1,0,a\u2028b', { auth: 'tok', action: 'connect', value: 'a\u2028b' }],
    ['CMD: tok,0,1,', { auth: 'tok', action: 'disconnect', value: '' }],
    ['CMD: tok,0,0,', { auth: 'tok', action: 'login', value: '' }],
    ['CMD: tok,1,1,', null],
    ['CMD: tok,2,0,', null],
    ['CMD: tok,1,0', null],
    ['LOG: CMD: tok,1,0,x', null],
  ];
  for (const [line, command] of cases) assert.deepEqual(parseCommand(line), command, line);
});

test('the callback approves and refuses; its verdict reaches the page', async () => {
  const seen = [];
  const onCommand = async (command) => {
    seen.push(command);
    return command.action !== 'disconnect';
  };
  await withParent({ onCommand }, async () => {
    assert.equal(await send('alice', '--connect', 'srv,1'), OK);
    assert.equal(await send('bob', '--disconnect'), FAILED);
    assert.equal(await send('carol'), OK);
  });
  assert.deepEqual(seen, [
    { auth: 'alice', action: 'connect', value: 'srv,1' },
    { auth: 'bob', action: 'disconnect', value: '' },
    { auth: 'carol', action: 'login', value: '' },
  ]);
});

test('a late verdict is never written; the next command gets its own', async () => {
  let releaseFirst;
  const firstHeld = new Promise((resolve) => { releaseFirst = resolve; });
  let firstSignal;
  const onCommand = async (command, signal) => {
    if (command.auth === 'slow') {
      firstSignal = signal;
      await firstHeld;
      return true; // late: written, it would approve the next command
    }
    releaseFirst();
    await new Promise((resolve) => setTimeout(resolve, 100));
    return false;
  };
  await withParent({ onCommand, verdictTimeoutMs: 300 }, async (parent) => {
    const warning = next(parent, 'warning');
    // Refused by the kit at its deadline, well before the program's own 10 s.
    assert.equal(await send('slow', '--connect', 'a'), FAILED);
    assert.match((await warning)[0], /no verdict within 300 ms/);
    assert.ok(firstSignal.aborted);
    assert.equal(await send('next', '--connect', 'b'), FAILED);
  });
});

test('a killed program is restarted and serves again', async () => {
  await withParent({ onCommand: () => true, restartDelayMs: 50 }, async (parent) => {
    const exited = next(parent, 'exit');
    const restarting = next(parent, 'restarting');
    const restarted = next(parent, 'started');
    process.kill(parent.pid, 'SIGKILL');
    assert.deepEqual(await exited, [null, 'SIGKILL']);
    assert.deepEqual(await restarting, [50]);
    assert.deepEqual(await restarted, [PORTS[0]]);
    assert.equal(await send('alice', '--connect', 'x'), OK);
  });
});

// Holds the three ports as a foreign program would.
async function holdPorts() {
  const servers = [];
  for (const port of PORTS) {
    const server = net.createServer((socket) => socket.destroy());
    await new Promise((resolve, reject) => {
      server.once('error', reject).listen(port, '127.0.0.1', resolve);
    });
    servers.push(server);
  }
  return servers;
}

test('a program that cannot start is reported and given up on after a few tries', async (t) => {
  const cases = [
    { name: 'ports held', program: PROGRAM, hold: true, event: 'unavailable' },
    { name: 'no such program', program: path.join(os.tmpdir(), 'no-such-autologin'),
      event: 'warning' },
  ];
  for (const { name, program, hold, event } of cases) {
    await t.test(name, async () => {
      const servers = hold ? await holdPorts() : [];
      try {
        const parent = new AutologinParent({ program, onCommand: () => true,
                                             restartDelayMs: 20, maxQuickFailures: 3 });
        const counts = { exit: 0, [event]: 0 };
        const delays = [];
        parent.on(event, () => counts[event]++).on('exit', () => counts.exit++)
            .on('restarting', (delay) => delays.push(delay));
        const gaveUp = next(parent, 'gaveUp');
        parent.start();
        assert.match((await gaveUp)[0], /3 failed starts/);
        assert.deepEqual(counts, { exit: 3, [event]: 3 });
        assert.deepEqual(delays, [20, 40]);
        // No event says "nothing more happened": allow many restart delays' time.
        await new Promise((resolve) => setTimeout(resolve, 500));
        assert.deepEqual(counts, { exit: 3, [event]: 3 });
        assert.equal(await parent.stop(), null);
      } finally {
        for (const server of servers) server.close();
      }
    });
  }
});

test('CR LF line ends (the Windows program) are dropped', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'autologin-node-'));
  try {
    // Says what verdict it read, then waits for "exit".
    const program = path.join(dir, 'fake-program');
    fs.writeFileSync(program, '#!/bin/sh\n' +
        "printf 'LOG: Local web server started on port 23337\\r\\nCMD: tok,1,0,v,w\\r\\n'\n" +
        "read verdict; printf 'LOG: read %s\\r\\n' \"$verdict\"; read rest\n", { mode: 0o755 });
    let command;
    const onCommand = (c) => {
      command = c;
      return true;
    };
    const parent = new AutologinParent({ program, onCommand });
    const logs = [];
    const answered = new Promise((resolve) => parent.on('log', (line) => {
      logs.push(line);
      if (line.startsWith('LOG: read')) resolve();
    }));
    parent.start();
    await answered;
    assert.deepEqual(await parent.stop(), { code: 0, signal: null });
    assert.deepEqual(logs, ['LOG: Local web server started on port 23337', 'LOG: read true']);
    assert.deepEqual(command, { auth: 'tok', action: 'connect', value: 'v,w' });
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
