#!/usr/bin/env node
'use strict';
// Hiding-pass benchmark in headless Chromium and in WebKitGTK. Prints, for each engine, three
// tables:
//   1. the time of one hiding pass on pages with 1,000, 10,000 and 100,000 candidates;
//   2. passes per animation frame under a burst of tree changes;
//   3. what the lock layer adds to DOMContentLoaded on a 2,000-element page.
// It measures the lock script exactly as the window injects it: the passes are timed from
// outside, through the timers and frame requests the script makes.
//
// Usage (after `npm ci` in tests/page):
//   node bench/hide_pass/run.js [--samples N] [--only passes,burst,ready]
//                               [--engine chromium,webkitgtk]

const fs = require('node:fs');
const path = require('node:path');
const { launchBrowser, startServer, installShell, lockScript } = require(path.join(__dirname, '..', '..', 'tests', 'page', 'helpers'));
const { launchWebKit, WEB_PROCESS_MARKER } = require('./webkit');

const args = process.argv.slice(2);
const option = (name) => (args.includes(name) ? args[args.indexOf(name) + 1] : undefined);
const SAMPLES = Number(option('--samples')) || 30;
const ONLY = (option('--only') || 'passes,burst,ready').split(',');
const ENGINES = (option('--engine') || 'chromium,webkitgtk').split(',');
const SIZES = [1000, 10000, 100000];

// A page shaped like a long list of a dynamically rendered site: every candidate sits in a
// list item with some text around it; one in 500 carries the Alipay label, one in 1,000
// links to the operator's help pages.
function candidatePage(count) {
  const parts = ['<!DOCTYPE html><html><head><meta charset="utf-8"><title>bench</title></head><body><ul id="list">'];
  for (let i = 0; i < count; i++) {
    let control;
    switch (i % 10) {
      case 0: case 1: case 2: case 3: case 4: case 5:
        control = i % 1000 === 7
          ? `<a href="https://ops.example.net/help/${i}">帮助 ${i}</a>`
          : `<a href="/item/${i}"><span>商品</span> <b>${i}</b></a>`;
        break;
      case 6: case 7: case 8:
        control = i % 500 === 8 ? `<button> 支付宝\n 支付 </button>` : `<button type="button">加入购物车 ${i}</button>`;
        break;
      default:
        control = `<div role="button" tabindex="0">详情 ${i}</div>`;
    }
    parts.push(`<li><div class="row"><span class="name">第 ${i} 项</span>${control}</div></li>`);
  }
  parts.push('</ul><div id="box"></div></body></html>');
  return parts.join('');
}

// A page of exactly `total` elements (html, head and body included): the candidate list as
// above, as long as it fits, filled up with empty elements.
function elementPage(total) {
  const elements = (text) => (text.match(/<[a-zA-Z]/g) || []).length;
  let count = 0;
  while (elements(candidatePage(count + 1)) <= total) count++;
  const page = candidatePage(count);
  const filler = '<i></i>'.repeat(total - elements(page));
  return page.replace('<div id="box"></div>', `<div id="box">${filler}</div>`);
}

// Times the lock's own callbacks: its five timed passes (setTimeout with hideShellItems), its
// deferred passes (setTimeout with deferredShellHides, each noted with the timestamp of the
// latest animation frame, so that passes can be counted per frame) and its ready handler.
const INSTRUMENT = `(() => {
  const now = () => performance.now();
  const timed = (list, fn, extra) => function () {
    const t0 = now();
    try { return fn.apply(this, arguments); } finally { list.push(Object.assign({ ms: now() - t0 }, extra && extra(arguments))); }
  };
  window.__bench = { timerPasses: [], framePasses: [], ready: [] };
  window.__realRaf = window.requestAnimationFrame.bind(window);
  const setTimeoutOrig = window.setTimeout;
  window.__realSetTimeout = setTimeoutOrig.bind(window);
  window.__benchFrame = 0;
  const tick = (ts) => { window.__benchFrame = ts; window.__realRaf(tick); };
  window.__realRaf(tick);
  window.setTimeout = function (fn, ms) {
    if (typeof fn === 'function' && fn.name === 'hideShellItems') fn = timed(__bench.timerPasses, fn);
    if (typeof fn === 'function' && fn.name === 'deferredShellHides') {
      fn = timed(__bench.framePasses, fn, () => ({ frame: window.__benchFrame }));
    }
    return setTimeoutOrig.apply(this, arguments.length > 2 ? [fn, ms, ...[].slice.call(arguments, 2)] : [fn, ms]);
  };
  const add = EventTarget.prototype.addEventListener;
  EventTarget.prototype.addEventListener = function (type, fn, options) {
    if (this === document && type === 'DOMContentLoaded' && !window.__readyWrapped) {
      window.__readyWrapped = true;
      fn = timed(__bench.ready, fn);
    }
    return add.call(this, type, fn, options);
  };
})();`;

