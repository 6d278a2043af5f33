// The soak: many answers in a row in one run of the program as a family installs it. The child
// taps the microphone, says "hello" into the room, and waits for the stars; then taps "再说一次".
// Every answer must be judged exactly once (the page counts the host's "score" writes), and the
// program's resident memory at the end must be within 2 % of what it was after the tenth answer.
// A single reading moves by a few MiB from one answer to the next (whatever the page holds at that
// moment), so each side is the median of five readings: after answers 10 to 14 and after the last
// five.
// Usage: node soak.mjs <pelutiko .deb> <pelutiko-accountd> <pulse_room> <screenshot folder> <answers>
import { Suite, expect, makeSpeech, sleep } from './session_harness.mjs';

const [deb, accountd, pulseRoom, shotFolder, answersText] = process.argv.slice(2);
const answers = Number(answersText || 100);
const suite = new Suite({ deb, accountd, pulseRoom, shotFolder });
const frame = '.ask-frame[data-phrase="0"]';

let failed = false;
try {
  await suite.open();
  const hello = makeSpeech(suite.speechFolder, 'hello', 'hello');
  let program;
  await suite.step('start and register', async () => {
    program = await suite.start();
    await program.click('#account-button');
    await program.waitPage('the sign-in screen', `movie.frame === course.frameOf('signin')`);
    await program.click('#signin [data-goto-id="register"]');
    await program.type('#register-form [name="userId"]', 'soak');
    await program.type('#register-form [name="passWord"]', 'soak-password');
    await program.type('#register-form [name="passWordAgain"]', 'soak-password');
    await program.type('#register-form [name="nickName"]', 'Soak');
    program.markLog();
    await program.click('#register-submit');
    await program.answerBox('registered');
    await program.waitPage('signed in', `movie.get('signedIn') === 'soak'`);
  });
  await suite.step('the practice', async () => {
    await program.click('[data-goto-id="topic-greetings"]');
    await program.click('#topic-greetings [data-command="Practice"][data-argument="1"]');
    await program.onMovie('practice1.html');
    await program.evaluate(`(() => {
      window.soakScores = [];
      movie.watch('score', (value) => window.soakScores.push(value));
      return true;
    })()`);
    await program.click('#begin');
    await program.waitPage('the first phrase', `document.querySelector('${frame}').classList.contains('shown')`);
  });

  const resident = {};
  const started = Date.now();
  const cycleMs = [];
  program.markLog();
  await suite.step(`${answers} answers`, async () => {
    for (let n = 1; n <= answers; ++n) {
      const cycleStart = Date.now();
      // The microphone records again on a judged answer (so would 再说一次).
      const mark = program.log.lines.length;
      await program.click(`${frame}.shown .mic`);
      // Spoken as soon as the program's log says it listens (tests/e2e/answer_step.mjs).
      await program.listening(0, mark, `answer ${n}: listening`);
      await suite.speak(hello);
      const judged = await program.waitPage(`answer ${n} judged`, `(() => {
        const state = document.querySelector('${frame}').dataset.state;
        return state === 'result' || state === 'unheard' ? { state, scores: window.soakScores.length } : null;
      })()`, 30000).catch((error) => { throw new Error(`answer ${n} was lost: ${error.message}`); });
      const boxes = program.log.lines.slice(program.logCursor).filter((line) => /message box: /.test(line));
      if (boxes.length) throw new Error(`answer ${n} ended in a message box: ${boxes[0]}`);
      if (judged.state !== 'result') throw new Error(`answer ${n} was not scored`);
      if (judged.scores !== n) throw new Error(`after answer ${n} the movie got ${judged.scores} scores`);
      cycleMs.push(Date.now() - cycleStart);
      const memory = program.memoryKiB();
      resident[n] = memory.VmRSS;
      if (n === 1 || n === 10 || n % 10 === 0) {
        const mib = (kib) => (kib / 1024).toFixed(1);
        console.log(`     answer ${n}: score ${await program.variable('score')}, resident ${mib(memory.VmRSS)} MiB ` +
                    `(anonymous ${mib(memory.RssAnon)}, files ${mib(memory.RssFile)})`);
      }
      if (n === 1 || n === 10 || n === answers) await program.screenshot(`answer ${n}`);
    }
    // A late duplicate would arrive within one cycle's time.
    await sleep(2000);
    expect('scores after the last answer', await program.evaluate('window.soakScores.length'), answers);
    const scores = await program.evaluate('window.soakScores');
    if (scores.some((score) => !(Number(score) > 0))) throw new Error('scores ' + JSON.stringify(scores));
  });
  const median = (from, to) => {
    const values = [];
    for (let n = Math.max(1, from); n <= Math.min(answers, to); ++n) values.push(resident[n]);
    values.sort((a, b) => a - b);
    return values[values.length >> 1];
  };
  const tenth = median(10, 14);
  const last = median(answers - 4, answers);
  const growth = (last - tenth) / tenth;
  const sorted = [...cycleMs].sort((a, b) => a - b);
  console.log(`soak: ${answers} answers in ${((Date.now() - started) / 1000).toFixed(0)} s, ` +
              `per answer median ${(sorted[sorted.length >> 1] / 1000).toFixed(2)} s, max ${(sorted[sorted.length - 1] / 1000).toFixed(2)} s; ` +
              `resident after answers 10-14 ${(tenth / 1024).toFixed(1)} MiB, after the last five ${(last / 1024).toFixed(1)} MiB ` +
              `(single readings ${(resident[Math.min(10, answers)] / 1024).toFixed(1)} and ${(resident[answers] / 1024).toFixed(1)} MiB) ` +
              `(${(growth * 100).toFixed(1)} %)`);
  if (answers >= 10 && growth > 0.02) throw new Error(`resident memory grew ${(growth * 100).toFixed(1)} % from answers 10-14 to the last five`);
  await suite.step('leaving', async () => {
    await program.click('.home');
    await program.onMovie('main.html');
    await program.click('#exit-button');
    await program.click('#exit-ok').catch(() => {});
    expect('exit code', await program.waitExit(), 0);
  });
} catch (error) {
  failed = true;
  console.error(error.message);
} finally {
  await suite.close();
}
process.exit(failed ? 1 : 0);
