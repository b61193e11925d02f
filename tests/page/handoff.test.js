'use strict';
// Hand-off to the system browser: window.open, confirm and the click listener, against a
// fake page bridge that records its calls.

const { test, before, after, describe } = require('node:test');
const assert = require('node:assert/strict');
const { launchBrowser, startServer, installShell, html } = require('./helpers');

let browser;
let context;
let server;
let url;
const pages = new Map();

const BODY = `
  <p><a id="off-img" href="https://pay.example.com/pay?id=1"><img id="img-in-off" src="/img.svg" width="40" height="40"></a></p>
  <p><a id="off-span" href="https://pay.example.com/cashier"><span id="span-in-off">pay <b id="b-in-off">now</b></span></a></p>
  <p><a id="off-back" href="https://pay.example.com/return?to=https://site.test/orders">pay, then back</a></p>
  <p><a id="http-own" href="http://site.test/account">account over http</a></p>
  <p><a id="upper" href="HTTPS://PAY.EXAMPLE.COM/Up">upper-case scheme</a></p>
  <p><a id="blank" href="https://pay.example.com/b" target="_blank">new window</a></p>
  <p><a id="in-site" href="https://site.test/orders/1">orders</a></p>
  <p><a id="in-root" href="https://site.test/">home</a></p>
  <p><a id="in-query" href="https://site.test?tab=2">home, tab 2</a></p>
  <p><a id="host-prefix" href="https://site.test.other.example/login">another host starting with the site's</a></p>
  <p><a id="userinfo" href="https://site.test@other.example/login">the site's host as user name</a></p>
  <p><a id="other-port" href="https://site.test:8443/">the site's host on another port</a></p>
  <p><a id="no-href">no address</a></p>
  <p><a id="mailto" href="mailto:help@site.test">mail</a></p>
  <p><a id="js" href="javascript:void 0">script</a></p>
  <p><div id="plain">not a link</div></p>
  <p><button id="btn">a button</button></p>
  <script>
    // The site's own listener: records what it sees and, unless told otherwise, keeps
    // the page where it is.
    window.__clicks = [];
    window.__keepPage = true;
    addEventListener('click', (e) => {
      __clicks.push({ id: e.target.id, prevented: e.defaultPrevented });
      if (__keepPage) e.preventDefault();
    });
  </script>`;

async function pageWith(bridge) {
  if (!pages.has(bridge)) {
    const page = await context.newPage();
    page.errors = [];
    page.on('pageerror', (e) => page.errors.push(String(e)));
    await installShell(page, { bridge });
    await page.goto(url);
    if (bridge === 'late') await page.waitForFunction(() => window.__DESKVIEW__);
    pages.set(bridge, page);
  }
  const page = pages.get(bridge);
  await page.evaluate(() => {
    __calls.length = 0;
    __clicks.length = 0;
    __keepPage = true;
  });
  page.errors.length = 0;
  return page;
}

before(async () => {
  browser = await launchBrowser();
  context = await browser.newContext();
  server = await startServer();
  url = server.page('/handoff.html', html(BODY));
});

after(async () => {
  await browser?.close();
  await server?.close();
});

// A real click in the middle of the element, without waiting for it to settle: the page
// does not move.
async function clickOn(page, selector, modifiers = []) {
  const box = await page.locator(selector).boundingBox();
  for (const m of modifiers) await page.keyboard.down(m);
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  for (const m of modifiers) await page.keyboard.up(m);
}

function opened(u) {
  return [{ fn: 'openUrl', args: [u] }];
}

