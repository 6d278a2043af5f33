// Drives every movie of the demo course in the real program over the Chrome DevTools Protocol, on a
// copy of the course and its own account service, and saves a screenshot of every screen:
// - the greeting names nobody at start and after a failed sign-in, the user after a sign-in, a
//   lesson and a practice, and nobody again after a sign-out;
// - sign-in and registration keep what was typed after every failure (refused, unreachable
//   service, checks of the form itself) and never send an empty or mistyped password;
// - settings show the stored values and write only what changed;
// - every lesson card speaks its phrase when it appears, and the first again on a tap (the page
//   records the start and end of each sound);
// - every practice reaches the microphone step and sends the phrase's index; stars and word marks
//   follow "score" and "wordMarks";
// - a double tap on a lesson's home button never ends the program; leaving asks first.
// Usage: node course_movies.mjs <pelutiko> <pelutiko-accountd> <Resource folder> <screenshot folder> <label>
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

const [program, accountd, resourceFolder, shotFolder, label] = process.argv.slice(2);
fs.mkdirSync(shotFolder, { recursive: true });
const timeoutMs = 30000;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function until(what, check, ms = timeoutMs) {
  const deadline = Date.now() + ms;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) return last;
    } catch (error) {
      last = error.message;
    }
    if (Date.now() > deadline) throw new Error('timed out waiting for ' + what + (last ? ' (last: ' + JSON.stringify(last) + ')' : ''));
    await sleep(100);
  }
}

function expect(what, actual, wanted) {
  if (JSON.stringify(actual) !== JSON.stringify(wanted)) {
    throw new Error(`${what}: got ${JSON.stringify(actual)}, wanted ${JSON.stringify(wanted)}`);
  }
}

// A private home and a copy of the course whose servers point at our own account service.
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'pelutiko-course-'));
const course = path.join(home, 'course');
fs.cpSync(resourceFolder, path.join(course, 'Resource'), { recursive: true });
for (const dir of ['runtime', 'config', 'cache', 'data']) fs.mkdirSync(path.join(home, dir), { mode: 0o700 });
const servicePort = await freePort();
const courseIni = path.join(course, 'Resource', 'course.ini');
fs.writeFileSync(courseIni, fs.readFileSync(courseIni, 'utf8')
  .replace(/^(accountServer|loginServer)\s*=.*$/mg, `$1 = 127.0.0.1:${servicePort}`));
const database = path.join(home, 'accounts.db');
let service = null;
async function startService() {
  service = spawn(accountd, ['--database', database, '--settings', courseIni], { stdio: ['ignore', 'ignore', 'inherit'] });
  await until('the account service', () => new Promise((resolve) => {
    const socket = net.connect(servicePort, '127.0.0.1', () => { socket.end(); resolve(true); });
    socket.on('error', () => resolve(false));
  }));
}
function stopService() {
  if (service) service.kill();
  service = null;
}

// An earlier run left a stored user and stored settings.
const settingsFile = path.join(home, 'config', 'Qor Software', 'Tiko.conf');
fs.mkdirSync(path.dirname(settingsFile), { recursive: true });
fs.writeFileSync(settingsFile, '[General]\nuserId=grandma\npause=5\nlevel=3\n');
const storedSetting = (name) => (fs.readFileSync(settingsFile, 'utf8').match(new RegExp('^' + name + '=(.*)$', 'm')) || [])[1];

const debugPort = await freePort();
const env = {
  ...process.env,
  QTWEBENGINE_REMOTE_DEBUGGING: '127.0.0.1:' + debugPort,
  XDG_RUNTIME_DIR: path.join(home, 'runtime'),
  XDG_CONFIG_HOME: path.join(home, 'config'),
  XDG_CACHE_HOME: path.join(home, 'cache'),
  XDG_DATA_HOME: path.join(home, 'data'),
};
if (process.getuid && process.getuid() === 0) env.QTWEBENGINE_DISABLE_SANDBOX = '1';

await startService();
const child = spawn(program, [], { cwd: course, env, stdio: ['ignore', 'ignore', 'pipe'] });
let exitCode = null;
const exited = new Promise((resolve) => child.on('exit', (code) => { exitCode = code; resolve(code); }));
const alive = () => exitCode === null;

