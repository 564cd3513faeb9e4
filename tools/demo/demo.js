// The demo's run on a prepared desktop: the game stand-in with a lock, tessaro beside it (its page
// in a chromium app window, or its console watch), the watch started as a user starts it, and
// the outcome as the stand-in saw it. The programs are the native ones on this X11 desktop, or
// with --wine the Windows ones under wine. scripts/demo builds, finds or makes the display and
// the wine prefix, then hands over here. With --pictures it keeps what a person would have seen.
'use strict';
const fs = require('fs');
const http = require('http');
const path = require('path');
const { spawn, spawnSync } = require('child_process');

const root = path.resolve(__dirname, '..', '..');
const address = 'http://127.0.0.1:49731';
const chromiumPath = process.env.TESSARO_CHROMIUM || '/usr/bin/chromium';
const limit = 10 * 60 * 1000;  // a small lock opens in well under a minute; a large one in a few
const frameEvery = 1000;       // one picture of the screen a second for the animation
// Where the page's window stands: left of the lock, which the stand-in draws in the right 40 %.
const pageWindow = { x: 24, y: 100, width: 1080, height: 860 };

function parseArgs(argv) {
  const o = { seed: 3, plates: 5, holes: 7, console: false, pictures: false, out: '', build: '', wine: '' };
  // Without --wine the native programs.
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`${a} needs a value`);
      return argv[++i];
    };
    if (a === '--seed') o.seed = Number(value());
    else if (a === '--plates') o.plates = Number(value());
    else if (a === '--holes') o.holes = Number(value());
    else if (a === '--console') o.console = true;
    else if (a === '--pictures') o.pictures = true;
    else if (a === '--out') o.out = value();
    else if (a === '--build') o.build = value();
    else if (a === '--wine') o.wine = value();
    else throw new Error(`unknown argument ${a}`);
  }
  if (!o.out || !o.build) throw new Error('--out and --build are required');
  o.out = path.resolve(o.out);
  o.build = path.resolve(o.build);
  return o;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const read = (file) => {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch {
    return '';
  }
};
// Z:\... is how wine sees a path of this machine.
const windowsPath = (p) => 'Z:' + path.resolve(p).replace(/\//g, '\\');

async function until(what, ms, check, every = 250) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`gave up waiting for ${what}`);
    await sleep(every);
  }
}

function get(url) {
  return new Promise((resolve) => {
    const req = http.get(url, (res) => {
      let body = '';
      res.on('data', (c) => (body += c));
      res.on('end', () => resolve({ status: res.statusCode, body }));
    });
    req.on('error', () => resolve(null));
    req.setTimeout(2000, () => req.destroy());
  });
}

function post(url, body) {
  return new Promise((resolve) => {
    const req = http.request(url, { method: 'POST', headers: { 'Content-Type': 'application/json' } }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
    });
    req.on('error', () => resolve(null));
    req.setTimeout(5000, () => req.destroy());
    req.end(JSON.stringify(body));
  });
}

// Pictures of the whole screen: at the key moments, and a steady series for the animation.
class Camera {
  constructor(dir, enabled) {
    this.dir = dir;
    this.enabled = enabled;
    this.frames = path.join(dir, 'frames');
    this.count = 0;
    this.timer = null;
    this.inFlight = null;
    if (enabled) fs.mkdirSync(this.frames, { recursive: true });
  }

  shoot(file, scale) {
    const args = ['-window', 'root'];
    if (scale) args.push('-resize', scale);
    // Always RGB: a first frame of grey background would otherwise turn the whole GIF grey.
    args.push(`PNG24:${file}`);
    return new Promise((resolve) => {
      const p = spawn('import', args, { stdio: 'ignore' });
      p.on('exit', (code) => resolve(code === 0));
      p.on('error', () => resolve(false));
    });
  }

