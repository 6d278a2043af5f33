// Starts the real pelutiko on a copy of the demo course with a practice history made by
// make_history, opens the progress page with the "progress" command and checks over the Chrome
// DevTools Protocol that the page shows the history's numbers; saves a screenshot; exports the
// history as CSV, erases it after the confirmation, and returns to the start movie.
// Usage: node progress_page.mjs <pelutiko> <make_history> <Resource folder> <screenshot.png>
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { connectToMovie, freePort, until } from '../e2e/devtools.mjs';

const [program, makeHistory, resourceFolder, screenshotPath] = process.argv.slice(2);
const timeoutMs = 60000;
const wait = (what, check) => until(what, check, timeoutMs);

function check(condition, message) {
  if (!condition) throw new Error(message);
}

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'pelutiko-progress-'));
const course = path.join(home, 'course');
fs.cpSync(resourceFolder, path.join(course, 'Resource'), { recursive: true });
for (const dir of ['runtime', 'config', 'cache', 'data', 'Documents']) {
  fs.mkdirSync(path.join(home, dir), { mode: 0o700 });
}
// The child who signed in last, and the two children who signed in on this computer.
const settingsFile = path.join(home, 'config', 'Qor Software', 'Tiko.conf');
fs.mkdirSync(path.dirname(settingsFile), { recursive: true });
fs.writeFileSync(settingsFile, '[General]\nuserId=tom\nknownUsers=tom:Tommy|ann:Annie\n');
// Six weeks of practice.
const historyFile = path.join(home, 'data', 'pelutiko', 'history.sqlite');
const expectedFile = path.join(home, 'expected.json');
fs.mkdirSync(path.dirname(historyFile), { recursive: true, mode: 0o700 });
execFileSync(makeHistory, [historyFile, expectedFile, '42'], { env: { ...process.env, TZ: 'UTC' } });
const expected = JSON.parse(fs.readFileSync(expectedFile, 'utf8'));

const port = await freePort();
const env = {
  ...process.env,
  TZ: 'UTC',
  HOME: home,
  QTWEBENGINE_REMOTE_DEBUGGING: '127.0.0.1:' + port,
  XDG_RUNTIME_DIR: path.join(home, 'runtime'),
  XDG_CONFIG_HOME: path.join(home, 'config'),
  XDG_CACHE_HOME: path.join(home, 'cache'),
  XDG_DATA_HOME: path.join(home, 'data'),
};
if (process.getuid && process.getuid() === 0) env.QTWEBENGINE_DISABLE_SANDBOX = '1';
const child = spawn(program, [], { cwd: course, env, stdio: ['ignore', 'ignore', 'pipe'] });
let exitCode = null;
const exited = new Promise((resolve) => child.on('exit', (code) => { exitCode = code; resolve(code); }));

// The program's message boxes on screen: its windows well below the screen's height (the boxes'
// width grows with the screen; the movie's window fills it).
const screenHeight = Number(execFileSync('xdotool', ['getdisplaygeometry']).toString().trim().split(/\s+/)[1]);
function messageBoxes() {
  let windows = [];
  try {
    windows = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^PeluTiko'],
      { stdio: ['ignore', 'pipe', 'ignore'] }).toString().trim().split('\n').filter(Boolean);
  } catch {
    return []; // xdotool found none
  }
  return windows.filter((w) => {
    const size = execFileSync('xdotool', ['getwindowgeometry', w]).toString();
    const height = Number(size.match(/Geometry: \d+x(\d+)/)[1]);
    return height < screenHeight * 0.8;
  });
}

// Answers the one message box (its Cancel button is the default) with `keys`, and waits until it
// has gone.
async function answerMessageBox(keys) {
  const box = await wait('the message box', () => {
    const boxes = messageBoxes();
    return boxes.length === 1 ? boxes[0] : null;
  });
  execFileSync('xdotool', ['windowfocus', '--sync', box], { stdio: 'ignore' });
  for (const key of keys) execFileSync('xdotool', ['key', key], { stdio: 'ignore' });
  await wait('the message box to close', () => messageBoxes().length === 0);
}

