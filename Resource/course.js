// Shared by the demo course's movies: frames are the page's .frame elements in order, buttons
// send their data-command (with data-argument) and data-goto moves to a frame.
(function () {
  const frames = Array.from(document.querySelectorAll('.frame'));
  movie.frames(frames.length, function (shown) {
    frames.forEach(function (frame, index) { frame.classList.toggle('shown', index === shown); });
  });
  document.addEventListener('click', function (event) {
    const button = event.target.closest('[data-command], [data-goto]');
    if (!button) return;
    if (button.dataset.goto !== undefined) movie.goto(Number(button.dataset.goto));
    if (button.dataset.command !== undefined) fscommand(button.dataset.command, button.dataset.argument || '');
  });
  document.querySelectorAll('input[data-variable]').forEach(function (input) {
    movie.bind(input, input.dataset.variable);
  });
})();
