// A parent makes a unit of their own in the real program, through the page, with clicks: past the
// parents' gate, a word the dictionary lacks ("Pikachu") and one it has, pictures found by Chinese
// keywords, the word heard before saving. The child learns it and goes on from the lesson's end
// to its practice, which goes through the program's own answer cycle in the audio tests'
// PulseAudio daemon: espeak-ng saying "dinosaur" is refused where "Pikachu" is asked, "Pikachu" is
// accepted, and the next question waits the pause between questions stored in the settings. The
// unit is exported, imported by another computer user (another home and XDG data folder) through
// the file dialog and practised there, asked for before that child has signed in (the sign-in
// form first, then the practice); its answers are on that child's progress page.
// A unit of the longest name and phrase the maker takes is shown too: its lesson and practice fit
// the window. Screenshots are left in the screenshot folder (run at 1024x768 and 1920x1080).
// Usage: node family_units.mjs <pelutiko> <pelutiko-accountd> <pulse_room> <Resource folder> <models file>
//        <icon index> <icon set> <screenshot folder>
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';

import { tapSpeakAndWaitJudged } from './answer_step.mjs';
import { Stop } from './devtools.mjs';
import { Suite, expect, makeSpeech, sleep, until } from './session_harness.mjs';

const [programFile, accountd, pulseRoom, resourceFolder, modelsFile, iconIndex, iconSet, shotFolder] = process.argv.slice(2);
const suite = new Suite({ program: programFile, resourceFolder, accountd, pulseRoom, shotFolder, shotEachStep: false, roomTone: true });