  start() {
    if (!this.enabled) return;
    const tick = async () => {
      const begun = Date.now();
      const file = path.join(this.frames, String(++this.count).padStart(4, '0') + '.png');
      this.inFlight = this.shoot(file, '50%');
      await this.inFlight;
      // One a second from start to start, so the animation keeps the run's pace.
      if (this.timer !== null) this.timer = setTimeout(tick, Math.max(0, frameEvery - (Date.now() - begun)));
    };
    this.timer = setTimeout(tick, 0);
  }

  // Once the picture being taken is written, so that the animation never reads half a file.
  async stop() {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    await this.inFlight;
  }

  // The frames as one looping GIF, four times as fast as they were taken.
  animate(file) {
    if (!this.enabled) return false;
    const frames = fs.readdirSync(this.frames).filter((f) => f.endsWith('.png')).sort();
    if (frames.length === 0) return false;
    const r = spawnSync('convert', ['-delay', String(frameEvery / 40), '-loop', '0',
      ...frames.map((f) => path.join(this.frames, f)), '-layers', 'Optimize', file], { stdio: 'inherit' });
    if (r.status === 0) fs.rmSync(this.frames, { recursive: true, force: true });
    return r.status === 0;
  }
}

// The moments a person would remember, in the order they come, each told by one line of the
// program's log.
const moments = [
  { name: 'erkannt', line: /Schloss erkannt, Durchlauf startet/, says: 'the lock is seen' },
  { name: 'messen', line: /Taste '[AD]' gesendet/, after: 800, says: 'measuring how the plates drag each other' },
  { name: 'geoeffnet', line: /Das Schloss ist offen/, says: 'the lock is open' },
];

class Demo {
  constructor(o) {
    this.o = o;
    this.home = path.join(o.out, 'tessaro');
    this.pictures = path.join(o.out, 'pictures');
    this.camera = new Camera(this.pictures, o.pictures);
    this.children = [];
    this.shots = 0;
    this.page = null;
    this.browser = null;
  }

  spawn(command, args, options, logName) {
    const log = fs.openSync(path.join(this.o.out, logName), 'w');
    const child = spawn(command, args, { stdio: ['ignore', log, log], ...options });
    fs.closeSync(log);
    child.ended = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
    child.on('error', (e) => console.error(`demo: ${command}: ${e.message}`));
    this.children.push(child);
    return child;
  }

  // A program of the build: native, or a Windows one under wine.
  run(exe, args, options, logName) {
    if (!this.o.wine) return this.spawn(exe, args, options, logName);
    return this.spawn(this.o.wine, [exe + '.exe', ...args], options, logName);
  }

  // Paths as the programs see them: wine sees this machine's on Z:.
  seen(p) {
    return this.o.wine ? windowsPath(p) : path.resolve(p);
  }

  // The demo opens the page itself, left of the lock. The program's own window would stand in
  // the middle of the screen, over the lock: natively it finds no browser on its PATH, only a URL
  // handler that does nothing (under wine, scripts/demo points winebrowser at `true`).
  programEnv() {
    if (this.o.wine) return process.env;
    const bin = path.join(this.o.out, 'bin');
    fs.mkdirSync(bin, { recursive: true });
    fs.writeFileSync(path.join(bin, 'xdg-open'), '#!/bin/sh\nexit 0\n', { mode: 0o755 });
    return { ...process.env, PATH: bin };
  }

  // The program's folder, as a player unpacks it, with the settings a first look needs.
  install() {
    fs.mkdirSync(path.join(this.home, 'config'), { recursive: true });
    this.exe = path.join(this.home, 'tessaro');
    const file = this.o.wine ? 'tessaro.exe' : 'tessaro';
    fs.copyFileSync(path.join(this.o.build, file), path.join(this.home, file));
    fs.chmodSync(path.join(this.home, file), 0o755);
    const ui = { automatic: false, scan_seconds: 1, language: 'en', use_game_window: true, game_window_title: 'Gothic' };
    fs.writeFileSync(path.join(this.home, 'config', 'ui.json'), JSON.stringify(ui, null, 2) + '\n');
  }

