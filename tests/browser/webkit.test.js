// The example page in WebKitGTK (its MiniBrowser), driven through WebKitWebDriver by
// selenium-webdriver (no download: it only talks to the driver that the test starts), on a
// private X display. WebKitGTK validates certificates against the system bundle and resolves
// names through /etc/hosts, so the driver runs in a private mount namespace in which a bundle
// with the roots and a hosts file with the names are mounted over those two files; the
// machine's own files stay as they are. WebKit has no gate for calls to this computer.
'use strict';

const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const path = require('node:path');
const { runEngine, startHelper, stopHelper, withTimeout, requireModule, requireFile, listen } =
    require('./runner');

const DRIVER = '/usr/bin/WebKitWebDriver';
const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const XVFB = '/usr/bin/Xvfb';
const SYSTEM_BUNDLE = '/etc/ssl/certs/ca-certificates.crt';

let display;
let driverProcess;
let driver;

// An X display of our own; Xvfb tells its number on the descriptor given.
async function startDisplay() {
  const child = startHelper(XVFB, ['-displayfd', '3', '-nolisten', 'tcp'],
                            { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  const number = new Promise((resolve, reject) => {
    let text = '';
    child.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(text.trim());
    });
    child.exited.then((code) => reject(new Error(`Xvfb ended (${code}) before it had a display`)));
  });
  try {
    return { child, name: ':' + await withTimeout(number, () => 'Xvfb to open a display') };
  } catch (error) {
    await stopHelper(child);
    throw error;
  }
}

// A port the system picks may be one of the program's own (33337 lies in the ephemeral
// range): the driver would then take the program's place, so such a pick is thrown back.
const PROGRAM_PORTS = [13337, 23337, 33337];

async function freePort() {
  for (;;) {
    const server = net.createServer();
    await listen(server, 0);
    const { port } = server.address();
    await new Promise((resolve) => server.close(resolve));
    if (!PROGRAM_PORTS.includes(port)) return port;
  }
}

function driverReady(url) {
  return new Promise((resolve) => {
    http.get(url + '/status', (response) => {
      response.resume();
      resolve(response.statusCode === 200);
    }).on('error', () => resolve(false));
  });
}

// The namespace's first process takes from outside only the signals it handles: the shell
// handles TERM by ending the driver.
async function stopDriver() {
  if (!driverProcess || driverProcess.exitCode !== null || driverProcess.signalCode !== null) return;
  const { pid } = driverProcess;
  let shell = [];
  try {
    shell = fs.readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').split(' ').filter(Boolean);
  } catch (error) {
    // unshare has ended meanwhile.
  }
  for (const child of shell) process.kill(Number(child), 'SIGTERM');
  try {
    await withTimeout(driverProcess.exited, () => 'WebKitWebDriver to end', 10000);
  } finally {
    await stopHelper(driverProcess);
  }
}

const webkit = {
  name: 'webkit',
  gatesLoopback: false,

  async launch({ dir, roots, hostNames }) {
    requireFile(DRIVER, 'apt-get install webkit2gtk-driver');
    requireFile(MINIBROWSER, 'apt-get install libwebkit2gtk-4.1-0');
    requireFile(XVFB, 'apt-get install xvfb');
    const { Builder } = requireModule('selenium-webdriver');

    const bundle = path.join(dir, 'ca-certificates.crt');
    fs.writeFileSync(bundle, [SYSTEM_BUNDLE, ...roots].map((file) => fs.readFileSync(file)).join('\n'));
    const hosts = path.join(dir, 'hosts');
    fs.writeFileSync(hosts, `127.0.0.1 localhost ${hostNames.join(' ')}\n::1 localhost\n`);

    display = await startDisplay();
    const port = await freePort();
    // In a PID namespace of its own, the shell is the reaper of the driver, the browser and
    // its helper processes, and when it ends the kernel ends and reaps whatever is left;
    // unshare waits for the shell. Nothing is left for PID 1, which here does not reap.
    driverProcess = startHelper('unshare', [
      '--mount', '--propagation', 'private', '--pid', '--fork', '--mount-proc', 'sh', '-c',
      'mount --bind "$1" "$2" && mount --bind "$3" /etc/hosts || exit 1\n' +
      '"$4" --port="$5" & driver=$!\n' +
      'trap \'kill "$driver"; wait "$driver" 2>/dev/null; exit 0\' TERM\n' +
      'wait "$driver"',
      'sh', bundle, SYSTEM_BUNDLE, hosts, DRIVER, String(port),
    ], { env: { ...process.env, DISPLAY: display.name, HOME: dir } });
    const url = `http://127.0.0.1:${port}`;
    const ready = async () => {
      while (!(await driverReady(url))) {
        if (driverProcess.exitCode !== null) throw new Error('WebKitWebDriver ended at start');
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    };
    await withTimeout(ready(), () => 'WebKitWebDriver to answer');
    driver = await new Builder()
        .usingServer(url)
        .withCapabilities({
          browserName: 'MiniBrowser',
          // Without --automation the browser never takes the session.
          'webkitgtk:browserOptions': { binary: MINIBROWSER, args: ['--automation'] },
        })
        .build();
  },

  // One window for every page: WebKit keeps no permission state to start afresh.
  async open(origin) {
    const { By } = requireModule('selenium-webdriver');
    // No error on a certificate or name failure: the runner checks what loaded.
    await driver.get(origin + '/');
    return {
      evaluate: (script) => driver.executeScript(script),
      fill: async (selector, value) => {
        const field = await driver.findElement(By.css(selector));
        await field.clear();
        await field.sendKeys(value);
      },
      click: async (selector) => (await driver.findElement(By.css(selector))).click(),
      close: () => driver.get('about:blank'),
    };
  },

  async close() {
    try {
      if (driver) await withTimeout(driver.quit(), () => 'the WebKit session to end');
    } finally {
      await stopDriver();
      await stopHelper(display?.child);
    }
  },
};

module.exports = webkit;
if (require.main === module) runEngine(webkit);
