// Shared by the demo practices. Each item is one phrase of the unit's phrase file, in order:
// item i is phrase index i for "RecordStart". The level ("levels") decides how many items a
// child gets.
function startPractice(items) {
  const picture = document.getElementById('picture');
  const word = document.getElementById('word');
  const status = document.getElementById('status');
  const stars = document.getElementById('stars');
  const micState = document.getElementById('mic-state');
  let order = items;
  let current = 0;
  let listening = false;

  function countForLevel(level) {
    const number = parseInt(level, 10);
    if (!(number > 0)) return items.length;
    return Math.max(1, Math.min(items.length, number + 1));
  }
  movie.watch('levels', function (level) { order = items.slice(0, countForLevel(level)); });

  function showItem() {
    const item = order[current];
    picture.innerHTML = item.picture;
    word.textContent = item.word;
    status.textContent = '按一下话筒，说：' + item.word;
    stars.textContent = '';
    listening = false;
  }
  function next() {
    current += 1;
    if (current >= order.length) movie.goto(2);
    else showItem();
  }

  document.getElementById('begin').addEventListener('click', function () {
    current = 0;
    movie.goto(1);
    showItem();
  });
  document.getElementById('speak').addEventListener('click', function () {
    if (listening) {
      listening = false;
      fscommand('RecordEnd', '');
      return;
    }
    listening = true;
    status.textContent = '我在听……说完再按一下话筒';
    fscommand('RecordStart', String(items.indexOf(order[current])));
  });
  document.getElementById('again').addEventListener('click', function () {
    listening = false;
    fscommand('ReStart', '');
    showItem();
  });
  document.getElementById('test').addEventListener('click', function () {
    micState.textContent = '请对着话筒说一句话……';
    fscommand('RecordStart', '-1');
  });

  movie.expose('ShowRight', function () {
    const score = parseInt(movie.get('score'), 10) || 0;
    const count = score >= 80 ? 3 : score >= 60 ? 2 : 1;
    stars.textContent = '★'.repeat(count) + '☆'.repeat(3 - count);
    status.textContent = score >= 60 ? '真棒！' + score + '分' : '不错！' + score + '分';
    listening = false;
  });
  movie.expose('ShowWrong', function () {
    stars.textContent = '';
    status.textContent = '没听清楚，再说一次吧！';
    listening = false;
  });
  movie.expose('testOk', function () { micState.textContent = '话筒没问题！'; });
  movie.expose('testFail', function () { micState.textContent = '听不到声音，请检查话筒。'; });
  // The host lets the movie go on after each answer.
  movie.onPlay(function () {
    if (movie.frame === 1 && stars.textContent) setTimeout(next, 1500);
  });
}