  startGame() {
    this.result = path.join(this.o.out, 'standin.json');
    this.game = this.run(path.join(this.o.build, 'tessaro-sim'), [
      '--seed', String(this.o.seed), '--plates', String(this.o.plates), '--holes', String(this.o.holes),
      '--result', this.seen(this.result), '--exit-opened', '6s', '--exit-after', `${limit / 1000}s`,
    ], {}, 'standin.txt');
  }

  async shoot(name) {
    if (!this.o.pictures) return;
    const n = String(++this.shots).padStart(2, '0');
    await this.camera.shoot(path.join(this.pictures, `${n}-${name}-screen.png`));
    if (this.page) {
      try {
        await this.page.screenshot({ path: path.join(this.pictures, `${n}-${name}-page.png`) });
      } catch (e) {
        console.error(`demo: no picture of the page: ${e.message}`);
      }
    }
  }

  // The console's lines as they come, as if the program ran in this terminal.
  follow(file) {
    let offset = 0;
    this.follower = setInterval(() => {
      let buffer;
      try {
        buffer = fs.readFileSync(file);
      } catch {
        return;
      }
      // Whole lines only, so that no character is cut in two.
      const end = buffer.lastIndexOf(0x0a) + 1;
      if (end <= offset) return;
      process.stdout.write(buffer.subarray(offset, end).toString('utf8').replace(/\r\n/g, '\n'));
      offset = end;
    }, 250);
  }

  log() {
    return read(path.join(this.home, 'tessaro.log'));
  }

  // The page in a chromium app window of its own, reached through the browser's debugging port
  // to press its button as a user would.
  async openPage() {
    await until('the interface', 60000, async () => (await get(`${address}/api/version`))?.status === 200, 500);
    const profile = path.join(this.o.out, 'chromium');
    fs.rmSync(profile, { recursive: true, force: true });
    const args = [`--app=${address}/`, `--user-data-dir=${profile}`, '--remote-debugging-port=0',
      `--window-position=${pageWindow.x},${pageWindow.y}`, `--window-size=${pageWindow.width},${pageWindow.height}`,
      '--no-first-run', '--no-default-browser-check', '--password-store=basic', '--use-mock-keychain',
      '--disable-gpu', '--autoplay-policy=no-user-gesture-required'];
    // chromium refuses root without its sandbox off; --test-type drops the warning bar about it
    if (process.getuid && process.getuid() === 0) args.push('--no-sandbox', '--test-type');
    this.chromium = this.spawn(chromiumPath, args, {}, 'chromium.txt');
    const portFile = path.join(profile, 'DevToolsActivePort');
    const port = await until('the browser', 30000, () => read(portFile).split('\n')[0].trim());
    const playwright = require(path.join(root, 'tests', 'web', 'node_modules', 'playwright-core'));
    this.browser = await playwright.chromium.connectOverCDP(`http://127.0.0.1:${port}`);
    this.page = await until('the page', 30000, () => {
      for (const c of this.browser.contexts())
        for (const p of c.pages()) if (p.url().startsWith(address)) return p;
      return null;
    });
    await this.page.waitForSelector('#splash', { state: 'detached', timeout: 15000 });
  }

