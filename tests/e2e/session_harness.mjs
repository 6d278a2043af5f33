// What the end-to-end suites share: the real program (either as a family installs it, the Debian
// package unpacked into a temporary root and started the way its menu entry starts it, or a built
// program on a copy of a course folder), its own account service on a fresh database, the audio
// tests' private PulseAudio daemon ("room" is what the microphone hears, "speakers" what the
// program plays), and the page driven over the DevTools protocol with the mouse, as a child would.
// Every step may leave a screenshot; a failing step names itself and prints the program's last
// output. Message boxes are found and answered from the program's --verbose log.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

import { Stop, connectToMovie, expect, freePort, sleep, until } from './devtools.mjs';

export { expect, freePort, sleep, until };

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

function commandLine(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').join(' ');
  } catch {
    return '';
  }
}

// A process's parent and its processor time so far (user and system, in ticks of the kernel's
// USER_HZ), or null once it has ended.
export function processStat(pid) {
  try {
    // The fields follow the command name, which is in parentheses and may hold anything.
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return { parent: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]) };
  } catch {
    return null;
  }
}

// Every process started (directly or not) by `pid`: its number, parent and processor time.
export function descendants(pid) {
  const processes = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = processStat(entry);
    if (stat) processes.set(Number(entry), stat);
  }
  const found = [];
  for (const [child, stat] of processes) {
    for (let p = stat.parent; p; p = processes.get(p)?.parent) {
      if (p === pid) {
        found.push({ pid: child, ...stat });
        break;
      }
    }
  }
  return found;
}

