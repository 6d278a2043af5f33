// The practice movie. Frame 0 starts the practice and offers the microphone test ("RecordStart"
// with -1); then one frame per phrase, in the order of the unit's phrase file, so a frame's
// data-phrase is the index "RecordStart" sends; the last frame sums up the stars.
//
// On a phrase frame the child hears the phrase, taps the microphone ("RecordStart"), speaks, and
// taps again or simply stops ("RecordEnd" or the host's own end of speech). The host plays the
// answer back, sets "wordMarks" and "score" and calls ShowRight; the frame then shows 0-3 stars and
// the words it heard right or wrong, and the child may try again or go on.
(function () {
  const askFrames = Array.from(document.querySelectorAll('.ask-frame'));
  const finishFrame = document.querySelector('.finish-frame');
  const micState = document.getElementById('mic-state');
  const best = askFrames.map(function () { return 0; });
  let asked = askFrames.length;
  // idle | test | listening | judging | result
  let state = 'idle';
  let current = null;

  // Level L asks for the first L + 1 phrases; no level (or 0) asks for all of them.
  movie.watch('levels', function (level) {
    const number = parseInt(level, 10);
    asked = number > 0 ? Math.max(1, Math.min(askFrames.length, number + 1)) : askFrames.length;
  });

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

  function setState(next, frame, message) {
    state = next;
    document.body.dataset.state = next;
    if (!frame) return;
    frame.dataset.state = next;
    const mic = frame.querySelector('.mic');
    mic.classList.toggle('listening', next === 'listening');
    mic.disabled = next === 'judging';
    mic.querySelector('span').textContent = next === 'listening' ? '说完了' : '说一说';
    frame.querySelector('[data-again]').hidden = next !== 'result';
    frame.querySelector('[data-next]').hidden = next !== 'result';
    if (message !== undefined) frame.querySelector('.status').textContent = message;
  }

  function showStars(frame, count) {
    frame.querySelectorAll('.stars i').forEach(function (star, index) { star.classList.toggle('on', index < count); });
  }

  function resetFrame(frame) {
    showStars(frame, 0);
    frame.querySelectorAll('.phrase .w').forEach(function (word) { word.className = 'w'; });
    const marks = frame.querySelector('.marks');
    if (marks) marks.remove();
    setState('idle', frame, '先听一听，再按话筒说一说。');
  }

  // Leaving a frame while the host is still listening drops that answer.
  function abandon() {
    if (state === 'listening' || state === 'judging' || state === 'test') fscommand('ReStart', '');
    course.hush();
  }

  function goNext(frame) {
    abandon();
    const index = askFrames.indexOf(frame);
    if (index + 1 < asked) movie.goto(frameIndex(askFrames[index + 1]));
    else movie.goto(frameIndex(finishFrame));
  }

  askFrames.forEach(function (frame, index) {
    const audio = frame.querySelector('audio');
    frame.addEventListener('frameshown', function () {
      current = frame;
      resetFrame(frame);
      course.say(audio);
    });
    frame.querySelectorAll('[data-say]').forEach(function (button) {
      button.addEventListener('click', function () { if (state !== 'listening') course.say(audio); });
    });
    frame.querySelector('.mic').addEventListener('click', function () {
      if (state === 'listening') {
        setState('judging', frame, '听一听你说的……');
        fscommand('RecordEnd', '');
        return;
      }
      if (state === 'judging') return;
      course.hush();
      resetFrame(frame);
      setState('listening', frame, '我在听，请说：' + frame.querySelector('.phrase').textContent.replace(/\s+/g, ' '));
      fscommand('RecordStart', frame.dataset.phrase);
    });
    frame.querySelector('[data-again]').addEventListener('click', function () {
      resetFrame(frame);
      course.say(audio);
    });
    frame.querySelector('[data-next]').addEventListener('click', function () { goNext(frame); });
  });

  document.getElementById('begin').addEventListener('click', function () {
    abandon();
    best.fill(0);
    movie.goto(frameIndex(askFrames[0]));
  });
  document.getElementById('restart').addEventListener('click', function () {
    best.fill(0);
    movie.goto(frameIndex(askFrames[0]));
  });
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
    current = null;
    finishFrame.querySelectorAll('.result').forEach(function (result, index) {
      result.hidden = index >= asked;
      showStars(result, best[index] || 0);
    });
  });

  movie.expose('ShowRight', function () {
    if (state === 'test') {
      state = 'idle';
      document.body.dataset.state = 'idle';
      micState.textContent = '话筒没问题！按“开始”吧。';
      return;
    }
    if (!current || state === 'idle') return;
    const frame = current;
    const score = parseInt(movie.get('score'), 10) || 0;
    const count = starsFor(score);
    best[askFrames.indexOf(frame)] = Math.max(best[askFrames.indexOf(frame)], count);
    showStars(frame, count);
    const marks = parseMarks(movie.get('wordMarks'));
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
  });
  movie.expose('ShowWrong', function () {
    if (state === 'test') {
      state = 'idle';
      document.body.dataset.state = 'idle';
      micState.textContent = '没听到声音，请再试一次。';
      return;
    }
    if (current) setState('idle', current, '没听清楚，再说一次吧！');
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
