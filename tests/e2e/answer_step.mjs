// One step both the course's and the family units' practices take: with the program listening on a
// phrase frame, speak into the room's microphone and wait until the program has judged the answer
// (the frame's state "result"). A message box instead of a judgement fails the step. From the
// moment the program stops listening by itself (its "listening" turning "0"), the card must say that
// it is judging, before any result.
import { Stop } from './devtools.mjs';
import { expect, until } from './session_harness.mjs';

export const JUDGING = '听一听，我来打分……';

// `frame`: the selector of the phrase frame; `speech`: a file of makeSpeech; `text`: what it says.
export async function speakAndWaitJudged({ suite, program, frame, speech, text }) {
  // What the card showed each time the program stopped listening during this answer (the page's
  // own watcher runs first, so this sees the card as it was left).
  await program.evaluate(`(() => {
    window.__judging = [];
    if (!window.__judgingWatched) {
      window.__judgingWatched = true;
      movie.watch('listening', (value) => {
        const shown = document.querySelector('.ask-frame.shown');
        if (value === '0' && shown) window.__judging.push([shown.dataset.state, shown.querySelector('.status').textContent]);
      });
    }
    return true;
  })()`);
  // The page shows "listening" as soon as the microphone is tapped; the program sets its
  // `listening` once the capture has been started. Speaking before that can lose the phrase.
  await until('the program listening', () => program.evaluate(`movie.get('listening') === '1'`), 5000);
  program.markLog();
  await suite.speak(speech);
  const mark = program.logCursor;
  await until(`"${text}" judged`, async () => {
    const box = program.log.lines.slice(mark).find((line) => /message box: /.test(line));
    if (box) throw new Stop(`"${text}" was not judged: ${box}`);
    return program.evaluate(`document.querySelector('${frame}').dataset.state === 'result'`);
  }, 30000);
  expect(`the card while "${text}" was judged`, await program.evaluate('window.__judging'), [['judging', JUDGING]]);
}
