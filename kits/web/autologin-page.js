// The web page's side of autologin: send a command, signed by the site's own server, to the
// program on the user's computer and read the desktop client's verdict. No DOM: the page
// decides what to show.

export const HOST = 'local.autologin.example';
export const PORTS = [13337, 23337, 33337]; // the program listens on the first free one
// The request waits while the browser asks the user for permission, and the program waits
// up to 10 s for the desktop client: so give up only after a long while.
export const DEFAULT_TIMEOUT_MS = 120000;
const MAX_BODY_BYTES = 200; // the program refuses longer bodies

// code: 'invalid' (the command cannot be sent as it is), 'not-running' (no program answered,
// or the browser does not trust its certificate), 'blocked' (the browser's permission to
// call this computer is denied), 'refused' (HTTP error; `status` 400 or 429), 'timed-out'.
export class AutologinError extends Error {
  constructor(code, message, status) {
    super(message);
    this.name = 'AutologinError';
    this.code = code;
    this.status = status;
  }
}

// The program takes the body as it is, without percent-decoding, so every field travels
// raw: no separators "&" and "=", no control characters, no white space at either end (the
// program trims it). Returns what is wrong, or null.
export function valueProblem(value) {
  if (/[&=\u0000-\u001f\u007f]/.test(value)) {
    return 'The value must not contain "&", "=" or control characters.';
  }
  if (value.trim() !== value) return 'The value must not start or end with white space.';
  return null;
}

function buildBody(signed, command) {
  const fields = [['auth', signed.auth], ['time', signed.time], ['sig', signed.sig]];
  if (command.connect !== undefined && command.disconnect) {
    throw new AutologinError('invalid', 'Connect and disconnect cannot go together.');
  }
  if (command.connect !== undefined) fields.push(['connect', command.connect]);
  if (command.disconnect) fields.push(['disconnect', '1']);
  for (const [name, value] of fields) {
    const problem = typeof value === 'string' ? valueProblem(value) : 'It must be a string.';
    if (problem) throw new AutologinError('invalid', `${name}: ${problem}`);
  }
  const body = fields.map(([name, value]) => `${name}=${value}`).join('&');
  if (new TextEncoder().encode(body).length > MAX_BODY_BYTES) {
    throw new AutologinError('invalid', 'The command is too long.');
  }
  return body;
}

// The state of the browser's permission to call this computer: Chromium and Firefox call it
// 'loopback-network' (older Chromium 'local-network-access'); browsers without such a gate
// (WebKit) reject both names. 'unknown' where none is known.
export async function localAccessState(permissions = globalThis.navigator?.permissions) {
  if (typeof permissions?.query !== 'function') return 'unknown';
  for (const name of ['loopback-network', 'local-network-access']) {
    try {
      return (await permissions.query({ name })).state;
    } catch (error) {
      // Not known to this browser: try the next name.
    }
  }
  return 'unknown';
}

// Sends `command` ({ connect: value }, { disconnect: true } or {} to log in) with `signed`
// ({ auth, time, sig } from the site's server). Resolves to { approved, answer, port };
// rejects with an AutologinError, or with `options.signal`'s reason when that aborts.
export async function sendCommand(signed, command = {}, options = {}) {
  const body = buildBody(signed, command);
  const { host = HOST, ports = PORTS, timeoutMs = DEFAULT_TIMEOUT_MS, signal,
          fetch = globalThis.fetch, permissions } = options;
  const controller = new AbortController();
  const abort = () => controller.abort();
  const timer = setTimeout(abort, timeoutMs);
  signal?.addEventListener('abort', abort);
  if (signal?.aborted) abort();
  // A rejected fetch or read: the caller's abort, our time-out, or else `otherwise`.
  const failure = (otherwise) => {
    if (signal?.aborted) return signal.reason;
    if (controller.signal.aborted) return new AutologinError('timed-out', 'No answer in time.');
    return otherwise;
  };
  try {
    for (const port of ports) {
      let response;
      try {
        // A CORS "simple" request (POST, form content type, no custom header): a preflight
        // would fail, as the program never answers OPTIONS with 2xx.
        response = await fetch(`https://${host}:${port}/`, {
          method: 'POST',
          headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
          body,
          credentials: 'include',
          signal: controller.signal,
        });
      } catch (error) {
        if (controller.signal.aborted || !(error instanceof TypeError)) throw failure(error);
        // The browser's block, a port where nothing listens and an untrusted certificate
        // all give the same TypeError; only the permission state tells the block apart.
        if ((await localAccessState(permissions)) === 'denied') {
          throw new AutologinError('blocked', 'The browser blocked the call to this computer.');
        }
        continue; // nothing here: the next port
      }
      let answer;
      try {
        answer = await response.text();
      } catch (error) {
        throw failure(new AutologinError('not-running', 'The connection ended before the answer.'));
      }
      return verdict(response.status, answer, port);
    }
    throw new AutologinError('not-running', 'The program is not running, or not trusted.');
  } finally {
    clearTimeout(timer);
    signal?.removeEventListener('abort', abort);
  }
}

function verdict(status, answer, port) {
  if (status !== 200) {
    const why = status === 429 ? 'Too many requests at once.' : 'The request was refused.';
    throw new AutologinError('refused', why, status);
  }
  let parsed = null;
  try {
    parsed = JSON.parse(answer).status;
  } catch (error) {
    // Not the program's answer: not an approval.
  }
  return { approved: parsed === 'OK', answer, port };
}
