// The lesson movie: one card per phrase. A card says its phrase when it appears, and again when
// the child taps the picture or "听一听".
(function () {
  document.querySelectorAll('.card-frame').forEach(function (frame) {
    const audio = frame.querySelector('audio');
    frame.addEventListener('frameshown', function () { course.say(audio); });
    frame.querySelectorAll('[data-say]').forEach(function (button) {
      button.addEventListener('click', function () { course.say(audio); });
    });
  });
  document.querySelectorAll('.finish-frame').forEach(function (frame) {
    frame.addEventListener('frameshown', function () {
      course.hush();
      course.prompt('lesson-done');
    });
  });
  // The way on to the unit's practice: a lesson never sends "Practice" itself (the start movie
  // would come back at the lesson's frame); it leaves a note that the start movie acts on.
  function leaveNote(note) {
    try { window.sessionStorage.setItem('pelutiko.then', note); } catch (error) { /* home only */ }
  }
  document.querySelectorAll('[data-then-practice]').forEach(function (button) {
    button.addEventListener('click', function () { leaveNote('Practice:' + button.dataset.thenPractice); }, true);
  });
  // A unit a parent made: the host names its number ("familyUnitId") when it opens the lesson.
  document.querySelectorAll('[data-then-family-practice]').forEach(function (button) {
    button.addEventListener('click', function () {
      const unit = String(movie.get('familyUnitId') || '');
      if (/^\d+$/.test(unit)) leaveNote('familyPractice:' + unit);
    }, true);
  });
  // The first card is on screen before the frames are declared: speak it once the page is ready.
  const first = document.querySelector('.frame.shown.card-frame');
  if (first) {
    if (document.readyState === 'complete') course.say(first.querySelector('audio'));
    else window.addEventListener('load', function () { course.say(first.querySelector('audio')); });
  }
})();
