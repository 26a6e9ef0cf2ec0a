// The page kit's decisions that the browser tests do not reach (time-out, 429, the caller's
// abort, input that must not be sent), with a stand-in for the browser's fetch.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { AutologinError, sendCommand } from '../../kits/web/autologin-page.js';

const SIGNED = { auth: 'a1', time: '1700000000', sig: 'ff00' };
const unreachable = () => Promise.reject(new TypeError('Failed to fetch'));
const answer = (status, text) => () => Promise.resolve(new Response(text, { status }));
// Settles only when aborted, as a request that never gets an answer.
const hanging = (url, { signal }) => new Promise((_, reject) => {
  const aborted = () => reject(new DOMException('aborted', 'AbortError'));
  if (signal.aborted) aborted();
  signal.addEventListener('abort', aborted);
});
// The answer's head came, then the connection broke: the command may have reached a program.
const brokenBody = () => Promise.resolve(new Response(new ReadableStream({
  start(controller) {
    controller.error(new TypeError('network error'));
  },
})));
const permission = (state) => ({ query: async () => ({ state }) });

// `ports`: what each of 13337, 23337, 33337 does. The result: the verdict or the error's
// code (and status), and the ports tried.
async function call({ ports, command = { connect: 'srv-1' }, signed = SIGNED, options = {} }) {
  const tried = [];
  const fetch = (url, init) => {
    const port = Number(new URL(url).port);
    tried.push(port);
    return ports[tried.length - 1](url, init);
  };
  try {
    const verdict = await sendCommand(signed, command, { fetch, permissions: permission('prompt'),
                                                         ...options });
    return { verdict, tried };
  } catch (error) {
    const code = error instanceof AutologinError ? error.code : error.name;
    return { error: code, status: error.status, tried };
  }
}

test('answers and failures on the ports, in order', async () => {
  const ok = answer(200, '{"status":"OK"}');
  const cases = [
    [{ ports: [unreachable, unreachable, ok] },
     { verdict: { approved: true, answer: '{"status":"OK"}', port: 33337 },
       tried: [13337, 23337, 33337] }],
    [{ ports: [answer(200, '{"status":"Failed"}')] },
     { verdict: { approved: false, answer: '{"status":"Failed"}', port: 13337 }, tried: [13337] }],
    [{ ports: [answer(200, 'OK')] },
     { verdict: { approved: false, answer: 'OK', port: 13337 }, tried: [13337] }],
    [{ ports: [answer(429, '<html>')] }, { error: 'refused', status: 429, tried: [13337] }],
    // Not sent again on the next port, where another program may listen.
    [{ ports: [brokenBody, ok] }, { error: 'not-running', status: undefined, tried: [13337] }],
    [{ ports: [unreachable, unreachable, unreachable] },
     { error: 'not-running', status: undefined, tried: [13337, 23337, 33337] }],
    [{ ports: [unreachable], options: { permissions: permission('denied') } },
     { error: 'blocked', status: undefined, tried: [13337] }],
    // A browser without the permission (WebKit) rejects the query.
    [{ ports: [unreachable, unreachable, unreachable],
       options: { permissions: { query: () => Promise.reject(new TypeError('bad name')) } } },
     { error: 'not-running', status: undefined, tried: [13337, 23337, 33337] }],
    [{ ports: [hanging], options: { timeoutMs: 50 } },
     { error: 'timed-out', status: undefined, tried: [13337] }],
    [{ ports: [hanging], options: { signal: AbortSignal.abort() } },
     { error: 'AbortError', status: undefined, tried: [13337] }],
  ];
  for (const [input, expected] of cases) assert.deepEqual(await call(input), expected);
});

test('the body is sent raw as a simple request; what cannot travel raw is never sent', async () => {
  let sent;
  const capture = (url, init) => {
    sent = { url, ...init };
    return answer(200, '{"status":"OK"}')();
  };
  await call({ ports: [capture], command: { connect: 'srv,1' } });
  assert.equal(sent.url, 'https://local.autologin.example:13337/');
  assert.equal(sent.method, 'POST');
  assert.equal(sent.credentials, 'include');
  assert.deepEqual(sent.headers, { 'Content-Type': 'application/x-www-form-urlencoded' });
  assert.equal(sent.body, 'auth=a1&time=1700000000&sig=ff00&connect=srv,1');
  await call({ ports: [capture], command: { disconnect: true } });
  assert.equal(sent.body, 'auth=a1&time=1700000000&sig=ff00&disconnect=1');

  const invalid = [
    { command: { connect: 'x&disconnect=1' } },
    { command: { connect: ' x' } },
    { command: { connect: 'a\nb' } },
    { command: { connect: 'x', disconnect: true } },
    { command: { connect: 'x'.repeat(200) } },
    { signed: { ...SIGNED, auth: 'a=b' } },
    { signed: { ...SIGNED, sig: undefined } },
  ];
  for (const input of invalid) {
    assert.deepEqual(await call({ ports: [capture], ...input }),
                     { error: 'invalid', status: undefined, tried: [] }, JSON.stringify(input));
  }
});
