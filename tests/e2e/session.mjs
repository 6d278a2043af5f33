// A child's whole session, in the program as a family installs it, on the demo course:
// a first run registers and leaves; the next run shows the stored name, refuses a wrong password,
// signs in, opens a lesson and comes back to the same screen, tests the microphone with a voice
// and with silence, answers the first phrase of unit 1 (played back, scored, word marks shown),
// says another phrase of the unit (0), says nothing (the no-sound box, "ShowWrong"), leaves in the
// middle of an answer ("ReStart"), asks for a second practice without closing the first, and
// leaves signed in (the service sees the sign-out). A second copy is refused while one runs.
// Usage: node session.mjs <pelutiko .deb> <pelutiko-accountd> <pulse_room> <screenshot folder>
import { Suite, expect, makeSpeech, sleep } from './session_harness.mjs';

const [deb, accountd, pulseRoom, shotFolder] = process.argv.slice(2);
const suite = new Suite({ deb, accountd, pulseRoom, shotFolder });
const user = 'lily';
const password = 'apple-tree-7';
const kSignInFailed = '登录失败！';
const kAlreadyRunning = 'PeluTiko幼儿英语已经在运行中！';
const kNoSound = '对不起，没有录到声音哦！请检查一下麦克风和声卡设置！';
const kDllError = '读取dll错误！';

const logouts = () => suite.serviceLog.lines.filter((line) => /^GET \/QorKidsV21\/logout\.php 200$/.test(line)).length;
const frameOf = (program, id) => program.evaluate(`course.frameOf(${JSON.stringify(id)})`);
const answerFrame = (phrase) => `.ask-frame[data-phrase="${phrase}"]`;

// Taps the microphone on the shown phrase, speaks the WAV (or nothing) and waits for the answer
// to be judged. Returns what the child sees and how loud the speakers were meanwhile.
async function answer(program, speakers, phrase, wav, button = '.mic') {
  const mark = program.log.lines.length;
  await program.click(`${answerFrame(phrase)}.shown ${button}`);
  // Spoken as soon as the program's log says it listens (tests/e2e/answer_step.mjs).
  await program.listening(phrase, mark);
  await suite.speak(wav);
  const spoken = Date.now();
  await program.waitPage('the answer judged', `document.querySelector('${answerFrame(phrase)}').dataset.state === 'result'`, 30000);
  return {
    score: await program.variable('score'),
    wordMarks: await program.variable('wordMarks'),
    stars: await program.evaluate(`document.querySelectorAll('${answerFrame(phrase)} .stars i.on').length`),
    words: await program.evaluate(`Array.from(document.querySelectorAll('${answerFrame(phrase)} .phrase .w')).map((w) => w.className)`),
    playedBack: speakers.peakBetween(spoken, Date.now()),
  };
}

