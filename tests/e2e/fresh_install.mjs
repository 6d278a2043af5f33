// The program on a clean Debian 12 root where apt installed its package (fresh_root.sh), started from
// the root's top folder (no course there: it must find the installed one) under this test's X
// display, with no account service anywhere: a parent registers two children with the installed
// course's local accounts, the sign-in form offers both, each signs in with their own password, the
// greeting uses the nickname, one child answers a phrase through the real answer cycle (the audio
// tests' PulseAudio daemon, reached through ALSA's pulse plugin as a desktop has it), the progress
// page shows each child only their own answers, and the accounts file is the user's alone and
// holds no digest.
// Usage: node fresh_install.mjs <root> <pulse_room> <screenshot folder>
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { Program, expect, makeSpeech, until } from './session_harness.mjs';

const [root, pulseRoom, shotFolder] = process.argv.slice(2);
const here = path.dirname(fileURLToPath(import.meta.url));
const kRegistered = '注册成功！';
const kSignInFailed = '登录失败！';

// The computer user's home inside the root, as the program sees it, and from here.
const home = '/root/family';
const hostHome = path.join(root, home);
fs.rmSync(hostHome, { recursive: true, force: true });
for (const dir of ['runtime', 'config', 'cache', 'data', 'state']) {
  fs.mkdirSync(path.join(hostHome, dir), { recursive: true, mode: 0o700 });
}
fs.rmSync(shotFolder, { recursive: true, force: true });
fs.mkdirSync(shotFolder, { recursive: true });
// The X server is this test's (xvfb-run); its cookie goes where the program can read it.
fs.copyFileSync(process.env.XAUTHORITY, path.join(root, 'tmp', 'xauthority'));

// The audio tests' PulseAudio daemon ("room" is what the microphone hears); it ends when our end of
// its input closes. Its socket folder is mounted into the root, and the computer user's ALSA
// setting sends the default device there, as on a desktop with PulseAudio or PipeWire.
const pulse = spawn(pulseRoom, [], { stdio: ['pipe', 'pipe', 'inherit'] });
const pulseEnv = {};
let pulseReady = false;
let pulseOutput = '';
pulse.stdout.on('data', (chunk) => {
  pulseOutput += chunk.toString();
  for (const line of pulseOutput.split('\n')) {
    const match = /^(PULSE_\w+)=(.*)$/.exec(line);
    if (match) pulseEnv[match[1]] = match[2];
    if (line === 'ready') pulseReady = true;
  }
});
await until('the PulseAudio daemon', () => {
  if (pulse.exitCode !== null) throw new Error('pulse_room ended');
  return pulseReady;
}, 20000);
const pulseSocket = pulseEnv.PULSE_SERVER.replace(/^unix:/, '');
fs.writeFileSync(path.join(hostHome, '.asoundrc'), 'pcm.!default { type pulse }\nctl.!default { type pulse }\n');
const speechFolder = fs.mkdtempSync(path.join(path.dirname(shotFolder), 'fresh-speech-'));
const speak = (wav) => new Promise((resolve, reject) => {
  const player = spawn('paplay', ['-d', 'room', wav], { env: { ...process.env, ...pulseEnv }, stdio: 'ignore' });
  player.on('exit', (code) => (code === 0 ? resolve() : reject(new Error('paplay ended with ' + code))));
});

// What Program needs of a suite: the program started through in_root.sh, and its environment.
const suite = {
  program: path.join(here, 'in_root.sh'),
  programArgs: [root, '/usr/bin/pelutiko'],
  courseFolder: '/',
  programs: [],
  shotFolder,
  shotNumber: 0,
  programEnv(extra = {}) {
    return {
      PATH: '/usr/sbin:/usr/bin:/sbin:/bin',
      LANG: 'C.UTF-8',
      DISPLAY: process.env.DISPLAY,
      XAUTHORITY: '/tmp/xauthority',
      HOME: home,
      XDG_RUNTIME_DIR: `${home}/runtime`,
      XDG_CONFIG_HOME: `${home}/config`,
      XDG_CACHE_HOME: `${home}/cache`,
      XDG_DATA_HOME: `${home}/data`,
      XDG_STATE_HOME: `${home}/state`,
      QTWEBENGINE_DISABLE_SANDBOX: '1',
      PELUTIKO_KEEP_MIXER: '1',
      PULSE_SERVER: pulseEnv.PULSE_SERVER,
      IN_ROOT_BINDS: path.dirname(pulseSocket),
      ...extra,
    };
  },
};

const children = [
  { id: 'lily', password: 'apple-tree-7', nickname: '莉莉' },
  { id: 'tom', password: 'blue-boat-3', nickname: '汤姆' },
];

let program;
let failed = false;
async function step(name, body) {
  const started = Date.now();
  try {
    await body();
    console.log(`ok   ${name} (${((Date.now() - started) / 1000).toFixed(1)} s)`);
    if (program && program.page) await program.screenshot(name);
  } catch (error) {
    console.error(`FAILED at step "${name}": ${error.message}`);
    if (program) {
      if (program.page) await program.screenshot(name + ' FAILED').catch(() => {});
      console.error(`--- last output of the program (${program.alive() ? 'running' : 'ended with ' + program.exitCode}):\n${program.log.tail(40)}`);
    }
    throw error;
  }
}

