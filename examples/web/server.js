#!/usr/bin/env node
// Example only: a stand-in for the web site's own server. It serves the page and signs a
// login token at POST /sign, so that the signing secret stays on the server. A real site
// issues the token for its logged-in user, behind its own authentication; this one makes
// up a random token for anybody who asks.
//
//   node server.js                      http://127.0.0.1:8080/
//   TLS_CERT=c.pem TLS_KEY=k.pem PORT=8443 node server.js   https, as the page needs in a browser
//   AUTOLOGIN_SIGNING_SECRET=...        the secret the helper was built with (default: the
//                                       development secret)
'use strict';

const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const https = require('node:https');
const path = require('node:path');

const DEVELOPMENT_SECRET = 'sobYexpXtpuguJLR0UH7R?';

const HTML = 'text/html; charset=utf-8';
const JS = 'text/javascript; charset=utf-8';
// The page's calling logic is the page kit, served from where it lives.
const FILES = {
  '/': ['index.html', HTML],
  '/index.html': ['index.html', HTML],
  '/autologin.js': ['autologin.js', JS],
  '/autologin-page.js': ['../../kits/web/autologin-page.js', JS],
};

// The helper's signature: hex SHA-1 of auth, time and the secret, joined without separators.
function sign(auth, time, secret) {
  return crypto.createHash('sha1').update(auth + time + secret).digest('hex');
}

function handler(secret) {
  return (request, response) => {
    const url = new URL(request.url, 'http://stand-in');
    if (url.pathname === '/sign') {
      if (request.method !== 'POST') {
        response.writeHead(405, { Allow: 'POST' }).end();
        return;
      }
      // Hex and decimal only: the helper does not percent-decode, so these travel as they are.
      const auth = crypto.randomBytes(16).toString('hex');
      const time = String(Math.floor(Date.now() / 1000));
      const body = JSON.stringify({ auth, time, sig: sign(auth, time, secret) });
      response.writeHead(200, { 'Content-Type': 'application/json', 'Cache-Control': 'no-store' });
      response.end(body);
      return;
    }
    const file = request.method === 'GET' && FILES[url.pathname];
    if (!file) {
      response.writeHead(404).end();
      return;
    }
    fs.readFile(path.join(__dirname, file[0]), (error, data) => {
      if (error) {
        response.writeHead(500).end();
        return;
      }
      response.writeHead(200, { 'Content-Type': file[1] }).end(data);
    });
  };
}

function createServer({ secret = DEVELOPMENT_SECRET, cert, key } = {}) {
  return cert && key ? https.createServer({ cert, key }, handler(secret))
                     : http.createServer(handler(secret));
}

module.exports = { sign, createServer };

if (require.main === module) {
  const env = process.env;
  const tls = env.TLS_CERT && env.TLS_KEY;
  const server = createServer({
    secret: env.AUTOLOGIN_SIGNING_SECRET || DEVELOPMENT_SECRET,
    cert: tls && fs.readFileSync(env.TLS_CERT),
    key: tls && fs.readFileSync(env.TLS_KEY),
  });
  const host = env.HOST || '127.0.0.1';
  const port = Number(env.PORT || 8080);
  server.listen(port, host, () => {
    console.log(`Example site on ${tls ? 'https' : 'http'}://${host}:${port}/ (example only)`);
  });
}
