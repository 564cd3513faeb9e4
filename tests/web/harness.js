// The real interface server (page_server) steered from JavaScript, and the system's chromium
// through playwright-core: what the browser tests and the page figures share.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const readline = require('readline');
const { spawn } = require('child_process');

const chromiumPath = process.env.TESSARO_CHROMIUM || '/usr/bin/chromium';

// Ends the process with CTest's skip status when the browser or its driver is missing.
function chromiumOrSkip() {
  let playwright;
  try {
    playwright = require('playwright-core');
  } catch {
    console.log('SKIP: playwright-core fehlt (scripts/setup installiert es); die Browsertests werden übersprungen');
    process.exit(77);
  }
  if (!fs.existsSync(chromiumPath)) {
    console.log(`SKIP: kein chromium unter ${chromiumPath}; die Browsertests werden übersprungen`);
    process.exit(77);
  }
  return playwright.chromium;
}

// The path of axe-core's script for the page, or the skip status as above.
function axeScriptOrSkip() {
  try {
    return require.resolve('axe-core/axe.min.js');
  } catch {
    console.log('SKIP: axe-core fehlt (scripts/setup installiert es); die Browsertests werden übersprungen');
    process.exit(77);
  }
}

async function launchBrowser() {
  return chromiumOrSkip().launch({
    executablePath: chromiumPath,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--autoplay-policy=no-user-gesture-required'],
  });
}

class PageServer {
  // settings: the content of config/ui.json before the start (none: no file).
  static async start(binary, settings) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessaro-page-'));
    if (settings) {
      fs.mkdirSync(path.join(dir, 'config'));
      fs.writeFileSync(path.join(dir, 'config', 'ui.json'), JSON.stringify(settings, null, 2) + '\n');
    }
    const child = spawn(binary, [dir], { stdio: ['pipe', 'pipe', 'inherit'] });
    const server = new PageServer(child, dir);
    server.url = (await server.next()).url;
    return server;
  }

  constructor(child, dir) {
    this.child = child;
    this.dir = dir;
    this.waiting = [];
    this.answers = [];
    this.exited = new Promise((resolve) => child.on('exit', resolve));
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      const answer = JSON.parse(line);
      const w = this.waiting.shift();
      if (w) w(answer);
      else this.answers.push(answer);
    });
    child.on('exit', (code) => {
      for (const w of this.waiting.splice(0)) w({ ok: false, error: `page_server ended with ${code}` });
    });
  }

  next() {
    if (this.answers.length) return Promise.resolve(this.answers.shift());
    return new Promise((resolve) => this.waiting.push(resolve));
  }

  async send(command) {
    this.child.stdin.write(JSON.stringify(command) + '\n');
    const answer = await this.next();
    if (!answer.ok) throw new Error(`page_server: ${answer.error}`);
    return answer;
  }

  log(format, ...args) {
    return this.send({ log: format, args });
  }
  publish(text, kind = 'log') {
    return this.send({ publish: text, kind });
  }
  running(flag) {
    return this.send({ running: flag });
  }
  windows(titles) {
    return this.send({ windows: titles });
  }
  restart() {
    return this.send({ restart: true });
  }
  report() {
    return this.send({ report: true });
  }

  async stop() {
    this.child.stdin.end();
    const timer = setTimeout(() => this.child.kill('SIGKILL'), 10000);
    await this.exited;
    clearTimeout(timer);
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

module.exports = { launchBrowser, PageServer, chromiumOrSkip, axeScriptOrSkip };