  async play() {
    const o = this.o;
    fs.mkdirSync(o.out, { recursive: true });
    if (o.pictures) fs.mkdirSync(this.pictures, { recursive: true });
    this.install();
    this.startGame();
    this.camera.start();
    let started;
    if (o.console) {
      if (o.wine) {
        // Through cmd, so that the windowed program's lines reach a file.
        this.program = this.spawn(o.wine, ['cmd', '/c', 'tessaro.exe -watch > ..\\konsole.txt 2>&1'], { cwd: this.home },
          'tessaro.txt');
      } else {
        this.program = this.spawn(this.exe, ['-watch'], { cwd: this.home, env: this.programEnv() }, 'konsole.txt');
      }
      started = Date.now();
      this.follow(path.join(this.o.out, 'konsole.txt'));
      await sleep(3000);
      await this.shoot('start');
    } else {
      this.program = this.run(this.exe, [], { cwd: this.home, env: this.programEnv() }, 'tessaro.txt');
      await this.openPage();
      await sleep(1500);  // the stand-in's window is up by now
      await this.shoot('bereit');
      await this.page.click('#btn-start');
      started = Date.now();
      await sleep(1500);
      await this.shoot('start');
    }

    let opened = null;
    const end = Date.now() + limit;
    for (const m of moments) {
      const seen = await until(m.name, Math.max(0, end - Date.now()), async () => {
        if (fs.existsSync(this.result)) return 'ended';
        return m.line.test(this.log()) ? 'seen' : null;
      }).catch(() => 'late');
      if (seen !== 'seen') break;
      if (!o.console) console.log(`demo: ${m.says} (${Math.round((Date.now() - started) / 1000)} s)`);
      if (m.name === 'geoeffnet') opened = Date.now();
      if (m.after) await sleep(m.after);
      await this.shoot(m.name);
    }
    // The stand-in ends a few seconds after it opened and tells how it went.
    await until('the stand-in\'s result', Math.max(5000, end - Date.now()), () => fs.existsSync(this.result))
      .catch(() => {});
    await this.shoot('ende');
    await this.camera.stop();
    return this.finish(started, opened);
  }

  async finish(started, opened) {
    const o = this.o;
    let result = {};
    try {
      result = JSON.parse(read(this.result));
    } catch {
      // no result: the stand-in did not end by itself
    }
    if (this.follower) clearInterval(this.follower);
    if (!o.console) await post(`${address}/api/control`, { action: 'quit' });
    if (this.browser) await this.browser.close().catch(() => {});
    await sleep(1000);
    for (const c of this.children) if (c.exitCode === null) c.kill();
    const gif = path.join(this.pictures, 'run.gif');
    const animated = this.camera.animate(gif);

    const outcome = {
      opened: result.opened === true,
      keys: result.keys ?? null,
      damage: result.damage ?? null,
      breaks: result.breaks ?? null,
      wall_seconds: opened ? Math.round((opened - started) / 100) / 10 : null,
      lock: { seed: o.seed, plates: o.plates, holes: o.holes },
      mode: o.console ? 'console' : 'interface',
      programs: o.wine ? 'windows under wine' : 'native',
      folder: path.resolve(o.out),
    };
    console.log(`opened: ${outcome.opened ? 'yes' : 'no'}   keys: ${outcome.keys ?? '-'}   damage: ${outcome.damage ?? '-'}` +
      `   wall time: ${outcome.wall_seconds === null ? '-' : outcome.wall_seconds + ' s'}`);
    if (o.pictures) console.log(`pictures: ${path.resolve(this.pictures)}${animated ? ' (run.gif is the whole run)' : ''}`);
    console.log(`files: ${path.resolve(o.out)} (the program's folder, its log and what the stand-in saw)`);
    fs.writeFileSync(path.join(o.out, 'outcome.json'), JSON.stringify(outcome, null, 2) + '\n');
    console.log(JSON.stringify(outcome));
    if (!outcome.opened) {
      const tail = this.log().trimEnd().split('\n').slice(-15).join('\n');
      console.error(`demo: the lock did not open; the end of tessaro.log:\n${tail}`);
    }
    return outcome.opened ? 0 : 1;
  }
}

async function main() {
  let o;
  try {
    o = parseArgs(process.argv.slice(2));
  } catch (e) {
    console.error(`demo: ${e.message}`);
    return 2;
  }
  const demo = new Demo(o);
  try {
    return await demo.play();
  } catch (e) {
    console.error(`demo: ${e.message}`);
    for (const c of demo.children) if (c.exitCode === null) c.kill();
    return 1;
  }
}

main().then((code) => process.exit(code));
