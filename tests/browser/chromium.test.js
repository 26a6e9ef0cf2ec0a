// The example page in Debian's Chromium, driven by playwright-core. Trust: the roots go into
// the NSS database under a temporary HOME. Names: host resolver rules. A public page: the
// site's address is declared public, so Local Network Access asks before the call to this
// computer; headless, an unanswered ask is a denial. chromium_other_user.test.js runs the same
// browser as another user of the machine.
'use strict';

const path = require('node:path');
const fs = require('node:fs');
const { runEngine, nssTrust, OTHER_UID, otherUserCommand, handToOtherUser, requireModule,
        requireFile } = require('./runner');

const CHROMIUM = '/usr/bin/chromium';
// Playwright's name for the permission that Chromium calls loopback-network.
const PERMISSION = 'local-network-access';

// Starts Chromium as the other user. Playwright makes the profile folder as root just before
// the start, so it is handed over here.
function otherUserLauncher(folder) {
  const [setpriv, args] = otherUserCommand(CHROMIUM);
  const launcher = path.join(folder, 'chromium');
  fs.writeFileSync(launcher, [
    '#!/bin/sh',
    'for arg; do case "$arg" in --user-data-dir=*) chown -R ' +
      `${OTHER_UID}:${OTHER_UID} "\${arg#--user-data-dir=}";; esac; done`,
    `exec ${setpriv} ${args.join(' ')} "$@"`,
    '',
  ].join('\n'), { mode: 0o755 });
  return launcher;
}

let browser;

const chromium = {
  name: 'chromium',
  gatesLoopback: true,

  async launch({ dir, roots, hostNames, siteAddress, otherUser }) {
    requireFile(CHROMIUM, 'apt-get install chromium');
    const { chromium: playwright } = requireModule('playwright-core');
    const home = path.join(otherUser ? otherUser.home : dir, 'home');
    // Chromium takes its trust store from $HOME/.pki/nssdb.
    nssTrust(path.join(home, '.pki', 'nssdb'), roots);
    if (otherUser) handToOtherUser(home);
    browser = await playwright.launch({
      executablePath: otherUser ? otherUserLauncher(otherUser.home) : CHROMIUM,
      headless: true,
      env: { ...process.env, HOME: home },
      args: [
        '--host-resolver-rules=' + hostNames.map((name) => `MAP ${name} 127.0.0.1`).join(', '),
        `--ip-address-space-overrides=${siteAddress}=public`,
      ],
    });
  },

  async open(origin, { grant }) {
    const context = await browser.newContext();
    const allow = () => context.grantPermissions([PERMISSION], { origin });
    if (grant) await allow();
    const page = await context.newPage();
    await page.goto(origin + '/');
    return {
      evaluate: (script) => page.evaluate(script),
      fill: (selector, value) => page.fill(selector, value),
      click: (selector) => page.click(selector),
      grant: allow,
      close: () => context.close(),
    };
  },

  async close() {
    await browser?.close();
  },
};

module.exports = chromium;
if (require.main === module) runEngine(chromium);
