// One step both the course's and the family units' practices take: on a phrase frame, tap the
// microphone (or 再说一次), speak into the room's microphone as soon as the program listens, and
// wait until the program has judged the answer (the frame's state "result"). A message box instead
// of a judgement fails the step. From the moment the program stops listening by itself (its
// "listening" turning "0"), the card must say that it is judging, before any result.
//
// The program's own log says when it listens (the capture has started), so nothing between the
// tap and the speech waits for the page: while the child may speak the page animates the
// microphone, which on a computer without a graphics card makes it slow to answer, and the movie
// ends an answer nobody speaks into after its quiet while (12 s). What the page showed meanwhile
// is recorded in the page as it happens and checked afterwards.
import { Stop } from './devtools.mjs';
import { expect, until } from './session_harness.mjs';

export const JUDGING = '听一听，我来打分……';

// `frame`: the selector of the phrase frame; `phrase`: the index its microphone sends; `button`:
// what is tapped in it; `speech`: a file of makeSpeech; `text`: what it says. Returns each state
// the frame went through from the tap to the result, with the card's message at that moment.
export async function tapSpeakAndWaitJudged({ suite, program, frame, phrase, button = '.mic', speech, text }) {
  await program.evaluate(`(() => {
    // What the card showed each time the program stopped listening during this answer (the page's
    // own watcher runs first, so this sees the card as it was left).
    window.__judging = [];
    if (!window.__judgingWatched) {
      window.__judgingWatched = true;
      movie.watch('listening', (value) => {
        const shown = document.querySelector('.ask-frame.shown');
        if (value === '0' && shown) window.__judging.push([shown.dataset.state, shown.querySelector('.status').textContent]);
      });
    }
    // Each state of the frame, with its message.
    const frame = document.querySelector(${JSON.stringify(frame)});
    window.__states = [];
    if (window.__statesWatched) window.__statesWatched.disconnect();
    window.__statesWatched = new MutationObserver(() => {
      const last = window.__states[window.__states.length - 1];
      if (!last || last[0] !== frame.dataset.state) window.__states.push([frame.dataset.state, frame.querySelector('.status').textContent]);
    });
    window.__statesWatched.observe(frame, { attributes: true, attributeFilter: ['data-state'] });
    return true;
  })()`);
  program.markLog();
  const mark = program.logCursor;
  await program.click(`${frame}.shown ${button}`);
  await program.listening(phrase, mark);
  await suite.speak(speech);
  await until(`"${text}" judged`, async () => {
    const box = program.log.lines.slice(mark).find((line) => /message box: /.test(line));
    if (box) throw new Stop(`"${text}" was not judged: ${box}`);
    return program.evaluate(`document.querySelector('${frame}').dataset.state === 'result'`);
  }, 30000);
  expect(`the card while "${text}" was judged`, await program.evaluate('window.__judging'), [['judging', JUDGING]]);
  return program.evaluate('window.__states');
}