function visibleWindows() {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(child.pid)],
      { stdio: ['ignore', 'pipe', 'ignore'], timeout: 5000 }).toString().trim().split('\n').filter(Boolean);
  } catch {
    return [];
  }
}
let mainWindows = [];
// Answers the program's next message box with the given keys (Return: the default button).
async function answerBox(what, keys = ['Return'], ms = timeoutMs) {
  const box = await until(what + ' message box', () => visibleWindows().find((w) => !mainWindows.includes(w)), ms);
  if (shotFolder) {
    await sleep(300);
    try {
      execFileSync('import', ['-window', 'root', path.join(shotFolder, `${label}-box-${what.replace(/\W+/g, '-')}.png`)],
        { timeout: 10000 });
    } catch { /* a missing screenshot of a box is not a fault of the program */ }
  }
  if (process.env.E2E_DEBUG) console.log('answering', what, box);
  execFileSync('xdotool', ['windowfocus', '--sync', box], { stdio: 'ignore', timeout: 5000 });
  for (const key of keys) execFileSync('xdotool', ['key', key], { stdio: 'ignore', timeout: 5000 });
  await until(what + ' message box closed', () => !visibleWindows().includes(box));
}

let client;
let failed = false;
const unitNumbers = fs.readdirSync(resourceFolder).map((name) => /^unit(\d+)\.html$/.exec(name))
  .filter(Boolean).map((match) => Number(match[1])).sort((a, b) => a - b);
const practices = fs.readdirSync(resourceFolder).map((name) => /^practice(\d+)\.html$/.exec(name))
  .filter(Boolean).map((match) => Number(match[1])).sort((a, b) => a - b);

