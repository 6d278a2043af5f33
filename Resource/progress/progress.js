// The progress page: draws the summary the host puts into "progressData" (JSON) and sends the
// page's commands. Charts come from Chart.js, bundled with the course.
(function () {
  'use strict';
  const palette = ['#3a86ff', '#ef476f', '#06d6a0', '#ffb703', '#8338ec', '#fb5607', '#118ab2', '#073b4c'];
  let daysChart = null;
  let scoresChart = null;
  let shown = 0;

  movie.frames(1, function () {});
  // Chart texts grow with the screen, like the rest of the page.
  Chart.defaults.font.size = Math.max(12, Math.round(window.innerHeight / 60));
  Chart.defaults.color = '#243b53';

  function text(id, value) { document.getElementById(id).textContent = String(value); }

  function minutes(seconds) { return Math.round(seconds / 60); }

  function status(message, failed) {
    const line = document.getElementById('status');
    line.textContent = message;
    line.classList.toggle('failed', !!failed);
  }

  function drawDays(days) {
    const labels = days.map(function (d) { return d.date.slice(5); });
    const values = days.map(function (d) { return Math.round(d.seconds / 6) / 10; });
    if (daysChart) daysChart.destroy();
    daysChart = new Chart(document.getElementById('days-chart'), {
      type: 'bar',
      data: { labels: labels, datasets: [{ label: '分钟', data: values, backgroundColor: '#4cc9f0' }] },
      options: {
        animation: false, responsive: true, maintainAspectRatio: false,
        plugins: { legend: { display: false } },
        scales: { y: { beginAtZero: true, ticks: { precision: 0 } }, x: { ticks: { autoSkip: true, maxRotation: 0 } } }
      }
    });
  }

  // Monday of a date's week, as YYYY-MM-DD.
  function weekOf(date) {
    const d = new Date(date + 'T00:00:00Z');
    d.setUTCDate(d.getUTCDate() - (d.getUTCDay() + 6) % 7);
    return d.toISOString().slice(0, 10);
  }

  // Each unit's mean score per practice day; over more than twelve weeks, per week (the mean of
  // all that week's answers), which keeps a year readable and quick to draw.
  function scoreSeries(units) {
    const all = [].concat.apply([], units.map(function (u) { return u.days.map(function (d) { return d.date; }); }));
    const weekly = all.length > 0 && (Date.parse(all.reduce(function (a, b) { return a > b ? a : b; })) -
      Date.parse(all.reduce(function (a, b) { return a < b ? a : b; }))) > 84 * 86400000;
    const key = weekly ? weekOf : function (date) { return date; };
    const keys = Array.from(new Set(all.map(key))).sort();
    const series = units.map(function (u) {
      const sums = {};
      u.days.forEach(function (d) {
        const k = key(d.date);
        sums[k] = sums[k] || { score: 0, answers: 0 };
        sums[k].score += d.mean * d.answers;
        sums[k].answers += d.answers;
      });
      return keys.map(function (k) { return k in sums ? Math.round(sums[k].score / sums[k].answers * 10) / 10 : null; });
    });
    return { weekly: weekly, keys: keys, series: series };
  }

  // Dates as MM-DD when they all fall in one year, else as YY-MM-DD.
  function shortDate(keys) {
    const oneYear = keys.length === 0 || keys[0].slice(0, 4) === keys[keys.length - 1].slice(0, 4);
    return function (key) { return oneYear ? key.slice(5) : key.slice(2); };
  }

  function drawScores(units) {
    const s = scoreSeries(units);
    const datasets = units.map(function (u, i) {
      const colour = palette[i % palette.length];
      return {
        label: /^\d+$/.test(u.unit) ? '第' + u.unit + '单元' : u.unit, data: s.series[i], borderColor: colour, backgroundColor: colour,
        spanGaps: true, pointRadius: s.keys.length > 60 ? 0 : 3, borderWidth: 2
      };
    });
    document.getElementById('scores-title').textContent = s.weekly ? '每个单元每周的平均分' : '每个单元每天的平均分';
    if (scoresChart) scoresChart.destroy();
    scoresChart = new Chart(document.getElementById('scores-chart'), {
      type: 'line',
      data: { labels: s.keys.map(shortDate(s.keys)), datasets: datasets },
      options: {
        animation: false, responsive: true, maintainAspectRatio: false,
        plugins: { legend: { position: 'bottom', labels: { boxWidth: 12 } } },
        scales: {
          y: { min: 0, max: 100 },
          x: { ticks: { autoSkip: true, maxRotation: 0, maxTicksLimit: 7, sampleSize: 16 } }
        }
      }
    });
  }

  function drawPhrases(units) {
    const body = document.querySelector('#phrases tbody');
    body.textContent = '';
    units.forEach(function (u) {
      u.phrases.forEach(function (p) {
        const row = document.createElement('tr');
        row.className = 'phrase';
        row.dataset.unit = u.unit;
        row.dataset.index = String(p.index);
        const cells = [
          ['unit', u.unit, ''], ['text', p.text || ('#' + p.index), ''],
          ['best', p.best, 'number' + (p.best >= 80 ? ' good' : '')],
          ['last', p.last, 'number' + (p.last < 60 ? ' weak' : '')], ['answers', p.answers, 'number'],
          ['missed', p.missed.map(function (m) { return m.word + '（' + m.count + '）'; }).join('、'), '']
        ];
        cells.forEach(function (c) {
          const cell = document.createElement('td');
          cell.dataset.field = c[0];
          cell.className = c[2];
          cell.textContent = String(c[1]);
          row.appendChild(cell);
        });
        body.appendChild(row);
      });
    });
    document.getElementById('empty').classList.toggle('shown', body.children.length === 0);
  }

  // Beyond the page's own commands: "knownUsers" (the children who signed in on this computer,
  // "id:nickname" entries joined by "|", "%", "|" and ":" inside written as %25, %7C, %3A) makes a
  // switcher; a tap sends "progressUser" with the child's id, and the host writes "progressData".
  let currentUser = '';
  const nicknames = {};
  function unescapeEntry(value) {
    return value.replace(/%(25|7C|3A)/gi, function (match, code) {
      return { '25': '%', '7C': '|', '3A': ':' }[code.toUpperCase()];
    });
  }
  function markChild() {
    document.querySelectorAll('#children button').forEach(function (button) {
      button.classList.toggle('chosen', button.dataset.userId === currentUser);
    });
  }
  function showChildren(list) {
    const box = document.getElementById('children');
    box.textContent = '';
    (list || '').split('|').filter(Boolean).forEach(function (entry) {
      const colon = entry.indexOf(':');
      const id = unescapeEntry(colon < 0 ? entry : entry.slice(0, colon));
      const nick = colon < 0 ? '' : unescapeEntry(entry.slice(colon + 1));
      if (!id) return;
      nicknames[id] = nick;
      const button = document.createElement('button');
      button.dataset.userId = id;
      button.textContent = nick || id;
      if (nick) {
        const small = document.createElement('small');
        small.textContent = id;
        button.appendChild(small);
      }
      button.onclick = function () { if (id !== currentUser) fscommand('progressUser', id); };
      box.appendChild(button);
    });
    // One child alone needs no switcher.
    box.hidden = box.children.length < 2;
    markChild();
  }
  movie.watch('knownUsers', showChildren);
  showChildren(movie.get('knownUsers'));

  function draw(json) {
    if (!json) return;
    let data;
    try { data = JSON.parse(json); } catch (error) { console.error(error); return; }
    currentUser = data.user || '';
    text('child', nicknames[currentUser] ? nicknames[currentUser] + '（' + currentUser + '）' : currentUser);
    markChild();
    text('total-answers', data.answers);
    text('total-sessions', data.sessions);
    text('total-minutes', minutes(data.seconds));
    text('week-minutes', minutes(data.days.slice(-7).reduce(function (sum, d) { return sum + d.seconds; }, 0)));
    if (data.available === false) status('练习记录暂时打不开。', true);
    drawDays(data.days);
    drawScores(data.units);
    drawPhrases(data.units);
    shown += 1;
    // Tells the host (and tests) that this data is on screen.
    requestAnimationFrame(function () { movie.set('progressShown', String(shown)); });
  }

  movie.watch('progressData', draw);
  draw(movie.get('progressData'));

  movie.watch('progressExport', function (json) {
    let outcome = {};
    try { outcome = JSON.parse(json); } catch (error) { return; }
    if (outcome.ok) status('已导出到 ' + outcome.file);
    else status('导出失败。', true);
  });

  document.getElementById('export-button').onclick = function () { fscommand('progressExport'); };
  document.getElementById('erase-button').onclick = function () { fscommand('progressErase'); };
  document.getElementById('back-button').onclick = function () { fscommand('closeAll'); };
})();