let failed = false;
try {
  await suite.open();
  // The trained models the program cuts a parent's units from, where the installed program has them.
  fs.mkdirSync(path.join(suite.courseFolder, 'course', 'models'), { recursive: true });
  fs.copyFileSync(modelsFile, path.join(suite.courseFolder, 'course', 'models', 'demo.dll'));
  // The picture library the parent's pictures come from, where the installed program has it.
  fs.mkdirSync(path.join(suite.courseFolder, 'course', 'icons'), { recursive: true });
  fs.copyFileSync(iconIndex, path.join(suite.courseFolder, 'course', 'icons', 'index.json'));
  fs.copyFileSync(iconSet, path.join(suite.courseFolder, 'course', 'icons', 'icons.json'));
  // Each computer user: a home (Documents) and an XDG data folder of their own.
  let user = 'parent';
  const homeOf = (name) => path.join(suite.home, 'users', name);
  for (const name of ['parent', 'teacher-pupil']) {
    for (const dir of ['data', 'Documents', 'config']) fs.mkdirSync(path.join(homeOf(name), dir), { recursive: true, mode: 0o700 });
  }
  const baseEnv = suite.programEnv.bind(suite);
  suite.programEnv = (extra = {}) => baseEnv({ ...extra, HOME: homeOf(user), XDG_DATA_HOME: path.join(homeOf(user), 'data'),
                                               XDG_CONFIG_HOME: path.join(homeOf(user), 'config') });
  const speech = new Map();
  const speechFor = (text) => {
    if (!speech.has(text)) speech.set(text, makeSpeech(suite.speechFolder, text.toLowerCase().replace(/\W+/g, '-'), text));
    return speech.get(text);
  };

  // The parent's settings: a pause of 1 s between questions.
  const settingsFile = path.join(homeOf('parent'), 'config', 'Qor Software', 'Tiko.conf');
  fs.mkdirSync(path.dirname(settingsFile), { recursive: true });
  fs.writeFileSync(settingsFile, '[General]\npause=1\n');

  const session = async (childId, { signIn = true } = {}) => {
    const program = await suite.start();
    const evaluate = (expression, ms) => program.evaluate(expression, ms);
    const waitPage = (what, expression, ms) => program.waitPage(what, expression, ms);
    const tap = (selector) => program.click(selector);
    const type = (selector, text) => program.type(selector, text);
    const onMovie = async (file) => {
      await program.onMovie(file);
      await waitPage(file + ' scripts', '!!window.course');
    };
    const onFrame = (id) => waitPage(id, `document.querySelector('.frame.shown').id === ${JSON.stringify(id)}`);
    // A screenshot once the pictures are drawn.
    const shot = async (name) => {
      await evaluate(`Promise.all(Array.from(document.images).map((i) => i.decode().catch(() => {})))
        .then(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true)))))`);
      await program.screenshot(name);
    };
    const variable = async (name) => { const v = await program.variable(name); return v ? JSON.parse(v) : null; };
    // The next answer the host writes into `name` (its "count" grows with each).
    const nextAnswer = async (name, before) => {
      let value = null;
      await until(name, async () => {
        value = await variable(name);
        return value && (!before || value.count !== before.count);
      }, 60000);
      return value;
    };

    // A child registers (a practice needs someone signed in), from the sign-in form.
    const register = async () => {
      await tap('[data-goto-id="register"]');
      await onFrame('register');
      await type('#register-form [name="userId"]', childId);
      await type('#register-form [name="nickName"]', '小' + childId);
      await type('#register-form [name="passWord"]', 'secret1');
      await type('#register-form [name="passWordAgain"]', 'secret1');
      program.markLog();
      await tap('#register-submit');
      await program.answerBox('registration');
    };
    await onMovie('tikomain.html');
    if (signIn) {
      await tap('#account-button');
      await onFrame('signin');
      await register();
      await onFrame('home');
    }
    // Everything of the frame shown and the title inside the window, and the card clear of the
    // buttons under it.
    const fits = async (what) => {
      const out = await evaluate(`(() => {
        const out = Array.from(document.querySelectorAll('.frame.shown *, .top *'))
          .filter((e) => e.offsetParent && e.getClientRects().length)
          .map((e) => ({ e: e.className || e.tagName, r: e.getBoundingClientRect() }))
          .filter(({ r }) => r.left < -1 || r.top < -1 || r.right > innerWidth + 1 || r.bottom > innerHeight + 1)
          .map(({ e, r }) => e + ' ' + Math.round(r.left) + ',' + Math.round(r.top) + ',' + Math.round(r.right) + ',' + Math.round(r.bottom));
        const title = document.querySelector('.top .movie-title');
        if (title && title.scrollWidth > title.clientWidth + 1) out.push('the title cut off');
        const card = document.querySelector('.frame.shown .flashcard, .frame.shown .ask');
        const pager = document.querySelector('.frame.shown .pager');
        if (card && pager && card.getBoundingClientRect().bottom > pager.getBoundingClientRect().top + 1) out.push('the card runs into the buttons');
        for (const unit of document.querySelectorAll('.frame.shown .unit-card')) {
          if (!unit.offsetParent) continue;
          const c = unit.getBoundingClientRect();
          for (const e of unit.querySelectorAll('*')) {
            const r = e.getBoundingClientRect();
            if (e.offsetParent && (r.left < c.left - 1 || r.right > c.right + 1 || r.bottom > c.bottom + 1)) {
              out.push('unit card ' + unit.dataset.unit + ': ' + (e.className || e.tagName) + ' outside the card');
            }
          }
        }
        return out;
      })()`);
      expect(`what does not fit on ${what}`, out, []);
    };
    // Every button and field on screen is a target a small finger (or a parent's) can hit: at
    // least 64 px each way, as on the course's pages.
    const targets = async (what) => {
      const small = await evaluate(`Array.from(document.querySelectorAll('button, input')).filter((b) => b.offsetParent)
        .map((b) => { const r = b.getBoundingClientRect();
          return { b: b.id || b.className + ' ' + (b.textContent.trim() || b.placeholder || b.title), w: Math.round(r.width), h: Math.round(r.height) }; })
        .filter((r) => r.w < 64 || r.h < 64)`);
      expect(`targets smaller than 64 px on ${what}`, small, []);
    };
    // A screen looked at: everything inside the window, every target big enough, a screenshot.
    const look = async (name, what = name) => {
      await fits(what);
      await targets(what);
      await shot(name);
    };

    const openFamily = async () => {
      await tap('#family-tile');
      await onMovie('family.html');
      await onFrame('units');
    };
    const passGate = async () => {
      await tap('#parents');
      await onFrame('gate');
      // A wrong sum keeps the gate shut.
      await type('#gate-answer', '7');
      await tap('#gate-ok');
      expect('gate after a wrong sum', await evaluate(`document.querySelector('.frame.shown').id`), 'gate');
      await look('gate-wrong', 'the gate after a wrong sum');
      const question = await evaluate(`document.getElementById('gate-question').textContent`);
      const [a, b] = question.match(/\d+/g).map(Number);
      await type('#gate-answer', String(a + b));
      await tap('#gate-ok');
      await onFrame('maker');
    };
    const answer = async (text) => {
      const frame = '.ask-frame[data-phrase="0"]';
      await evaluate(`(() => {
        window.__sent = [];
        if (!window.__sentWatched) {
          window.__sentWatched = true;
          const send = window.fscommand;
          window.fscommand = (c, a) => { window.__sent.push([c, a]); send(c, a); };
        }
        return true;
      })()`);
      const states = await tapSpeakAndWaitJudged({ suite, program, frame, phrase: 0, speech: speechFor(text), text });
      expect('the card once the microphone was tapped', states[0][0], 'listening');
      // The microphone asks for the phrase shown by its index in the unit's phrase file.
      expect('the microphone\'s command', (await evaluate('window.__sent'))[0], ['RecordStart', '0']);
      return Number(await program.variable('score'));
    };
    // The practice shown is the one of unit `id` called `name`.
    const onPractice = async (id, name) => {
      await onMovie('practice.html');
      expect('the practice\'s unit', await evaluate(`[location.pathname.split('/').slice(-2)[0], document.querySelector('.movie-title').textContent]`),
             [String(id), `自己的单元 · ${name} · 说一说`]);
    };
    // The pause stored in the settings (seconds; 0 when none) comes before the second question.
    const practise = async (pause) => {
      // The unit's own copy of the library's picture, beside the movie.
      const picture = (selector) => evaluate(`(() => { const img = document.querySelector('${selector}');
        return [img.complete && img.naturalWidth > 0, img.getAttribute('src')]; })()`);
      await waitPage('the pictures loaded', `Array.from(document.images).every((img) => img.complete)`);
      expect('the practice shows the picture of the library', await picture('.ask-frame[data-phrase="0"] img.picture'), [true, 'pictures/0.svg']);
      await tap('#begin');
      await waitPage('the first question', `document.querySelector('.ask-frame[data-phrase="0"]').classList.contains('shown')`);
      const refused = await answer('dinosaur');
      expect('"dinosaur" where "Pikachu" is asked', refused > 0, false);
      const accepted = await answer('Pikachu');
      expect('"Pikachu" where "Pikachu" is asked: score above 0', accepted > 0, true);
      await shot(`${user}-practice-accepted`);
      // When the next question appears, and what its card says then (the page's own handler has
      // run when the event bubbles up: a page slow to answer may only be asked after the pause).
      await evaluate(`document.addEventListener('frameshown', () => { window.__shownAt = performance.now(); }, true),
        document.addEventListener('frameshown', (event) => { window.__shownStatus = event.target.querySelector('.status')?.textContent; }), true`);
      await tap('.ask-frame[data-phrase="0"] [data-next]');
      await waitPage('the second question', `document.querySelector('.ask-frame[data-phrase="1"]').classList.contains('shown')`);
      const resting = await evaluate(`window.__shownStatus === '休息一下……'`);
      expect(`the card resting with a stored pause of ${pause} s`, resting, pause > 0);
      await until('the second phrase said', () => evaluate(`course.sounds.some((s) => s.phrase === 1 && s.event === 'started')`));
      const waited = await evaluate(`course.sounds.find((s) => s.phrase === 1 && s.event === 'started').at - window.__shownAt`);
      if (!(waited >= pause * 1000 - 50)) {
        throw new Stop(`the second phrase was said ${Math.round(waited)} ms after it appeared, before the stored pause of ${pause} s`);
      }
      await tap('.top .home');
      await onMovie('main.html');
    };
    // A unit's lesson from the family page, gone through to its end.
    const learn = async (id, name, { check = false } = {}) => {
      await tap(`.unit-card[data-unit="${id}"] .pill.green`);
      await onMovie('lesson.html');
      expect('the lesson\'s title', await evaluate(`document.querySelector('.movie-title').textContent`), `自己的单元 · ${name} · 学一学`);
      const cards = await evaluate(`document.querySelectorAll('.card-frame').length`);
      for (let card = 0; card <= cards; ++card) {
        if (card > 0) await tap(`.frame.shown [data-goto="${card}"]`);
        await waitPage(`lesson card ${card}`, `document.querySelector('.frame.shown') === document.querySelectorAll('.frame')[${card}]`);
        if (check) {
          await waitPage('the pictures loaded', `Array.from(document.querySelectorAll('.frame.shown img')).every((img) => img.complete && img.naturalWidth > 0)`);
          await look(`${user}-lesson-${id}-${card < cards ? 'card' + card : 'end'}`, `lesson card ${card} of "${name}"`);
        }
      }
    };
    return { program, evaluate, waitPage, tap, type, onMovie, onFrame, shot, variable, nextAnswer, openFamily, passGate,
             practise, learn, onPractice, register, fits, targets, look };
  };

  // The parent makes the units: one of the longest name and phrases the maker takes, then the one
  // practised.
  let s = await session('tom');
  await s.openFamily();
  expect('no units at first', await s.evaluate(`document.getElementById('no-units').hidden`), false);
  await s.look('units-none', 'the units page with no units');
  await s.passGate();
  await s.look('maker-empty', 'the empty maker');
  const fill = async (name, entries, { shots = false } = {}) => {
    await s.type('#unit-name', name);
    for (const [row, [text, meaning, query, picture]] of entries.entries()) {
      await s.type(`#entries .text[data-row="${row}"]`, text);
      await s.type(`#entries .meaning[data-row="${row}"]`, meaning);
      await s.tap(`#entries .picked[data-row="${row}"]`);
      if (row === 0 && shots) {
        // A search that finds nothing says so.
        await s.type('#picture-query', 'qqqq');
        await s.waitPage('no pictures found', `document.getElementById('picture-results').children.length === 0 && !document.getElementById('no-pictures').hidden`);
        await s.look('picture-chooser-nothing', 'the picture chooser that found nothing');
        // 关闭 leaves the row without a picture; the chooser opens again from the row.
        await s.tap('#picture-close');
        expect('the chooser closed', await s.evaluate(`[document.getElementById('picture-chooser').hidden,
          document.querySelector('#entries .picked[data-row="0"]').dataset.picture]`), [true, '']);
        await s.tap(`#entries .picked[data-row="${row}"]`);
      }
      await s.type('#picture-query', query);
      await s.waitPage(`pictures for ${query}`, `!!document.querySelector('#picture-results [data-picture="${picture}"]')`);
      if (row === 0 && shots) {
        await s.waitPage('the found pictures drawn', `Array.from(document.querySelectorAll('#picture-results img')).every((img) => img.complete && img.naturalWidth > 0)`);
        await s.look('picture-chooser');
      }
      await s.tap(`#picture-results [data-picture="${picture}"]`);
      expect(`picture of row ${row}`, await s.evaluate(`document.querySelector('#entries .picked[data-row="${row}"]').dataset.picture`), picture);
    }
  };
  const longName = '三年级二班第三周的单词和句子复习';
  const longEntries = [
    ['What is your favourite colour?', '你最喜欢什么颜色呢小朋友', '调色', 'fluent-emoji-flat:artist-palette'],
    ['Good morning', '早上好', '太阳', 'fluent-emoji-flat:sun'],
    ['ruler', '尺子', '尺', 'fluent-emoji-flat:straight-ruler'],
    ['rabbit', '兔子', '兔', 'fluent-emoji-flat:rabbit'],
  ];
  expect('the longest name and phrase', [[...longName].length, longEntries[0][0].length, [...longEntries[0][1]].length], [16, 30, 12]);
  await fill(longName, longEntries);
  await s.tap('#save');
  let saved = await s.nextAnswer('familySaved');
  expect('the long unit saved', [saved.ok, saved.id, saved.message || ''], [true, 1, '']);
  const makerSays = () => s.evaluate(`document.getElementById('maker-problem').textContent`);
  expect('the maker after saving', await makerSays(), '保存好了！');

  await fill('第三周', [['Pikachu', '皮卡丘', '闪电', 'fluent-emoji-flat:high-voltage'], ['dinosaur', '恐龙', '大象', 'fluent-emoji-flat:elephant']],
             { shots: true });
  expect('the maker once the next unit is typed', await makerSays(), '');
  // The word the dictionary lacks can be heard before saving.
  await s.tap('#entries .listen[data-row="0"]');
  const heard = await s.nextAnswer('familyListened');
  expect('the parent hears "Pikachu"', [heard.ok, heard.text], [true, 'Pikachu']);
  // Bad input: a Chinese character in the English is refused, the row marked, nothing typed lost.
  await s.type('#entries .text[data-row="1"]', 'dinosaur龙');
  await s.tap('#save');
  saved = await s.nextAnswer('familySaved', saved);
  expect('refused entry', [saved.ok, saved.entry], [false, 1]);
  expect('message', await s.evaluate(`document.getElementById('maker-problem').textContent`), saved.message);
  expect('row kept', await s.evaluate(`document.querySelector('#entries .text[data-row="0"]').value`), 'Pikachu');
  await s.look('maker-refused');
  await s.type('#entries .text[data-row="1"]', 'dinosaur');
  await s.tap('#save');
  saved = await s.nextAnswer('familySaved', saved);
  expect('saved', [saved.ok, saved.id], [true, 2]);
  await s.waitPage('the unit listed', `!!document.querySelector('.unit-card[data-unit="2"]')`);
  await s.waitPage('its pictures shown', `Array.from(document.querySelectorAll('.unit-card[data-unit="2"] .strip img')).every((img) => img.complete && img.naturalWidth > 0)`);
  await s.look('maker-saved');
  // A third unit (made directly: the page's own way is above) puts the child's cards on two pages
  // of two, of one width, turned with the big arrows as the start movie's.
  await s.evaluate(`(fscommand('familySave', ${JSON.stringify(JSON.stringify(
    { name: '第四周', phrases: [{ text: 'cat', meaning: '猫', picture: 'fluent-emoji-flat:cat' }] }))}), true)`);
  saved = await s.nextAnswer('familySaved', saved);
  expect('the third unit saved', [saved.ok, saved.id], [true, 3]);
  await s.tap('#maker .pager [data-goto="0"]');
  await s.onFrame('units');
  const cardsShown = () => s.evaluate(`Array.from(document.querySelectorAll('.unit-card')).filter((c) => c.offsetParent)
    .map((c) => [Number(c.dataset.unit), Math.round(c.getBoundingClientRect().width)])`);
  const firstPage = await cardsShown();
  expect('the cards of the first page', firstPage.map(([unit]) => unit), [1, 2]);
  expect('one width for the cards', firstPage[0][1], firstPage[1][1]);
  expect('phrases kept whole on the cards', await s.evaluate(`Array.from(document.querySelectorAll('.unit-card[data-unit="1"] .words .p')).map((p) => p.getClientRects().length)`),
         [1, 1, 1, 1]);
  await s.look('units', 'the first page of units');
  const arrows = () => s.evaluate(`Math.round(document.querySelector('#family-cards .turns').getBoundingClientRect().top)`);
  const arrowsOnFirst = await arrows();
  await s.tap('#family-cards .turn[data-turn="1"]');
  expect('the cards of the second page', (await cardsShown()).map(([unit]) => unit), [3]);
  expect('the arrows where they were', await arrows(), arrowsOnFirst);
  await s.look('units-page2', 'the second page of units');
  await s.tap('#family-cards .turn[data-turn="-1"]');

  // The long unit's lesson and practice fit the window, with every word of a question marked and
  // the longest message under it.
  await s.learn(1, longName, { check: true });
  await s.tap('.top .home');
  await s.onMovie('main.html');
  await s.openFamily();
  await s.tap('.unit-card[data-unit="1"] .pill.pink');
  await s.onPractice(1, longName);
  await s.waitPage('the pictures loaded', `Array.from(document.images).every((img) => img.complete)`);
  await s.look('parent-practice-1-start', 'the start of the practice of the long unit');
  for (let phrase = 0; phrase < longEntries.length; ++phrase) {
    await s.evaluate(`(() => {
      const frame = document.querySelector('.ask-frame[data-phrase="${phrase}"]');
      document.querySelector('.frame.shown').classList.remove('shown');
      frame.classList.add('shown');
      frame.querySelector('.status').textContent = '没听清楚，再说一次吧！';
      frame.querySelectorAll('.phrase .w').forEach((w) => w.classList.add('bad'));
      frame.querySelectorAll('.stars i').forEach((i) => i.classList.add('on'));
      frame.querySelectorAll('.pill.unseen').forEach((b) => b.classList.remove('unseen'));
      return true;
    })()`);
    await s.look(`parent-practice-1-question${phrase}`, `question ${phrase} of the long unit`);
  }
  await s.tap('.top .home');
  await s.onMovie('main.html');

  // The child learns "第三周" and goes on from the lesson's end to its practice.
  await s.openFamily();
  await s.learn(2, '第三周');
  await s.tap('.frame.shown [data-then-family-practice]');
  await s.onPractice(2, '第三周');
  await s.practise(1);

  // Export into the parent's Documents folder.
  await s.openFamily();
  await s.passGate();
  await s.tap('#manage-button');
  await s.onFrame('manage');
  await s.tap('#parent-units .row[data-unit="2"] .export');
  const exported = await s.nextAnswer('familyExported');
  expect('exported', exported.ok, true);
  const file = path.join(homeOf('parent'), 'Documents', '第三周.pelutiko-unit');
  expect('export file', exported.file, file);
  await s.look('manage-exported');

  // Ten units (seven more made directly): the parent's list and the child's five pages of cards.
  // The last is the tallest card the maker allows: the longest name and four of the longest
  // phrases.
  const longest = [['What is your favourite colour?', '你最喜欢什么颜色呢小朋友', 'artist-palette'],
                   ['Can you pass me the red ruler?', '请把红尺子递给我好吗谢谢', 'straight-ruler'],
                   ['I like to play with my friends', '我喜欢和我的朋友们一起玩', 'rabbit'],
                   ['Let us sing a happy song today', '我们现在一起唱首快乐的歌', 'sun']];
  for (let unit = 4; unit <= 10; ++unit) {
    const words = unit === 10 ? longest
      : [['apple', '苹果', 'red-apple'], ['banana', '香蕉', 'banana'], ['bus', '公共汽车', 'bus'], ['Stand up, please!', '请起立', 'person-standing']]
        .slice(0, 1 + unit % 4);
    await s.evaluate(`(fscommand('familySave', ${JSON.stringify(JSON.stringify({ name: unit === 10 ? '四年级一班第十周的单词和句子复习' : '第' + (unit + 1) + '周',
      phrases: words.map(([text, meaning, icon]) => ({ text, meaning, picture: 'fluent-emoji-flat:' + icon })) }))}), true)`);
    saved = await s.nextAnswer('familySaved', saved);
    expect(`unit ${unit} saved`, [saved.ok, saved.id], [true, unit]);
  }
  await s.waitPage('ten units to manage', `document.querySelectorAll('#parent-units .row').length === 10`);
  await s.look('manage-10-units', 'the ten units to export or delete');
  await s.tap('#manage .pager [data-goto-id="maker"]');
  await s.onFrame('maker');
  await s.tap('#maker .pager [data-goto="0"]');
  await s.onFrame('units');
  expect('pages of ten units', await s.evaluate(`document.querySelectorAll('#family-cards > .page').length`), 5);
  for (let page = 0; page < 5; ++page) {
    if (page > 0) await s.tap('#family-cards .turn[data-turn="1"]');
    else await s.evaluate(`window.pages['family-cards'].show(0), true`);
    expect(`the arrows on page ${page + 1} of 5`, await arrows(), arrowsOnFirst);
    await s.look(`units-10-page${page + 1}`, `page ${page + 1} of the ten units`);
  }
  await s.program.stop();

  // Another computer user imports it through the file dialog and practises it.
  user = 'teacher-pupil';
  const shared = path.join(homeOf(user), 'Documents', 'week3.pelutiko-unit');
  fs.copyFileSync(file, shared);
  s = await session('amy', { signIn: false });
  await s.openFamily();
  await s.passGate();
  await s.tap('#manage-button');
  await s.onFrame('manage');
  expect('nothing to export yet', await s.evaluate(`document.getElementById('no-parent-units').hidden`), false);
  await s.look('manage-none', 'no units to export or delete');
  await s.tap('#manage .pager [data-goto-id="maker"]');
  await s.onFrame('maker');
  s.program.markLog();
  await s.tap('#import');
  // The dialog is the program's own window: the file's path typed into its name field.
  const dialog = await until('the file dialog', () => s.program.windows().find((w) => !s.program.mainWindows.includes(w)), 30000);
  await sleep(500);
  execFileSync('xdotool', ['windowfocus', '--sync', dialog, 'type', '--delay', '20', shared]);
  execFileSync('xdotool', ['key', 'Return']);
  const imported = await s.nextAnswer('familyImported');
  expect('imported', [imported.ok, imported.id], [true, 1]);
  await s.waitPage('the imported unit listed', `!!document.querySelector('.unit-card[data-unit="1"]')`);
  await s.tap('#maker .pager [data-goto="0"]');
  await s.onFrame('units');
  // Nobody is signed in yet: the practice asked for opens once the child has registered.
  await s.tap('.unit-card[data-unit="1"] .pill.pink');
  await s.onMovie('main.html');
  await s.onFrame('signin');
  await s.register();
  await s.onPractice(1, '第三周');
  await s.practise(0);

  // The progress page lists the unit with amy's answers.
  await s.tap('#progress-button');
  await s.program.onMovie('progress.html');
  await s.waitPage('the progress page drawn', `!!movie.get('progressShown')`, 30000);
  const progress = JSON.parse(await s.program.variable('progressData'));
  const unit = progress.units.find((u) => u.unit === '自己的单元·第三周');
  expect('the family unit on the progress page', !!unit, true);
  expect('its answers', unit.answers, 2);
  await s.waitPage('the unit in the phrase table', `Array.from(document.querySelectorAll('#phrases td[data-field="unit"]')).some((c) => c.textContent === '自己的单元·第三周')`);
  await s.shot('progress');
  await s.program.stop();
  console.log('family units: made, learnt and practised from the lesson, exported, imported, practised after registering and found on the progress page');
} catch (error) {
  failed = true;
  console.error(error instanceof Stop ? error.message : error);
  suite.reportOutput();
} finally {
  await suite.close();
}
process.exit(failed ? 1 : 0);
