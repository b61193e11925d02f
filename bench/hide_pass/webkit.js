'use strict';
// WebKitGTK for the hiding-pass benchmark, behind the few calls of playwright's browser that
// run.js uses: newContext, newPage, addInitScript, goto, evaluate, bringToFront, close. The views live in
// webkit_driver (built from webkit_driver.cpp into build-bench/tools), on a virtual X display of
// their own.

const { spawn, spawnSync } = require('node:child_process');
const path = require('node:path');
const readline = require('node:readline');

const ROOT = path.resolve(__dirname, '..', '..');
const TOOLS = path.join(ROOT, 'build-bench', 'tools');
const DRIVER = path.join(TOOLS, 'webkit_driver');

function buildDriver() {
  const steps = [
    ['cmake', ['-S', path.join(ROOT, 'bench'), '-B', TOOLS, '-DCMAKE_BUILD_TYPE=Release']],
    ['cmake', ['--build', TOOLS, '-j2', '--target', 'webkit_driver']],
  ];
  for (const [command, argv] of steps) {
    const r = spawnSync(command, argv, { encoding: 'utf8' });
    if (r.status !== 0) throw new Error(`building the WebKitGTK driver failed:\n${r.stdout}${r.stderr}`);
  }
}

// Starts Xvfb on a free display; resolves with the display name and the process.
function startXvfb() {
  return new Promise((resolve, reject) => {
    const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'],
      { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
    xvfb.on('error', (e) => reject(new Error(`cannot start Xvfb (package xvfb): ${e.message}`)));
    let out = '';
    xvfb.stdio[3].on('data', (chunk) => {
      out += chunk;
      if (out.includes('\n')) resolve({ display: `:${out.trim()}`, process: xvfb });
    });
    xvfb.on('exit', (code) => reject(new Error(`Xvfb ended with status ${code}`)));
  });
}

const b64 = (text) => Buffer.from(text, 'utf8').toString('base64');
const unb64 = (text) => Buffer.from(text || '', 'base64').toString('utf8');

// The driver's line protocol (see webkit_driver.cpp): "ID OP [PAGE [TEXT]]" out,
// "ID ok [VALUE]" or "ID error MESSAGE" back, text base64-encoded.
class Driver {
  constructor(child) {
    this.child = child;
    this.waiting = new Map();
    this.nextId = 1;
    this.ended = new Promise((resolve) => child.on('exit', resolve));
    this.ready = new Promise((resolve, reject) => {
      readline.createInterface({ input: child.stdout }).on('line', (line) => {
        const [first, status, value] = line.split(' ');
        if (first === 'version') return resolve(status);
        const pending = this.waiting.get(Number(first));
        if (!pending) return;
        this.waiting.delete(Number(first));
        if (status === 'ok') pending.resolve(value);
        else pending.reject(new Error(`WebKitGTK: ${unb64(value)}`));
      });
      child.on('exit', (code) => {
        const error = new Error(`webkit_driver ended with status ${code}`);
        reject(error);
        for (const pending of this.waiting.values()) pending.reject(error);
        this.waiting.clear();
      });
    });
  }

  send(op, page, text) {
    const id = this.nextId++;
    const fields = [id, op];
    if (page !== undefined) fields.push(page);
    if (text !== undefined) fields.push(b64(text));
    return new Promise((resolve, reject) => {
      this.waiting.set(id, { resolve, reject });
      this.child.stdin.write(fields.join(' ') + '\n');
    });
  }
}

class Page {
  constructor(driver, number) {
    this.driver = driver;
    this.number = number;
  }

  async addInitScript(source) {
    await this.driver.send('add_script', this.number, source);
  }

  // Resolves once the page has loaded (its load event), like playwright's default.
  async goto(url) {
    await this.driver.send('goto', this.number, url);
  }

  // Calls fn(arg) in the page, awaits its promise, and returns its result as JSON carries it.
  async evaluate(fn, arg) {
    const body = `const fn = (${fn.toString()});\n` +
      `return JSON.stringify({ value: await fn(${arg === undefined ? '' : JSON.stringify(arg)}) });`;
    return JSON.parse(unb64(await this.driver.send('evaluate', this.number, body))).value;
  }

  // Every page is a window of its own on the virtual display, visible and never throttled.
  async bringToFront() {}

  async close() {
    await this.driver.send('close', this.number);
  }
}

// Builds the driver if needed, starts it on a display of its own and returns a browser-like
// object: version(), newContext().newPage(), close().
async function launchWebKit() {
  buildDriver();
  const xvfb = await startXvfb();
  const child = spawn(DRIVER, [], {
    stdio: ['pipe', 'pipe', 'inherit'],
    // No session bus and no accessibility bridge: nothing on this display offers them.
    env: { ...process.env, DISPLAY: xvfb.display, WAYLAND_DISPLAY: '', NO_AT_BRIDGE: '1',
      DBUS_SESSION_BUS_ADDRESS: 'disabled:' },
  });
  const driver = new Driver(child);
  const version = await driver.ready;
  const context = {
    async newPage() {
      return new Page(driver, Number(await driver.send('new_page')));
    },
  };
  return {
    version: () => version,
    newContext: async () => context,
    async close() {
      child.stdin.end();
      await driver.ended;
      xvfb.process.kill();
    },
  };
}

// The marker of a web-content process in its command line, for CPU accounting.
const WEB_PROCESS_MARKER = 'WebKitWebProcess';

module.exports = { launchWebKit, WEB_PROCESS_MARKER };
