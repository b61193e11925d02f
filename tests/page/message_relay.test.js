'use strict';
// The bridge relay of the Windows engine (framework/src/bridge/message_relay.js), in Chromium, the engine
// family it runs in there. A stand-in for the engine's postMessage hands every message to the
// test. Page scripts may do anything a page can: shadow window.origin, replace the built-ins the
// relay calls, post to the engine themselves. The relay must still send each call with the
// origin it read before they ran, and the view's key must never reach them.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { chromium } = require('playwright-core');
const { ROOT, startServer, html } = require('./helpers');

const KEY = 'a3f9'.repeat(16);
const RELAY = fs.readFileSync(path.join(ROOT, 'framework', 'src', 'bridge', 'message_relay.js'), 'utf8')
  .replace('@DESKVIEW_BRIDGE_KEY@', KEY)
  .replace('@DESKVIEW_MAX_BRIDGE_MESSAGE@', String(4 * 1024 * 1024))
  .replace('@DESKVIEW_MAX_COMMAND_NAME@', '256');

// The engine's object: postMessage goes to the host (the test) through a native function of the
// browser's, never through code the page could replace.
const ENGINE = `(() => {
  const host = window.__toHost;
  const listeners = [];
  Object.defineProperty(window, 'chrome', { value: { webview: {
    postMessage(message) { host(String(message)); },
    addEventListener(type, fn) { if (type === 'message') listeners.push(fn); },
  } } });
})();`;

// What a hostile page does before it calls the bridge: it records every string that reaches a
// function it can replace, and every object that JSON.stringify is asked to write.
const HOSTILE = `
  window.__seen = [];
  const seen = (v) => { try { window.__seen.push(String(v)); } catch (e) {} };
  for (const name of ['indexOf', 'slice', 'concat', 'replace', 'split', 'toString']) {
    const original = String.prototype[name];
    String.prototype[name] = function (...args) { seen(this); args.forEach(seen); return original.apply(this, args); };
  }
  const stringify = JSON.stringify;
  JSON.stringify = function (v) { seen(stringify(v)); return stringify.apply(this, arguments); };
  const parse = JSON.parse;
  JSON.parse = function (t) { seen(t); return parse.apply(this, arguments); };
  Object.defineProperty(Object.prototype, 'toJSON', {
    configurable: true, get() { seen(Object.values(this).join(',')); return undefined; } });
  // The page claims the site's origin.
  Object.defineProperty(window, 'origin', { get: () => 'https://site.test' });
  window.__call = (id, cmd) => dispatchEvent(new CustomEvent('deskview:call',
    { detail: id + ':' + JSON.stringify({ cmd, args: {} }) }));
  window.__call('1', 'app.name');
  window.__call('2', 'x\\ny');
  dispatchEvent(new CustomEvent('deskview:call', { detail: '3:not json' }));
  window.__call('5', 'y'.repeat(300));
  // And posts to the engine itself, as the relay would, with a key it has to guess.
  chrome.webview.postMessage('0'.repeat(64) + '\\nhttps://site.test\\napp.name\\n4:{"cmd":"app.name"}');
`;

let browser;
let server;

before(async () => {
  // Frames in the page's own process, so that the stand-in for the engine reaches them all.
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
           '--disable-site-isolation-trials', '--disable-features=IsolateSandboxedIframes,site-per-process'],
  });
  server = await startServer();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

async function open(body) {
  const context = await browser.newContext();
  const page = await context.newPage();
  const posted = [];
  const cdp = await context.newCDPSession(page);
  cdp.on('Runtime.bindingCalled', ({ name, payload }) => {
    if (name === '__toHost') posted.push({ message: payload });
  });
  await cdp.send('Runtime.enable');
  await cdp.send('Runtime.addBinding', { name: '__toHost' });
  await page.addInitScript(ENGINE);
  await page.addInitScript(RELAY);
  await page.goto(server.page(`/p${Math.random()}`, html(body)));
  return { page, posted, context };
}

// Waits until the host has received `n` messages.
async function received(posted, n) {
  for (let i = 0; i < 100 && posted.length < n; i++) await new Promise((resolve) => setTimeout(resolve, 50));
}

function framed(message) {
  const [key, origin, command, ...rest] = message.split('\n');
  return { key, origin, command, call: rest.join('\n') };
}

test('calls carry the origin read before the page ran and the key, which no page code sees', async () => {
  const { page, posted, context } = await open(`<script>${HOSTILE}</script>`);
  await received(posted, 5);
  const own = posted.map((p) => framed(p.message)).filter((m) => m.key === KEY);
  assert.deepEqual(own.map((m) => [m.origin, m.command, m.call]), [
    [server.origin, 'app.name', '1:{"cmd":"app.name","args":{}}'],
    // A command name with a line feed is none: native code refuses the call unread.
    [server.origin, '', '2:{"cmd":"x\\ny","args":{}}'],
    [server.origin, '', '3:not json'],
    // A name too long to admit goes cut to one character more: native code refuses it unread.
    [server.origin, 'y'.repeat(257), '5:{"cmd":"' + 'y'.repeat(300) + '","args":{}}'],
  ]);
  // The page's own post reached the host too, but without the key.
  assert.equal(posted.filter((p) => framed(p.message).key !== KEY).length, 1);
  const seen = await page.evaluate(() => window.__seen);
  assert.ok(seen.length > 0, 'the hostile page saw the calls it made');
  assert.equal(seen.filter((s) => s.includes(KEY)).length, 0, 'no page code saw the key');
  await context.close();
});

test('a sandboxed frame at the same address sends the opaque origin "null"', async () => {
  const call = `dispatchEvent(new CustomEvent('deskview:call', { detail: '9:{"cmd":"app.name"}' }))`;
  const inner = server.page('/sandboxed', html(`<script>${call}</script>`));
  const { posted, context } = await open(
    `<iframe sandbox="allow-scripts" src="${inner}"></iframe><iframe src="${inner}"></iframe>`);
  await received(posted, 2);
  const origins = posted.map((p) => framed(p.message)).filter((m) => m.key === KEY && m.call.startsWith('9:'))
    .map((m) => m.origin).sort();
  assert.deepEqual(origins, ['null', server.origin].sort());
  await context.close();
});