// The shipped hiding pass, cut out of the lock script as the window injects it, so that it
// can also be called back to back.
function shippedPass() {
  const source = lockScript({ operatorHost: 'ops.example.net' });
  const start = source.indexOf('function hideShellItems()');
  let depth = 0;
  for (let i = source.indexOf('{', start); i < source.length; i++) {
    if (source[i] === '{') depth++;
    else if (source[i] === '}' && --depth === 0) return source.slice(start, i + 1);
  }
  throw new Error('hideShellItems not found in the lock script');
}

// For comparison only, not shipped: the same result reached from the other end. The label's
// third character cannot be split across text nodes, so only the controls above a text node
// holding it can match; the document's own XPath engine finds those text nodes.
function hideShellItems() {
  try {
    var label = '\u652f\u4ed8\u5b9d\u652f\u4ed8';
    var found = document.evaluate("//text()[contains(., '\u5b9d')]", document, null, 7, null);
    for (var k = 0; k < found.snapshotLength; k++) {
      for (var e = found.snapshotItem(k).parentElement; e; e = e.parentElement) {
        if ((e.localName === 'button' || e.localName === 'a' || e.getAttribute('role') === 'button') &&
            (e.textContent || '').replace(/\s+/g, '').indexOf(label) !== -1) {
          e.style.display = 'none';
        }
      }
    }
    var links = document.querySelectorAll('a[href*="ops.example.net/h5"], a[href*="ops.example.net/help"]');
    for (var j = 0; j < links.length; j++) {
      links[j].style.display = 'none';
    }
  } catch (err) {
    // as the shipped pass
  }
}
const TEXT_FIRST_PASS = hideShellItems.toString();

// How each engine is started, and the marker of its page-content processes' command lines.
const ENGINE = {
  chromium: { name: 'Chromium', launch: launchBrowser, renderer: '--type=renderer' },
  webkitgtk: { name: 'WebKitGTK', launch: launchWebKit, renderer: WEB_PROCESS_MARKER },
};

// CPU time used so far by the main threads of this run's renderer processes (those whose
// command line holds `marker`), in ms, from /proc (ns precision): unlike wall time it does not
// grow when other work shares the CPUs.
function rendererCpuMs(marker) {
  const parent = new Map();
  const renderers = [];
  for (const pid of fs.readdirSync('/proc').filter((d) => /^[0-9]+$/.test(d))) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      parent.set(pid, stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes(marker)) renderers.push(pid);
    } catch {
      // gone meanwhile
    }
  }
  const ours = (pid) => {
    for (let p = pid; p && p !== '0'; p = parent.get(p)) if (p === String(process.pid)) return true;
    return false;
  };
  let ns = 0;
  for (const pid of renderers.filter(ours)) {
    try {
      ns += Number(fs.readFileSync(`/proc/${pid}/task/${pid}/schedstat`, 'utf8').split(' ')[0]);
    } catch {
      // gone meanwhile
    }
  }
  return ns / 1e6;
}

// Calls a pass back to back on the page as it stands; returns the wall time of each call and
// the renderer's CPU time per call.
async function backToBack(page, passText, runs, marker) {
  const cpu0 = rendererCpuMs(marker);
  const wall = await page.evaluate(({ passText, runs }) => {
    const pass = (0, eval)(`(function () { ${passText}\n return hideShellItems; })()`);
    const times = [];
    for (let i = 0; i < runs; i++) {
      const t0 = performance.now();
      pass();
      times.push(performance.now() - t0);
    }
    return times;
  }, { passText, runs });
  return { wall, cpuPerPass: (rendererCpuMs(marker) - cpu0) / runs };
}

function stats(values) {
  const v = [...values].sort((a, b) => a - b);
  const at = (q) => v[Math.min(v.length - 1, Math.floor(q * v.length))];
  return { n: v.length, min: v[0], median: at(0.5), p90: at(0.9), max: v[v.length - 1] };
}

const fmt = (x) => (x === undefined ? '-' : x.toFixed(2));

// Prints a table row by row as results come in; the first column is wider.
function table(headers) {
  const widths = headers.map((h, i) => Math.max(h.length, i === 0 ? 22 : 9));
  const line = (cells) => console.log(cells.map((c, i) => String(c).padStart(widths[i])).join('  '));
  line(headers);
  line(widths.map((w) => '-'.repeat(w)));
  return line;
}

