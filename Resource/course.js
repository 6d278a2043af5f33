// Shared by the demo course's movies.
// - Frames are the page's .frame elements in order; showing one fires "frameshown" on it.
// - A button with data-command sends that command (with data-argument); data-goto moves to a frame
//   by number, data-goto-id to the frame with that id.
// - A text field with data-variable is bound to that root variable.
// - course.say(audio) plays a phrase; every start and end of a phrase's sound is recorded in
//   course.sounds (and on the console), so that a course author can check that each card speaks.
// - course.prompt(name) says the spoken instruction <audio data-prompt="name">, when the course was
//   built with spoken instructions (a page without it stays silent); recorded with its name.
(function () {
  const frames = Array.from(document.querySelectorAll('.frame'));
  movie.frames(frames.length, function (shown) {
    frames.forEach(function (frame, index) {
      const showing = index === shown;
      const was = frame.classList.contains('shown');
      frame.classList.toggle('shown', showing);
      if (showing && !was) frame.dispatchEvent(new CustomEvent('frameshown', { bubbles: true }));
    });
  });

  function frameOf(id) { return frames.indexOf(document.getElementById(id)); }

  document.addEventListener('click', function (event) {
    const button = event.target.closest('[data-command], [data-goto], [data-goto-id]');
    if (!button || button.disabled) return;
    if (button.dataset.goto !== undefined) movie.goto(Number(button.dataset.goto));
    if (button.dataset.gotoId !== undefined) movie.goto(frameOf(button.dataset.gotoId));
    if (button.dataset.command !== undefined) fscommand(button.dataset.command, button.dataset.argument || '');
  });
  document.querySelectorAll('input[data-variable]').forEach(function (input) {
    movie.bind(input, input.dataset.variable);
  });
  // Buttons react on the press itself, so a child's short tap always counts, and a double tap
  // never selects text.
  document.addEventListener('dblclick', function (event) { event.preventDefault(); });

  const sounds = [];
  let playing = null;
  function record(audio, what) {
    const entry = audio.dataset.prompt !== undefined
      ? { prompt: audio.dataset.prompt, event: what, at: Math.round(performance.now()) }
      : { phrase: Number(audio.dataset.phrase), event: what, at: Math.round(performance.now()) };
    sounds.push(entry);
    console.info('sound', what, audio.dataset.prompt !== undefined ? audio.dataset.prompt : audio.dataset.phrase, audio.currentSrc);
  }
  document.querySelectorAll('audio').forEach(function (audio) {
    audio.addEventListener('playing', function () {
      record(audio, 'started');
      if (audio.dataset.prompt === undefined) document.body.classList.add('speaking');
    });
    audio.addEventListener('ended', function () {
      record(audio, 'ended');
      document.body.classList.remove('speaking');
    });
    audio.addEventListener('error', function () { record(audio, 'error'); });
  });

  window.course = {
    frameOf: frameOf,
    sounds: sounds,
    // Plays one phrase from its start; any other phrase still sounding stops.
    say: function (audio) {
      if (!audio) return;
      if (playing && playing !== audio) playing.pause();
      playing = audio;
      audio.currentTime = 0;
      const started = audio.play();
      if (started) started.catch(function (error) { record(audio, 'refused'); console.warn(error); });
    },
    prompt: function (name) {
      const audio = document.querySelector('audio[data-prompt="' + name + '"]');
      if (audio) window.course.say(audio);
    },
    hush: function () {
      if (playing) playing.pause();
      document.body.classList.remove('speaking');
    },
  };
})();
