'use strict';
// Shared pieces of the page lock tests: the page texts as the app builds them, a fixture
// server on 127.0.0.1, a fake page bridge and the browser launch.

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { chromium } = require('playwright-core');

const ROOT = path.resolve(__dirname, '..', '..');
const LOCK_CSS_PATH = path.join(ROOT, 'src', 'page', 'lock.css');
const LOCK_JS_PATH = path.join(ROOT, 'src', 'page', 'lock.js');
const OPENER_SCHEMES_PATH = path.join(ROOT, 'src', 'opener', 'schemes.txt');

// Values the tests build the lock script with.
const SITE = 'https://site.test';
const OPERATOR_HOST = 'ops.example.net';

const LAUNCH_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];

function launchBrowser() {
  return chromium.launch({ executablePath: '/usr/bin/chromium', args: LAUNCH_ARGS });
}

function readLockCss() {
  return fs.readFileSync(LOCK_CSS_PATH, 'utf8');
}

function readLockSource() {
  return fs.readFileSync(LOCK_JS_PATH, 'utf8');
}

// What the build's configure step does to the script: every @NAME@ is replaced by the
// value of NAME, an unknown NAME by nothing.
function configure(text, values) {
  return text.replace(/@([A-Za-z0-9_]+)@/g, (_, name) =>
    Object.prototype.hasOwnProperty.call(values, name) ? values[name] : '');
}

// The opener's web schemes as the build writes them into the lock script, from the one list
// of the opener's schemes: the lines marked "web".
function webSchemes() {
  return fs.readFileSync(OPENER_SCHEMES_PATH, 'utf8').split('\n')
    .filter((line) => /^[a-z]/.test(line) && / web$/.test(line))
    .map((line) => line.split(' ')[0]);
}

function lockScript({ site = SITE, operatorHost = OPERATOR_HOST } = {}) {
  return configure(readLockSource(), {
    QUILLON_SITE_URL: site,
    QUILLON_OPERATOR_HOST: operatorHost,
    QUILLON_WEB_SCHEMES: webSchemes().join('|'),
  });
}

// The carrier script the program composes for a stylesheet, from the build's carrier_script
// tool (CTest names it in QUILLON_CARRIER_SCRIPT).
function carrierScript(css) {
  const tool = process.env.QUILLON_CARRIER_SCRIPT;
  if (!tool) {
    throw new Error('QUILLON_CARRIER_SCRIPT is not set: run the page tests through CTest, or set it to the '
      + "build tree's tests/page/carrier_script");
  }
  return execFileSync(tool, { input: Buffer.from(css, 'utf8') }).toString('utf8');
}

// Stand-in for the framework's page bridge, installed ahead of the shell's scripts as
// the framework's own document-start scripts are. It records every call in
// window.__calls. Modes:
//   opener  - opener.openUrl and core.invoke both present
//   core    - only core.invoke
//   none    - no bridge object at all
//   empty   - a bridge object without members
//   throws  - opener.openUrl throws
//   reject  - opener.openUrl returns a rejected promise
//   late    - the bridge object appears only after DOMContentLoaded
function fakeBridge(mode) {
  return `(() => {
    const mode = ${JSON.stringify(mode)};
    window.__calls = [];
    const record = (fn, args) => window.__calls.push({ fn, args: JSON.parse(JSON.stringify(Array.from(args))) });
    const opener = {
      openUrl: function () {
        record('openUrl', arguments);
        if (mode === 'throws') throw new Error('bridge broke');
        if (mode === 'reject') return Promise.reject('Not allowed to open url');
        return Promise.resolve();
      },
    };
    const core = {
      invoke: function () {
        record('invoke', arguments);
        return Promise.resolve();
      },
    };
    const install = () => {
      if (mode === 'none') return;
      if (mode === 'empty') { window.__DESKVIEW__ = {}; return; }
      window.__DESKVIEW__ = mode === 'core' ? { core } : { core, opener };
    };
    if (mode === 'late') {
      document.addEventListener('DOMContentLoaded', () => setTimeout(() => {
        window.__DESKVIEW__ = { core, opener };
      }, 0));
    } else {
      install();
    }
  })();`;
}

// Installs the document-start scripts in the order of the main window: the framework's
// (here any instruments, then the fake bridge), the carrier script, the lock script.
// bridge: a fakeBridge mode, or null for none; carrier: false leaves the carrier out;
// lock: the lock script text, or null to leave it out; lockRuns: how often it is installed.
async function installShell(page, {
  bridge = 'opener',
  css = readLockCss(),
  before = [],
  carrier = true,
  lock = lockScript(),
  lockRuns = 1,
} = {}) {
  for (const script of before) await page.addInitScript(script);
  if (bridge) await page.addInitScript(fakeBridge(bridge));
  if (carrier) await page.addInitScript(carrierScript(css));
  if (lock) for (let i = 0; i < lockRuns; i++) await page.addInitScript(lock);
}

// A fixture server on 127.0.0.1 with a random port. Pages are registered by path.
async function startServer() {
  const pages = new Map();
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const page = pages.get(url.pathname);
    if (!page) {
      res.writeHead(404, { 'content-type': 'text/plain' });
      res.end('not found');
      return;
    }
    res.writeHead(200, { 'content-type': page.type, 'cache-control': 'no-store' });
    res.end(page.body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  pages.set('/img.svg', {
    type: 'image/svg+xml',
    body: '<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40"><rect width="40" height="40" fill="teal"/></svg>',
  });
  return {
    origin,
    // Registers an HTML page (or another type) and returns its address.
    page(pathname, body, type = 'text/html; charset=utf-8') {
      pages.set(pathname, { body, type });
      return origin + pathname;
    },
    close() {
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

function html(body, head = '') {
  return `<!DOCTYPE html><html><head><meta charset="utf-8">${head}</head><body>${body}</body></html>`;
}

// Resolves after n animation frames of the page.
function frames(page, n = 2) {
  return page.evaluate((count) => new Promise((resolve) => {
    const step = () => (count-- <= 0 ? resolve() : requestAnimationFrame(step));
    step();
  }), n);
}

module.exports = {
  ROOT,
  LOCK_CSS_PATH,
  LOCK_JS_PATH,
  SITE,
  OPERATOR_HOST,
  launchBrowser,
  readLockCss,
  readLockSource,
  configure,
  webSchemes,
  lockScript,
  carrierScript,
  fakeBridge,
  installShell,
  startServer,
  html,
  frames,
};