// Waits, with the page's own timer, until the lock's five timed passes have run.
function afterTimedPasses(page) {
  return page.evaluate(() => new Promise((resolve) => {
    const check = () => (__bench.timerPasses.length >= 5 ? resolve() : __realSetTimeout(check, 50));
    check();
  }));
}

async function passTimes(context, server, count, marker) {
  const url = server.page(`/list-${count}.html`, candidatePage(count));
  const page = await context.newPage();
  await installShell(page, { before: [INSTRUMENT], bridge: null });
  await page.goto(url, { waitUntil: 'domcontentloaded', timeout: 300000 });
  // Wait for the last timed pass, then drive deferred passes one frame at a time with a
  // small change each.
  await afterTimedPasses(page);
  const result = await page.evaluate(async (samples) => {
    const frame = () => new Promise((r) => __realRaf(r));
    const box = document.getElementById('box');
    for (let i = 0; i < samples; i++) {
      box.appendChild(document.createElement('span'));
      await frame();
      await frame();
    }
    return {
      candidates: document.querySelectorAll('button, a, [role="button"]').length,
      hidden: [...document.querySelectorAll('[style]')].filter((e) => e.style.display === 'none').length,
      ready: __bench.ready.map((r) => r.ms),
      timer: __bench.timerPasses.map((r) => r.ms),
      frame: __bench.framePasses.map((r) => r.ms),
    };
  }, SAMPLES);
  result.direct = await backToBack(page, shippedPass(), SAMPLES, marker);
  result.textFirst = await backToBack(page, TEXT_FIRST_PASS, SAMPLES, marker);
  await page.close();
  return result;
}

async function burst(context, server, count, { changes, spreadMs }) {
  const url = server.page(`/burst-${count}.html`, candidatePage(count));
  const page = await context.newPage();
  await installShell(page, { before: [INSTRUMENT], bridge: null });
  await page.goto(url, { waitUntil: 'domcontentloaded', timeout: 300000 });
  await afterTimedPasses(page);
  const result = await page.evaluate(async ({ changes, spreadMs }) => {
    const box = document.getElementById('box');
    __bench.framePasses.length = 0;
    const frames = [];
    let running = true;
    const loop = (ts) => { frames.push(ts); if (running) __realRaf(loop); };
    __realRaf(loop);
    // The changes come in separate timer tasks (about four per frame), spread over the
    // given time.
    const tasks = Math.max(1, Math.round(spreadMs / 4));
    const perTask = Math.ceil(changes / tasks);
    await new Promise((resolve) => {
      let done = 0;
      const step = () => {
        for (let i = 0; i < perTask && done < changes; i++, done++) {
          box.appendChild(document.createElement('span'));
          if (done % 2) box.removeChild(box.firstChild);
        }
        if (done < changes) __realSetTimeout(step, 4); else resolve();
      };
      step();
    });
    // Let the last pass run.
    await new Promise((r) => __realRaf(() => __realRaf(r)));
    running = false;
    const perFrame = new Map();
    for (const p of __bench.framePasses) perFrame.set(p.frame, (perFrame.get(p.frame) || 0) + 1);
    return {
      frames: frames.length,
      passes: __bench.framePasses.length,
      maxPerFrame: Math.max(0, ...perFrame.values()),
      passMs: __bench.framePasses.map((p) => p.ms),
    };
  }, { changes, spreadMs });
  await page.close();
  return result;
}

// DOMContentLoaded of a 2,000-element page with and without the shell's scripts, loaded
// alternately, each page brought to the front before its load (a background tab is throttled).
// Two figures per load: navigation start to the end of the DOMContentLoaded handlers (the lock's
// ready handler among them), and the handlers alone.
async function readyCost(context, server, rounds) {
  const url = server.page('/dcl.html', elementPage(2000));
  const withShell = await context.newPage();
  await installShell(withShell, { bridge: null });
  const bare = await context.newPage();
  let elements = 0;
  const times = { bare: [], lock: [], bareHandlers: [], lockHandlers: [] };
  const measure = async (page, key) => {
    await page.bringToFront();
    await page.goto(url, { timeout: 300000 });
    const r = await page.evaluate(() => {
      const nav = performance.getEntriesByType('navigation')[0];
      return {
        ms: nav.domContentLoadedEventEnd - nav.startTime,
        handlers: nav.domContentLoadedEventEnd - nav.domContentLoadedEventStart,
        elements: document.getElementsByTagName('*').length,
      };
    });
    // The page's own elements, counted where the lock has added no style element.
    if (page === bare) elements = r.elements;
    times[key].push(r.ms);
    times[`${key}Handlers`].push(r.handlers);
  };
  for (let i = 0; i < rounds; i++) {
    await measure(bare, 'bare');
    await measure(withShell, 'lock');
  }
  await withShell.close();
  await bare.close();
  return {
    bare: stats(times.bare),
    lock: stats(times.lock),
    bareHandlers: stats(times.bareHandlers),
    lockHandlers: stats(times.lockHandlers),
    elements,
  };
}

