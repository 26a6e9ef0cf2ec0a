// The web site's side of the desktop login: get a signed token from the site's own server,
// hand it with a command to the autologin helper on this computer, and show the verdict.
'use strict';

const HELPER_HOST = 'local.autologin.example';
const HELPER_PORTS = [13337, 23337, 33337]; // the helper listens on the first free one
// The request waits while the browser asks the user for permission, and the helper waits
// up to 10 s for the desktop client: so give up only after a long while.
const ANSWER_TIMEOUT_MS = 120000;
const MAX_BODY_BYTES = 200; // the helper refuses longer bodies

const verdictElement = document.getElementById('verdict');
const answerElement = document.getElementById('answer');
const valueInput = document.getElementById('value');
const buttons = document.querySelectorAll('#command button');

// The helper takes the body as it is, without percent-decoding, so a value travels raw:
// it must not hold the separators "&" and "=", control characters, or white space at
// either end (the helper trims it).
function valueProblem(value) {
  if (/[&=\u0000-\u001f\u007f]/.test(value)) {
    return 'The value must not contain "&", "=" or control characters.';
  }
  if (value.trim() !== value) {
    return 'The value must not start or end with white space.';
  }
  return null;
}

// The site's own server knows the secret and signs; the browser never sees the secret.
async function fetchSignature() {
  const response = await fetch('/sign', { method: 'POST' });
  if (!response.ok) {
    throw new Error('The web site could not sign the login (HTTP ' + response.status + ').');
  }
  return response.json(); // { auth, time, sig }
}

function buildBody(signed, command) {
  let body = 'auth=' + signed.auth + '&time=' + signed.time + '&sig=' + signed.sig;
  if (command.connect !== undefined) body += '&connect=' + command.connect;
  if (command.disconnect) body += '&disconnect=1';
  return body;
}

// The state of the permission under which the browser asks the user before a web site calls
// this computer. Chromium and Firefox call it 'loopback-network' (older Chromium versions
// only know 'local-network-access'); a browser without such a gate, such as Safari and other
// WebKit browsers, rejects both names with a TypeError. The first name the browser accepts
// is kept; 'unknown' where it accepts none.
const LOCAL_ACCESS_NAMES = ['loopback-network', 'local-network-access'];
let localAccessName;

async function localAccessState() {
  if (!navigator.permissions || typeof navigator.permissions.query !== 'function') return 'unknown';
  const names = localAccessName === undefined ? LOCAL_ACCESS_NAMES : [localAccessName];
  for (const name of names) {
    if (name === null) break;
    try {
      const { state } = await navigator.permissions.query({ name });
      localAccessName = name;
      return state;
    } catch (error) {
      // This browser does not know the name: try the next one.
    }
  }
  localAccessName = null;
  return 'unknown';
}

// One POST per port until one answers. It is a CORS "simple" request (POST with a form
// content type): a preflight would fail, because the helper never answers OPTIONS with 2xx.
async function callHelper(body) {
  for (const port of HELPER_PORTS) {
    try {
      const response = await fetch('https://' + HELPER_HOST + ':' + port + '/', {
        method: 'POST',
        headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
        body,
        credentials: 'include',
        signal: AbortSignal.timeout(ANSWER_TIMEOUT_MS),
      });
      return { kind: 'answer', status: response.status, text: await response.text() };
    } catch (error) {
      if (error.name === 'TimeoutError') return { kind: 'timeout' };
      if (!(error instanceof TypeError)) throw error;
      // The browser's block, a port where nothing listens and an untrusted certificate all
      // give the same TypeError; only the permission state tells the block apart.
      if ((await localAccessState()) === 'denied') return { kind: 'blocked' };
    }
  }
  return { kind: 'unreachable' };
}

function show(state, message, answer = '') {
  verdictElement.dataset.state = state;
  verdictElement.textContent = message;
  answerElement.textContent = answer;
}

const MESSAGES = {
  ok: 'OK: the desktop client accepted the login.',
  failed: 'Failed: the desktop client refused the login or did not answer in time.',
  blocked: 'Your browser blocked the call to the desktop client (Local Network Access ' +
           'permission denied). Allow this site to access apps and services on this device, ' +
           'then try again: click the icon left of the address, then in Chrome and Edge ' +
           'switch on "Apps on device", in Firefox remove the block of "Access this device".',
  timeout: 'The desktop client did not answer in time.',
  unreachable: 'The desktop client is not running (or its certificate is not trusted).',
};

function showResult(result) {
  if (result.kind === 'blocked') return show('blocked', MESSAGES.blocked);
  if (result.kind === 'timeout') return show('unreachable', MESSAGES.timeout);
  if (result.kind === 'unreachable') return show('unreachable', MESSAGES.unreachable);
  if (result.status !== 200) {
    const why = result.status === 429 ? 'too many requests at once, try again in a moment'
                                      : 'the request was refused';
    return show('http-error', 'HTTP ' + result.status + ': ' + why + '.');
  }
  let status = null;
  try {
    status = JSON.parse(result.text).status;
  } catch (error) {
    // Not the expected answer: reported as Failed.
  }
  if (status === 'OK') return show('ok', MESSAGES.ok, result.text);
  return show('failed', MESSAGES.failed, result.text);
}

async function run(command) {
  if (command.connect !== undefined) {
    const problem = valueProblem(command.connect);
    if (problem) return show('error', problem);
  }
  buttons.forEach((button) => { button.disabled = true; });
  show('busy', 'Asking the desktop client…');
  try {
    const body = buildBody(await fetchSignature(), command);
    if (new TextEncoder().encode(body).length > MAX_BODY_BYTES) {
      return show('error', 'The value is too long.');
    }
    showResult(await callHelper(body));
  } catch (error) {
    show('error', error.message);
  } finally {
    buttons.forEach((button) => { button.disabled = false; });
  }
}

document.getElementById('command').addEventListener('submit', (event) => {
  event.preventDefault();
  run({ connect: valueInput.value });
});
document.getElementById('disconnect').addEventListener('click', () => run({ disconnect: true }));

// A user who refused the permission earlier learns it before pressing a button.
localAccessState().then((state) => {
  if (state === 'denied') show('blocked', MESSAGES.blocked);
});
