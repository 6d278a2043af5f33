// What the session and soak suites share: the program as a family installs it (the Debian package
// unpacked into a temporary root, started the way its menu entry starts it), its own account
// service on a fresh database, the audio tests' private PulseAudio daemon ("room" is what the
// microphone hears, "speakers" what the program plays), and the page driven over the DevTools
// protocol with the mouse, as a child would. Every step leaves a screenshot; a failing step names
// itself and prints the program's last output.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

let CDP;
try {
  CDP = (await import('chrome-remote-interface')).default;
} catch {
  console.error('chrome-remote-interface is missing: run "npm ci" in tests/e2e');
  process.exit(1);
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export async function until(what, check, ms = 30000) {
  const deadline = Date.now() + ms;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) return last;
    } catch (error) {
      last = error.message;
    }
    if (Date.now() > deadline) {
      throw new Error('timed out waiting for ' + what + (last !== undefined ? ' (last: ' + JSON.stringify(last) + ')' : ''));
    }
    await sleep(50);
  }
}

export function expect(what, actual, wanted) {
  if (JSON.stringify(actual) !== JSON.stringify(wanted)) {
    throw new Error(`${what}: got ${JSON.stringify(actual)}, wanted ${JSON.stringify(wanted)}`);
  }
}

// Lines a child process writes, kept for waiting on them and for a failure report.
class LineLog {
  constructor(stream, echoPrefix) {
    this.lines = [];
    let partial = '';
    stream.setEncoding('utf8');
    stream.on('data', (chunk) => {
      const parts = (partial + chunk).split('\n');
      partial = parts.pop();
      for (const line of parts) {
        this.lines.push(line);
        if (process.env.E2E_DEBUG) console.log(echoPrefix + line);
      }
    });
  }
  tail(count) { return this.lines.slice(-count).join('\n'); }
  // The index of the first line from `from` on that matches.
  async find(what, pattern, from = 0, ms = 30000) {
    return until(what, () => {
      for (let i = from; i < this.lines.length; ++i) if (pattern.test(this.lines[i])) return { index: i, line: this.lines[i] };
      return null;
    }, ms);
  }
}

function run(command, args, options = {}) {
  return execFileSync(command, args, { stdio: ['ignore', 'pipe', 'pipe'], timeout: 20000, ...options }).toString();
}

// Espeak-ng's voice at 16 kHz mono, as the microphone would hear a child.
export function makeSpeech(folder, name, text) {
  const raw = path.join(folder, name + '-raw.wav');
  const wav = path.join(folder, name + '.wav');
  run('espeak-ng', ['-v', 'en', '-w', raw, text]);
  run('sox', [raw, '-r', '16000', '-c', '1', '-b', '16', wav]);
  return wav;
}

// Children this process started, ended with it even when ctest stops it.
const started = new Set();
for (const signal of ['SIGTERM', 'SIGINT']) {
  process.on(signal, () => {
    // pulse_room ends its daemon itself once its input closes with this process.
    for (const child of started) if (child.exitCode === null && !child.endsWithInput) child.kill('SIGKILL');
    process.exit(1);
  });
}
function track(child) {
  started.add(child);
  return child;
}

export class Suite {
  constructor({ deb, accountd, pulseRoom, shotFolder }) {
    this.deb = deb;
    this.accountdProgram = accountd;
    this.pulseRoomProgram = pulseRoom;
    this.shotFolder = shotFolder;
    this.steps = [];
    this.children = [];
    this.programs = [];
    this.shotNumber = 0;
    fs.rmSync(shotFolder, { recursive: true, force: true });
    fs.mkdirSync(shotFolder, { recursive: true });
  }