async function main() {
  const unknown = ENGINES.filter((e) => !ENGINE[e]);
  if (unknown.length) throw new Error(`unknown engine ${unknown.join(', ')}; known: ${Object.keys(ENGINE).join(', ')}`);
  const server = await startServer();
  for (const key of ENGINES) {
    const engine = ENGINE[key];
    const browser = await engine.launch();
    const context = await browser.newContext();
    console.log(`== ${engine.name} ${browser.version()}, ${SAMPLES} deferred passes per size\n`);

    if (ONLY.includes('passes')) await passTable(context, server, engine.renderer);
    if (ONLY.includes('burst')) await burstTable(context, server);
    if (ONLY.includes('ready')) await readyTable(context, server);

    await browser.close();
  }
  await server.close();
}

async function passTable(context, server, marker) {
  console.log('One hiding pass (ms)');
  const row = table(['elements', 'candidates', 'hidden', 'ready', 'timed med', 'frame min', 'frame med',
    'frame p90', 'b2b min', 'b2b med', 'b2b cpu', 'alt min', 'alt med', 'alt cpu']);
  for (const count of SIZES) {
    const r = await passTimes(context, server, count, marker);
    const f = stats(r.frame);
    const t = stats(r.timer);
    const d = stats(r.direct.wall);
    const a = stats(r.textFirst.wall);
    row([count, r.candidates, r.hidden, fmt(r.ready[0]), fmt(t.median), fmt(f.min), fmt(f.median), fmt(f.p90),
      fmt(d.min), fmt(d.median), fmt(r.direct.cpuPerPass), fmt(a.min), fmt(a.median), fmt(r.textFirst.cpuPerPass)]);
  }
  console.log();
  console.log('ready: the ready handler (stylesheet + first pass + observer + timers); timed med: median of');
  console.log('the five timed passes; frame: deferred passes, each after one small change; b2b: the shipped');
  console.log('pass called back to back (min, median wall time; cpu: renderer main-thread CPU time per');
  console.log('pass); alt: the same for the text-node-first pass (comparison only, not shipped).\n');
}

async function burstTable(context, server) {
  console.log('Passes per frame under a burst of changes (10,000 candidates)');
  const burstRow = table(['changes', 'over ms', 'frames', 'passes', 'max/frame', 'pass med ms']);
  for (const [changes, spreadMs] of [[100, 50], [1000, 500], [5000, 1000]]) {
    const r = await burst(context, server, 10000, { changes, spreadMs });
    burstRow([changes, spreadMs, r.frames, r.passes, r.maxPerFrame, fmt(stats(r.passMs).median)]);
  }
  console.log();
}

async function readyTable(context, server) {
  const rc = await readyCost(context, server, 40);
  console.log(`DOMContentLoaded of a ${rc.elements}-element page (ms: navigation start to the end of the`);
  console.log('DOMContentLoaded handlers; handlers: those handlers alone, the lock\'s ready handler among them)');
  const rel = ((rc.lock.median - rc.bare.median) / rc.bare.median) * 100;
  const dclRow = table(['page', 'n', 'min', 'median', 'p90', 'handlers med']);
  dclRow(['without shell scripts', rc.bare.n, fmt(rc.bare.min), fmt(rc.bare.median), fmt(rc.bare.p90),
    fmt(rc.bareHandlers.median)]);
  dclRow(['with carrier + lock', rc.lock.n, fmt(rc.lock.min), fmt(rc.lock.median), fmt(rc.lock.p90),
    fmt(rc.lockHandlers.median)]);
  console.log(`lock layer adds ${rel.toFixed(1)}% to the median; its ready handler takes ` +
    `${(rc.lockHandlers.median - rc.bareHandlers.median).toFixed(2)} ms of it\n`);
}

if (require.main === module) {
  main().catch((e) => {
    console.error(e);
    process.exit(1);
  });
}

module.exports = { candidatePage, elementPage };
