'use strict';
// Shell-item hiding: which controls a pass hides, and when passes run.

const { test, before, after, describe } = require('node:test');
const assert = require('node:assert/strict');
const { launchBrowser, startServer, installShell, html, OPERATOR_HOST } = require('./helpers');

let browser;
let context;
let server;

before(async () => {
  browser = await launchBrowser();
  context = await browser.newContext();
  server = await startServer();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

const LABEL = '支付宝支付';
const OP = OPERATOR_HOST;

// [opening tag, content, hidden?]
const LABEL_CASES = [
  ['button', LABEL, true],
  ['button', '支付宝 支付', true],
  ['button', ' 支付宝\t支付 ', true],
  ['button', '支付\n宝\n  支付', true],
  ['button', '<span>支付</span><b>宝</b><i>支付</i>', true],
  ['button', '<span>支付宝</span>\n    <span><em>支</em>付</span>', true],
  ['a href="#pay"', '使用支付宝支付购买', true],
  ['a', '请选择 支付宝支付 或其他方式', true],
  ['div role="button"', '支付宝\u3000支付', true],
  ['span role="button"', '支付宝&nbsp;支付', true],
  ['li role="button"', '<div><div>支付宝支付</div></div>', true],
  ['div', LABEL, false],
  ['span', LABEL, false],
  ['li', LABEL, false],
  ['label', LABEL, false],
  ['div role="link"', LABEL, false],
  ['div role="buttons"', LABEL, false],
  ['button', '微信支付', false],
  ['button', '支付宝', false],
  ['button', '支付-宝支付', false],
  ['a href="https://pay.example.com/"', 'Alipay', false],
];

// [href attribute, hidden?]
const LINK_CASES = [
  [`https://${OP}/h5/index.html`, true],
  [`https://m.${OP}/h5`, true],
  [`http://www.${OP}/h5?from=pc`, true],
  [`//${OP}/help?x=1`, true],
  [`https://${OP}/help`, true],
  [`https://${OP}/helpcenter/faq`, true],
  [`https://${OP}/?next=${OP}/h5`, true],
  [`${OP}/help`, true],
  [`https://${OP}/about`, false],
  [`https://${OP}/H5`, false],
  [`https://${OP}/Help`, false],
  [`https://${OP}/`, false],
  [`https://other.example/h5`, false],
  [`/h5`, false],
  [`https://${OP.toUpperCase()}/h5`, false],
];

describe('what a pass hides', () => {
  test('labels, links and other elements at ready', async () => {
    const cases = [];
    let body = '';
    LABEL_CASES.forEach(([tag, content, hidden], i) => {
      const name = tag.split(' ')[0];
      body += `<${tag} id="label-${i}">${content}</${name}>\n`;
      cases.push({ id: `label-${i}`, what: `<${tag}>${content}`, hidden });
    });
    LINK_CASES.forEach(([href, hidden], i) => {
      body += `<a id="link-${i}" href="${href}">sidebar</a>\n`;
      cases.push({ id: `link-${i}`, what: `<a href="${href}">`, hidden });
    });
    // Nested matches are each hidden; a plain container of a match is not.
    body += `<a id="outer" href="#x"><button id="inner">${LABEL}</button></a>`;
    body += `<div id="wrap"><button id="wrapped">${LABEL}</button></div>`;
    body += `<div id="not-link" data-href="https://${OP}/h5">not a link</div>`;
    cases.push({ id: 'outer', what: 'link around a labelled button', hidden: true });
    cases.push({ id: 'inner', what: 'labelled button inside a link', hidden: true });
    cases.push({ id: 'wrap', what: 'div around a labelled button', hidden: false });
    cases.push({ id: 'wrapped', what: 'labelled button inside a div', hidden: true });
    cases.push({ id: 'not-link', what: 'div carrying a marker address', hidden: false });
    body += `<script>
      // Before ready nothing is hidden; the site's ready listener runs after the lock's.
      window.__beforeReady = [...document.querySelectorAll('[id]')].filter((e) => e.style.display === 'none').length;
      document.addEventListener('DOMContentLoaded', () => {
        window.__atReady = {};
        for (const e of document.querySelectorAll('[id]')) __atReady[e.id] = e.style.display === 'none';
      });
    </script>`;

    const page = await context.newPage();
    await installShell(page);
    await page.goto(server.page('/hide-static.html', html(body)));
    const { beforeReady, atReady } = await page.evaluate(() => ({ beforeReady: __beforeReady, atReady: __atReady }));
    assert.equal(beforeReady, 0);
    const wrong = cases.filter((c) => atReady[c.id] !== c.hidden)
      .map((c) => `${c.what} should ${c.hidden ? '' : 'not '}be hidden`);
    assert.deepEqual(wrong, []);
    await page.close();
  });
});

// Timed scenarios. Each page runs one scenario from its own ready listener (which runs
// just after the lock's, so its delays count from the start of the hiding) and resolves
// window.__result.
const SCENARIO_HEAD = `<script>
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  // Past a deferred pass requested before the call: the lock runs one at most a frame (17 ms)
  // after the change, and this timer is queued after the lock's.
  const settle = () => sleep(50);
  const $ = (id) => document.getElementById(id);
  const hidden = (id) => $(id).style.display === 'none';
  const addButton = (id, text) => {
    const b = document.createElement('button');
    b.id = id;
    b.textContent = text;
    document.body.appendChild(b);
    return b;
  };
  const scenario = (run) => document.addEventListener('DOMContentLoaded', () => { window.__result = run(); });
  // Counts hiding passes: each pass reads the text of every candidate once. Passes run from
  // inside an animation-frame callback are counted apart (see IN_FRAME).
  const countPasses = (el) => {
    const text = Object.getOwnPropertyDescriptor(Node.prototype, 'textContent');
    window.__passes = 0;
    window.__passesInFrame = 0;
    Object.defineProperty(el, 'textContent', {
      get() {
        window.__passes++;
        if (window.__inFrame) window.__passesInFrame++;
        return text.get.call(this);
      },
      set(v) { text.set.call(this, v); },
    });
  };
</script>`;

// Counts the calls of the lock's mutation observer callback.
const COUNT_OBSERVER_CALLS = `(() => {
  const Observer = window.MutationObserver;
  window.__observerCalls = 0;
  window.MutationObserver = function (callback) {
    return new Observer(function () {
      window.__observerCalls++;
      return callback.apply(this, arguments);
    });
  };
  window.MutationObserver.prototype = Observer.prototype;
})();`;

// Marks the time inside every animation-frame callback, the lock's own included.
const IN_FRAME = `(() => {
  const raf = window.requestAnimationFrame;
  window.__inFrame = false;
  window.requestAnimationFrame = function (fn) {
    return raf.call(window, function () {
      window.__inFrame = true;
      try { return fn.apply(this, arguments); } finally { window.__inFrame = false; }
    });
  };
})();`;

async function runScenario(name, body, script, { before: instruments = [] } = {}) {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await installShell(page, { before: instruments });
  await page.goto(server.page(`/${name}.html`, html(body + `<script>${script}</script>`, SCENARIO_HEAD)));
  const result = await page.evaluate(() => window.__result);
  await page.close();
  return { result, errors };
}

// One at a time: each scenario places its changes between the lock script's timed passes, which
// a busy processor would move.
describe('when passes run', () => {
  test('a control inserted 2 s after ready is hidden by the pass after the change', async () => {
    const { result } = await runScenario('late-insert', '', `scenario(async () => {
      await sleep(2000);
      const b = addButton('late', '${LABEL}');
      const rightAway = hidden('late');
      // The observer's callback has requested the pass once this task's microtasks are done.
      await Promise.resolve();
      await settle();
      return { rightAway, afterPass: hidden('late') };
    });`);
    assert.deepEqual(result, { rightAway: false, afterPass: true });
  });

  test('a text-node change is caught only by a timed pass', async () => {
    const { result } = await runScenario('text-change', '<button id="t">支付</button>', `scenario(async () => {
      await sleep(1700);  // between the timed passes at 1600 and 2600 ms
      $('t').firstChild.data = '${LABEL}';
      await frame();
      await frame();
      const afterFrames = hidden('t');
      await sleep(1000);  // past the 2600 ms pass
      return { afterFrames, afterTimedPass: hidden('t') };
    });`);
    assert.deepEqual(result, { afterFrames: false, afterTimedPass: true });
  });

  test('after the last timed pass a text change waits for the next tree change', async () => {
    const { result } = await runScenario('text-change-late', '<button id="t">支付</button>', `scenario(async () => {
      await sleep(2800);
      $('t').firstChild.data = '${LABEL}';
      await frame();
      await frame();
      await frame();
      const afterFrames = hidden('t');
      document.body.appendChild(document.createElement('span'));
      await Promise.resolve();
      await settle();
      return { afterFrames, afterTreeChange: hidden('t') };
    });`);
    assert.deepEqual(result, { afterFrames: false, afterTreeChange: true });
  });

  test('a control shown again by the site stays visible until the next pass', async () => {
    const { result } = await runScenario('reshow', `<button id="b">${LABEL}</button>`, `scenario(async () => {
      await sleep(2800);
      const first = hidden('b');
      $('b').style.display = '';
      await frame();
      await frame();
      const afterFrames = hidden('b');
      document.body.appendChild(document.createElement('span'));
      await Promise.resolve();
      await settle();
      return { first, afterFrames, afterTreeChange: hidden('b') };
    });`);
    assert.deepEqual(result, { first: true, afterFrames: false, afterTreeChange: true });
  });

  test('a hundred tree changes in one frame lead to one pass', async () => {
    const body = '<button id="counter">count</button><div id="box"></div><script>countPasses($("counter"));</script>';
    const { result } = await runScenario('burst', body, `scenario(async () => {
      const atReady = __passes;
      await sleep(2800);
      const afterTimers = __passes;
      // A hundred changes in one task, each delivered to the observer on its own.
      const calls = __observerCalls;
      for (let i = 0; i < 100; i++) {
        $('box').appendChild(document.createElement('i'));
        await Promise.resolve();
      }
      const observerCalls = __observerCalls - calls;
      await settle();
      const afterBurst = __passes;
      // Changes in two separate tasks, each after the last pass, cost one pass each.
      $('box').appendChild(document.createElement('p'));
      await settle();
      $('box').appendChild(document.createElement('p'));
      await settle();
      return { atReady, afterTimers, observerCalls, afterBurst, afterTwo: __passes };
    });`, { before: [COUNT_OBSERVER_CALLS] });
    // One pass at ready, five timed passes, then one for the burst and one per later change.
    assert.deepEqual(result, { atReady: 1, afterTimers: 6, observerCalls: 100, afterBurst: 7, afterTwo: 9 });
  });

  // A pass run from inside the engine's rendering update, while the site churned its tree, kept
  // WebKitGTK's garbage collector from ever running a full collection.
  test('a deferred pass never runs inside an animation-frame callback', async () => {
    const body = '<button id="counter">count</button><div id="box"></div><script>countPasses($("counter"));</script>';
    const { result } = await runScenario('in-frame', body, `scenario(async () => {
      await sleep(2800);
      const afterTimers = __passes;
      // The site changes its tree from its own frame callbacks, ten frames in a row.
      for (let i = 0; i < 10; i++) {
        await new Promise((r) => requestAnimationFrame(() => {
          $('box').appendChild(document.createElement('i'));
          if (i === 9) addButton('late', '${LABEL}');
          r();
        }));
      }
      await settle();
      return { deferred: __passes > afterTimers, inFrame: __passesInFrame, hidden: hidden('late') };
    });`, { before: [IN_FRAME] });
    assert.deepEqual(result, { deferred: true, inFrame: 0, hidden: true });
  });

  test('while no animation frames come, as in a minimised window, a new control is still hidden', async () => {
    const { result } = await runScenario('no-frames', '', `scenario(async () => {
      await sleep(150);
      window.requestAnimationFrame = () => 0;
      addButton('b', '${LABEL}');
      await Promise.resolve();
      await settle();
      return { hidden: hidden('b') };
    });`);
    assert.deepEqual(result, { hidden: true });
  });

  test('an exception inside a pass is swallowed and later passes go on', async () => {
    const body = `<button id="a">${LABEL}</button><button id="bomb">x</button>
      <button id="c">${LABEL}</button><a id="op" href="https://${OP}/h5">h5</a>
      <script>
        Object.defineProperty($('bomb'), 'textContent', { get() { throw new Error('boom'); } });
        window.__errors = 0;
        addEventListener('error', () => __errors++);
      </script>`;
    const { result, errors } = await runScenario('throwing', body, `scenario(async () => {
      const atReady = [hidden('a'), hidden('c'), hidden('op')];
      await sleep(150);
      $('bomb').remove();
      await Promise.resolve();
      await settle();
      return { atReady, afterRemoval: [hidden('c'), hidden('op')], errors: __errors };
    });`);
    assert.deepEqual(result, { atReady: [true, false, false], afterRemoval: [true, true], errors: 0 });
    assert.deepEqual(errors, []);
  });
});
