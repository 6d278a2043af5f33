// The practice movie. Frame 0 starts the practice and offers the microphone test ("RecordStart"
// with -1); then one frame per phrase, in the order of the unit's phrase file, so a frame's
// data-phrase is the index "RecordStart" sends; the last frame sums up the stars.
//
// On a phrase frame the child hears the phrase, taps the microphone ("RecordStart"), speaks, and
// taps again or simply stops ("RecordEnd" or the host's own end of speech). The host plays the
// answer back, sets "wordMarks" and "score" and calls ShowRight; the frame then shows 0-3 stars and
// the words it heard right or wrong, and the child may try again or go on.
//
// Beyond the basic vocabulary:
// - the body's data-quiet-seconds: a child who taps the microphone and says nothing is not left
//   listening forever; after that long the movie sends "RecordEnd" itself, so the host's no-sound
//   message comes and the child can try again;
// - the pause between questions ("每题之间停一停", stored by the start movie): the next phrase is
//   said only after that many seconds;
// - the host's "listening" ("0" once the answer is over): the card says that the answer is being
//   played back and judged from then on, also when the host ended the recording by itself.
(function () {
  const askFrames = Array.from(document.querySelectorAll('.ask-frame'));
  const finishFrame = document.querySelector('.finish-frame');
  const micState = document.getElementById('mic-state');
  const best = askFrames.map(function () { return 0; });
  const quietMs = (Number(document.body.dataset.quietSeconds) || 12) * 1000;
  const JUDGING = '听一听，我来打分……';
  // The frames this round asks, in the unit's order.
  let asked = askFrames.slice();
  let level = 0;
  // idle | test | listening | judging | result | unheard
  let state = 'idle';
  let current = null;
  let quietTimer = null;
  let pauseTimer = null;

  function storedPause() {
    try {
      return Math.max(0, Number(window.sessionStorage.getItem('pelutiko.pause')) || 0);
    } catch (error) {
      return 0;
    }
  }

  // Level L asks L + 1 phrases of the unit, a different choice each round; no level (or 0) asks
  // all of them.
  movie.watch('levels', function (value) { level = parseInt(value, 10) || 0; });
  function chooseAsked() {
    const count = level > 0 ? Math.max(1, Math.min(askFrames.length, level + 1)) : askFrames.length;
    const order = askFrames.map(function (frame, index) { return { index: index, key: Math.random() }; });
    order.sort(function (a, b) { return a.key - b.key; });
    const chosen = order.slice(0, count).map(function (item) { return item.index; }).sort(function (a, b) { return a - b; });
    asked = chosen.map(function (index) { return askFrames[index]; });
    askFrames.forEach(function (frame) { frame.dataset.asked = asked.indexOf(frame) >= 0 ? '1' : '0'; });
  }

  // Score to stars: 0 or less none, below 60 one, below 85 two, from 85 three.
  function starsFor(score) {
    if (!(score > 0)) return 0;
    if (score < 60) return 1;
    if (score < 85) return 2;
    return 3;
  }
  // "hello:1|my:1|name:0"; words are percent-escaped where they hold "|", ":" or "%".
  function parseMarks(text) {
    if (!text) return [];
    return text.split('|').map(function (item) {
      const colon = item.lastIndexOf(':');
      let word = colon < 0 ? item : item.slice(0, colon);
      try { word = decodeURIComponent(word); } catch (error) { /* shown as it came */ }
      return { word: word, good: colon >= 0 && item.slice(colon + 1) === '1' };
    });
  }

  function frameIndex(frame) { return Array.from(document.querySelectorAll('.frame')).indexOf(frame); }
  function phraseText(frame) {
    return Array.from(frame.querySelectorAll('.phrase .w')).map(function (word) { return word.textContent; }).join(' ');
  }

  function stopTimers() {
    clearTimeout(quietTimer);
    clearTimeout(pauseTimer);
    quietTimer = pauseTimer = null;
  }

  // The buttons keep their places: 再说一次 and 下一个 are only made visible once an answer has
  // ended (judged or not heard).
  function setState(next, frame, message) {
    state = next;
    document.body.dataset.state = next;
    if (!frame) return;
    frame.dataset.state = next;
    const mic = frame.querySelector('.mic');
    mic.classList.toggle('listening', next === 'listening');
    mic.disabled = next === 'judging';
    mic.querySelector('span').textContent = next === 'listening' ? '说完了' : '说一说';
    const ended = next === 'result' || next === 'unheard';
    frame.querySelector('[data-again]').classList.toggle('unseen', !ended);
    frame.querySelector('[data-next]').classList.toggle('unseen', !ended);
    if (message !== undefined) frame.querySelector('.status').textContent = message;
  }

  function showStars(frame, count) {
    frame.querySelectorAll('.stars i').forEach(function (star, index) { star.classList.toggle('on', index < count); });
  }

  function resetFrame(frame, message) {
    showStars(frame, 0);
    frame.querySelectorAll('.phrase .w').forEach(function (word) { word.className = 'w'; });
    const marks = frame.querySelector('.marks');
    if (marks) marks.remove();
    setState('idle', frame, message === undefined ? '先听一听，再按话筒说一说。' : message);
  }

  // Leaving a frame while the host is still listening drops that answer.
  function abandon() {
    stopTimers();
    if (state === 'listening' || state === 'judging' || state === 'test') fscommand('ReStart', '');
    course.hush();
  }

  function goNext(frame) {
    abandon();
    const index = asked.indexOf(frame);
    const next = index + 1 < asked.length ? asked[index + 1] : finishFrame;
    next.dataset.rest = next === finishFrame ? '' : '1';
    movie.goto(frameIndex(next));
  }

  function listen(frame) {
    stopTimers();
    course.hush();
    resetFrame(frame);
    setState('listening', frame, '我在听，请说：' + phraseText(frame));
    fscommand('RecordStart', frame.dataset.phrase);
    // Nothing ended the answer for a long while: end it here, so the host says that it heard
    // nothing instead of listening on.
    quietTimer = setTimeout(function () {
      quietTimer = null;
      if (state !== 'listening' || current !== frame) return;
      setState('judging', frame, JUDGING);
      fscommand('RecordEnd', '');
    }, quietMs);
  }

  // The first question of a round says how it goes, once its phrase has been heard.
  let howSaid = false;
  askFrames.forEach(function (frame) {
    const audio = frame.querySelector('audio');
    audio.addEventListener('ended', function () {
      if (howSaid || current !== frame || frame !== asked[0] || state !== 'idle') return;
      howSaid = true;
      course.prompt('how');
    });
    frame.addEventListener('frameshown', function () {
      stopTimers();
      current = frame;
      const pause = frame.dataset.rest === '1' ? storedPause() : 0;
      frame.dataset.rest = '';
      if (pause > 0) {
        resetFrame(frame, '休息一下……');
        pauseTimer = setTimeout(function () {
          pauseTimer = null;
          if (current !== frame || state !== 'idle') return;
          resetFrame(frame);
          course.say(audio);
        }, pause * 1000);
        return;
      }
      resetFrame(frame);
      course.say(audio);
    });
    frame.querySelectorAll('[data-say]').forEach(function (button) {
      button.addEventListener('click', function () {
        if (state === 'listening' || state === 'judging') return;
        stopTimers();
        if (state === 'idle') frame.querySelector('.status').textContent = '先听一听，再按话筒说一说。';
        course.say(audio);
      });
    });
    frame.querySelector('.mic').addEventListener('click', function () {
      if (state === 'listening') {
        stopTimers();
        setState('judging', frame, JUDGING);
        fscommand('RecordEnd', '');
        return;
      }
      if (state === 'judging') return;
      listen(frame);
    });
    // Tries the same phrase again: records at once, like the microphone.
    frame.querySelector('[data-again]').addEventListener('click', function () {
      if (state === 'result' || state === 'unheard') listen(frame);
    });
    frame.querySelector('[data-next]').addEventListener('click', function (event) {
      if (!event.currentTarget.classList.contains('unseen')) goNext(frame);
    });
  });

  function begin() {
    abandon();
    best.fill(0);
    howSaid = false;
    chooseAsked();
    movie.goto(frameIndex(asked[0]));
  }
  document.getElementById('begin').addEventListener('click', begin);
  document.getElementById('restart').addEventListener('click', begin);
  document.getElementById('mic-test').addEventListener('click', function () {
    if (state === 'test') return;
    state = 'test';
    document.body.dataset.state = 'test';
    micState.textContent = '请对着话筒大声说：Hello！';
    fscommand('RecordStart', '-1');
  });
  document.querySelectorAll('[data-command="closeAll"]').forEach(function (button) {
    button.addEventListener('click', abandon, true);
  });
  // The summary: each phrase asked, with the most stars the child earned for it.
  finishFrame.addEventListener('frameshown', function () {
    stopTimers();
    current = null;
    finishFrame.querySelectorAll('.result').forEach(function (result, index) {
      result.hidden = asked.indexOf(askFrames[index]) < 0;
      showStars(result, best[index] || 0);
    });
    course.prompt('finish');
  });

  // The host has stopped listening (the child stopped speaking): the answer is played back and
  // judged now.
  movie.watch('listening', function (value) {
    if (value !== '0' || state !== 'listening' || !current) return;
    stopTimers();
    setState('judging', current, JUDGING);
  });

  movie.expose('ShowRight', function () {
    if (state === 'test') {
      state = 'idle';
      document.body.dataset.state = 'idle';
      micState.textContent = '话筒没问题！按“开始”吧。';
      return;
    }
    if (!current || state === 'idle') return;
    stopTimers();
    const frame = current;
    const score = parseInt(movie.get('score'), 10) || 0;
    const count = starsFor(score);
    best[askFrames.indexOf(frame)] = Math.max(best[askFrames.indexOf(frame)], count);
    showStars(frame, count);
    // An answer without stars praises no word, whatever marks came with it.
    const marks = parseMarks(movie.get('wordMarks')).map(function (mark) {
      return { word: mark.word, good: mark.good && count > 0 };
    });
    const words = frame.querySelectorAll('.phrase .w');
    if (marks.length === words.length) {
      marks.forEach(function (mark, index) { words[index].classList.add(mark.good ? 'good' : 'bad'); });
    } else if (marks.length) {
      const list = document.createElement('div');
      list.className = 'marks';
      marks.forEach(function (mark) {
        const word = document.createElement('span');
        word.className = 'w ' + (mark.good ? 'good' : 'bad');
        word.textContent = mark.word;
        list.appendChild(word);
      });
      frame.querySelector('.phrase').after(list);
    }
    const praise = ['再试一次', '不错！', '很好！', '太棒了！'][count];
    setState('result', frame, praise);
    course.prompt('stars' + count);
  });
  movie.expose('ShowWrong', function () {
    if (state === 'test') {
      state = 'idle';
      document.body.dataset.state = 'idle';
      micState.textContent = '没听到声音，请再试一次。';
      return;
    }
    stopTimers();
    if (current) {
      setState('unheard', current, '没听清楚，再说一次吧！');
      course.prompt('unheard');
    }
  });
  movie.expose('testOk', function () {
    state = 'idle';
    document.body.dataset.state = 'idle';
    micState.textContent = '话筒没问题！按“开始”吧。';
  });
  movie.expose('testFail', function () {
    state = 'idle';
    document.body.dataset.state = 'idle';
    micState.textContent = '听不到声音，请检查话筒是否插好。';
  });
  // The host resumes the movie after each judged answer; the child decides when to go on.
  movie.onPlay(function () {});
})();