  async open() {
    this.home = fs.mkdtempSync(path.join(os.tmpdir(), 'pelutiko-e2e-'));
    for (const dir of ['runtime', 'config', 'cache', 'data', 'state', 'speech']) {
      fs.mkdirSync(path.join(this.home, dir), { mode: 0o700 });
    }
    // As a family installs it: the package's files under a root of our own.
    this.root = path.join(this.home, 'root');
    run('dpkg-deb', ['-x', this.deb, this.root]);
    const desktop = fs.readFileSync(path.join(this.root, 'usr/share/applications/pelutiko.desktop'), 'utf8');
    const entry = (key) => (desktop.match(new RegExp('^' + key + '=(.*)$', 'm')) || [])[1];
    const exec = entry('Exec').split(/\s+/).filter((word) => !/^%[a-zA-Z]$/.test(word));
    this.program = path.join(this.root, exec[0]);
    this.programArgs = exec.slice(1);
    this.courseFolder = path.join(this.root, entry('Path'));
    if (!fs.existsSync(path.join(this.courseFolder, 'Resource', 'main.html'))) {
      throw new Error('the menu entry starts the program where there is no course: ' + entry('Path'));
    }

    // The course's account servers: our own service, on loopback.
    const servicePort = await freePort();
    this.courseIni = path.join(this.courseFolder, 'Resource', 'course.ini');
    fs.writeFileSync(this.courseIni, fs.readFileSync(this.courseIni, 'utf8')
      .replace(/^(accountServer|loginServer)\s*=.*$/mg, `$1 = 127.0.0.1:${servicePort}`));
    const service = track(spawn(this.accountdProgram, ['--database', path.join(this.home, 'accounts.db'), '--settings', this.courseIni],
      { stdio: ['ignore', 'ignore', 'pipe'] }));
    this.children.push(service);
    this.serviceLog = new LineLog(service.stderr, 'accountd: ');
    await until('the account service', () => new Promise((resolve) => {
      const socket = net.connect(servicePort, '127.0.0.1', () => { socket.end(); resolve(true); });
      socket.on('error', () => resolve(false));
    }));

    // The audio tests' PulseAudio daemon; it ends when our end of its input closes.
    const pulse = spawn(this.pulseRoomProgram, [], { stdio: ['pipe', 'pipe', 'pipe'] });
    pulse.endsWithInput = true;
    this.children.push(pulse);
    this.pulse = pulse;
    const pulseOut = new LineLog(pulse.stdout, 'pulse: ');
    const pulseErr = new LineLog(pulse.stderr, 'pulse: ');
    await until('the PulseAudio daemon', () => {
      if (pulse.exitCode !== null) throw new Error('pulse_room ended: ' + pulseErr.tail(20));
      return pulseOut.lines.includes('ready');
    }, 20000);
    this.pulseEnv = {};
    for (const line of pulseOut.lines) {
      const match = /^(PULSE_\w+)=(.*)$/.exec(line);
      if (match) this.pulseEnv[match[1]] = match[2];
    }
    this.speechFolder = path.join(this.home, 'speech');
    return this;
  }

  programEnv(extra = {}) {
    const env = {
      ...process.env,
      ...this.pulseEnv,
      XDG_RUNTIME_DIR: path.join(this.home, 'runtime'),
      XDG_CONFIG_HOME: path.join(this.home, 'config'),
      XDG_CACHE_HOME: path.join(this.home, 'cache'),
      XDG_DATA_HOME: path.join(this.home, 'data'),
      XDG_STATE_HOME: path.join(this.home, 'state'),
      ...extra,
    };
    delete env.DBUS_SESSION_BUS_ADDRESS;
    if (process.getuid && process.getuid() === 0) env.QTWEBENGINE_DISABLE_SANDBOX = '1';
    return env;
  }

  // Starts the program the way the menu entry does (its Exec in its Path), with --verbose.
  async start({ devtools = true } = {}) {
    const program = new Program(this, devtools);
    await program.start();
    this.programs.push(program);
    return program;
  }

  // Plays a WAV into the room in real time; resolves when it has been played.
  speak(wav) {
    return new Promise((resolve, reject) => {
      const player = spawn('paplay', ['-d', 'room', wav], { env: { ...process.env, ...this.pulseEnv }, stdio: 'ignore' });
      player.on('exit', (code) => (code === 0 ? resolve() : reject(new Error('paplay ended with ' + code))));
    });
  }

  // The loudest sample the speakers got in a time span, from a recording of their monitor.
  listenToSpeakers() {
    const recorder = spawn('parec', ['-d', 'speakers.monitor', '--raw', '--format=s16le', '--rate=16000', '--channels=1'],
      { env: { ...process.env, ...this.pulseEnv }, stdio: ['ignore', 'pipe', 'ignore'] });
    track(recorder);
    this.children.push(recorder);
    const chunks = [];
    recorder.stdout.on('data', (data) => {
      let peak = 0;
      for (let i = 0; i + 1 < data.length; i += 2) peak = Math.max(peak, Math.abs(data.readInt16LE(i)));
      chunks.push({ at: Date.now(), peak });
    });
    return {
      peakBetween: (from, to) => chunks.filter((c) => c.at >= from && c.at <= to).reduce((m, c) => Math.max(m, c.peak), 0),
    };
  }

