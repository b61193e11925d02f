'use strict';
// Event blockers under real input: keys, wheel, right click, dragging.

const { test, before, after, beforeEach, describe } = require('node:test');
const assert = require('node:assert/strict');
const { launchBrowser, startServer, installShell, html } = require('./helpers');

let browser;
let context;
let server;
let page;
let url;

// The site listens on the window in the bubble phase and records what it receives.
const SITE_LISTENERS = `<script>
  window.__seen = { keydown: [], wheel: [], contextmenu: [], dragstart: [] };
  addEventListener('keydown', (e) => __seen.keydown.push({ key: e.key, code: e.code, prevented: e.defaultPrevented }));
  addEventListener('wheel', (e) => __seen.wheel.push({ ctrl: e.ctrlKey, meta: e.metaKey, prevented: e.defaultPrevented }), { passive: true });
  addEventListener('contextmenu', (e) => __seen.contextmenu.push({ where: 'window', id: e.target.id, prevented: e.defaultPrevented }));
  addEventListener('dragstart', (e) => __seen.dragstart.push({ id: e.target.id || e.target.parentNode.id, prevented: e.defaultPrevented }));
</script>`;

const BODY = `
  <div id="tall" style="height: 5000px">
    <p id="text">Some text on the page</p>
    <input id="field"> <textarea id="area"></textarea>
    <a id="link" href="https://site.test/orders">orders</a>
    <img id="img" src="/img.svg" width="40" height="40">
    <div id="drag" draggable="true" style="width: 60px; height: 30px; background: #ccc">drag me</div>
    <div id="menu" style="width: 60px; height: 30px; background: #eee">menu</div>
  </div>
  <script>
    document.getElementById('menu').addEventListener('contextmenu', (e) =>
      __seen.contextmenu.push({ where: 'element', id: e.target.id, prevented: e.defaultPrevented }));
  </script>`;

before(async () => {
  browser = await launchBrowser();
  context = await browser.newContext();
  server = await startServer();
  url = server.page('/input.html', html(BODY, SITE_LISTENERS));
  // One page for the whole file; each case starts from a clean record and the top.
  page = await context.newPage();
  await installShell(page);
  await page.goto(url);
  await page.waitForFunction(() => document.getElementById('kv-lock-css'));
});

after(async () => {
  await browser?.close();
  await server?.close();
});

beforeEach(async () => {
  await page.evaluate(() => {
    for (const list of Object.values(__seen)) list.length = 0;
    if (document.activeElement) document.activeElement.blur();
  });
});

async function lastKeydown() {
  return page.evaluate(() => __seen.keydown[__seen.keydown.length - 1]);
}

describe('keys', () => {
  // [keys as Playwright names them, key value the page sees, cancelled?]
  const KEY_CASES = [
    // Developer-tools keys: F12 with any modifier.
    ['F12', 'F12', true],
    ['Shift+F12', 'F12', true],
    ['Control+F12', 'F12', true],
    ['Alt+F12', 'F12', true],
    ['Meta+F12', 'F12', true],
    ['Control+Shift+Alt+F12', 'F12', true],
    ['Control+Shift+KeyI', 'I', true],
    ['Control+Shift+KeyJ', 'J', true],
    ['Control+Shift+KeyC', 'C', true],
    ['Meta+Shift+KeyI', 'I', true],
    ['Meta+Shift+KeyJ', 'J', true],
    ['Meta+Shift+KeyC', 'C', true],
    ['Control+Alt+Shift+KeyI', 'I', true],
    // Close relatives that stay with the page.
    ['Control+KeyI', 'i', false],
    ['Control+KeyJ', 'j', false],
    ['Control+KeyC', 'c', false],
    ['Shift+KeyI', 'I', false],
    ['Alt+Shift+KeyI', 'I', false],
    ['Control+Shift+KeyK', 'K', false],
    ['F11', 'F11', false],
    // Zoom keys from the main keyboard.
    ['Control+Equal', '=', true],
    ['Control+Minus', '-', true],
    ['Control+Digit0', '0', true],
    ['Control+Shift+Equal', '+', true],
    ['Meta+Equal', '=', true],
    ['Meta+Minus', '-', true],
    ['Meta+Digit0', '0', true],
    ['Equal', '=', false],
    ['Minus', '-', false],
    ['Digit0', '0', false],
    ['Shift+Equal', '+', false],
    ['Alt+Equal', '=', false],
    ['Control+Digit9', '9', false],
  ];

  for (const [keys, key, cancelled] of KEY_CASES) {
    test(`${keys} ${cancelled ? 'is' : 'is not'} cancelled`, async () => {
      await page.keyboard.press(keys);
      const seen = await lastKeydown();
      assert.equal(seen.key, key, 'the site listener still receives the key');
      assert.equal(seen.prevented, cancelled);
    });
  }

  // The numeric keypad, sent as raw key events so that the keypad's own key values
  // ("+", "-", "0", "=") reach the page with the keypad's codes.
  const MODIFIERS = { Alt: 1, Control: 2, Meta: 4, Shift: 8 };
  const KEYPAD_CASES = [
    // [modifiers, code, key, Windows key code, cancelled?]
    [['Control'], 'NumpadAdd', '+', 107, true],
    [['Control'], 'NumpadSubtract', '-', 109, true],
    [['Control'], 'Numpad0', '0', 96, true],
    [['Control'], 'NumpadEqual', '=', 187, true],
    [['Meta'], 'NumpadAdd', '+', 107, true],
    [['Meta'], 'NumpadSubtract', '-', 109, true],
    [[], 'NumpadAdd', '+', 107, false],
    [[], 'Numpad0', '0', 96, false],
    [['Control'], 'NumpadMultiply', '*', 106, false],
  ];

  for (const [mods, code, key, keyCode, cancelled] of KEYPAD_CASES) {
    const name = [...mods, code].join('+');
    test(`keypad ${name} ${cancelled ? 'is' : 'is not'} cancelled`, async () => {
      const cdp = await page.context().newCDPSession(page);
      const modifiers = mods.reduce((m, k) => m | MODIFIERS[k], 0);
      const event = { modifiers, code, key, windowsVirtualKeyCode: keyCode, location: 3 };
      await cdp.send('Input.dispatchKeyEvent', { type: 'rawKeyDown', ...event });
      await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', ...event });
      await cdp.detach();
      const seen = await lastKeydown();
      assert.deepEqual(seen, { key, code, prevented: cancelled });
    });
  }

  test('typing into form fields still works', async () => {
    await page.click('#field');
    await page.keyboard.type('abc 123');
    await page.click('#area');
    await page.keyboard.type('line');
    assert.deepEqual(
      await page.evaluate(() => [field.value, area.value]),
      ['abc 123', 'line']);
    await page.evaluate(() => { field.value = ''; area.value = ''; });
  });
});