try {
  const target = await until('the start movie', async () => {
    const targets = await CDP.List({ host: '127.0.0.1', port: debugPort });
    return targets.find((t) => t.type === 'page' && t.url.endsWith('/tikomain.html'));
  });
  client = await CDP({ host: '127.0.0.1', port: debugPort, target });
  const { Runtime, Page, Input } = client;
  const evaluate = async (expression) => {
    const reply = await Runtime.evaluate({ expression, awaitPromise: true, returnByValue: true });
    if (reply.exceptionDetails) throw new Error(reply.exceptionDetails.exception?.description || reply.exceptionDetails.text);
    return reply.result.value;
  };
  const centre = (selector) => until(selector + ' on screen', () => evaluate(`(() => {
      const e = Array.from(document.querySelectorAll(${JSON.stringify(selector)})).find((e) => e.offsetParent);
      if (!e || e.disabled) return null;
      const r = e.getBoundingClientRect();
      return { x: r.x + r.width / 2, y: r.y + r.height / 2, width: r.width, height: r.height };
    })()`));
  // A tap that opens a message box of the program: the protocol may answer the release only once
  // the box is closed, so it is not waited for.
  const tap = async (selector, { opensBox = false } = {}) => {
    const box = await centre(selector);
    if (process.env.E2E_DEBUG) console.log('tap', selector);
    await Input.dispatchMouseEvent({ type: 'mousePressed', x: box.x, y: box.y, button: 'left', clickCount: 1 });
    const released = Input.dispatchMouseEvent({ type: 'mouseReleased', x: box.x, y: box.y, button: 'left', clickCount: 1 });
    if (!opensBox) await released;
    else released.catch(() => {});
    return box;
  };
  const type = async (selector, text) => {
    await tap(selector);
    await evaluate(`(() => { const e = Array.from(document.querySelectorAll(${JSON.stringify(selector)})).find((e) => e.offsetParent);
      e.value = ''; e.dispatchEvent(new Event('input')); })()`);
    if (text) await Input.insertText({ text });
  };
  const valueOf = (selector) => evaluate(`Array.from(document.querySelectorAll(${JSON.stringify(selector)})).find((e) => e.offsetParent).value`);
  const textOf = (selector) => evaluate(`document.querySelector(${JSON.stringify(selector)}).textContent`);
  const frameId = () => evaluate(`document.querySelector('.frame.shown').id`);
  const sent = () => evaluate('window.__sent');
  // Every command the movie sends is noted on the page (the host still gets it).
  const onMovie = async (file) => {
    await until(file, () => evaluate(
      `location.pathname.endsWith('/${file}') && document.readyState === 'complete' && !!window.course`));
    await evaluate(`(() => { window.__sent = []; const send = window.fscommand;
      window.fscommand = (c, a) => { window.__sent.push([c, a]); send(c, a); }; return true; })()`);
  };
  const shot = async (name) => {
    await evaluate(`Promise.all(Array.from(document.images).map((i) => i.decode().catch(() => {})))
      .then(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true)))))`);
    const { data } = await Page.captureScreenshot({ format: 'png' });
    fs.writeFileSync(path.join(shotFolder, `${label}-${name}.png`), Buffer.from(data, 'base64'));
    // Nothing on screen runs over the window's edge (a long phrase once ran off a practice card).
    const outside = await evaluate(`Array.from(document.querySelectorAll('.frame.shown *, .top *'))
      .filter((e) => e.offsetParent && e.getClientRects().length)
      .map((e) => ({ e: e.className || e.tagName, r: e.getBoundingClientRect() }))
      .filter(({ r }) => r.left < -1 || r.top < -1 || r.right > innerWidth + 1 || r.bottom > innerHeight + 1)
      .map(({ e, r }) => e + ' ' + Math.round(r.left) + ',' + Math.round(r.top) + ',' + Math.round(r.right) + ',' + Math.round(r.bottom))`);
    expect(`elements outside the window on ${name}`, outside, []);
  };
  // Every button on screen is a target a small finger can hit.
  const checkTargets = async (where) => {
    const small = await evaluate(`Array.from(document.querySelectorAll('button')).filter((b) => b.offsetParent)
      .map((b) => { const r = b.getBoundingClientRect(); return { b: b.textContent.trim(), w: Math.round(r.width), h: Math.round(r.height) }; })
      .filter((r) => r.w < 64 || r.h < 64)`);
    expect(`buttons smaller than 64 px on ${where}`, small, []);
  };
  const greeting = () => textOf('#greeting');
  const deliver = (call) => evaluate(`window.__pelutikoDeliver(${JSON.stringify(call)}), true`);
  const hostCalls = (name) => deliver(['call', `<invoke   name="${name}"   returntype="xml"></invoke>`]);

  await onMovie('tikomain.html');
  mainWindows = await until('the main window', () => { const w = visibleWindows(); return w.length ? w : null; });
  await shot('main-home');
  await checkTargets('the start screen');
  // A stored user from an earlier run is not signed in.
  expect('greeting at start', await greeting(), '小朋友，你好！');
  expect('stored user handed to the sign-in form', await evaluate(`movie.get('userId')`), 'grandma');

  // Topics.
  const topics = await evaluate(`Array.from(document.querySelectorAll('.topic-frame')).map((f) => f.id)`);
  for (const topic of topics) {
    await tap(`[data-goto-id="${topic}"]`);
    await until(topic, async () => (await frameId()) === topic);
    await shot('main-' + topic);
    await checkTargets(topic);
    await tap('.frame.shown [data-goto="0"]');
    await until('home', async () => (await frameId()) === 'home');
  }

  // Settings: the stored values are marked; saving untouched settings writes nothing; a new level
  // is written alone.
  await tap('[data-goto-id="settings"]');
  await until('settings', async () => (await frameId()) === 'settings');
  expect('marked settings', await evaluate(`Array.from(document.querySelectorAll('.choice.chosen')).map((b) => b.textContent)`), ['挑战', '5秒']);
  await shot('main-settings');
  await checkTargets('settings');
  await tap('#save');
  await until('home', async () => (await frameId()) === 'home');
  expect('commands after saving untouched settings', await sent(), []);
  await tap('[data-goto-id="settings"]');
  await tap('[data-level="1"]');
  await tap('#save');
  await until('the new level', () => storedSetting('level') === '1');
  expect('commands after changing the level', await sent(), [['ChangeLevel', '1']]);
  expect('stored pause', storedSetting('pause'), '5');
  console.log('settings show and keep the stored values');

  // Leaving asks first, in the page.
  await tap('#exit-button');
  await until('the question', () => evaluate(`!document.getElementById('ask-exit').hidden`));
  await shot('main-exit-question');
  await checkTargets('the exit question');
  await tap('#exit-cancel');
  await until('the question gone', () => evaluate(`document.getElementById('ask-exit').hidden`));
  expect('commands after answering no', (await sent()).filter(([c]) => c === 'window_close'), []);

  // Registration: the form's own checks, then a new user.
  await tap('#account-button');
  await until('sign-in form', async () => (await frameId()) === 'signin');
  expect('stored user in the sign-in form', await valueOf('#signin-form [name="userId"]'), 'grandma');
  await shot('main-signin');
  await checkTargets('the sign-in form');
  await tap('[data-goto-id="register"]');
  await until('registration form', async () => (await frameId()) === 'register');
  await type('#register-form [name="userId"]', 'xiaoming');
  await type('#register-form [name="nickName"]', '小明');
  const formChecks = [
    { password: '', again: '', problem: '密码不能为空，请输入密码。' },
    { password: 'secret1', again: 'secret2', problem: '两次输入的密码不一样，请再输一次。' },
  ];
  for (const check of formChecks) {
    await type('#register-form [name="passWord"]', check.password);
    await type('#register-form [name="passWordAgain"]', check.again);
    await tap('#register-submit');
    expect('form problem', await textOf('#register-form .problem'), check.problem);
    expect('commands after a refused form', (await sent()).filter(([c]) => c === 'register'), []);
  }
  await shot('main-register-problem');
  await type('#register-form [name="passWordAgain"]', 'secret1');
  await tap('#register-submit', { opensBox: true });
  await answerBox('registration');
  await until('home after registering', async () => (await frameId()) === 'home');
  await until('greeting after registering', async () => (await greeting()) === 'xiaoming，你好！');
  await shot('main-home-signed-in');
  console.log('registered');

  // Sign-out through "account": the host asks, OK signs out.
  await tap('#account-button', { opensBox: true });
  await answerBox('sign-out', ['Tab', 'space']);
  await until('greeting after signing out', async () => (await greeting()) === '小朋友，你好！');
  console.log('signed out');

  // Each failure keeps what was typed and says what went wrong.
  const keeps = async (form, fields, problem) => {
    await until(`${form} kept`, async () => (await frameId()) === form.replace('-form', ''));
    for (const [name, value] of Object.entries(fields)) {
      expect(`${form} ${name} after a failure`, await valueOf(`#${form} [name="${name}"]`), value);
    }
    expect(`${form} problem`, await textOf(`#${form} .problem`), problem);
    expect('greeting after a failure', await greeting(), '小朋友，你好！');
  };
  await tap('#account-button');
  await until('sign-in form', async () => (await frameId()) === 'signin');
  await tap('[data-goto-id="register"]');
  await type('#register-form [name="passWord"]', 'other');
  await type('#register-form [name="passWordAgain"]', 'other');
  await tap('#register-submit', { opensBox: true });
  await answerBox('registration refused');
  await keeps('register-form', { userId: 'xiaoming', passWord: 'other', passWordAgain: 'other', nickName: '小明' },
    '注册失败！请检查填写的内容和网络，再试一次。');
  await shot('main-register-failed');
  await tap('#register .pager [data-goto-id="signin"]');
  await type('#signin-form [name="passWord"]', 'wrong');
  await tap('#signin-submit', { opensBox: true });
  await answerBox('sign-in refused');
  await keeps('signin-form', { userId: 'xiaoming', passWord: 'wrong' }, '登录失败！请检查用户名、密码和网络，再试一次。');
  await shot('main-signin-failed');
  stopService();
  await type('#signin-form [name="passWord"]', 'secret1');
  await tap('#signin-submit', { opensBox: true });
  await answerBox('service unreachable');
  await keeps('signin-form', { userId: 'xiaoming', passWord: 'secret1' }, '登录失败！请检查用户名、密码和网络，再试一次。');
  await startService();
  await tap('#signin-submit');
  await until('home after signing in', async () => (await frameId()) === 'home');
  await until('greeting after signing in', async () => (await greeting()) === 'xiaoming，你好！');
  expect('password after signing in', await evaluate(`movie.get('passWord')`), '');
  console.log('sign-in form keeps its input after each failure');

  // Lessons: every card speaks when it appears and again on a tap.
  const topicOf = (unit) => evaluate(`document.querySelector('[data-command="Unit"][data-argument="${unit}"]').closest('.frame').id`);
  const soundsSince = (start, phrase) => evaluate(
    `course.sounds.slice(${start}).filter((s) => s.phrase === ${phrase}).map((s) => s.event)`);
  const speaks = async (what, phrase, start) => {
    await until(`${what} speaking`, async () => {
      const events = await soundsSince(start, phrase);
      if (events.includes('error') || events.includes('refused')) throw new Error(`${what}: sound ${events.join(',')}`);
      return events.includes('started') && events.includes('ended');
    });
  };
  let firstLesson = true;
  for (const unit of unitNumbers) {
    const topic = await topicOf(unit);
    await tap(`[data-goto-id="${topic}"]`);
    await tap(`[data-command="Unit"][data-argument="${unit}"]`);
    await onMovie(`unit${unit}.html`);
    const cards = await evaluate(`document.querySelectorAll('.card-frame').length`);
    for (let card = 0; card < cards; ++card) {
      if (card > 0) {
        const start = await evaluate('course.sounds.length');
        await tap('.frame.shown [data-goto="' + card + '"]');
        await speaks(`unit ${unit} card ${card}`, card, start);
      } else {
        await speaks(`unit ${unit} card 0`, 0, 0);
      }
      await shot(`unit${unit}-card${card}`);
      if (firstLesson) await checkTargets(`lesson card ${card}`);
      if (card === 0) {
        const again = await evaluate('course.sounds.length');
        await tap('.frame.shown [data-say]:not(.picture-button)');
        await speaks(`unit ${unit} card ${card} again`, card, again);
      }
    }
    await tap('.frame.shown [data-goto="' + cards + '"]');
    await until('the end of the lesson', () => evaluate(`document.querySelector('.frame.shown').classList.contains('finish-frame')`));
    await shot(`unit${unit}-finish`);
    if (firstLesson) {
      // A double tap on home: the second tap lands on the start movie, where nothing ends the program.
      const box = await centre('.home');
      for (const clickCount of [1, 2]) {
        for (const type of ['mousePressed', 'mouseReleased']) {
          await Input.dispatchMouseEvent({ type, x: box.x, y: box.y, button: 'left', clickCount });
        }
        await sleep(120);
      }
      await sleep(1500);
      if (!alive()) throw new Error('a double tap on home ended the program');
      firstLesson = false;
    } else {
      await tap('.home');
    }
    await onMovie('main.html');
    await until(`greeting after lesson ${unit}`, async () => (await greeting()) === 'xiaoming，你好！');
    expect(`frame after lesson ${unit}`, await frameId(), topic);
    await tap('.frame.shown [data-goto="0"]');
  }
  console.log(`${unitNumbers.length} lessons spoke every card`);

  // Practices: the microphone step of every phrase, stars and word marks from the host's answer.
  const starCases = [
    { score: '-3', stars: 0, status: '再试一次' },
    { score: '0', stars: 0, status: '再试一次' },
    { score: '1', stars: 1, status: '不错！' },
    { score: '59', stars: 1, status: '不错！' },
    { score: '60', stars: 2, status: '很好！' },
    { score: '84', stars: 2, status: '很好！' },
    { score: '85', stars: 3, status: '太棒了！' },
    { score: '100', stars: 3, status: '太棒了！' },
  ];
  const unitFiles = practices.filter((unit) => fs.existsSync(path.join(resourceFolder, `unit${unit}.dll`)) &&
                                              fs.existsSync(path.join(resourceFolder, `unit${unit}.dat`)));
  // A practice whose unit has no speech data yet cannot open through "Practice" (the host says it
  // cannot read the model); its movie is then opened in place of the unit's lesson, which still
  // drives it in the real host, without the engine.
  const withoutData = practices.filter((unit) => !unitFiles.includes(unit));
  if (withoutData.length) {
    console.log(`practices ${withoutData.join(', ')} opened as lessons: no unit speech data in Resource/`);
    for (const unit of withoutData) {
      fs.copyFileSync(path.join(course, 'Resource', `practice${unit}.html`), path.join(course, 'Resource', `unit${unit}.html`));
    }
  }
  let firstPractice = true;
  for (const unit of practices) {
    const topic = await topicOf(unit);
    await tap(`[data-goto-id="${topic}"]`);
    const withData = unitFiles.includes(unit);
    await tap(`[data-command="${withData ? 'Practice' : 'Unit'}"][data-argument="${unit}"]`);
    await onMovie(`${withData ? 'practice' : 'unit'}${unit}.html`);
    await shot(`practice${unit}-start`);
    if (firstPractice) {
      await checkTargets('the practice start');
      await tap('#mic-test');
      expect('microphone test command', await sent(), [['RecordStart', '-1']]);
      await hostCalls('testOk');
      expect('microphone test result', await textOf('#mic-state'), '话筒没问题！按“开始”吧。');
    }
    await tap('#begin');
    // The stored level L asks the first L + 1 phrases of a practice the host opened.
    const level = withData ? Number(storedSetting('level')) || 0 : 0;
    const all = await evaluate(`document.querySelectorAll('.ask-frame').length`);
    const phrases = level > 0 ? Math.min(all, level + 1) : all;
    for (let phrase = 0; phrase < phrases; ++phrase) {
      await until(`practice ${unit} phrase ${phrase}`, () => evaluate(`document.querySelector('.frame.shown').dataset.phrase === '${phrase}'`));
      await speaks(`practice ${unit} phrase ${phrase}`, phrase, 0);
      await shot(`practice${unit}-phrase${phrase}`);
      await evaluate('window.__sent = [], true');
      await tap('.frame.shown .mic');
      expect('microphone step', await sent(), [['RecordStart', String(phrase)]]);
      await until('listening', () => evaluate(`document.body.dataset.state === 'listening'`));
      if (firstPractice && phrase === 0) {
        await shot(`practice${unit}-listening`);
        await checkTargets('the microphone step');
        // What the host tells the movie after an answer, as a table.
        const words = await evaluate(`Array.from(document.querySelectorAll('.frame.shown .phrase .w')).map((w) => w.textContent)`);
        const marks = words.map((w, i) => `${encodeURIComponent(w.toLowerCase())}:${i % 2 ? 0 : 1}`).join('|');
        for (const item of starCases) {
          await deliver(['set', 'wordMarks', marks]);
          await deliver(['set', 'score', item.score]);
          await hostCalls('ShowRight');
          await deliver(['play']);
          expect(`stars for ${item.score}`, await evaluate(`document.querySelectorAll('.frame.shown .stars i.on').length`), item.stars);
          expect(`words for ${item.score}`, await evaluate(`Array.from(document.querySelectorAll('.frame.shown .phrase .w')).map((w) => w.className)`),
            words.map((w, i) => (i % 2 ? 'w bad' : 'w good')));
          expect(`praise for ${item.score}`, await textOf('.frame.shown .status'), item.status);
          if (item.score === '60') await shot(`practice${unit}-stars`);
          await tap('.frame.shown [data-again]');
          await tap('.frame.shown .mic');
        }
        // Nothing heard: the child may simply speak again.
        await hostCalls('ShowWrong');
        expect('after nothing was heard', await textOf('.frame.shown .status'), '没听清楚，再说一次吧！');
        await tap('.frame.shown .mic');
      }
      await tap('.frame.shown .mic');
      expect('end of the answer', (await sent()).slice(-1), [['RecordEnd', '']]);
      // The program may report that it heard nothing (no microphone here).
      await answerBox('nothing heard', ['Return'], 1000).catch(() => {});
      if (await evaluate(`document.body.dataset.state === 'idle'`)) await tap('.frame.shown .mic');
      await deliver(['set', 'wordMarks', '']);
      await deliver(['set', 'score', '90']);
      await hostCalls('ShowRight');
      await tap('.frame.shown [data-next]');
    }
    await until('the end of the practice', () => evaluate(`document.querySelector('.frame.shown').classList.contains('finish-frame')`));
    await shot(`practice${unit}-finish`);
    await tap('.frame.shown [data-command="closeAll"]');
    await onMovie('main.html');
    await until(`greeting after practice ${unit}`, async () => (await greeting()) === 'xiaoming，你好！');
    await tap('.frame.shown [data-goto="0"]');
    firstPractice = false;
  }
  console.log(`${practices.length} practices reached the microphone at every phrase`);

  await tap('#account-button', { opensBox: true });
  await answerBox('sign-out at the end', ['Tab', 'space']);
  await until('greeting after signing out', async () => (await greeting()) === '小朋友，你好！');

  // Signed out, a trip to a lesson keeps the name in the sign-in form and greets nobody.
  await tap(`[data-goto-id="${await topicOf(unitNumbers[0])}"]`);
  await tap(`[data-command="Unit"][data-argument="${unitNumbers[0]}"]`);
  await onMovie(`unit${unitNumbers[0]}.html`);
  await tap('.home');
  await onMovie('main.html');
  expect('greeting after a lesson, signed out', await greeting(), '小朋友，你好！');
  await tap('#account-button');
  await until('sign-in form', async () => (await frameId()) === 'signin');
  expect('name in the sign-in form after a lesson', await valueOf('#signin-form [name="userId"]'), 'xiaoming');
  await tap('#signin .pager [data-goto="0"]');

  await tap('#exit-button');
  await tap('#exit-ok', { opensBox: true });
  await Promise.race([exited, sleep(timeoutMs).then(() => { throw new Error('the program did not end'); })]);
  expect('exit code', exitCode, 0);
  console.log('leaving asked first and ended the program');
} catch (error) {
  failed = true;
  console.error('FAILED:', error.message);
} finally {
  if (client) await client.close().catch(() => {});
  if (alive()) child.kill();
  stopService();
  fs.rmSync(home, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
