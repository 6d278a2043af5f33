// Drives every movie of the demo course in the real program over the Chrome DevTools Protocol, on a
// copy of the course with its own account service and its own PulseAudio daemon (a virtual
// microphone and speaker), and saves a screenshot of every screen and message box:
// - the greeting names nobody at start and after a failed sign-in, the user after a sign-in, a
//   lesson and a practice, and nobody again after a sign-out;
// - sign-in and registration keep what was typed after every failure (refused, unreachable
//   service, checks of the form itself) and never send an empty or mistyped password;
// - settings show the stored values and write only what changed; Enter sends the forms;
// - every lesson card speaks its phrase when it appears, and the first again on a tap (the page
//   records the start and end of each sound); a lesson's cards keep one width, and its end leads on
//   to the unit's practice (through the sign-in form when nobody is signed in);
// - every page of topic tiles and of each topic's unit cards is reached with the big arrows, a swipe
//   turns a page without opening a topic, and 关于 names the program and the picture library;
// - the microphone test hears a voice; every practice reaches the microphone step with the right
//   phrase index and its answer, spoken into the microphone, is judged by the program (at every
//   phrase asked for the units on each topic's first page, at the first for the others); stars and word
//   marks follow the program's "score" and "wordMarks" (and, for every star boundary, a table of
//   answers handed to the movie in place of the program's); the buttons stay where they are when
//   the result comes, 再说一次 records again and 下一个 stays after nothing was heard; a child who
//   taps the microphone and says nothing gets the program's no-sound message by itself; the easy
//   level asks a varying choice of phrases, with the stored pause before each next phrase;
// - a double tap on a lesson's home button never ends the program; leaving asks first.
// Message boxes are recognised and answered from the program's --verbose log.
// Usage: node course_movies.mjs <pelutiko> <pelutiko-accountd> <pulse_room> <Resource folder> <screenshot folder>
import fs from 'node:fs';
import path from 'node:path';

import { tapSpeakAndWaitJudged } from './answer_step.mjs';
import { Stop } from './devtools.mjs';
import { Suite, expect, makeSpeech, sleep, until } from './session_harness.mjs';

const [programFile, accountd, pulseRoom, resourceFolder, shotFolder] = process.argv.slice(2);
const suite = new Suite({ program: programFile, resourceFolder, accountd, pulseRoom, shotFolder, shotEachStep: false, roomTone: true });
const kSignInFailed = '登录失败！';
// The service is stopped: nothing listens on its port.
const kServerUnreachable = '无法连接账号服务器，请稍候再试！（账号服务器的地址在课程设置 course.ini 中）';
const kNoSound = '对不起，没有录到声音哦！请检查一下麦克风和声卡设置！';

const unitNumbers = fs.readdirSync(resourceFolder).map((name) => /^unit(\d+)\.html$/.exec(name))
  .filter(Boolean).map((match) => Number(match[1])).sort((a, b) => a - b);
const practices = fs.readdirSync(resourceFolder).map((name) => /^practice(\d+)\.html$/.exec(name))
  .filter(Boolean).map((match) => Number(match[1])).sort((a, b) => a - b);