describe('window.open', () => {
  // [arguments as written in the page, address handed off or null when none]
  const OPEN_CASES = [
    ['', null],
    ['null', null],
    ['undefined', null],
    ['"/path"', null],
    ['"path/x"', null],
    ['"//host/x"', null],
    ['"about:blank"', null],
    ['"javascript:void 0"', null],
    ['"mailto:a@b.example"', null],
    ['"ftp://files.example/x"', null],
    ['" https://pay.example.com/"', null],
    ['"https://pay.example.com/c?x=1", "_blank", "width=400"', 'https://pay.example.com/c?x=1'],
    ['"HTTPS://Pay.Example.com/C"', 'HTTPS://Pay.Example.com/C'],
    ['"http://pay.example.com/plain"', 'http://pay.example.com/plain'],
    ['"https://site.test/inside"', 'https://site.test/inside'],
    ['"https:relative"', 'https:relative'],
    ['new URL("https://pay.example.com/u")', 'https://pay.example.com/u'],
  ];

  for (const [args, handed] of OPEN_CASES) {
    test(`window.open(${args}) ${handed ? 'hands the address off' : 'returns null and sends nothing'}`, async () => {
      const page = await pageWith('opener');
      const result = await page.evaluate(`(() => {
        const w = window.open(${args});
        if (w === null) return null;
        const closedBefore = w.closed;
        const results = ['focus', 'blur', 'close', 'postMessage'].map((m) => w[m]('x', '*'));
        return { keys: Object.keys(w).sort(), closedBefore, closedAfter: w.closed, results,
                 fresh: window.open(${args}) !== w };
      })()`);
      const calls = await page.evaluate(() => __calls);
      if (handed === null) {
        assert.equal(result, null);
        assert.deepEqual(calls, []);
      } else {
        assert.deepEqual(result, {
          keys: ['blur', 'close', 'closed', 'focus', 'postMessage'],
          closedBefore: false,
          closedAfter: false,
          results: [undefined, undefined, undefined, undefined],
          fresh: true,
        });
        assert.deepEqual(calls, [...opened(handed), ...opened(handed)]);
      }
      assert.deepEqual(page.errors, []);
    });
  }

  // [bridge mode, result, calls made]
  const BRIDGE_CASES = [
    ['opener', 'stub', opened('https://pay.example.com/x')],
    ['core', 'stub', [{ fn: 'invoke', args: ['opener.open_url', { url: 'https://pay.example.com/x' }] }]],
    ['none', null, []],
    ['empty', null, []],
    ['throws', null, opened('https://pay.example.com/x')],
    ['reject', 'stub', opened('https://pay.example.com/x')],
  ];

  for (const [bridge, expected, calls] of BRIDGE_CASES) {
    test(`with bridge "${bridge}" window.open returns ${expected || 'null'}`, async () => {
      const page = await pageWith(bridge);
      const result = await page.evaluate(() => {
        const w = window.open('https://pay.example.com/x');
        return w === null ? null : (w.closed === false ? 'stub' : 'other');
      });
      assert.equal(result, expected);
      assert.deepEqual(await page.evaluate(() => __calls), calls);
      if (bridge !== 'reject') assert.deepEqual(page.errors, [], 'no exception reaches the page');
    });
  }

  test('the bridge is read at each call, not cached', async () => {
    const late = await pageWith('late');
    assert.equal(await late.evaluate(() => window.open('https://pay.example.com/late') !== null), true);
    assert.deepEqual(await late.evaluate(() => __calls), opened('https://pay.example.com/late'));

    const page = await pageWith('opener');
    const result = await page.evaluate(() => {
      const saved = window.__DESKVIEW__;
      delete window.__DESKVIEW__;
      const without = window.open('https://pay.example.com/gone');
      window.__DESKVIEW__ = saved;
      return without;
    });
    assert.equal(result, null);
    assert.deepEqual(await page.evaluate(() => __calls), []);
  });
});

describe('confirm', () => {
  const CONFIRM_CASES = ['', '"Sign out?"', '"a", "b", 3', 'undefined', '{ toString() { throw new Error("x"); } }'];

  for (const args of CONFIRM_CASES) {
    test(`confirm(${args}) returns true without a dialog`, async () => {
      const page = await pageWith('opener');
      let dialogs = 0;
      const onDialog = (d) => { dialogs++; d.dismiss(); };
      page.on('dialog', onDialog);
      assert.equal(await page.evaluate(`window.confirm(${args})`), true);
      page.off('dialog', onDialog);
      assert.equal(dialogs, 0);
    });
  }

  test('the other built-in dialogs are untouched', async () => {
    const page = await pageWith('opener');
    assert.deepEqual(
      await page.evaluate(() => [String(window.alert), String(window.prompt)].map((s) => s.includes('[native code]'))),
      [true, true]);
  });
});

