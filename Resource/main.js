// The start movie: topics and units, the account forms, the settings, and leaving the program.
//
// Beyond the host's "userId", this movie reads variables a newer host sets whenever this movie is
// loaded: "signedIn" (the signed-in user, empty when nobody is; also set before every "loginok"
// and after a sign-out), "signedInNickname" (that user's nickname, when the computer knows it),
// "knownUsers" (the children who signed in on this computer, offered above the sign-in form),
// "storedPause" and "storedLevel" (the stored settings). A host that does not set them leaves the
// greeting anonymous, the sign-in form without choices and the settings unmarked.
//
// Between the course's own movies (the page's session storage): the pause between questions is
// handed to the practices ("pelutiko.pause"), and a lesson's "说一说" leaves "pelutiko.then"
// ("Practice:N", or "familyPractice:N" from a unit a parent made), which this movie sends as soon
// as it is back.
(function () {
  function remember(key, value) {
    try { window.sessionStorage.setItem(key, value); } catch (error) { /* not kept */ }
  }
  function takeNote(key) {
    try {
      const value = window.sessionStorage.getItem(key);
      window.sessionStorage.removeItem(key);
      return value;
    } catch (error) {
      return null;
    }
  }

  const greeting = document.getElementById('greeting');
  let signedIn = '';
  let nickname = '';

  function greet() {
    const name = nickname || signedIn;
    greeting.textContent = name ? name + '，你好！' : '小朋友，你好！';
    document.body.classList.toggle('signed-in', !!signedIn);
  }
  movie.watch('signedIn', function (name) {
    // The host sets the nickname right after; another child's must not show meanwhile.
    if (name !== signedIn) nickname = '';
    signedIn = name;
    greet();
    if (name && !movie.get('userId')) movie.set('userId', name);
  });
  movie.watch('signedInNickname', function (value) { nickname = signedIn ? value : ''; greet(); });
  greet();

  // --- The children who signed in here: "id:nickname" entries joined by "|", with "%", "|" and
  // ":" inside written as %25, %7C, %3A. A tap fills in the name; the password is still asked.
  const knownUsers = document.getElementById('known-users');
  function unescapeEntry(text) {
    return text.replace(/%(25|7C|3A)/gi, function (match, code) {
      return { '25': '%', '7C': '|', '3A': ':' }[code.toUpperCase()];
    });
  }
  function markKnownUser() {
    knownUsers.querySelectorAll('button').forEach(function (button) {
      button.classList.toggle('chosen', button.dataset.userId === movie.get('userId'));
    });
  }
  movie.watch('knownUsers', function (text) {
    knownUsers.textContent = '';
    (text || '').split('|').filter(Boolean).forEach(function (entry) {
      const colon = entry.indexOf(':');
      const id = unescapeEntry(colon < 0 ? entry : entry.slice(0, colon));
      const nick = colon < 0 ? '' : unescapeEntry(entry.slice(colon + 1));
      if (!id) return;
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'choice';
      button.dataset.userId = id;
      button.textContent = nick || id;
      if (nick) {
        const small = document.createElement('small');
        small.textContent = id;
        button.appendChild(small);
      }
      button.addEventListener('click', function () {
        movie.set('userId', id);
        movie.set('passWord', '');
        problem('signin-form', '');
        markKnownUser();
        field('signin-form', 'passWord').focus();
      });
      knownUsers.appendChild(button);
    });
    knownUsers.hidden = knownUsers.children.length === 0;
    markKnownUser();
  });
  movie.watch('userId', markKnownUser);

  // The user name typed in a form outlives a trip to a lesson (the host hands it over at start
  // only). Passwords are never kept.
  const remembered = (function () {
    try { return window.sessionStorage; } catch (error) { return null; }
  })();
  movie.watch('userId', function (name) {
    if (remembered) remembered.setItem('pelutiko.userId', name);
  });
  if (remembered && remembered.getItem('pelutiko.userId') && !movie.get('userId')) {
    movie.set('userId', remembered.getItem('pelutiko.userId'));
  }

  // --- The pictures of a topic's unit cards load when the topic is first shown, so that opening
  // the start movie costs the same whatever the number of units.
  function showPictures(frame) {
    frame.querySelectorAll('img[data-src]').forEach(function (img) {
      img.src = img.dataset.src;
      img.removeAttribute('data-src');
    });
  }
  document.addEventListener('frameshown', function (event) { showPictures(event.target); });
  document.querySelectorAll('.frame.shown').forEach(showPictures);

  // --- Leaving: asked here, in the course's look, before "window_close" (which does not ask).
  const askExit = document.getElementById('ask-exit');
  document.getElementById('exit-button').addEventListener('click', function () { askExit.hidden = false; });
  document.getElementById('exit-cancel').addEventListener('click', function () { askExit.hidden = true; });
  document.getElementById('exit-ok').addEventListener('click', function () {
    askExit.hidden = true;
    fscommand('window_close', '');
  });

  // --- Settings: the stored values are marked; saving writes only what was changed.
  const stored = { pause: '', level: '' };
  const picked = { pause: '', level: '' };
  function mark(group, attribute, value) {
    document.querySelectorAll('#' + group + ' button').forEach(function (button) {
      button.classList.toggle('chosen', button.getAttribute(attribute) === value);
    });
  }
  function showSettings() {
    mark('levels', 'data-level', picked.level);
    mark('pauses', 'data-pause', picked.pause);
  }
  movie.watch('storedPause', function (value) {
    stored.pause = picked.pause = value;
    remember('pelutiko.pause', value);
    showSettings();
  });
  movie.watch('storedLevel', function (value) { stored.level = picked.level = value; showSettings(); });
  document.getElementById('settings').addEventListener('frameshown', function () {
    picked.pause = stored.pause;
    picked.level = stored.level;
    showSettings();
  });
  document.querySelectorAll('[data-level]').forEach(function (button) {
    button.addEventListener('click', function () { picked.level = button.dataset.level; showSettings(); });
  });
  document.querySelectorAll('[data-pause]').forEach(function (button) {
    button.addEventListener('click', function () { picked.pause = button.dataset.pause; showSettings(); });
  });
  document.getElementById('save').addEventListener('click', function () {
    const pauseChanged = picked.pause !== stored.pause;
    const levelChanged = picked.level !== stored.level;
    // "systemsetup" stores the pause and, when given, the level; "ChangeLevel" the level alone.
    if (pauseChanged) fscommand('systemsetup', levelChanged ? picked.pause + '|' + picked.level : picked.pause);
    else if (levelChanged) fscommand('ChangeLevel', picked.level);
    stored.pause = picked.pause;
    stored.level = picked.level;
    remember('pelutiko.pause', stored.pause);
    movie.goto(0);
  });

  // --- Sign-in and registration. The host says only that an attempt is over ("loginok"); whether
  // it worked is in "signedIn". A failure keeps everything typed and says so on the form.
  let attempt = null;
  let returnFrame = 0;
  const signinFrame = course.frameOf('signin');
  const registerFrame = course.frameOf('register');

  function problem(formId, text) {
    document.querySelector('#' + formId + ' .problem').textContent = text;
  }
  function busy(on) {
    document.querySelectorAll('#signin-submit, #register-submit').forEach(function (button) { button.disabled = on; });
    document.body.classList.toggle('busy', on);
  }
  function field(formId, name) { return document.querySelector('#' + formId + ' [name="' + name + '"]'); }

  document.getElementById('signin-submit').addEventListener('click', function () {
    problem('signin-form', '');
    if (!field('signin-form', 'userId').value.trim()) return problem('signin-form', '请输入用户名。');
    if (!field('signin-form', 'passWord').value) return problem('signin-form', '请输入密码。');
    attempt = 'login';
    busy(true);
    fscommand('login', '');
  });
  document.getElementById('register-submit').addEventListener('click', function () {
    problem('register-form', '');
    if (!field('register-form', 'userId').value.trim()) return problem('register-form', '请输入用户名。');
    if (!field('register-form', 'passWord').value) return problem('register-form', '密码不能为空，请输入密码。');
    if (field('register-form', 'passWord').value !== field('register-form', 'passWordAgain').value) {
      return problem('register-form', '两次输入的密码不一样，请再输一次。');
    }
    attempt = 'register';
    busy(true);
    fscommand('register', '');
  });
  // Enter in a field sends its form (the forms' buttons sit outside them, so the browser's own
  // submission on Enter never happens).
  document.querySelectorAll('form').forEach(function (form) {
    const submit = document.getElementById(form.id === 'signin-form' ? 'signin-submit' : 'register-submit');
    form.addEventListener('submit', function (event) {
      event.preventDefault();
      submit.click();
    });
    form.addEventListener('keydown', function (event) {
      if (event.key !== 'Enter' || event.isComposing || !event.target.matches('input')) return;
      event.preventDefault();
      submit.click();
    });
  });
  [signinFrame, registerFrame].forEach(function (index) {
    document.querySelectorAll('.frame')[index].addEventListener('frameshown', function () {
      problem('signin-form', '');
      problem('register-form', '');
    });
  });

  // A practice asked for while nobody is signed in opens once the child has signed in or
  // registered. Leaving the forms any other way forgets it. A practice is its command and unit:
  // ["Practice", "5"], or ["familyPractice", "2"] for a unit a parent made.
  let practiceTapped = null;
  let practiceAsked = null;
  document.addEventListener('click', function (event) {
    const button = event.target.closest('[data-command]');
    if (!button || button.disabled) return;
    practiceTapped = button.dataset.command === 'Practice' ? ['Practice', button.dataset.argument] : null;
  }, true);
  document.querySelectorAll('.frame').forEach(function (frame, index) {
    frame.addEventListener('frameshown', function () {
      if (index !== signinFrame && index !== registerFrame) practiceAsked = null;
    });
  });
  function askPractice(practice) {
    practiceTapped = practice;
    fscommand(practice[0], practice[1]);
  }

  // The host asks for the sign-in screen ("account" or "Practice" while signed out).
  movie.expose('login', function () {
    if (movie.frame !== signinFrame && movie.frame !== registerFrame) returnFrame = movie.frame;
    const asked = practiceTapped;
    practiceTapped = null;
    movie.goto(signinFrame);
    practiceAsked = asked;
  });
  movie.expose('loginok', function () {
    const what = attempt;
    attempt = null;
    busy(false);
    const typed = movie.get('userId');
    if (signedIn && signedIn === typed) {
      movie.set('passWord', '');
      field('register-form', 'passWordAgain').value = '';
      const practice = practiceAsked;
      movie.goto(returnFrame);
      returnFrame = 0;
      if (practice) askPractice(practice);
      return;
    }
    if (what === 'register') problem('register-form', '注册失败！请检查填写的内容和网络，再试一次。');
    else problem('signin-form', '登录失败！请检查用户名、密码和网络，再试一次。');
  });

  // Back from a lesson whose end asked for its practice.
  const then = /^(Practice|familyPractice):(\d+)$/.exec(takeNote('pelutiko.then') || '');
  if (then) askPractice([then[1], then[2]]);
})();
