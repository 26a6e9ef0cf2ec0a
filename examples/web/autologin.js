// The web site's side of the desktop login: get a signed token from the site's own server,
// hand it with a command to the autologin helper on this computer, and show the verdict.
import { sendCommand, valueProblem, localAccessState } from './autologin-page.js';

const verdictElement = document.getElementById('verdict');
const answerElement = document.getElementById('answer');
const valueInput = document.getElementById('value');
const buttons = document.querySelectorAll('#command button');

// The site's own server knows the secret and signs; the browser never sees the secret.
async function fetchSignature() {
  const response = await fetch('/sign', { method: 'POST' });
  if (!response.ok) {
    throw new Error('The web site could not sign the login (HTTP ' + response.status + ').');
  }
  return response.json(); // { auth, time, sig }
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

// What the page shows for each error of sendCommand (by its code); any other error is
// the site's own, such as a failed signature.
function showError(error) {
  switch (error.code) {
    case 'blocked': return show('blocked', MESSAGES.blocked);
    case 'timed-out': return show('unreachable', MESSAGES.timeout);
    case 'not-running': return show('unreachable', MESSAGES.unreachable);
    case 'refused': {
      const why = error.status === 429 ? 'too many requests at once, try again in a moment'
                                       : 'the request was refused';
      return show('http-error', 'HTTP ' + error.status + ': ' + why + '.');
    }
    default: return show('error', error.message);
  }
}

async function run(command) {
  if (command.connect !== undefined) {
    const problem = valueProblem(command.connect);
    if (problem) return show('error', problem);
  }
  buttons.forEach((button) => { button.disabled = true; });
  show('busy', 'Asking the desktop client…');
  try {
    const { approved, answer } = await sendCommand(await fetchSignature(), command);
    if (approved) show('ok', MESSAGES.ok, answer);
    else show('failed', MESSAGES.failed, answer);
  } catch (error) {
    showError(error);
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
// Tells a test that the handlers are in place (a module that fails to load never gets here).
document.getElementById('command').dataset.ready = 'true';