const signedIn = (id) => program.waitPage(`${id} signed in`, `movie.get('signedIn') === ${JSON.stringify(id)}`);
const greeting = () => program.evaluate(`document.getElementById('greeting').textContent`);

try {
  await step('the installed program starts outside its course folder', async () => {
    program = new Program(suite, true);
    await program.start();
    suite.programs.push(program);
    await program.log.find('the installed course', /no course there; working in \/usr\/share\/pelutiko/, 0, 5000);
    expect('signed in at start', await program.variable('signedIn'), '');
  });

  for (const child of children) {
    await step(`a parent registers ${child.id} with the local accounts`, async () => {
      await program.click('#account-button');
      await program.waitPage('the sign-in screen', `movie.frame === course.frameOf('signin')`);
      await program.click('#signin [data-goto-id="register"]');
      await program.type('#register-form [name="userId"]', child.id);
      await program.type('#register-form [name="passWord"]', child.password);
      await program.type('#register-form [name="passWordAgain"]', child.password);
      await program.type('#register-form [name="nickName"]', child.nickname);
      program.markLog();
      await program.click('#register-submit');
      await program.answerBox('registered', kRegistered);
      await signedIn(child.id);
      expect('greeting', await greeting(), `${child.nickname}，你好！`);
    });
    await step(`${child.id} signs out`, async () => {
      program.markLog();
      await program.click('#account-button');
      await program.answerBox('sign out?', `用户${child.id}已登录，是否要退出登录？`, { keys: ['Tab', 'space'], answer: 'OK' });
      await program.waitPage('signed out', `movie.get('signedIn') === ''`);
    });
  }

  await step('the sign-in form offers both children; a wrong password is refused', async () => {
    await program.click('#account-button');
    await program.waitPage('the sign-in screen', `movie.frame === course.frameOf('signin')`);
    const offered = await program.evaluate(`Array.from(document.querySelectorAll('#known-users button')).map((b) => b.dataset.userId)`);
    expect('children offered, newest first', JSON.stringify(offered), JSON.stringify(['tom', 'lily']));
    await program.click('#known-users button[data-user-id="lily"]');
    expect('name filled in', await program.variable('userId'), 'lily');
    await program.type('#signin-form [name="passWord"]', children[1].password);
    program.markLog();
    await program.click('#signin-submit');
    await program.answerBox('another child\'s password', kSignInFailed);
    expect('signed in', await program.variable('signedIn'), '');
  });
  await step('lily signs in with her own password', async () => {
    await program.type('#signin-form [name="passWord"]', children[0].password);
    await program.click('#signin-submit');
    await signedIn('lily');
    expect('greeting', await greeting(), '莉莉，你好！');
  });
  await step('the practice opens on the fresh install', async () => {
    await program.click('[data-goto-id="topic-greetings"]');
    await program.click('#topic-greetings [data-command="Practice"][data-argument="1"]');
    await program.onMovie('practice1.html');
  });
  await step('lily answers the first phrase: heard, scored, word marks', async () => {
    const phrase = '.ask-frame[data-phrase="0"]';
    await program.click('#begin');
    await program.waitPage('the first phrase', `document.querySelector('${phrase}').classList.contains('shown')`);
    const mark = program.log.lines.length;
    await program.click(`${phrase}.shown .mic`);
    // Spoken as soon as the program's log says it listens (tests/e2e/answer_step.mjs).
    await program.listening(0, mark);
    await speak(makeSpeech(speechFolder, 'hello', 'hello'));
    await program.waitPage('the answer judged', `document.querySelector('${phrase}').dataset.state === 'result'`, 30000);
    const score = Number(await program.variable('score'));
    const wordMarks = await program.variable('wordMarks');
    console.log(`     hello: score ${score}, word marks ${wordMarks}`);
    if (!(score > 0)) throw new Error('the expected phrase scored ' + score);
    if (!/^hello:[01]$/.test(wordMarks)) throw new Error('word marks ' + JSON.stringify(wordMarks));
  });
  await step('the progress page shows each child only their own answers', async () => {
    await program.click('.home');
    await program.onMovie('main.html');
    await program.click('[data-command="progress"]');
    await program.onMovie('progress.html');
    const page = async (id, answers) => {
      await program.waitPage(`${id}'s page`, `(() => { try { const d = JSON.parse(movie.get('progressData'));
        return d.user === ${JSON.stringify(id)} && d.answers === ${answers}; } catch (e) { return false; } })()`);
    };
    await page('lily', 1);
    await program.click('#children button[data-user-id="tom"]');
    await page('tom', 0);
    await program.click('#children button[data-user-id="lily"]');
    await page('lily', 1);
  });
  await step('the accounts file is private and holds no password digest', async () => {
    const file = path.join(hostHome, 'data', 'pelutiko', 'accounts.sqlite');
    expect('accounts file mode', (fs.statSync(file).mode & 0o777).toString(8), '600');
    expect('accounts folder mode', (fs.statSync(path.dirname(file)).mode & 0o777).toString(8), '700');
    const digest = execFileSync('md5sum', { input: children[0].password }).toString().slice(0, 32);
    expect('digest in the file', fs.readFileSync(file).includes(Buffer.from(digest)), false);
  });
} catch (error) {
  failed = true;
} finally {
  if (program) await program.stop();
  pulse.stdin.end();
  fs.rmSync(speechFolder, { recursive: true, force: true });
}
if (failed) process.exit(1);
console.log('fresh install: two children registered and signed in with local accounts');