describe('wheel', () => {
  beforeEach(async () => {
    await page.evaluate(async () => {
      // Let a scroll animation left by an earlier case end, then return to the top.
      let still = 0;
      let last = -1;
      while (still < 10) {
        await new Promise((r) => requestAnimationFrame(r));
        still = window.scrollY === last ? still + 1 : 0;
        last = window.scrollY;
      }
      window.scrollTo(0, 0);
    });
  });

  // [modifier held, cancelled?]
  const WHEEL_CASES = [
    [null, false],
    ['Control', true],
    ['Meta', true],
    ['Shift', false],
    ['Alt', false],
  ];

  for (const [modifier, cancelled] of WHEEL_CASES) {
    test(`wheel with ${modifier || 'no modifier'} ${cancelled ? 'is' : 'is not'} cancelled`, async () => {
      await page.mouse.move(200, 200);
      if (modifier) await page.keyboard.down(modifier);
      await page.mouse.wheel(0, 400);
      if (modifier) await page.keyboard.up(modifier);
      await page.waitForFunction(() => __seen.wheel.length > 0);
      const seen = await page.evaluate(() => __seen.wheel[0]);
      assert.equal(seen.ctrl, modifier === 'Control');
      assert.equal(seen.meta, modifier === 'Meta');
      assert.equal(seen.prevented, cancelled);
    });
  }

  test('a plain wheel turn scrolls the page', async () => {
    await page.mouse.move(200, 200);
    await page.mouse.wheel(0, 400);
    await page.waitForFunction(() => window.scrollY > 0);
  });

  test('a Ctrl wheel turn neither scrolls nor zooms', async () => {
    await page.mouse.move(200, 200);
    await page.keyboard.down('Control');
    await page.mouse.wheel(0, 400);
    await page.mouse.wheel(0, -400);
    await page.keyboard.up('Control');
    await page.waitForFunction(() => __seen.wheel.length === 2);
    // Give a scroll or zoom that slipped through the time to show.
    await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
    assert.deepEqual(
      await page.evaluate(() => [window.scrollY, window.visualViewport.scale, window.devicePixelRatio]),
      [0, 1, 1]);
  });
});

describe('context menu and dragging', () => {
  const RIGHT_CLICK_TARGETS = ['#menu', '#text', '#field', '#link', '#img'];

  for (const target of RIGHT_CLICK_TARGETS) {
    test(`right click on ${target} is cancelled and still reaches the site`, async () => {
      await page.click(target, { button: 'right' });
      const seen = await page.evaluate(() => __seen.contextmenu);
      const id = target.slice(1);
      const expected = [{ where: 'window', id, prevented: true }];
      if (id === 'menu') expected.unshift({ where: 'element', id, prevented: true });
      assert.deepEqual(seen, expected);
    });
  }

  for (const target of ['#img', '#link', '#drag']) {
    test(`dragging ${target} is cancelled`, async () => {
      const box = await page.locator(target).boundingBox();
      await page.mouse.move(box.x + 5, box.y + 5);
      await page.mouse.down();
      await page.mouse.move(box.x + 60, box.y + 60, { steps: 5 });
      await page.mouse.move(box.x + 120, box.y + 120, { steps: 5 });
      await page.mouse.up();
      const seen = await page.evaluate(() => __seen.dragstart);
      assert.deepEqual(seen, [{ id: target.slice(1), prevented: true }]);
    });
  }

  for (const type of ['gesturestart', 'gesturechange', 'gestureend']) {
    test(`${type} is cancelled`, async () => {
      const prevented = await page.evaluate((t) => {
        const e = new Event(t, { bubbles: true, cancelable: true });
        document.getElementById('text').dispatchEvent(e);
        return e.defaultPrevented;
      }, type);
      assert.equal(prevented, true);
    });
  }
});
