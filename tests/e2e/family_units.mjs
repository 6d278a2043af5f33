// A parent makes a unit of their own in the real program, through the page, with clicks: past the
// parents' gate, a word the dictionary lacks ("Pikachu") and one it has, pictures found by Chinese
// keywords, the word heard before saving. The child practises it through the program's own answer
// cycle in the audio tests' PulseAudio daemon: espeak-ng saying "dinosaur" is refused where
// "Pikachu" is asked, "Pikachu" is accepted. The unit is exported, imported by another computer user
// (another home and XDG data folder) through the file dialog, practised there, and its answers are
// on that child's progress page. Screenshots are left in the screenshot folder.
// Usage: node family_units.mjs <pelutiko> <pelutiko-accountd> <pulse_room> <Resource folder> <models file>
//        <icon index> <icon set> <screenshot folder>
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';

import { speakAndWaitJudged } from './answer_step.mjs';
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

  const session = async (childId) => {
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
    const shot = (name) => program.screenshot(name);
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

    await onMovie('tikomain.html');
    // A child registers (a practice needs someone signed in).
    await tap('#account-button');
    await onFrame('signin');
    await tap('[data-goto-id="register"]');
    await onFrame('register');
    await type('#register-form [name="userId"]', childId);
    await type('#register-form [name="nickName"]', '小' + childId);
    await type('#register-form [name="passWord"]', 'secret1');
    await type('#register-form [name="passWordAgain"]', 'secret1');
    program.markLog();
    await tap('#register-submit');
    await program.answerBox('registration');
    await onFrame('home');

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
      const question = await evaluate(`document.getElementById('gate-question').textContent`);
      const [a, b] = question.match(/\d+/g).map(Number);
      await type('#gate-answer', String(a + b));
      await tap('#gate-ok');
      await onFrame('maker');
    };
    const answer = async (text) => {
      const frame = '.ask-frame[data-phrase="0"]';
      await tap(`${frame}.shown .mic`);
      await waitPage('listening', `document.querySelector('${frame}').dataset.state === 'listening'`);
      await speakAndWaitJudged({ suite, program, frame, speech: speechFor(text), text });
      return Number(await program.variable('score'));
    };
    const practise = async () => {
      await tap('.unit-card[data-unit] .pill.pink');
      await onMovie('practice.html');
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
      await tap('.top .home');
      await onMovie('main.html');
    };
    return { program, evaluate, waitPage, tap, type, onMovie, onFrame, shot, variable, nextAnswer, openFamily, passGate, practise };
  };

  // The parent makes the unit.
  let s = await session('tom');
  await s.openFamily();
  expect('no units at first', await s.evaluate(`document.getElementById('no-units').hidden`), false);
  await s.passGate();
  await s.type('#unit-name', '第三周');
  const entries = [['Pikachu', '皮卡丘', '闪电', 'fluent-emoji-flat:high-voltage'], ['dinosaur', '恐龙', '大象', 'fluent-emoji-flat:elephant']];
  for (const [row, [text, meaning, query, picture]] of entries.entries()) {
    await s.type(`#entries .text[data-row="${row}"]`, text);
    await s.type(`#entries .meaning[data-row="${row}"]`, meaning);
    await s.tap(`#entries .picked[data-row="${row}"]`);
    await s.type('#picture-query', query);
    await s.waitPage(`pictures for ${query}`, `!!document.querySelector('#picture-results [data-picture="${picture}"]')`);
    if (row === 0) {
      await s.waitPage('the found pictures drawn', `Array.from(document.querySelectorAll('#picture-results img')).every((img) => img.complete && img.naturalWidth > 0)`);
      await s.shot('picture-chooser');
    }
    await s.tap(`#picture-results [data-picture="${picture}"]`);
    expect(`picture of row ${row}`, await s.evaluate(`document.querySelector('#entries .picked[data-row="${row}"]').dataset.picture`), picture);
  }
  // The word the dictionary lacks can be heard before saving.
  await s.tap('#entries .listen[data-row="0"]');
  const heard = await s.nextAnswer('familyListened');
  expect('the parent hears "Pikachu"', [heard.ok, heard.text], [true, 'Pikachu']);
  // Bad input: a Chinese character in the English is refused, the row marked, nothing typed lost.
  await s.type('#entries .text[data-row="1"]', 'dinosaur龙');
  await s.tap('#save');
  let saved = await s.nextAnswer('familySaved');
  expect('refused entry', [saved.ok, saved.entry], [false, 1]);
  expect('message', await s.evaluate(`document.getElementById('maker-problem').textContent`), saved.message);
  expect('row kept', await s.evaluate(`document.querySelector('#entries .text[data-row="0"]').value`), 'Pikachu');
  await s.shot('maker-refused');
  await s.type('#entries .text[data-row="1"]', 'dinosaur');
  await s.tap('#save');
  saved = await s.nextAnswer('familySaved', saved);
  expect('saved', [saved.ok, saved.id], [true, 1]);
  await s.waitPage('the unit listed', `!!document.querySelector('.unit-card[data-unit="1"]')`);
  await s.waitPage('its pictures shown', `Array.from(document.querySelectorAll('.unit-card[data-unit="1"] .strip img')).every((img) => img.complete && img.naturalWidth > 0)`);
  await s.shot('maker-saved');
  await s.tap('#maker .pager [data-goto="0"]');
  await s.onFrame('units');
  await s.practise();

  // Export into the parent's Documents folder.
  await s.openFamily();
  await s.passGate();
  await s.tap('#manage-button');
  await s.onFrame('manage');
  await s.tap('#parent-units .row[data-unit="1"] .export');
  const exported = await s.nextAnswer('familyExported');
  expect('exported', exported.ok, true);
  const file = path.join(homeOf('parent'), 'Documents', '第三周.pelutiko-unit');
  expect('export file', exported.file, file);
  await s.shot('manage-exported');
  await s.program.stop();

  // Another computer user imports it through the file dialog and practises it.
  user = 'teacher-pupil';
  const shared = path.join(homeOf(user), 'Documents', 'week3.pelutiko-unit');
  fs.copyFileSync(file, shared);
  s = await session('amy');
  await s.openFamily();
  await s.passGate();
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
  await s.practise();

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
  console.log('family units: made, practised, exported, imported, practised and found on the progress page');
} catch (error) {
  failed = true;
  console.error(error instanceof Stop ? error.message : error);
} finally {
  await suite.close();
}
process.exit(failed ? 1 : 0);