  // One step of the session: on failure, which step, the program's and the service's last output.
  async step(name, body) {
    const started = Date.now();
    const shown = () => this.programs.filter((p) => p.client && p.alive()).pop();
    try {
      await body();
      this.steps.push({ name, ms: Date.now() - started });
      console.log(`ok   ${name} (${((Date.now() - started) / 1000).toFixed(1)} s)`);
      if (shown()) await shown().screenshot(name);
    } catch (error) {
      console.error(`FAILED at step "${name}": ${error.message}`);
      if (shown()) await shown().screenshot(name + ' FAILED').catch(() => {});
      for (const p of this.programs) {
        console.error(`--- last output of ${p.label} (${p.alive() ? 'running' : 'ended with ' + p.exitCode}):\n${p.log.tail(40)}`);
      }
      console.error('--- account service:\n' + this.serviceLog.tail(10));
      throw error;
    }
  }

  async close() {
    for (const program of this.programs) await program.stop();
    if (this.pulse) this.pulse.stdin.end();
    for (const child of this.children) if (child !== this.pulse && child.exitCode === null) child.kill();
    if (this.pulse) await until('the PulseAudio daemon to end', () => this.pulse.exitCode !== null, 10000).catch(() => this.pulse.kill());
    fs.rmSync(this.home, { recursive: true, force: true });
  }
}

class Program {
  constructor(suite, devtools) {
    this.suite = suite;
    this.devtools = devtools;
    this.label = `pelutiko #${suite.programs.length + 1}`;
    this.exitCode = null;
    this.mainWindows = [];
    this.logCursor = 0;
  }

  async start() {
    const extra = {};
    if (this.devtools) {
      this.port = await freePort();
      extra.QTWEBENGINE_REMOTE_DEBUGGING = '127.0.0.1:' + this.port;
    }
    this.child = track(spawn(this.suite.program, [...this.suite.programArgs, '--verbose'],
      { cwd: this.suite.courseFolder, env: this.suite.programEnv(extra), stdio: ['ignore', 'ignore', 'pipe'] }));
    this.pid = this.child.pid;
    this.log = new LineLog(this.child.stderr, this.label + ': ');
    this.exited = new Promise((resolve) => this.child.on('exit', (code, signal) => {
      this.exitCode = code === null ? signal : code;
      resolve(this.exitCode);
    }));
    if (!this.devtools) return;
    const target = await until('the start movie', async () => {
      if (!this.alive()) throw new Error('the program ended with ' + this.exitCode);
      const targets = await CDP.List({ host: '127.0.0.1', port: this.port });
      return targets.find((t) => t.type === 'page' && t.url.endsWith('/tikomain.html'));
    }, 60000);
    this.client = await CDP({ host: '127.0.0.1', port: this.port, target });
    await this.onMovie('tikomain.html');
    this.mainWindows = this.windows();
  }

  alive() { return this.exitCode === null; }

  windows() {
    try {
      return run('xdotool', ['search', '--onlyvisible', '--pid', String(this.pid)], { timeout: 5000 })
        .trim().split('\n').filter(Boolean);
    } catch {
      return [];
    }
  }