let failed = false;
let program;
try {
  await suite.open();
  // An earlier run left a stored user and stored settings.
  const settingsFile = path.join(suite.home, 'config', 'Qor Software', 'Tiko.conf');
  fs.mkdirSync(path.dirname(settingsFile), { recursive: true });
  fs.writeFileSync(settingsFile, '[General]\nuserId=grandma\npause=5\nlevel=3\n');
  const storedSetting = (name) => (fs.readFileSync(settingsFile, 'utf8').match(new RegExp('^' + name + '=(.*)$', 'm')) || [])[1];
  for (const unit of practices) {
    for (const file of [`unit${unit}.dll`, `unit${unit}.dat`]) {
      if (!fs.existsSync(path.join(resourceFolder, file))) throw new Error(`practice ${unit} has no ${file} in Resource/`);
    }
  }

  program = await suite.start();
  const evaluate = (expression, ms) => program.evaluate(expression, ms);
  const waitPage = (what, expression, ms) => program.waitPage(what, expression, ms);
  const tap = (selector) => program.click(selector);
  // The start movie shows its topic tiles and a topic's unit cards a page at a time: the big
  // arrows turn the pages, as a child does, until the element is on the page shown.
  const reveal = async (selector) => {
    for (let turn = 0; turn < 12; ++turn) {
      const way = await evaluate(`(() => {
        const e = document.querySelector(${JSON.stringify(selector)});
        const page = e && e.closest('.page');
        if (!page || !page.hidden) return null;
        const pages = Array.from(page.parentElement.querySelectorAll(':scope > .page'));
        return ['#' + page.parentElement.id, pages.indexOf(page) > pages.findIndex((p) => !p.hidden) ? 1 : -1];
      })()`);
      if (!way) return;
      await tap(`${way[0]} .turn[data-turn="${way[1]}"]`);
    }
    throw new Error(`no page shows ${selector}`);
  };
  const tapPaged = async (selector) => { await reveal(selector); await tap(selector); };
  const type = (selector, text) => program.type(selector, text);
  const valueOf = (selector) => evaluate(`Array.from(document.querySelectorAll(${JSON.stringify(selector)})).find((e) => e.offsetParent).value`);
  const textOf = (selector) => evaluate(`document.querySelector(${JSON.stringify(selector)}).textContent`);
  const frameId = () => evaluate(`document.querySelector('.frame.shown').id`);
  const onFrame = (id) => waitPage(id, `document.querySelector('.frame.shown').id === ${JSON.stringify(id)}`);
  const sent = () => evaluate('window.__sent');
  // Every command the movie sends is noted on the page (the host still gets it).
  const onMovie = async (file) => {
    await program.onMovie(file);
    await waitPage(file + ' scripts', '!!window.course');
    await evaluate(`(() => { window.__sent = []; const send = window.fscommand;
      window.fscommand = (c, a) => { window.__sent.push([c, a]); send(c, a); }; return true; })()`);
  };
  // Enter in the focused field. Like a click, a key that opens a message box may be acknowledged
  // only once the box is answered: no event is waited for longer than 2 s.
  const pressEnter = async () => {
    for (const type of ['keyDown', 'keyUp']) {
      const sent = program.page.client.Input.dispatchKeyEvent({ type, key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 13 });
      sent.catch(() => {});
      await Promise.race([sent, sleep(2000)]);
    }
  };
  const shot = async (name) => {
    await evaluate(`Promise.all(Array.from(document.images).map((i) => i.decode().catch(() => {})))
      .then(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true)))))`);
    await program.screenshot(name);
    await fits(name);
  };
  // Nothing on screen runs over the window's edge (a long phrase once ran off a practice card).
  const fits = async (name) => {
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
  const greets = (what, text) => waitPage(what, `document.querySelector('#greeting').textContent === ${JSON.stringify(text)}`);
  // Opens a box: the box is found in the program's log from here on.
  const answerBox = (what, text, options) => program.answerBox(what, text, options);
  const signOut = { keys: ['Tab', 'space'], answer: 'OK' };
  const deliver = (call) => evaluate(`window.__pelutikoDeliver(${JSON.stringify(call)}), true`);
  const hostCalls = (name) => deliver(['call', `<invoke   name="${name}"   returntype="xml"></invoke>`]);

  await onMovie('tikomain.html');
  await shot('main-home');
  await checkTargets('the start screen');
  // A stored user from an earlier run is not signed in.
  expect('greeting at start', await greeting(), '小朋友，你好！');
  expect('stored user handed to the sign-in form', await evaluate(`movie.get('userId')`), 'grandma');

  // Topics, each on its page of tiles; each page of a topic's unit cards.
  const topics = await evaluate(`Array.from(document.querySelectorAll('.topic-frame')).map((f) => f.id)`);
  const pagesOf = (box) => evaluate(`document.querySelectorAll('#${box} > .page').length`);
  const pageShown = (box) => evaluate(`Array.from(document.querySelectorAll('#${box} > .page')).findIndex((p) => !p.hidden)`);
  let tilePage = -1;
  for (const topic of topics) {
    await reveal(`[data-goto-id="${topic}"]`);
    const page = await pageShown('tiles');
    if (page !== tilePage) {
      tilePage = page;
      await shot(`main-home-page${page}`);
      await checkTargets(`the start screen, page ${page}`);
    }
    await tap(`[data-goto-id="${topic}"]`);
    await onFrame(topic);
    const box = 'cards-' + topic.slice('topic-'.length);
    for (let cardPage = 0; cardPage < await pagesOf(box); ++cardPage) {
      if (cardPage > 0) await tap(`#${box} .turn[data-turn="1"]`);
      expect(`page shown of ${topic}`, await pageShown(box), cardPage);
      await shot(`main-${topic}-page${cardPage}`);
      await checkTargets(`${topic}, page ${cardPage}`);
    }
    await tap('.frame.shown [data-goto="0"]');
    await onFrame('home');
  }
  // A swipe across the tiles turns their page and opens no topic; back to the first page by the arrow.
  await reveal(`[data-goto-id="${topics[0]}"]`);
  if (await pagesOf('tiles') > 1) {
    const tile = await program.page.target('#tiles > .page:not([hidden]) .tile');
    for (const [type, x] of [['mousePressed', tile.x + 120], ['mouseMoved', tile.x], ['mouseReleased', tile.x - 120]]) {
      await program.page.client.Input.dispatchMouseEvent({ type, x, y: tile.y, button: 'left', clickCount: 1 });
    }
    await waitPage('the tiles turned by a swipe', `Array.from(document.querySelectorAll('#tiles > .page')).findIndex((p) => !p.hidden) === 1`);
    await sleep(300);
    expect('frame after a swipe', await frameId(), 'home');
    await tap('#tiles .turn[data-turn="-1"]');
    expect('tile page after the arrow back', await pageShown('tiles'), 0);
  }

  // 关于: the program, the picture library and its licence.
  await tap('[data-goto-id="about"]');
  await onFrame('about');
  await shot('main-about');
  await checkTargets('关于');
  const about = await textOf('#about');
  for (const part of ['PeluTiko幼儿英语', 'Fluent Emoji Flat', 'MIT', 'Microsoft Corporation']) {
    if (!about.includes(part)) throw new Error(`关于 does not name ${part}: ${about}`);
  }
  await tap('#about [data-goto="0"]');
  await onFrame('home');

  // Settings: the stored values are marked; saving untouched settings writes nothing; a new level
  // is written alone.
  await tap('[data-goto-id="settings"]');
  await onFrame('settings');
  expect('marked settings', await evaluate(`Array.from(document.querySelectorAll('.choice.chosen')).map((b) => b.textContent)`), ['挑战', '5秒']);
  await shot('main-settings');
  await checkTargets('settings');
  await tap('#save');
  await onFrame('home');
  expect('commands after saving untouched settings', await sent(), []);
  await tap('[data-goto-id="settings"]');
  await tap('[data-level="1"]');
  await tap('#save');
  await until('the new level', () => storedSetting('level') === '1');
  expect('commands after changing the level', await sent(), [['ChangeLevel', '1']]);
  expect('stored pause', storedSetting('pause'), '5');
  await tap('[data-goto-id="settings"]');
  await tap('[data-pause="1"]');
  await tap('#save');
  await until('the new pause', () => storedSetting('pause') === '1');
  expect('commands after changing the pause', (await sent()).slice(1), [['systemsetup', '1']]);
  console.log('settings show and keep the stored values');

  // Leaving asks first, in the page.
  await tap('#exit-button');
  await waitPage('the question', `!document.getElementById('ask-exit').hidden`);
  await shot('main-exit-question');
  await checkTargets('the exit question');
  await tap('#exit-cancel');
  await waitPage('the question gone', `document.getElementById('ask-exit').hidden`);
  expect('commands after answering no', (await sent()).filter(([c]) => c === 'window_close'), []);

  // Registration: the form's own checks, then a new user.
  await tap('#account-button');
  await onFrame('signin');
  expect('stored user in the sign-in form', await valueOf('#signin-form [name="userId"]'), 'grandma');
  await shot('main-signin');
  await checkTargets('the sign-in form');
  await tap('[data-goto-id="register"]');
  await onFrame('register');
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
  program.markLog();
  await pressEnter();
  await answerBox('registration');
  await onFrame('home');
  await greets('greeting after registering', '小明，你好！');
  await shot('main-home-signed-in');
  console.log('registered');

  // Sign-out through "account": the host asks, OK signs out.
  program.markLog();
  await tap('#account-button');
  await answerBox('sign-out', undefined, signOut);
  await greets('greeting after signing out', '小朋友，你好！');
  console.log('signed out');

  // Each failure keeps what was typed and says what went wrong.
  const keeps = async (form, fields, problem) => {
    await onFrame(form.replace('-form', ''));
    for (const [name, value] of Object.entries(fields)) {
      expect(`${form} ${name} after a failure`, await valueOf(`#${form} [name="${name}"]`), value);
    }
    expect(`${form} problem`, await textOf(`#${form} .problem`), problem);
    expect('greeting after a failure', await greeting(), '小朋友，你好！');
  };
  await tap('#account-button');
  await onFrame('signin');
  await tap('[data-goto-id="register"]');
  await type('#register-form [name="passWord"]', 'other');
  await type('#register-form [name="passWordAgain"]', 'other');
  program.markLog();
  await tap('#register-submit');
  await answerBox('registration refused');
  await keeps('register-form', { userId: 'xiaoming', passWord: 'other', passWordAgain: 'other', nickName: '小明' },
    '注册失败！请检查填写的内容和网络，再试一次。');
  await shot('main-register-failed');
  await tap('#register .pager [data-goto-id="signin"]');
  await type('#signin-form [name="passWord"]', 'wrong');
  program.markLog();
  await tap('#signin-submit');
  await answerBox('sign-in refused', kSignInFailed);
  await keeps('signin-form', { userId: 'xiaoming', passWord: 'wrong' }, '登录失败！请检查用户名、密码和网络，再试一次。');
  await shot('main-signin-failed');
  await suite.stopService();
  await type('#signin-form [name="passWord"]', 'secret1');
  program.markLog();
  await tap('#signin-submit');
  await answerBox('service unreachable', kServerUnreachable);
  await keeps('signin-form', { userId: 'xiaoming', passWord: 'secret1' }, '登录失败！请检查用户名、密码和网络，再试一次。');
  await suite.startService();
  await type('#signin-form [name="passWord"]', 'secret1');
  await pressEnter();
  await onFrame('home');
  await greets('greeting after signing in', '小明，你好！');
  expect('password after signing in', await evaluate(`movie.get('passWord')`), '');
  console.log('sign-in form keeps its input after each failure');

  // Lessons: every card speaks when it appears and again on a tap.
  const topicOf = (unit) => evaluate(`document.querySelector('[data-command="Unit"][data-argument="${unit}"]').closest('.frame').id`);
  const soundsSince = (start, phrase) => evaluate(
    `course.sounds.slice(${start}).filter((s) => s.phrase === ${phrase}).map((s) => s.event)`);
  const speaks = async (what, phrase, start) => {
    await until(`${what} speaking`, async () => {
      if (!program.alive()) throw new Stop('the program ended');
      const events = await soundsSince(start, phrase);
      if (events.includes('error') || events.includes('refused')) throw new Stop(`${what}: sound ${events.join(',')}`);
      return events.includes('started') && events.includes('ended');
    });
  };
  let firstLesson = true;
  const cardWidths = new Set();
  for (const unit of unitNumbers) {
    const topic = await topicOf(unit);
    await tapPaged(`[data-goto-id="${topic}"]`);
    await tapPaged(`[data-command="Unit"][data-argument="${unit}"]`);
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
      cardWidths.add(await evaluate(`Math.round(document.querySelector('.frame.shown .flashcard').getBoundingClientRect().width)`));
      if (firstLesson) await checkTargets(`lesson card ${card}`);
      if (card === 0) {
        const again = await evaluate('course.sounds.length');
        await tap('.frame.shown [data-say]:not(.picture-button)');
        await speaks(`unit ${unit} card ${card} again`, card, again);
      }
    }
    await tap('.frame.shown [data-goto="' + cards + '"]');
    await waitPage('the end of the lesson', `document.querySelector('.frame.shown').classList.contains('finish-frame')`);
    await shot(`unit${unit}-finish`);
    if (firstLesson) {
      // A double tap on home: the second tap lands on the start movie, where nothing ends the program.
      const home = await program.page.target('.home');
      for (const clickCount of [1, 2]) {
        await program.page.mouseAt(home, clickCount);
        await sleep(120);
      }
      await sleep(1500);
      if (!program.alive()) throw new Error('a double tap on home ended the program');
      firstLesson = false;
    } else if (unit === unitNumbers[1]) {
      // The lesson's end leads on to its practice, and the practice back to the lesson's topic.
      await tap('.frame.shown [data-then-practice]');
      await onMovie(`practice${unit}.html`);
      await tap('.home');
    } else {
      await tap('.home');
    }
    await onMovie('main.html');
    await greets(`greeting after lesson ${unit}`, '小明，你好！');
    expect(`frame after lesson ${unit}`, await frameId(), topic);
    await tap('.frame.shown [data-goto="0"]');
  }
  expect('widths of the lesson cards', cardWidths.size, 1);
  console.log(`${unitNumbers.length} lessons spoke every card`);

  // Practices, against the program's own answer cycle: the phrase is spoken into the room's
  // microphone and the program records, plays back and scores it.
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
  const speech = new Map();
  const speechFor = (text) => {
    if (!speech.has(text)) speech.set(text, makeSpeech(suite.speechFolder, `phrase-${speech.size}`, text));
    return speech.get(text);
  };
  const askFrame = (phrase) => `.ask-frame[data-phrase="${phrase}"]`;
  // Taps the microphone on the shown phrase, speaks `text` and waits for the program's judgement
  // (a message box instead of one fails). Returns what the child sees.
  const answer = async (phrase, text, button = '.mic') => {
    const frame = askFrame(phrase);
    await evaluate('window.__sent = [], true');
    const states = await tapSpeakAndWaitJudged({ suite, program, frame, phrase, button, speech: speechFor(text), text });
    expect('the card once the microphone was tapped', states[0], ['listening', '我在听，请说：' + text]);
    expect('microphone step', await sent(), [['RecordStart', String(phrase)]]);
    return evaluate(`(() => {
      const frame = document.querySelector('${frame}');
      return { score: movie.get('score'), wordMarks: movie.get('wordMarks'),
               stars: frame.querySelectorAll('.stars i.on').length,
               words: Array.from(frame.querySelectorAll('.phrase .w')).map((w) => w.className),
               listed: frame.querySelectorAll('.marks .w').length,
               praised: frame.querySelectorAll('.w.good').length,
               status: frame.querySelector('.status').textContent };
    })()`);
  };
  // A judged answer shows the stars "score" earns and marks every word "wordMarks" names.
  const starsFor = (score) => (!(score > 0) ? 0 : score < 60 ? 1 : score < 85 ? 2 : 3);
  const answers = [];
  const askedSets = [];
  let firstPractice = true;
  // Where each button of the question is: nothing may move when the result appears.
  const places = () => evaluate(`Array.from(document.querySelectorAll('.frame.shown .pager button')).map((b) => {
    const r = b.getBoundingClientRect(); return [b.className.replace(/ ?(unseen|listening)/g, ''), Math.round(r.x), Math.round(r.y)].join(' '); })`);
  const seen = (selector) => evaluate(`(() => { const e = document.querySelector('.frame.shown ${selector}');
    return !!e && !e.hidden && getComputedStyle(e).visibility === 'visible'; })()`);
  // Every practice reaches the microphone with the right index and its answer is judged; those on
  // the first page of each topic (what a child sees first, the course's first units among them)
  // are answered at every phrase they ask, the others at their first.
  const onFirstPage = (unit) => evaluate(`(() => { const card = document.querySelector('[data-command="Practice"][data-argument="${unit}"]').closest('.page');
    return !card || card === card.parentElement.querySelector(':scope > .page'); })()`);
  for (const unit of practices) {
    const topic = await topicOf(unit);
    const everyPhrase = await onFirstPage(unit);
    await tapPaged(`[data-goto-id="${topic}"]`);
    await tapPaged(`[data-command="Practice"][data-argument="${unit}"]`);
    await onMovie(`practice${unit}.html`);
    await shot(`practice${unit}-start`);
    // Every question, whether asked this time or not, fits the window and stays clear of its
    // buttons with all its words marked and the longest message under them.
    expect(`questions of practice ${unit} running over with every word marked`, await evaluate(`(() => {
      const out = [];
      const was = document.querySelector('.frame.shown');
      for (const frame of document.querySelectorAll('.ask-frame')) {
        was.classList.remove('shown');
        frame.classList.add('shown');
        const status = frame.querySelector('.status');
        const text = status.textContent;
        status.textContent = '没听清楚，再说一次吧！';
        frame.querySelectorAll('.phrase .w').forEach((w) => w.classList.add('bad'));
        for (const e of frame.querySelectorAll('*')) {
          const r = e.getBoundingClientRect();
          if (e.offsetParent && (r.left < -1 || r.top < -1 || r.right > innerWidth + 1 || r.bottom > innerHeight + 1)) {
            out.push(frame.dataset.phrase + ': ' + e.className + ' outside the window');
          }
        }
        if (frame.querySelector('.ask').getBoundingClientRect().bottom > frame.querySelector('.pager').getBoundingClientRect().top) {
          out.push(frame.dataset.phrase + ': the card runs into the buttons');
        }
        frame.querySelectorAll('.phrase .w').forEach((w) => w.classList.remove('bad'));
        status.textContent = text;
        frame.classList.remove('shown');
        was.classList.add('shown');
      }
      return out;
    })()`), []);
    if (firstPractice) {
      await checkTargets('the practice start');
      // Spoken as soon as the program listens, as an answer is (tests/e2e/answer_step.mjs).
      program.markLog();
      await tap('#mic-test');
      await program.listening(-1, program.logCursor, 'the program listening for the test');
      await suite.speak(speechFor('hello'));
      expect('microphone test command', await sent(), [['RecordStart', '-1']]);
      await waitPage('testOk', `document.getElementById('mic-state').textContent === '话筒没问题！按“开始”吧。'`, 30000);
      await shot(`practice${unit}-mic-test`);
    }
    await evaluate(`document.addEventListener('frameshown', () => { window.__shownAt = performance.now(); }, true), true`);
    await tap('#begin');
    // The stored level L asks L + 1 of the unit's phrases, in the unit's order.
    const level = Number(storedSetting('level')) || 0;
    const all = await evaluate(`document.querySelectorAll('.ask-frame').length`);
    const count = level > 0 ? Math.min(all, level + 1) : all;
    const asked = await evaluate(`Array.from(document.querySelectorAll('.ask-frame[data-asked="1"]')).map((f) => Number(f.dataset.phrase))`);
    expect(`phrases asked by practice ${unit}`, asked.length, count);
    askedSets.push(asked.join(','));
    for (const [place, phrase] of asked.entries()) {
      if (place > 0 && !everyPhrase) break;
      await waitPage(`practice ${unit} phrase ${phrase}`, `document.querySelector('.frame.shown').dataset.phrase === '${phrase}'`);
      await speaks(`practice ${unit} phrase ${phrase}`, phrase, 0);
      if (place > 0) {
        // The stored pause (1 s) comes before each next phrase is said.
        const waited = await evaluate(`course.sounds.find((s) => s.phrase === ${phrase} && s.event === 'started').at - window.__shownAt`);
        if (!(waited >= 950)) throw new Error(`practice ${unit} said phrase ${phrase} ${Math.round(waited)} ms after it appeared, not after the 1 s pause`);
      }
      if (firstPractice && place === 0) {
        // The first question says, in Chinese, what to do.
        await until('the spoken instruction', () => evaluate(`course.sounds.some((s) => s.prompt === 'how' && s.event === 'ended')`));
      }
      await shot(`practice${unit}-phrase${phrase}`);
      const before = await places();
      const text = await evaluate(`Array.from(document.querySelectorAll('${askFrame(phrase)} .phrase .w')).map((w) => w.textContent).join(' ')`);
      const result = await answer(phrase, text);
      answers.push({ unit, text, ...result });
      console.log(`practice ${unit} "${text}": score ${result.score}, word marks "${result.wordMarks}", ${result.stars} stars`);
      expect(`stars for "${text}" scored ${result.score}`, result.stars, starsFor(Number(result.score)));
      if (result.stars === 0) expect(`words praised in "${text}" without stars`, result.praised, 0);
      expect(`buttons after the answer to "${text}"`, await places(), before);
      await fits(`the answer to "${text}"`);
      if (result.wordMarks && result.words.every((w) => w === 'w')) {
        expect(`words listed for "${text}" (${result.wordMarks})`, result.listed, result.wordMarks.split('|').length);
      }
      if (firstPractice && place === 0) {
        await shot(`practice${unit}-answer`);
        await checkTargets('the answer');
        // Each star boundary, handed to the movie as the program hands over an answer, in place
        // of the one just judged (the marks of the real answer are taken off first).
        const words = await evaluate(`Array.from(document.querySelectorAll('${askFrame(phrase)} .phrase .w')).map((w) => w.textContent)`);
        const marks = words.map((w, i) => `${encodeURIComponent(w.toLowerCase())}:${i % 2 ? 0 : 1}`).join('|');
        for (const item of starCases) {
          await evaluate(`document.querySelectorAll('${askFrame(phrase)} .phrase .w').forEach((w) => { w.className = 'w'; }), true`);
          await deliver(['set', 'wordMarks', marks]);
          await deliver(['set', 'score', item.score]);
          await hostCalls('ShowRight');
          await deliver(['play']);
          expect(`stars for ${item.score}`, await evaluate(`document.querySelectorAll('.frame.shown .stars i.on').length`), item.stars);
          // An answer without stars praises no word, whatever marks came with it.
          expect(`words for ${item.score}`, await evaluate(`Array.from(document.querySelectorAll('.frame.shown .phrase .w')).map((w) => w.className)`),
            words.map((w, i) => (i % 2 || item.stars === 0 ? 'w bad' : 'w good')));
          expect(`praise for ${item.score}`, await textOf('.frame.shown .status'), item.status);
          if (item.score === '60') await shot(`practice${unit}-stars`);
        }
        // Nothing heard: the child may speak again (再说一次 records, away from where the
        // microphone is) or go on.
        await hostCalls('ShowWrong');
        expect('after nothing was heard', await textOf('.frame.shown .status'), '没听清楚，再说一次吧！');
        expect('下一个 after nothing was heard', await seen('[data-next]'), true);
        const mic = await program.page.target('.frame.shown .mic');
        const againButton = await program.page.target('.frame.shown [data-again]');
        if (Math.abs(mic.x - againButton.x) < mic.width / 2 + againButton.width / 2) throw new Error('再说一次 is where the microphone is');
        const again = await answer(phrase, text, '[data-again]');
        console.log(`practice ${unit} "${text}" again: score ${again.score}, word marks "${again.wordMarks}"`);
        answers.push({ unit, text, ...again });

        // Silence: the movie ends the answer by itself after its quiet while, the program says that
        // it heard nothing, and the child can try again or go on.
        const quiet = Number(await evaluate('document.body.dataset.quietSeconds'));
        await evaluate('window.__sent = [], true');
        const tapped = Date.now();
        // Nothing waits for the page between the tap and the box: a page still answering when the
        // box opens would answer only once the box is closed.
        program.markLog();
        await tap('.frame.shown .mic');
        await program.listening(phrase, program.logCursor, 'the program listening to silence');
        await answerBox('nothing heard', kNoSound);
        const after = (Date.now() - tapped) / 1000;
        if (after < quiet - 0.5) throw new Error(`the silent answer ended after ${after} s, before the quiet while of ${quiet} s`);
        await waitPage('the no-sound state', `document.querySelector('.frame.shown').dataset.state === 'unheard'`);
        expect('commands for a silent answer', await sent(), [['RecordStart', String(phrase)], ['RecordEnd', '']]);
        expect('status after silence', await textOf('.frame.shown .status'), '没听清楚，再说一次吧！');
        expect('下一个 after silence', await seen('[data-next]'), true);
        await shot(`practice${unit}-silence`);
        console.log(`a silent answer ended by itself after ${after.toFixed(1)} s`);
      }
      if (everyPhrase) await tap(`${askFrame(phrase)}.shown [data-next]`);
    }
    if (everyPhrase) {
      await waitPage('the end of the practice', `document.querySelector('.frame.shown').classList.contains('finish-frame')`);
      await shot(`practice${unit}-finish`);
      await tap('.frame.shown [data-command="closeAll"]');
    } else {
      await tap('.home');
    }
    await onMovie('main.html');
    await greets(`greeting after practice ${unit}`, '小明，你好！');
    await tap('.frame.shown [data-goto="0"]');
    firstPractice = false;
  }
  // The easy level varies its choice.
  if (askedSets.length > 3 && new Set(askedSets).size === 1) throw new Error('every practice asked the same phrases: ' + askedSets[0]);
  // At least one answer earned stars with every word marked right or wrong.
  const marked = answers.filter((a) => a.stars > 0 && a.words.length && a.words.every((w) => /\b(good|bad)\b/.test(w)));
  if (!marked.length) throw new Error('no answer earned stars with its words marked: ' + JSON.stringify(answers));
  console.log(`${practices.length} practices reached the microphone; ${answers.length} answers judged, ` +
              `${marked.length} with stars and word marks`);

  program.markLog();
  await tap('#account-button');
  await answerBox('sign-out at the end', undefined, signOut);
  await greets('greeting after signing out', '小朋友，你好！');

  // Signed out, a trip to a lesson keeps the name in the sign-in form and greets nobody.
  await tapPaged(`[data-goto-id="${await topicOf(unitNumbers[0])}"]`);
  await tapPaged(`[data-command="Unit"][data-argument="${unitNumbers[0]}"]`);
  await onMovie(`unit${unitNumbers[0]}.html`);
  await tap('.home');
  await onMovie('main.html');
  await greets('greeting after a lesson, signed out', '小朋友，你好！');
  await tap('#account-button');
  await onFrame('signin');
  expect('name in the sign-in form after a lesson', await valueOf('#signin-form [name="userId"]'), 'xiaoming');
  await tap('#signin .pager [data-goto="0"]');

  // Signed out, the end of a lesson asks for its practice: the child registers and lands on it.
  const lastUnit = practices[practices.length - 1];
  const lastTopic = await topicOf(lastUnit);
  await tapPaged(`[data-goto-id="${lastTopic}"]`);
  await tapPaged(`[data-command="Unit"][data-argument="${lastUnit}"]`);
  await onMovie(`unit${lastUnit}.html`);
  const cards = await evaluate(`document.querySelectorAll('.card-frame').length`);
  await evaluate(`movie.goto(${cards}), true`);
  await tap('.frame.shown [data-then-practice]');
  await onMovie('main.html');
  await onFrame('signin');
  await tap('[data-goto-id="register"]');
  await type('#register-form [name="userId"]', 'xiaohong');
  await type('#register-form [name="passWord"]', 'secret2');
  await type('#register-form [name="passWordAgain"]', 'secret2');
  await type('#register-form [name="nickName"]', '小红');
  program.markLog();
  await pressEnter();
  await answerBox('registration before a practice');
  await onMovie(`practice${lastUnit}.html`);
  await tap('.home');
  await onMovie('main.html');
  await greets('greeting after the practice asked for', '小红，你好！');
  expect(`frame after the practice asked for`, await frameId(), lastTopic);
  console.log('the end of a lesson led to its practice through registration');
  await tap('.frame.shown [data-goto="0"]');

  await tap('#exit-button');
  await tap('#exit-ok').catch(() => {});
  expect('exit code', await program.waitExit(), 0);
  console.log('leaving asked first and ended the program');
} catch (error) {
  failed = true;
  console.error('FAILED:', error.message);
  if (program) {
    await program.screenshot('FAILED').catch(() => {});
    console.error(`--- last output of the program (${program.alive() ? 'running' : 'ended with ' + program.exitCode}):\n${program.log.tail(40)}`);
  }
} finally {
  await suite.close();
}
process.exit(failed ? 1 : 0);