// The stack of every thread of a process (or of its main thread only), from gdb.
function threadStacks(pid, allThreads) {
  try {
    return run('gdb', ['-p', String(pid), '-batch', '-nx', '-ex', 'set pagination off',
      '-ex', allThreads ? 'thread apply all bt 30' : 'bt 40'], { timeout: 60000 })
      .split('\n').filter((line) => /^(Thread |#\d)/.test(line)).join('\n');
  } catch (error) {
    return 'no stacks: ' + error.message.split('\n')[0];
  }
}

// Espeak-ng's voice at 16 kHz mono, as the microphone would hear a child, after half a second of
// the room: the answers are spoken as soon as the program listens, and the answer cycle finds the
// start of speech against the quiet it has heard before it (a voice in its very first blocks sets
// that floor itself, and the answer then runs on to the movie's quiet while).
export function makeSpeech(folder, name, text) {
  const raw = path.join(folder, name + '-raw.wav');
  const wav = path.join(folder, name + '.wav');
  run('espeak-ng', ['-v', 'en', '-w', raw, text]);
  run('sox', [raw, '-r', '16000', '-c', '1', '-b', '16', wav, 'pad', '0.5']);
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
  // Either `deb` (the package) or `program` with `resourceFolder` (a course folder to copy).
  // With `roomTone`, the room is never exactly silent (see playRoomTone).
  constructor({ deb, program, resourceFolder, accountd, pulseRoom, shotFolder, shotEachStep = true, roomTone = false }) {
    this.deb = deb;
    this.roomTone = roomTone;
    this.builtProgram = program;
    this.resourceFolder = resourceFolder;
    this.shotEachStep = shotEachStep;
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
    if (this.deb) {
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
    } else {
      this.program = this.builtProgram;
      this.programArgs = [];
      this.courseFolder = path.join(this.home, 'course');
      fs.cpSync(this.resourceFolder, path.join(this.courseFolder, 'Resource'), { recursive: true });
    }

    // The course's account servers: our own service, on loopback.
    this.servicePort = await freePort();
    this.courseIni = path.join(this.courseFolder, 'Resource', 'course.ini');
    let courseText;
    if (fs.lstatSync(this.courseIni).isSymbolicLink()) {
      // The package's course.ini is a link to its configuration file in /etc, which lies in our
      // root here: the link is replaced by a file, so that nothing outside the root is touched.
      courseText = fs.readFileSync(path.join(this.root, fs.readlinkSync(this.courseIni)), 'utf8');
      fs.unlinkSync(this.courseIni);
    } else {
      courseText = fs.readFileSync(this.courseIni, 'utf8');
    }
    fs.writeFileSync(this.courseIni,
      courseText.replace(/^(accountServer|loginServer)\s*=.*$/mg, `$1 = 127.0.0.1:${this.servicePort}`));
    await this.startService();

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
    if (this.roomTone) this.playRoomTone();
    return this;
  }

  // A real microphone never hears exact silence, but the null sink behind the room gives exact
  // zeros wherever nothing plays, and how the speech engine judges a short phrase can depend on
  // how many exact zeros surround it. This white noise of about ±10 (of 32767), for the whole
  // suite, stays far below the energy the answer cycle counts as sound (a mean square of 300).
  playRoomTone() {
    const noise = track(spawn('sox', ['-n', '-r', '16000', '-c', '1', '-b', '16', '-e', 'signed-integer', '-t', 'raw', '-',
      'synth', '7200', 'whitenoise', 'vol', '0.0003'], { stdio: ['ignore', 'pipe', 'ignore'] }));
    const player = track(spawn('pacat', ['-d', 'room', '--raw', '--format=s16le', '--rate=16000', '--channels=1'],
      { env: { ...process.env, ...this.pulseEnv }, stdio: ['pipe', 'ignore', 'ignore'] }));
    player.stdin.on('error', () => {});
    noise.stdout.on('error', () => {});
    noise.stdout.pipe(player.stdin);
    this.children.push(noise, player);
  }

  // The account service on the course's port (again after stopService, on the same database).
  async startService() {
    const service = track(spawn(this.accountdProgram, ['--database', path.join(this.home, 'accounts.db'), '--settings', this.courseIni],
      { stdio: ['ignore', 'ignore', 'pipe'] }));
    this.service = service;
    this.children.push(service);
    this.serviceLog = new LineLog(service.stderr, 'accountd: ');
    await until('the account service', () => new Promise((resolve) => {
      if (service.exitCode !== null) throw new Stop('the account service ended: ' + this.serviceLog.tail(10));
      const socket = net.connect(this.servicePort, '127.0.0.1', () => { socket.end(); resolve(true); });
      socket.on('error', () => resolve(false));
    }));
  }

  // Takes the account service away, as when the network is down.
  async stopService() {
    const service = this.service;
    if (!service || service.exitCode !== null) return;
    const ended = new Promise((resolve) => service.on('exit', resolve));
    service.kill();
    await ended;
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
      if (shown() && this.shotEachStep) await shown().screenshot(name);
    } catch (error) {
      console.error(`FAILED at step "${name}": ${error.message}`);
      if (shown()) await shown().screenshot(name + ' FAILED').catch(() => {});
      this.reportOutput();
      throw error;
    }
  }

  // The last output of each program started and of the account service, for a failure report.
  reportOutput() {
    for (const p of this.programs) {
      console.error(`--- last output of ${p.label} (${p.alive() ? 'running' : 'ended with ' + p.exitCode}):\n${p.log.tail(40)}`);
    }
    if (this.serviceLog) console.error('--- account service:\n' + this.serviceLog.tail(10));
  }

  async close() {
    for (const program of this.programs) await program.stop();
    if (this.pulse) this.pulse.stdin.end();
    for (const child of this.children) if (child !== this.pulse && child.exitCode === null) child.kill();
    if (this.pulse) await until('the PulseAudio daemon to end', () => this.pulse.exitCode !== null, 10000).catch(() => this.pulse.kill());
    fs.rmSync(this.home, { recursive: true, force: true });
  }
}

export class Program {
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
    this.page = await connectToMovie(this.port, { alive: () => this.alive() });
    this.page.onSilence = (error) => this.reportSilence(error);
    this.silences = 0;
    this.client = this.page.client;
    await this.onMovie('tikomain.html');
    this.mainWindows = this.windows();
  }

  alive() { return this.exitCode === null; }

  // The page did not answer: while the program may still hang, its last output and where each of
  // its threads is (and the main thread of each of the web engine's processes: the renderers are
  // the zygote's children and keep its command line) go to the test's output, the first times.
  async reportSilence(error) {
    if (!this.alive() || ++this.silences > 2) return;
    console.error(`--- ${this.label}: ${error.message}; its last output:\n${this.log.tail(40)}`);
    console.error(`--- ${this.label}'s threads:\n${threadStacks(this.pid, true)}`);
    for (const { pid: helper, parent } of descendants(this.pid)) {
      const type = (/--type=(\S+)/.exec(commandLine(helper)) || [])[1];
      console.error(`--- web engine process ${helper} (${type}, started by ${parent}), main thread:\n${threadStacks(helper, false)}`);
    }
  }

  windows() {
    try {
      return run('xdotool', ['search', '--onlyvisible', '--pid', String(this.pid)], { timeout: 5000 })
        .trim().split('\n').filter(Boolean);
    } catch {
      return [];
    }
  }

  evaluate(expression, ms) { return this.page.evaluate(expression, ms); }
  post(expression) { return this.page.post(expression); }
  waitPage(what, expression, ms) { return this.page.waitPage(what, expression, ms); }
  onMovie(file) { return this.page.onMovie(file); }
  click(selector, options) { return this.page.click(selector, options); }
  type(selector, text) { return this.page.type(selector, text); }

  variable(name) { return this.evaluate(`movie.get(${JSON.stringify(name)})`); }

  async screenshot(name) {
    const file = path.join(this.suite.shotFolder,
      `${String(++this.suite.shotNumber).padStart(3, '0')}-${name.replace(/[^\w\u4e00-\u9fff]+/g, '-').replace(/-+$/, '')}.png`);
    if (this.page) {
      await this.page.screenshot(file);
    } else {
      run('import', ['-window', 'root', file]);
    }
    return file;
  }

  // Waits for the program's next message box, checks its text, photographs the screen with it and
  // answers it with `keys` (Enter: its default button); checks the answer the box logged ("OK" or
  // "Cancel") when `answer` is given. Returns the box's text.
  async answerBox(what, text, { keys = ['Return'], answer } = {}) {
    const shown = await this.log.find(what + ' message box', /message box: /, this.logCursor, 30000);
    const said = shown.line.slice(shown.line.indexOf('message box: ') + 'message box: '.length);
    this.logCursor = shown.index + 1;
    if (text !== undefined && said !== text) throw new Error(`${what} message box said "${said}", not "${text}"`);
    const box = await until(what + ' message box window', () => this.windows().find((w) => !this.mainWindows.includes(w)));
    await sleep(200);
    const file = path.join(this.suite.shotFolder,
      `${String(++this.suite.shotNumber).padStart(3, '0')}-box-${what.replace(/\W+/g, '-')}.png`);
    try { run('import', ['-window', 'root', file]); } catch { /* a missing photo is not the program's fault */ }
    const answered = this.log.find(what + ' message box answered', /message box answered: /, this.logCursor, 30000);
    await until(what + ' message box to take ' + keys.join('+'), async () => {
      if (this.log.lines.slice(this.logCursor).some((l) => /message box answered: /.test(l))) return true;
      try {
        run('xdotool', ['windowfocus', '--sync', box], { timeout: 5000 });
        run('xdotool', ['key', ...keys], { timeout: 5000 });
      } catch { /* the box may just have closed */ }
      await sleep(300);
      return this.log.lines.slice(this.logCursor).some((l) => /message box answered: /.test(l));
    });
    const { index, line } = await answered;
    this.logCursor = index + 1;
    if (answer !== undefined && !line.endsWith(': ' + answer)) throw new Error(`${what} message box answered "${line}", not ${answer}`);
    return said;
  }

  // Lines logged from now on only.
  markLog() { this.logCursor = this.log.lines.length; }

  // Waits until the program's log, from line `from` on, says it listens for the answer to
  // `phrase` (-1: the microphone test): its capture has started, so speech from now on is heard.
  listening(phrase, from, what = `the program listening for phrase ${phrase}`) {
    return this.log.find(what, new RegExp(`listening for the answer to phrase ${phrase}$`), from, 15000);
  }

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
    if (this.page) await this.page.close();
    this.page = null;
    this.client = null;
    if (this.alive()) {
      this.child.kill();
      await Promise.race([this.exited, sleep(5000)]);
      if (this.alive()) this.child.kill('SIGKILL');
    }
  }
}
