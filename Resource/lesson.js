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
    frame.addEventListener('frameshown', course.hush);
  });
  // The first card is on screen before the frames are declared: speak it once the page is ready.
  const first = document.querySelector('.frame.shown.card-frame');
  if (first) {
    if (document.readyState === 'complete') course.say(first.querySelector('audio'));
    else window.addEventListener('load', function () { course.say(first.querySelector('audio')); });
  }
})();