let failed = false;
try {
  await suite.open();
  const speakers = suite.listenToSpeakers();
  const hello = makeSpeech(suite.speechFolder, 'hello', 'hello');
  const goodMorning = makeSpeech(suite.speechFolder, 'good-morning', 'good morning');
  const fine = makeSpeech(suite.speechFolder, 'fine', 'I am fine thank you, and how are you today?');

  // --- The first run: a parent registers the child.
  let program;
  await suite.step('first run: the start movie', async () => {
    program = await suite.start();
    expect('signed in at start', await program.variable('signedIn'), '');
  });
  await suite.step('a second copy is refused', async () => {
    const copy = await suite.start({ devtools: false });
    await copy.answerBox('second copy', kAlreadyRunning);
    expect('the second copy ended with', await copy.waitExit(), 0);
    expect('the first copy still runs', program.alive(), true);
  });
  await suite.step('Practice while signed out asks for sign-in', async () => {
    await program.click('[data-goto-id="topic-greetings"]');
    await program.click('#topic-greetings [data-command="Practice"][data-argument="1"]');
    const signin = await frameOf(program, 'signin');
    await program.waitPage('the sign-in screen', `movie.frame === ${signin}`);
    expect('the movie', await program.evaluate('location.pathname.endsWith("/tikomain.html")'), true);
  });
  await suite.step('registration', async () => {
    await program.click('#signin [data-goto-id="register"]');
    await program.type('#register-form [name="userId"]', user);
    await program.type('#register-form [name="passWord"]', password);
    await program.type('#register-form [name="passWordAgain"]', password);
    await program.type('#register-form [name="nickName"]', 'Lily');
    program.markLog();
    await program.click('#register-submit');
    await program.answerBox('registered');
    // The practice asked for before registering opens; home is the unit choice it was asked from.
    await program.onMovie('practice1.html');
    await program.click('.home');
    await program.onMovie('main.html');
    await program.waitPage('signed in after registering', `movie.get('signedIn') === ${JSON.stringify(user)}`);
    await program.waitPage('back at the unit choice', `movie.frame === course.frameOf('topic-greetings')`);
  });
  await suite.step('leaving signed in signs out and ends the program', async () => {
    const before = logouts();
    await program.click('#exit-button');
    await program.click('#exit-ok').catch(() => {});
    expect('exit code', await program.waitExit(), 0);
    await sleep(200);
    expect('sign-out requests seen by the service', logouts(), before + 1);
  });

  // --- The next run: the child practises.
  await suite.step('next run: the stored user name is in the sign-in form', async () => {
    program = await suite.start();
    await program.click('#account-button');
    await program.waitPage('the sign-in screen', `movie.frame === course.frameOf('signin')`);
    expect('user name in the form', await program.evaluate(`document.querySelector('#signin-form [name="userId"]').value`), user);
  });
  await suite.step('a wrong password', async () => {
    await program.type('#signin-form [name="passWord"]', 'not-the-password');
    program.markLog();
    await program.click('#signin-submit');
    await program.answerBox('sign-in failed', kSignInFailed);
    await program.waitPage('the form says so', `document.querySelector('#signin-form .problem').textContent !== ''`);
    expect('signed in', await program.variable('signedIn'), '');
  });
  await suite.step('sign-in', async () => {
    await program.type('#signin-form [name="passWord"]', password);
    await program.click('#signin-submit');
    await program.waitPage('signed in', `movie.get('signedIn') === ${JSON.stringify(user)}`);
  });
  let unitChoice;
  await suite.step('a lesson and back to the same screen', async () => {
    await program.waitPage('the start frame', 'movie.frame === 0');
    await program.click('[data-goto-id="topic-greetings"]');
    unitChoice = await frameOf(program, 'topic-greetings');
    await program.waitPage('the unit choice', `movie.frame === ${unitChoice}`);
    await program.click('#topic-greetings [data-command="Unit"][data-argument="1"]');
    await program.onMovie('unit1.html');
    await program.click('.home');
    await program.onMovie('main.html');
    await program.waitPage('the unit choice again', `movie.frame === ${unitChoice}`);
  });
  await suite.step('the practice opens', async () => {
    await program.click('#topic-greetings [data-command="Practice"][data-argument="1"]');
    await program.onMovie('practice1.html');
  });
  await suite.step('microphone test with a voice: testOk', async () => {
    await program.click('#mic-test');
    await program.waitPage('the test listening', `document.body.dataset.state === 'test'`);
    await suite.speak(hello);
    await program.waitPage('testOk', `document.getElementById('mic-state').textContent === '话筒没问题！按“开始”吧。'`);
  });
  await suite.step('microphone test in silence: testFail', async () => {
    await program.click('#mic-test');
    await program.waitPage('testFail', `document.getElementById('mic-state').textContent === '听不到声音，请检查话筒是否插好。'`, 30000);
  });
  await suite.step('the expected phrase: played back, scored, word marks', async () => {
    await program.click('#begin');
    await program.waitPage('the first phrase', `document.querySelector('${answerFrame(0)}').classList.contains('shown')`);
    const result = await answer(program, speakers, 0, hello);
    console.log('     hello:', JSON.stringify(result));
    if (!(Number(result.score) > 0)) throw new Error('the expected phrase scored ' + result.score);
    if (!/^hello:[01]$/.test(result.wordMarks)) throw new Error('word marks ' + JSON.stringify(result.wordMarks));
    if (!(result.stars > 0)) throw new Error('no stars shown');
    if (!/\b(good|bad)\b/.test(result.words[0])) throw new Error('the word is not marked: ' + result.words[0]);
    if (!(result.playedBack > 1000)) throw new Error('nothing was played back (loudest sample ' + result.playedBack + ')');
  });
  await suite.step('another phrase of the unit: 0', async () => {
    // 再说一次 records at once, like the microphone.
    const result = await answer(program, speakers, 0, goodMorning, '[data-again]');
    console.log('     good morning:', JSON.stringify(result));
    expect('score', result.score, '0');
    expect('word marks', result.wordMarks, '');
    expect('stars', result.stars, 0);
  });
  await suite.step('silence: the no-sound box and ShowWrong', async () => {
    await program.click(`${answerFrame(0)}.shown .mic`);
    await program.waitPage('listening', `document.querySelector('${answerFrame(0)}').dataset.state === 'listening'`);
    await sleep(1500);
    program.markLog();
    await program.click(`${answerFrame(0)}.shown .mic`);
    await program.answerBox('no sound', kNoSound);
    await program.waitPage('ShowWrong', `document.querySelector('${answerFrame(0)} .status').textContent === '没听清楚，再说一次吧！'`);
  });
  await suite.step('ReStart in the middle of an answer', async () => {
    await program.click(`${answerFrame(0)}.shown .mic`);
    await program.waitPage('listening', `document.querySelector('${answerFrame(0)}').dataset.state === 'listening'`);
    const speaking = suite.speak(fine);
    await sleep(700);
    program.markLog();
    await program.click('.home');
    await program.onMovie('main.html');
    await speaking;
    await sleep(1500);
    const boxes = program.log.lines.slice(program.logCursor).filter((line) => /message box: /.test(line));
    expect('message boxes after ReStart', boxes, []);
    await program.waitPage('the unit choice', `movie.frame === ${unitChoice}`);
    await program.screenshot('ReStart back at the unit choice');
    // The next answer is heard and judged as usual.
    await program.click('#topic-greetings [data-command="Practice"][data-argument="1"]');
    await program.onMovie('practice1.html');
    await program.click('#begin');
    const result = await answer(program, speakers, 0, hello);
    if (!(Number(result.score) > 0)) throw new Error('after ReStart the expected phrase scored ' + result.score);
  });
  await suite.step('a second Practice without closeAll', async () => {
    // No button of the demo course does this, so the command is sent as a movie would send it.
    program.markLog();
    await program.post(`fscommand('Practice', '1')`);
    await program.answerBox('second practice', kDllError);
    expect('still running', program.alive(), true);
  });
  await suite.step('leaving signed in: sign-out seen by the service, the program ends', async () => {
    await program.click('.home');
    await program.onMovie('main.html');
    const before = logouts();
    await program.click('#exit-button');
    await program.click('#exit-ok').catch(() => {});
    expect('exit code', await program.waitExit(), 0);
    await sleep(200);
    expect('sign-out requests seen by the service', logouts(), before + 1);
  });
  const total = suite.steps.reduce((sum, step) => sum + step.ms, 0);
  console.log(`session passed: ${suite.steps.length} steps in ${(total / 1000).toFixed(1)} s; screenshots in ${shotFolder}`);
} catch (error) {
  failed = true;
  if (!suite.steps.length || !/^FAILED/.test(error.message)) console.error(error.stack);
} finally {
  await suite.close();
}
process.exit(failed ? 1 : 0);
