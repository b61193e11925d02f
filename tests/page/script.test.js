'use strict';
// The lock script as a whole and its stylesheet: file shape, guard, ready handling, the
// style element and the carrier script.

const { test, before, after, describe } = require('node:test');
const assert = require('node:assert/strict');
const {
  launchBrowser, startServer, installShell, html, frames,
  readLockCss, readLockSource, lockScript, carrierScript, SITE,
} = require('./helpers');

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

async function open(pathname, body, options = {}, { head = '', type } = {}) {
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(String(e)));
  await installShell(page, options);
  const content = type ? body : html(body, head);
  await page.goto(server.page(pathname, content, type));
  return page;
}

// Reads the rules of a stylesheet text: comments dropped, each rule as its selector list
// and its declarations [property, value, important?] in order.
function parseRules(css) {
  const text = css.replace(/\/\*[\s\S]*?\*\//g, '');
  const rules = [];
  const re = /([^{}]+)\{([^{}]*)\}/g;
  let m;
  let rest = text;
  while ((m = re.exec(text)) !== null) {
    rest = rest.replace(m[0], '');
    const selectors = m[1].split(',').map((s) => s.trim());
    const declarations = m[2].split(';').map((d) => d.trim()).filter(Boolean).map((d) => {
      const dm = /^([-a-zA-Z]+)\s*:\s*([^!]*?)\s*(!\s*important)?$/.exec(d);
      assert.ok(dm, `declaration "${d}" is well formed`);
      return [dm[1], dm[2], Boolean(dm[3])];
    });
    rules.push({ selectors, declarations });
  }
  assert.equal(rest.trim(), '', 'nothing outside the rules');
  return rules;
}

describe('lock stylesheet', () => {
  const EXPECTED = [
    {
      selectors: ['*', '*::before', '*::after'],
      declarations: [
        ['-webkit-user-select', 'none', true],
        ['-moz-user-select', 'none', true],
        ['-ms-user-select', 'none', true],
        ['user-select', 'none', true],
        ['-webkit-touch-callout', 'none', true],
      ],
    },
    {
      selectors: ['html', 'body'],
      declarations: [
        ['-webkit-tap-highlight-color', 'transparent', true],
        ['overscroll-behavior', 'none', true],
      ],
    },
  ];

  test('has exactly the two rules, declarations in order, each important', () => {
    assert.deepEqual(parseRules(readLockCss()), EXPECTED);
  });

  test('the engine reads the same two rules, with important priority', async () => {
    const page = await open('/cssom.html', '<p>x</p>');
    const rules = await page.evaluate((css) => {
      const sheet = new CSSStyleSheet();
      sheet.replaceSync(css);
      return [...sheet.cssRules].map((r) => ({
        selector: r.selectorText,
        // The engine drops the properties of other engines; those it knows are kept.
        known: [...r.style].map((p) => [p, r.style.getPropertyValue(p), r.style.getPropertyPriority(p)]),
      }));
    }, readLockCss());
    assert.deepEqual(rules, [
      // The engine writes "*::before" as "::before".
      { selector: '*, ::before, ::after', known: [['user-select', 'none', 'important']] },
      {
        selector: 'html, body',
        known: [
          ['-webkit-tap-highlight-color', 'transparent', 'important'],
          ['overscroll-behavior-x', 'none', 'important'],
          ['overscroll-behavior-y', 'none', 'important'],
        ],
      },
    ]);
    await page.close();
  });

  test('it wins over the site\'s own styles', async () => {
    const page = await open('/cascade.html', '<p id="p" class="sel">text</p><input id="i">',
      {}, { head: '<style>.sel, input { user-select: text; -webkit-user-select: text } html { overscroll-behavior: auto }</style>' });
    assert.deepEqual(await page.evaluate(() => [
      getComputedStyle(p).userSelect,
      getComputedStyle(p, '::before').userSelect,
      getComputedStyle(i).userSelect,
      getComputedStyle(document.documentElement).overscrollBehaviorY,
      getComputedStyle(document.body).overscrollBehaviorX,
    ]), ['none', 'none', 'none', 'none', 'none']);
    await page.close();
  });
});

describe('lock script file', () => {
  test('holds the three build values and no other placeholder', () => {
    const source = readLockSource();
    const names = [...source.matchAll(/@([A-Za-z0-9_]+)@/g)].map((m) => m[1]);
    assert.deepEqual([...new Set(names)].sort(), ['QUILLON_OPERATOR_HOST', 'QUILLON_SITE_URL', 'QUILLON_WEB_SCHEMES']);
    assert.match(source, /\n  var SITE = "@QUILLON_SITE_URL@";\n/);
    assert.equal(lockScript().includes(`var SITE = "${SITE}";`), true);
  });

  test('is one function expression called at once, leaving only its guard behind', async () => {
    const source = readLockSource();
    const code = source.replace(/^(\s*\/\/[^\n]*\n)*/, '');
    assert.match(code, /^\(function \(\) \{\n[\s\S]*\n\}\)\(\);\n$/);
    const page = await open('/globals.html', '<p>x</p>', { bridge: null, carrier: false, lock: null });
    const added = await page.evaluate((text) => {
      const names = new Set(Object.getOwnPropertyNames(window));
      (0, eval)(text);
      return Object.getOwnPropertyNames(window).filter((n) => !names.has(n));
    }, lockScript());
    assert.deepEqual(added, ['__KVX_LOCKED']);
    await page.close();
  });
});

// Records the listeners, observers and timers that scripts set up, from before the
// shell's scripts run.
const INSTRUMENT = `(() => {
  window.__reg = [];
  const add = EventTarget.prototype.addEventListener;
  EventTarget.prototype.addEventListener = function (type, fn, options) {
    const who = this === window ? 'window' : this === document ? 'document' : 'other';
    const how = options === undefined ? 'none' : typeof options === 'object' ? JSON.stringify(options) : String(options);
    __reg.push(who + ' ' + type + ' ' + how);
    return add.apply(this, arguments);
  };
  const observe = MutationObserver.prototype.observe;
  MutationObserver.prototype.observe = function (target, options) {
    __reg.push('observe ' + (target === document.documentElement ? 'html' : target.nodeName) + ' ' + JSON.stringify(options));
    return observe.apply(this, arguments);
  };
  const timeout = window.setTimeout;
  window.setTimeout = function (fn, ms) {
    if (ms > 0) __reg.push('timer ' + ms);
    return timeout.apply(this, arguments);
  };
})();`;

const REGISTRATIONS = [
  'window contextmenu true',
  'window dragstart true',
  'window wheel {"passive":false,"capture":true}',
  'window keydown true',
  'document gesturestart true',
  'document gesturechange true',
  'document gestureend true',
  'document click true',
  'document DOMContentLoaded none',
  'observe html {"childList":true,"subtree":true}',
  'timer 100',
  'timer 400',
  'timer 900',
  'timer 1600',
  'timer 2600',
];

describe('guard and ready handling', () => {
  test('a script run twice at document start and again later registers everything once', async () => {
    const page = await open('/guard.html', '<button>支付宝支付</button>',
      { before: [INSTRUMENT], lockRuns: 2 });
    await page.evaluate(lockScript());
    assert.deepEqual(await page.evaluate(() => __reg), REGISTRATIONS);
    assert.equal(await page.evaluate(() => document.querySelectorAll('style#kv-lock-css').length), 1);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  // Each case runs the carrier and lock scripts while the document is in the given state
  // and reports, right after the lock script returns, whether onReady has run.
  const READY_CASES = [
    ['loading', false],
    ['interactive', true],
    ['complete', true],
  ];
  for (const [state, readyAtOnce] of READY_CASES) {
    test(`run while the document is "${state}", onReady runs ${readyAtOnce ? 'at once' : 'at DOMContentLoaded'}`, async () => {
      const texts = `window.__texts = ${JSON.stringify([carrierScript(readLockCss()), lockScript()])};`;
      const body = `<button id="pay">支付宝支付</button>
        <script>
          window.__runs = [];
          const runShell = () => {
            const readyState = document.readyState;
            __texts.forEach((t) => (0, eval)(t));
            __runs.push({ readyState, style: !!document.getElementById('kv-lock-css'),
                          hidden: document.getElementById('pay').style.display === 'none' });
          };
          if (${JSON.stringify(state)} === 'loading') runShell();
          document.addEventListener('readystatechange', () => {
            if (document.readyState === ${JSON.stringify(state)}) runShell();
          });
        </script>`;
      const page = await open(`/ready-${state}.html`, body, { before: [INSTRUMENT, texts], bridge: null, carrier: false, lock: null });
      await page.waitForLoadState('load');
      const runs = await page.evaluate(() => __runs);
      assert.deepEqual(runs, [{ readyState: state, style: readyAtOnce, hidden: readyAtOnce }]);
      const registered = await page.evaluate(() => __reg);
      assert.equal(registered.includes('document DOMContentLoaded none'), !readyAtOnce);
      assert.equal(await page.evaluate(() => !!document.getElementById('kv-lock-css')), true);
      await page.close();
    });
  }
});

describe('style element', { concurrency: true }, () => {
  test('is added at ready as the last child of the head, holding the stylesheet', async () => {
    const body = `<script>
      window.__early = !!document.getElementById('kv-lock-css');
      document.addEventListener('DOMContentLoaded', () => {
        const s = document.getElementById('kv-lock-css');
        window.__atReady = { tag: s.tagName, parent: s.parentNode.tagName, last: s === document.head.lastChild };
      });
    </script>`;
    const page = await open('/style.html', body, {}, { head: '<title>t</title><style>p { color: red }</style>' });
    assert.deepEqual(await page.evaluate(() => [__early, __atReady]),
      [false, { tag: 'STYLE', parent: 'HEAD', last: true }]);
    assert.equal(await page.evaluate(() => document.getElementById('kv-lock-css').textContent), readLockCss());
    await page.close();
  });

  // [case, page body, shell options, style text expected or null for none]
  const STYLE_CASES = [
    ['carrier absent', '', { carrier: false }, null],
    ['empty stylesheet', '', { css: '' }, null],
    ['an element with the id already there', '<div id="kv-lock-css">site</div>', {}, null],
    ['the site overwrote the global first', '<script>window.__KVX_CSS = "p { color: blue }";</script>', {}, 'p { color: blue }'],
    ['the site emptied the global first', '<script>window.__KVX_CSS = "";</script>', {}, null],
  ];
  STYLE_CASES.forEach(([name, body, options, expected], n) => {
    test(`${name}: ${expected === null ? 'no style element' : 'the site\'s value'}, blockers still work`, async () => {
      const page = await open(`/style-${n}.html`, body + '<button id="pay">支付宝支付</button>', options);
      const state = await page.evaluate(() => {
        const e = new Event('contextmenu', { cancelable: true });
        window.dispatchEvent(e);
        return {
          styles: [...document.querySelectorAll('style')].map((s) => s.textContent),
          withId: document.querySelectorAll('#kv-lock-css').length,
          blocked: e.defaultPrevented,
          hidden: document.getElementById('pay').style.display === 'none',
          confirm: window.confirm('?'),
        };
      });
      assert.deepEqual(state, {
        styles: expected === null ? [] : [expected],
        withId: body.includes('id="kv-lock-css"') || expected !== null ? 1 : 0,
        blocked: true,
        hidden: true,
        confirm: true,
      });
      await page.close();
    });
  });

  test('a document without a head gets it under the document element', async () => {
    const xhtml = '<?xml version="1.0" encoding="UTF-8"?>\n<html xmlns="http://www.w3.org/1999/xhtml"><body><p>x</p></body></html>';
    const page = await open('/nohead.xhtml', xhtml, {}, { type: 'application/xhtml+xml' });
    assert.deepEqual(await page.evaluate(() => {
      const s = document.getElementById('kv-lock-css');
      return [document.head, s.parentNode === document.documentElement, s === document.documentElement.lastChild];
    }), [null, true, true]);
    await page.close();
  });

  test('every frame gets its own lock', async () => {
    const inner = server.page('/inner.html', html('<button id="pay">支付宝支付</button>'));
    const page = await open('/outer.html', `<iframe src="${inner}"></iframe><iframe srcdoc="<p>x</p>"></iframe>`);
    await frames(page);
    for (const frame of page.frames()) {
      assert.deepEqual(await frame.evaluate(() => [
        window.__KVX_LOCKED,
        document.querySelectorAll('#kv-lock-css').length,
        window.confirm(),
        window.open('/x'),
      ]), [true, 1, true, null], frame.url());
    }
    assert.equal(page.frames().length, 3);
    await page.close();
  });
});

describe('carrier script', { concurrency: true }, () => {
  test('the encoder escapes only what JSON requires', () => {
    const input = 'a"b\\c\b\t\n\f\r\u0000\u0001\u001f\u007f/é支付😀\u2028';
    const json = '"a\\"b\\\\c\\b\\t\\n\\f\\r\\u0000\\u0001\\u001f\u007f/é支付😀\u2028"';
    assert.equal(carrierScript(input), `window.__KVX_CSS = ${json};`);
    assert.equal(JSON.parse(json), input);
  });

  // [case, stylesheet text]
  const CARRIER_CASES = [
    ['the lock stylesheet', readLockCss()],
    ['double quotes', 'a[title="x"] { font-family: "Noto Sans" }'],
    ['backslashes', '.icon::after { content: "\\e600\\\\"; }'],
    ['tabs', 'p {\tcolor:\tred;\t}'],
    ['line breaks of each kind', 'p {\n  color: red;\r\n}\r\n\n'],
    ['other control characters', 'p { color: red }\u0001\u001f\b\f\u007f'],
    ['non-ASCII text', '.支付 { font-family: "微软雅黑", "Noto Sans CJK"; content: "é ü ✓ 😀" }'],
    ['line and paragraph separators', 'p::after { content: "\u2028\u2029" }'],
    ['markup', '</style><script>window.__escaped = true</script><style>'],
  ];

  CARRIER_CASES.forEach(([name, css], n) => {
    test(`carries ${name} exactly`, async () => {
      const carrier = carrierScript(css);
      assert.equal(/[\n\r]/.test(carrier), false, 'one line');
      assert.equal(carrier.startsWith('window.__KVX_CSS = "'), true);
      assert.equal(carrier.endsWith('";'), true);
      const page = await open(`/carrier-${n}.html`, '<p>x</p>', { css });
      const state = await page.evaluate(() => ({
        global: window.__KVX_CSS,
        style: document.getElementById('kv-lock-css').textContent,
        escaped: window.__escaped === true,
      }));
      assert.deepEqual(state, { global: css, style: css, escaped: false });
      await page.close();
    });
  });

  test('an empty stylesheet gives an empty string and no style element', async () => {
    assert.equal(carrierScript(''), 'window.__KVX_CSS = "";');
    const page = await open('/carrier-empty.html', '<p>x</p>', { css: '' });
    assert.deepEqual(await page.evaluate(() => [window.__KVX_CSS, document.querySelectorAll('style').length]), ['', 0]);
    await page.close();
  });
});
