// The example page in Firefox ESR, driven by puppeteer-core over WebDriver BiDi (no driver
// binary). Trust: the roots go into the NSS database of the profile. Names: the profile's
// list of local domains. A public page: the site's address is declared public, so Local
// Network Access asks before the call to this computer.
'use strict';

const path = require('node:path');
const { runEngine, nssTrust, requireModule, requireFile } = require('./runner');

const FIREFOX = '/usr/bin/firefox-esr';
const FIRST_WITH_LOCAL_NETWORK_ACCESS = 153;
const PERMISSION = { name: 'loopback-network' };

let browser;

const firefox = {
  name: 'firefox',
  gatesLoopback: true,

  async launch({ dir, roots, hostNames, siteAddress }) {
    requireFile(FIREFOX, 'apt-get install firefox-esr (153 or newer)');
    const puppeteer = requireModule('puppeteer-core');
    const profile = path.join(dir, 'profile');
    nssTrust(profile, roots);
    browser = await puppeteer.launch({
      browser: 'firefox',
      executablePath: FIREFOX,
      headless: true,
      userDataDir: profile,
      // Caches and the like go to the run's folder, not to the user's home.
      env: { ...process.env, HOME: dir },
      extraPrefsFirefox: {
        'network.dns.localDomains': hostNames.join(','),
        'network.lna.address_space.public.override': siteAddress,
        // Headless, the permission prompt is invisible: a call that the test did not
        // answer fails after 3 s instead of 300 s.
        'network.lna.prompt.timeout': 3000,
      },
    });
    const version = await browser.version();
    const major = Number((version.match(/(\d+)\./) || [])[1]);
    if (!(major >= FIRST_WITH_LOCAL_NETWORK_ACCESS)) {
      throw new Error(`${version} has no Local Network Access: install firefox-esr ` +
                      `${FIRST_WITH_LOCAL_NETWORK_ACCESS} or newer (make deps-test)`);
    }
  },

  // `grant` false stands for the user who answers the prompt with Block.
  async open(origin, { grant }) {
    const context = await browser.createBrowserContext();
    const answer = (state) => context.setPermission(origin, { permission: PERMISSION, state });
    await answer(grant ? 'granted' : 'denied');
    const page = await context.newPage();
    await page.goto(origin + '/');
    return {
      evaluate: (script) => page.evaluate(script),
      fill: (selector, value) => page.locator(selector).fill(value),
      click: (selector) => page.click(selector),
      grant: () => answer('granted'),
      close: () => context.close(),
    };
  },

  async close() {
    await browser?.close();
  },
};

module.exports = firefox;
if (require.main === module) runEngine(firefox);