function historyAnswers() {
  const summary = JSON.parse(execFileSync(path.join(path.dirname(program), 'pelutiko-tool'),
    ['history', historyFile, '--json']).toString());
  return summary.users.reduce((sum, user) => sum + user.answers, 0);
}

let client;
let failed = false;
try {
  client = await connectToMovie(port, { alive: () => exitCode === null, ms: timeoutMs });
  const evaluate = (expression) => client.evaluate(expression, timeoutMs);
  const clickOn = (selector) => client.click(selector);
  const onMovie = (file) => client.onMovie(file, timeoutMs);

  await onMovie('tikomain.html');
  // The start movie's link for parents sends "progress"; a start movie without one is driven directly.
  if (await evaluate(`!!document.querySelector('[data-command="progress"]')`)) {
    await clickOn('[data-command="progress"]');
  } else {
    await evaluate(`fscommand('progress')`);
  }
  await onMovie('progress.html');
  await wait('the history on the page', () => evaluate(`movie.get('progressShown') !== ''`));

  const shown = await evaluate(`(() => ({
    child: document.getElementById('child').textContent,
    answers: Number(document.getElementById('total-answers').textContent),
    sessions: Number(document.getElementById('total-sessions').textContent),
    minutes: Number(document.getElementById('total-minutes').textContent),
    dayLabels: Chart.getChart('days-chart').data.labels,
    dayMinutes: Chart.getChart('days-chart').data.datasets[0].data,
    units: Chart.getChart('scores-chart').data.datasets.map((d) => d.label),
    phrases: Array.from(document.querySelectorAll('tr.phrase')).map((row) => ({
      unit: row.dataset.unit, index: Number(row.dataset.index),
      text: row.querySelector('[data-field=text]').textContent,
      best: Number(row.querySelector('[data-field=best]').textContent),
      last: Number(row.querySelector('[data-field=last]').textContent),
      answers: Number(row.querySelector('[data-field=answers]').textContent),
    })),
  }))()`);
  check(shown.child === 'Tommy（tom）', 'the page shows ' + shown.child);
  check(shown.answers === expected.answers, `answers: page ${shown.answers}, history ${expected.answers}`);
  check(shown.sessions === expected.sessions, `practices: page ${shown.sessions}, history ${expected.sessions}`);
  check(shown.minutes === Math.round(expected.seconds / 60), `minutes: page ${shown.minutes}, history ${expected.seconds} s`);
  check(shown.dayMinutes.length === 28, 'the days chart has ' + shown.dayMinutes.length + ' days');
  const dates = Object.keys(expected.daySeconds).sort();
  dates.forEach((date, i) => {
    const want = Math.round(expected.daySeconds[date] / 6) / 10;
    check(shown.dayLabels[i] === date.slice(5), `day ${i}: page ${shown.dayLabels[i]}, history ${date}`);
    check(shown.dayMinutes[i] === want, `${date}: page ${shown.dayMinutes[i]} min, history ${want} min`);
  });
  check(shown.phrases.length === expected.phrases.length,
    `phrases: page ${shown.phrases.length}, history ${expected.phrases.length}`);
  for (const want of expected.phrases) {
    const row = shown.phrases.find((p) => p.unit === want.unit && p.index === want.index);
    check(row, `unit ${want.unit} phrase ${want.index} missing on the page`);
    for (const field of ['text', 'best', 'last', 'answers']) {
      check(row[field] === want[field], `unit ${want.unit} phrase ${want.index} ${field}: page ${row[field]}, history ${want[field]}`);
    }
  }
  check(shown.units.length === new Set(expected.phrases.map((p) => p.unit)).size, 'one score line per unit');
  console.log(`page matches the history: ${shown.answers} answers, ${shown.phrases.length} phrases`);

  // Nothing sticks out of the window: the page itself never scrolls, and every panel, chart and
  // button lies inside the viewport.
  const layout = await evaluate(`(() => {
    const w = innerWidth, h = innerHeight, out = [];
    if (document.documentElement.scrollWidth > w || document.documentElement.scrollHeight > h) out.push('page scrolls');
    for (const e of document.querySelectorAll('header, .totals, .panel, canvas, button')) {
      const r = e.getBoundingClientRect();
      if (r.left < 0 || r.top < 0 || r.right > w + 0.5 || r.bottom > h + 0.5) out.push(e.id || e.className || e.tagName);
      if (r.width === 0 || r.height === 0) out.push((e.id || e.className) + ' has no size');
    }
    return { w, h, out };
  })()`);
  check(layout.out.length === 0, `cut off at ${layout.w}x${layout.h}: ${layout.out.join(', ')}`);

  // The switcher: the other child who signed in here has her own page (one answer), and back.
  const children = await evaluate(`Array.from(document.querySelectorAll('#children button')).map((b) => b.textContent)`);
  check(JSON.stringify(children) === JSON.stringify(['Tommytom', 'Annieann']), 'switcher: ' + JSON.stringify(children));
  for (const [id, answers] of [['ann', 1], ['tom', expected.answers]]) {
    const before = await evaluate(`movie.get('progressShown')`);
    await clickOn(`#children button[data-user-id="${id}"]`);
    await wait(`${id}'s page`, () => evaluate(`movie.get('progressShown') !== ${JSON.stringify(before)}`));
    const page = await evaluate(`({ data: JSON.parse(movie.get('progressData')),
      answers: Number(document.getElementById('total-answers').textContent),
      chosen: document.querySelector('#children .chosen').dataset.userId })`);
    check(page.data.user === id && page.chosen === id, `switched to ${page.data.user}, marked ${page.chosen}, not ${id}`);
    check(page.answers === answers, `${id}'s page shows ${page.answers} answers, the history holds ${answers}`);
  }
  console.log('the switcher shows each child only their own answers');

  await client.screenshot(screenshotPath);
  console.log(`progress page screenshot ${layout.w}x${layout.h}: ${screenshotPath}`);

  // Export: a CSV with one row per answer of every child, in the Documents folder.
  await clickOn('#export-button');
  const exported = await wait('the export', () => evaluate(
    `(() => { const v = movie.get('progressExport'); return v ? JSON.parse(v) : null; })()`));
  check(exported.ok, 'the export failed');
  check(path.dirname(exported.file) === path.join(home, 'Documents'), 'exported to ' + exported.file);
  const rows = fs.readFileSync(exported.file, 'utf8').trim().split('\r\n');
  check(rows.length === 1 + expected.answers + 1, `the CSV has ${rows.length - 1} answers`);
  console.log('exported ' + exported.file);

  // Erase: the program asks first; Cancel keeps everything, OK empties the history and the page.
  const before = historyAnswers();
  check(before === expected.answers + 1, `the history holds ${before} answers`);
  // While the box is open the protocol answers nothing: the click is answered after the box.
  const pressErase = () => evaluate(`document.getElementById('erase-button').click()`);
  let pressed = pressErase();
  await answerMessageBox(['Return']);
  await pressed;
  check(historyAnswers() === before, 'Cancel erased the history');
  pressed = pressErase();
  await answerMessageBox(['Tab', 'space']);
  await pressed;
  await wait('the empty page', () => evaluate(`document.getElementById('total-answers').textContent === '0'`));
  check(historyAnswers() === 0, 'the history still holds answers');
  console.log('history erased');

  await clickOn('#back-button');
  await onMovie('main.html');
  await wait('the start frame', () => evaluate('movie.frame === 0'));
  console.log('back on the start movie');
  await evaluate(`fscommand('window_close')`).catch(() => {});
  await Promise.race([exited, new Promise((_, reject) => setTimeout(() => reject(new Error('program did not end')), timeoutMs))]);
} catch (error) {
  failed = true;
  console.error('FAILED:', error.message);
} finally {
  if (client) await client.close();
  if (exitCode === null) child.kill();
  fs.rmSync(home, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