describe('click hand-off', () => {
  // [bridge mode, element clicked, modifiers, calls expected, default cancelled?]
  const OFF = 'https://pay.example.com/pay?id=1';
  const CLICK_CASES = [
    ['opener', '#img-in-off', [], opened(OFF), true],
    ['opener', '#b-in-off', [], opened('https://pay.example.com/cashier'), true],
    ['opener', '#off-back', [], opened('https://pay.example.com/return?to=https://site.test/orders'), true],
    ['opener', '#http-own', [], opened('http://site.test/account'), true],
    ['opener', '#upper', [], opened('https://pay.example.com/Up'), true],
    ['opener', '#blank', [], opened('https://pay.example.com/b'), true],
    ['opener', '#img-in-off', ['Control'], opened(OFF), true],
    ['opener', '#img-in-off', ['Shift'], opened(OFF), true],
    ['opener', '#in-site', [], [], false],
    ['opener', '#in-root', [], [], false],
    ['opener', '#in-query', [], [], false],
    // Only the origin itself counts as the site, not every address that starts with its text.
    ['opener', '#host-prefix', [], opened('https://site.test.other.example/login'), true],
    ['opener', '#userinfo', [], opened('https://site.test@other.example/login'), true],
    ['opener', '#other-port', [], opened('https://site.test:8443/'), true],
    ['opener', '#no-href', [], [], false],
    ['opener', '#mailto', [], [], false],
    ['opener', '#js', [], [], false],
    ['opener', '#plain', [], [], false],
    ['opener', '#btn', [], [], false],
    ['core', '#img-in-off', [], [{ fn: 'invoke', args: ['opener.open_url', { url: OFF }] }], true],
    ['none', '#img-in-off', [], [], true],
    ['empty', '#img-in-off', [], [], true],
    ['throws', '#img-in-off', [], opened(OFF), true],
    ['none', '#in-site', [], [], false],
  ];

  for (const [bridge, target, modifiers, calls, cancelled] of CLICK_CASES) {
    const held = modifiers.length ? ` with ${modifiers.join('+')}` : '';
    test(`click on ${target}${held}, bridge "${bridge}"`, async () => {
      const page = await pageWith(bridge);
      await clickOn(page, target, modifiers);
      assert.deepEqual(await page.evaluate(() => __calls), calls);
      assert.deepEqual(await page.evaluate(() => __clicks), [{ id: target.slice(1), prevented: cancelled }],
        'the site still sees the click once');
      assert.deepEqual(page.errors, []);
    });
  }

  for (const bridge of ['opener', 'none']) {
    test(`an off-site link does not navigate the window, bridge "${bridge}"`, async () => {
      const page = await pageWith(bridge);
      const navigations = [];
      const onNav = (f) => navigations.push(f.url());
      page.on('framenavigated', onNav);
      await page.evaluate(() => {
        __keepPage = false;
        // A navigation of the window starts within the click: the page's navigate event says so.
        window.__navigations = [];
        navigation.addEventListener('navigate', (e) => __navigations.push(e.destination.url), { once: true });
      });
      await clickOn(page, '#img-in-off');
      assert.deepEqual(await page.evaluate(() => __navigations), [], 'no navigation started');
      page.off('framenavigated', onNav);
      assert.deepEqual(navigations, []);
      assert.equal(page.url(), url);
      assert.equal(await page.evaluate(() => __clicks.length), 1);
    });
  }

  test('an in-site link is left to the engine and navigates', async () => {
    const page = await context.newPage();
    await installShell(page);
    await page.route('https://site.test/**', (route) =>
      route.fulfill({ contentType: 'text/html', body: '<p>site page</p>' }));
    await page.goto(url);
    await page.evaluate(() => { __keepPage = false; });
    await Promise.all([page.waitForURL('https://site.test/orders/1'), page.click('#in-site')]);
    assert.deepEqual(await page.evaluate(() => [window.__KVX_LOCKED, window.__calls]), [true, []]);
    await page.close();
  });
});
