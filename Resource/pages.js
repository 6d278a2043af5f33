// Pages of the start movie (topic tiles, a topic's unit cards): one page is shown at a time; the big
// arrows under it, or a swipe across the page, turn it. The page shown is kept for the session,
// so that a child back from a lesson finds the tiles and cards where they were.
// A page that draws its pages itself (the family page's unit cards) hands each new box to
// window.setUpPages(box).
(function () {
  const kSwipe = 60;  // px across, more than up or down

  function remembered(key) {
    try { return Number(window.sessionStorage.getItem(key)) || 0; } catch (error) { return 0; }
  }
  function remember(key, value) {
    try { window.sessionStorage.setItem(key, String(value)); } catch (error) { /* not kept */ }
  }

  const books = {};
  function setUp(box) {
    const pages = Array.from(box.querySelectorAll(':scope > .page'));
    const back = box.querySelector(':scope > .turns > .turn[data-turn="-1"]');
    const forward = box.querySelector(':scope > .turns > .turn[data-turn="1"]');
    const dots = Array.from(box.querySelectorAll(':scope > .turns > .page-dots i'));
    const key = 'pelutiko.page.' + box.id;
    let current = 0;

    function show(index) {
      current = Math.max(0, Math.min(pages.length - 1, index));
      pages.forEach(function (page, i) { page.hidden = i !== current; });
      dots.forEach(function (dot, i) { dot.classList.toggle('on', i === current); });
      if (back) back.disabled = current === 0;
      if (forward) forward.disabled = current === pages.length - 1;
      remember(key, current);
    }
    books[box.id] = {
      show: show,
      // Shows the page that holds the element (for a page opened on one unit).
      showPageOf: function (element) {
        const index = pages.findIndex(function (page) { return page.contains(element); });
        if (index >= 0) show(index);
      },
    };
    box.querySelectorAll(':scope > .turns > .turn').forEach(function (button) {
      button.addEventListener('click', function () { show(current + Number(button.dataset.turn)); });
    });

    // A swipe turns the page, and the tap it started with opens nothing.
    let start = null;
    let swiped = false;
    box.addEventListener('pointerdown', function (event) { start = { x: event.clientX, y: event.clientY }; });
    box.addEventListener('pointerup', function (event) {
      if (!start) return;
      const dx = event.clientX - start.x;
      const dy = event.clientY - start.y;
      start = null;
      if (Math.abs(dx) >= kSwipe && Math.abs(dx) > Math.abs(dy)) {
        swiped = true;
        show(current + (dx < 0 ? 1 : -1));
        window.setTimeout(function () { swiped = false; }, 0);
      }
    });
    box.addEventListener('click', function (event) {
      if (!swiped) return;
      event.stopPropagation();
      event.preventDefault();
    }, true);
    show(remembered(key));
  }
  document.querySelectorAll('.pages').forEach(setUp);
  window.pages = books;
  window.setUpPages = setUp;
})();