  // The page answers through the program's own event loop: a program that hangs makes this fail.
  async evaluate(expression, ms = 15000) {
    let timer;
    const { result, exceptionDetails } = await Promise.race([
      this.client.Runtime.evaluate({ expression, awaitPromise: true, returnByValue: true }),
      new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`the page did not answer within ${ms / 1000} s (is the program hanging?)`)), ms); }),
    ]).finally(() => clearTimeout(timer));
    if (exceptionDetails) throw new Error(exceptionDetails.exception?.description || exceptionDetails.text);
    return result.value;
  }

  // Runs a script in the page without waiting for a message box it may open to be answered.
  async post(expression) {
    const sent = this.client.Runtime.evaluate({ expression });
    sent.catch(() => {});
    await Promise.race([sent, sleep(2000)]);
  }

  waitPage(what, expression, ms = 30000) {
    return until(what, async () => {
      if (!this.alive()) throw new Error('the program ended with ' + this.exitCode);
      return this.evaluate(expression);
    }, ms);
  }

  async onMovie(file) {
    await this.waitPage(file, `location.pathname.endsWith('/${file}') && document.readyState === 'complete' && !!window.movie`, 60000);
    await this.evaluate('new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))))');
  }

  // A click of the mouse at the middle of the element, as long as it is what the child sees there.
  async click(selector) {
    const box = await this.waitPage('a visible ' + selector, `(() => {
      const e = document.querySelector(${JSON.stringify(selector)});
      if (!e || !e.offsetParent || e.disabled || e.hidden) return null;
      const r = e.getBoundingClientRect();
      const x = r.x + r.width / 2, y = r.y + r.height / 2;
      const there = document.elementFromPoint(x, y);
      return there && (there === e || e.contains(there)) ? { x, y } : null;
    })()`);
    // The web engine acknowledges a mouse event once the program's event loop has passed it on;
    // a click that opens a message box may be acknowledged only after the box is answered.
    for (const type of ['mousePressed', 'mouseReleased']) {
      const sent = this.client.Input.dispatchMouseEvent({ type, x: box.x, y: box.y, button: 'left', clickCount: 1 });
      sent.catch(() => {});
      await Promise.race([sent, sleep(2000)]);
    }
  }

  // Clicks a text field and types into it.
  async type(selector, text) {
    await this.click(selector);
    await this.waitPage(selector + ' focused', `document.activeElement === document.querySelector(${JSON.stringify(selector)})`);
    await this.evaluate(`document.querySelector(${JSON.stringify(selector)}).select()`);
    await this.client.Input.insertText({ text });
  }

  variable(name) { return this.evaluate(`movie.get(${JSON.stringify(name)})`); }

  async screenshot(name) {
    const file = path.join(this.suite.shotFolder,
      `${String(++this.suite.shotNumber).padStart(2, '0')}-${name.replace(/[^\w\u4e00-\u9fff]+/g, '-').replace(/-+$/, '')}.png`);
    if (this.client) {
      const shot = this.client.Page.captureScreenshot({ format: 'png' });
      shot.catch(() => {});
      const { data } = await Promise.race([shot, sleep(15000).then(() => { throw new Error('no screenshot within 15 s'); })]);
      fs.writeFileSync(file, Buffer.from(data, 'base64'));
    } else {
      run('import', ['-window', 'root', file]);
    }
    return file;
  }

  // Waits for the program's next message box, checks its text, photographs the screen with it and
  // answers it with Enter (its default button). Returns the box's text.
  async answerBox(what, text) {
    const shown = await this.log.find(what + ' message box', /message box: /, this.logCursor, 30000);
    const said = shown.line.slice(shown.line.indexOf('message box: ') + 'message box: '.length);
    this.logCursor = shown.index + 1;
    if (text !== undefined && said !== text) throw new Error(`${what} message box said "${said}", not "${text}"`);
    const box = await until(what + ' message box window', () => this.windows().find((w) => !this.mainWindows.includes(w)));
    await sleep(200);
    const file = path.join(this.suite.shotFolder,
      `${String(++this.suite.shotNumber).padStart(2, '0')}-box-${what.replace(/\W+/g, '-')}.png`);
    try { run('import', ['-window', 'root', file]); } catch { /* a missing photo is not the program's fault */ }
    const answered = this.log.find(what + ' message box answered', /message box answered: /, this.logCursor, 30000);
    await until(what + ' message box to take Enter', async () => {
      if (this.log.lines.slice(this.logCursor).some((l) => /message box answered: /.test(l))) return true;
      try {
        run('xdotool', ['windowfocus', '--sync', box], { timeout: 5000 });
        run('xdotool', ['key', 'Return'], { timeout: 5000 });
      } catch { /* the box may just have closed */ }
      await sleep(300);
      return this.log.lines.slice(this.logCursor).some((l) => /message box answered: /.test(l));
    });
    this.logCursor = (await answered).index + 1;
    return said;
  }

  // Lines logged from now on only.
  markLog() { this.logCursor = this.log.lines.length; }

  residentKiB() { return this.memoryKiB().VmRSS; }

  // The program's own process (the web engine's helpers are other processes): VmRSS, RssAnon, RssFile.
  memoryKiB() {
    const status = fs.readFileSync(`/proc/${this.pid}/status`, 'utf8');
    const field = (name) => Number(new RegExp('^' + name + ':\\s+(\\d+)', 'm').exec(status)[1]);
    return { VmRSS: field('VmRSS'), RssAnon: field('RssAnon'), RssFile: field('RssFile') };
  }

  async waitExit(ms = 30000) {
    await Promise.race([this.exited, sleep(ms).then(() => { throw new Error(`${this.label} did not end within ${ms / 1000} s`); })]);
    return this.exitCode;
  }

  async stop() {
    if (this.client) await this.client.close().catch(() => {});
    this.client = null;
    if (this.alive()) {
      this.child.kill();
      await Promise.race([this.exited, sleep(5000)]);
      if (this.alive()) this.child.kill('SIGKILL');
    }
  }
}
