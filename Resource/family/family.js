// The parent's page of their own units ("familyOpen" opens it). Frame 0 lists the units for the
// child (学一学 / 说一说); the parents' gate (a sum a young child does not answer by chance) leads to
// the maker: four rows of English, Chinese and a picture, a name, 保存 and 导入; and from there a frame
// listing the units with 导出 and 删除. The host answers each command through one variable holding JSON.
(function () {
  const $ = function (id) { return document.getElementById(id); };
  const ROWS = 4;
  // The child's unit cards, a page at a time, as the start movie shows a topic's units (pages.js);
  // the parent's rows of units to export or delete the same way, more to a page.
  const CARDS_A_PAGE = 2;
  const ROWS_A_PAGE = 4;
  const frame = function (id) { movie.goto(course.frameOf(id)); };
  let units = [];
  let choosingFor = -1;
  let gateSum = 0;

  function button(colour, icon, label, onPress) {
    const b = document.createElement('button');
    b.className = 'pill ' + colour;
    const img = document.createElement('img');
    img.src = 'course:icons/' + icon + '.svg';
    img.alt = '';
    const span = document.createElement('span');
    span.textContent = label;
    b.append(img, span);
    b.addEventListener('click', function (event) { event.preventDefault(); onPress(); });
    return b;
  }

  // A picture by the address the host gives (a unit's own copy, a search result, or one of the
  // course's drawn pictures).
  function pictureImage(name, address) {
    const img = document.createElement('img');
    img.src = address;
    img.alt = name.replace(/^.*:/, '');
    return img;
  }

  // Pages of `items` (`perPage` each, class `pageClass`) in the start movie's markup: the pages,
  // then the arrows and dots under them when there is more than one.
  function paged(id, items, perPage, pageClass) {
    const box = document.createElement('div');
    box.className = 'pages';
    box.id = id;
    for (let i = 0; i < items.length; i += perPage) {
      const page = document.createElement('div');
      page.className = 'page ' + pageClass;
      page.hidden = i > 0;
      page.append.apply(page, items.slice(i, i + perPage));
      box.appendChild(page);
    }
    const count = box.children.length;
    if (count <= 1) {
      box.classList.add('single');
      return box;
    }
    const turn = function (way, title, icon) {
      const b = document.createElement('button');
      b.className = 'turn';
      b.dataset.turn = String(way);
      b.title = title;
      const img = document.createElement('img');
      img.src = 'course:icons/' + icon + '.svg';
      img.alt = '';
      b.appendChild(img);
      return b;
    };
    const dots = document.createElement('div');
    dots.className = 'dots page-dots';
    for (let i = 0; i < count; ++i) dots.appendChild(document.createElement('i'));
    const turns = document.createElement('div');
    turns.className = 'turns';
    turns.append(turn(-1, '上一页', 'back'), dots, turn(1, '下一页', 'next'));
    box.appendChild(turns);
    return box;
  }

  // The child's list and the parent's list.
  function drawUnits() {
    const cards = [];
    const rows = [];
    units.forEach(function (unit) {
      const card = document.createElement('div');
      card.className = 'unit-card';
      card.dataset.unit = String(unit.id);
      const title = document.createElement('h2');
      title.textContent = unit.name;
      const strip = document.createElement('div');
      strip.className = 'strip';
      unit.phrases.forEach(function (p) { strip.appendChild(pictureImage(p.picture, p.image)); });
      // A phrase never breaks across lines; the list breaks between phrases.
      const words = document.createElement('p');
      words.className = 'words';
      unit.phrases.forEach(function (p, index) {
        if (index > 0) words.append(' · ');
        const phrase = document.createElement('span');
        phrase.className = 'p';
        phrase.textContent = p.text;
        words.appendChild(phrase);
      });
      const pager = document.createElement('div');
      pager.className = 'pager';
      pager.append(button('green', 'learn', '学一学', function () { fscommand('familyUnit', String(unit.id)); }),
                   button('pink', 'microphone', '说一说', function () { askPractice(unit.id); }));
      card.append(title, strip, words, pager);
      cards.push(card);

      const row = document.createElement('div');
      row.className = 'row';
      row.dataset.unit = String(unit.id);
      const name = document.createElement('span');
      name.textContent = unit.name;
      const exportButton = button('blue', 'next', '导出', function () { fscommand('familyExport', String(unit.id)); });
      exportButton.classList.add('export');
      const deleteButton = button('yellow', 'exit', '删除', function () { fscommand('familyDelete', String(unit.id)); });
      deleteButton.classList.add('delete');
      row.append(name, exportButton, deleteButton);
      rows.push(row);
    });
    [['unit-cards', 'family-cards', cards, CARDS_A_PAGE, 'unit-cards'],
     ['parent-units', 'parent-pages', rows, ROWS_A_PAGE, 'parent-rows']].forEach(function (list) {
      const place = $(list[0]);
      place.textContent = '';
      if (!list[2].length) return;
      place.appendChild(paged(list[1], list[2], list[3], list[4]));
      window.setUpPages(place.firstChild);
    });
    $('parent-units').hidden = units.length === 0;
    // When the units were last drawn (bench/family/family_page_load.mjs reads it).
    performance.mark('family-units-drawn');
    $('no-units').hidden = units.length > 0;
    $('no-parent-units').hidden = units.length > 0;
  }

  // A practice needs someone signed in: while nobody is, the host calls "login" instead. The
  // sign-in form is the start movie's, so this page goes back there with a note naming the
  // practice (as a lesson's "说一说" does), and the start movie opens the practice once the child
  // has signed in or registered.
  let practiceAsked = null;
  function askPractice(id) {
    practiceAsked = String(id);
    fscommand('familyPractice', practiceAsked);
  }
  movie.expose('login', function () {
    if (!practiceAsked) return;
    try { window.sessionStorage.setItem('pelutiko.then', 'familyPractice:' + practiceAsked); } catch (error) { /* home only */ }
    fscommand('closeAll', '');
  });

  function drawRows() {
    const entries = $('entries');
    for (let i = 0; i < ROWS; ++i) {
      const number = document.createElement('span');
      number.textContent = String(i + 1);
      const text = document.createElement('input');
      text.className = 'text';
      text.placeholder = '英文';
      text.maxLength = 30;
      text.dataset.row = String(i);
      const meaning = document.createElement('input');
      meaning.className = 'meaning';
      meaning.placeholder = '中文意思';
      meaning.maxLength = 12;
      const picked = document.createElement('button');
      picked.className = 'picked';
      picked.title = '选图';
      picked.dataset.picture = '';
      picked.addEventListener('click', function (event) {
        event.preventDefault();
        choosingFor = i;
        $('picture-chooser').hidden = false;
        $('picture-query').value = text.value || meaning.value;
        fscommand('familyPictures', $('picture-query').value);
      });
      const listen = button('yellow', 'speaker', '听', function () {
        if (text.value.trim()) fscommand('familyListen', text.value);
      });
      listen.classList.add('listen');
      const row = [number, text, meaning, picked, listen];
      row.forEach(function (element) { element.dataset.row = String(i); });
      entries.append.apply(entries, row);
    }
  }

  function rowField(i, className) { return document.querySelector('#entries .' + className + '[data-row="' + i + '"]'); }

  function request() {
    const phrases = [];
    for (let i = 0; i < ROWS; ++i) {
      const text = rowField(i, 'text').value, meaning = rowField(i, 'meaning').value;
      const picture = rowField(i, 'picked').dataset.picture;
      // A row left wholly empty is not an entry; a row half filled is, and gets its message.
      if (text.trim() || meaning.trim() || picture) phrases.push({ text: text, meaning: meaning, picture: picture, row: i });
    }
    return { name: $('unit-name').value, phrases: phrases };
  }

  // What the page says under the form: a success in green, a problem in red.
  function say(text, good, where) {
    const line = $(where || 'maker-problem');
    line.textContent = text;
    line.classList.toggle('done', !!good);
  }

  // "保存好了！" is about the unit saved: it goes once the parent starts on the next one.
  $('maker-form').addEventListener('input', function () {
    if ($('maker-problem').classList.contains('done')) say('', false);
  });

  let lastRows = [];
  $('save').addEventListener('click', function (event) {
    event.preventDefault();
    const r = request();
    lastRows = r.phrases.map(function (p) { return p.row; });
    document.querySelectorAll('#entries .invalid').forEach(function (e) { e.classList.remove('invalid'); });
    say('正在做单元……', true);
    fscommand('familySave', JSON.stringify({ name: r.name, phrases: r.phrases.map(function (p) {
      return { text: p.text, meaning: p.meaning, picture: p.picture };
    }) }));
  });
  movie.watch('familySaved', function (value) {
    if (!value) return;
    const outcome = JSON.parse(value);
    if (outcome.ok) {
      say('保存好了！', true);
      $('maker-form').reset();
      document.querySelectorAll('#entries .picked').forEach(function (b) { b.dataset.picture = ''; b.textContent = ''; });
      return;
    }
    // Nothing the parent typed is cleared: the message says what to change.
    say(outcome.message, false);
    if (outcome.entry >= 0 && lastRows[outcome.entry] !== undefined) {
      const row = lastRows[outcome.entry];
      ['text', 'meaning', 'picked'].forEach(function (c) { rowField(row, c).classList.add('invalid'); });
    }
  });

  // The program at work (the first search, a save, an import): the page says so.
  movie.watch('familyBusy', function (value) { document.body.classList.toggle('busy', value === '1'); });

  // The chooser closes with 关闭, Esc, or when the parent leaves the maker, leaving the row's
  // picture as it was.
  function closeChooser() {
    $('picture-chooser').hidden = true;
    choosingFor = -1;
  }
  $('picture-close').addEventListener('click', function (event) { event.preventDefault(); closeChooser(); });
  document.addEventListener('keydown', function (event) {
    if (event.key === 'Escape' && !$('picture-chooser').hidden) closeChooser();
  });
  document.addEventListener('frameshown', closeChooser, true);

  $('picture-query').addEventListener('input', function () { fscommand('familyPictures', $('picture-query').value); });
  movie.watch('familyPictures', function (value) {
    if (!value) return;
    const results = $('picture-results');
    results.textContent = '';
    const found = JSON.parse(value);
    $('no-pictures').hidden = found.names.length > 0 || !found.query.trim();
    found.names.forEach(function (name, index) {
      const address = found.images[index];
      const b = document.createElement('button');
      b.dataset.picture = name;
      b.title = name.replace(/^.*:/, '');
      b.appendChild(pictureImage(name, address));
      b.addEventListener('click', function (event) {
        event.preventDefault();
        if (choosingFor < 0) return;
        const picked = rowField(choosingFor, 'picked');
        picked.dataset.picture = name;
        picked.textContent = '';
        picked.appendChild(pictureImage(name, address));
        closeChooser();
      });
      results.appendChild(b);
    });
  });

  const listenAudio = new Audio();
  movie.watch('familyListened', function (value) {
    if (!value) return;
    const outcome = JSON.parse(value);
    if (!outcome.ok) {
      say(outcome.message, false);
      return;
    }
    listenAudio.src = outcome.url;
    listenAudio.play().catch(function (error) { console.warn(error); });
  });

  $('import').addEventListener('click', function (event) { event.preventDefault(); fscommand('familyImport', ''); });
  movie.watch('familyImported', function (value) {
    if (!value) return;
    const outcome = JSON.parse(value);
    say(outcome.ok ? '导入好了！' : outcome.message, outcome.ok);
  });
  movie.watch('familyExported', function (value) {
    if (!value) return;
    const outcome = JSON.parse(value);
    say(outcome.ok ? '导出到了：' + outcome.file : outcome.message, outcome.ok, 'manage-problem');
  });

  movie.watch('familyUnits', function (value) {
    units = value ? JSON.parse(value) : [];
    drawUnits();
  });

  // The parents' gate: the sum of two numbers from 11 to 39, typed as digits.
  $('parents').addEventListener('click', function () {
    const a = 11 + Math.floor(Math.random() * 29), b = 11 + Math.floor(Math.random() * 29);
    gateSum = a + b;
    $('gate-question').textContent = a + ' + ' + b + ' = ';
    $('gate-answer').value = '';
    $('gate-problem').textContent = '';
    frame('gate');
    $('gate-answer').focus();
  });
  function tryGate(event) {
    if (event) event.preventDefault();
    if (Number($('gate-answer').value.trim()) === gateSum && gateSum > 0) {
      gateSum = 0;
      frame('maker');
    } else {
      $('gate-problem').textContent = '答得不对。请家长来回答。';
      // The next digits typed replace the wrong answer.
      $('gate-answer').select();
    }
  }
  $('gate-ok').addEventListener('click', tryGate);
  $('gate-form').addEventListener('submit', tryGate);

  drawRows();
  units = movie.get('familyUnits') ? JSON.parse(movie.get('familyUnits')) : [];
  drawUnits();
})();
