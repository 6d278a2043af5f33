// Starts the real pelutiko on a copy of the demo course and drives its movie over the Chrome
// DevTools Protocol: the start movie is painted (its screenshot is not blank), "学一学" opens the
// first lesson, the home button returns to the start movie and the close button ends the program.
// Usage: node start_movie.mjs <pelutiko> <Resource folder> <screenshot.png>
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { connectToMovie, freePort, until } from './devtools.mjs';

const [program, resourceFolder, screenshotPath] = process.argv.slice(2);
const timeoutMs = 60000;
const wait = (what, check) => until(what, check, timeoutMs);

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'pelutiko-e2e-'));
const course = path.join(home, 'course');
fs.cpSync(resourceFolder, path.join(course, 'Resource'), { recursive: true });
for (const dir of ['runtime', 'config', 'cache', 'data']) fs.mkdirSync(path.join(home, dir), { mode: 0o700 });
// A level chosen in an earlier run.
const settingsFile = path.join(home, 'config', 'Qor Software', 'Tiko.conf');
fs.mkdirSync(path.dirname(settingsFile), { recursive: true });
fs.writeFileSync(settingsFile, '[General]\nlevel=3\n');

const port = await freePort();
const env = {
  ...process.env,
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

// Starts another copy that must only show a message box, answers it with Enter and waits for the
// copy to end. Returns its exit code.
async function answerOnlyMessageBox(what, extraEnv, dropEnv = []) {
  const copyEnv = { ...env, ...extraEnv };
  delete copyEnv.QTWEBENGINE_REMOTE_DEBUGGING;
  for (const name of dropEnv) delete copyEnv[name];
  const copy = spawn(program, [], { cwd: course, env: copyEnv, stdio: 'ignore' });
  let copyCode = null;
  copy.on('exit', (code) => { copyCode = code; });
  try {
    // Until the copy has ended: find its visible window, give it the keyboard focus directly (no
    // window manager here) and press Enter.
    await wait(what + ' message box answered', () => {
      if (copyCode !== null) return true;
      const window = execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(copy.pid)],
        { stdio: ['ignore', 'pipe', 'ignore'] }).toString().trim().split('\n')[0];
      if (!window) return false;
      execFileSync('xdotool', ['windowfocus', '--sync', window], { stdio: 'ignore' });
      execFileSync('xdotool', ['key', 'Return'], { stdio: 'ignore' });
      return false;
    });
    return copyCode;
  } finally {
    copy.kill();
  }
}

let client;
let failed = false;
try {
  client = await connectToMovie(port, { alive: () => exitCode === null, ms: timeoutMs });
  const evaluate = (expression) => client.evaluate(expression, timeoutMs);
  const clickOn = (selector) => client.click(selector);
  const onMovie = (file) => client.onMovie(file, timeoutMs);

  await onMovie('tikomain.html');
  await client.screenshot(screenshotPath);
  const colours = Number(execFileSync('identify', ['-format', '%k', screenshotPath]).toString());
  console.log(`start movie screenshot: ${screenshotPath} (${colours} colours)`);
  if (!(colours > 32)) throw new Error('the start movie screenshot is blank');

  // A second copy finds the first one's window, says so and ends; the first keeps running.
  const secondRuntime = path.join(home, 'runtime');
  if ((await answerOnlyMessageBox('second copy', { XDG_RUNTIME_DIR: secondRuntime })) !== 0) {
    throw new Error('the second copy did not end cleanly');
  }
  if (!(await evaluate('!!window.movie'))) throw new Error('the first copy was disturbed');
  console.log('second copy refused');
  // Run as root with the web engine's sandbox on, the movie host cannot start: M1, then the end.
  if (process.getuid && process.getuid() === 0) {
    const otherRuntime = path.join(home, 'runtime-m1');
    fs.mkdirSync(otherRuntime, { mode: 0o700 });
    if ((await answerOnlyMessageBox('movie host', { XDG_RUNTIME_DIR: otherRuntime },
                                    ['QTWEBENGINE_DISABLE_SANDBOX'])) !== 0 ||
        fs.existsSync(path.join(otherRuntime, 'pelutiko', 'tikomain.html'))) {
      throw new Error('without a usable movie host the program must only tell the user and end');
    }
    console.log('missing movie host reported');
  }

  // Saving the settings after changing only the pause keeps the level of the earlier run.
  // (The settings screen once sent its own default level with every save.)
  await clickOn('[data-goto-id="settings"]');
  await clickOn('[data-pause="5"]');
  await clickOn('#save');
  await wait('the saved pause', () => /^pause=5$/m.test(fs.readFileSync(settingsFile, 'utf8')));
  if (!/^level=3$/m.test(fs.readFileSync(settingsFile, 'utf8'))) {
    throw new Error('saving the settings changed the stored level');
  }
  await wait('the start frame', () => evaluate('movie.frame === 0'));
  console.log('settings saved');

  await clickOn('[data-goto-id="topic-greetings"]');
  await clickOn('[data-command="Unit"][data-argument="1"]');
  await onMovie('unit1.html');
  await clickOn('.frame.shown [data-goto="1"]');
  await wait('frame 1 of the lesson', () => evaluate('movie.frame === 1'));
  await clickOn('.home');
  await onMovie('main.html');
  console.log('lesson opened and closed');

  // The big button at the end of a lesson leads back to the start movie, signed in or not.
  // (It once sent "Practice", which while signed out asked a lesson without a sign-in screen.)
  await clickOn('[data-command="Unit"][data-argument="2"]');
  await onMovie('unit2.html');
  for (let frame = 1; frame <= 4; ++frame) {
    await clickOn(`.frame.shown [data-goto="${frame}"]`);
    await wait(`frame ${frame} of the lesson`, () => evaluate(`movie.frame === ${frame}`));
  }
  await clickOn('.frame.shown .pager [data-command="closeAll"]:not([data-then-practice])');
  await onMovie('main.html');
  await wait('the unit choice', () => evaluate('movie.frame === 1'));
  console.log('lesson finished');

  // Leaving is asked in the movie first. The program may be gone before the protocol answers.
  await clickOn('#exit-button');
  await clickOn('#exit-ok').catch(() => {});
  await Promise.race([exited, new Promise((_, reject) => setTimeout(() => reject(new Error('program did not end')), timeoutMs))]);
  if (exitCode !== 0) throw new Error('program ended with ' + exitCode);
  console.log('window_close ended the program');
} catch (error) {
  failed = true;
  console.error('FAILED:', error.message);
} finally {
  if (client) await client.close();
  if (exitCode === null) child.kill();
  fs.rmSync(home, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
