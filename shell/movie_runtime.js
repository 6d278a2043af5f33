// Movie runtime: injected by the host into every movie page before the page's own scripts run.
// It is the movie's whole vocabulary: fscommand(), root variables, frames, and the callbacks the
// host may invoke. See docs/movies.md.
(function () {
  'use strict';
  if (window.movie) return;
  const generation = __PELUTIKO_GENERATION__;

  // Everything the movie tells the host travels in order over one channel: variable changes,
  // frame changes and commands. Until the channel is up, messages wait here.
  const outbox = [];
  let host = null;
  let loaded = false;
  let readySent = false;

  function send(kind, a, b) {
    const message = [kind, String(a), String(b)];
    if (host) host.post(generation, message[0], message[1], message[2]);
    else outbox.push(message);
  }

  function announceReady() {
    if (!host || !loaded || readySent) return;
    readySent = true;
    send('ready', '', '');
    // Two animation frames later the first picture of this movie is on screen.
    requestAnimationFrame(function () {
      requestAnimationFrame(function () { send('painted', '', ''); });
    });
  }

  const variables = Object.create(null);
  const watchers = Object.create(null);
  const callbacks = Object.create(null);
  let frameCount = 1;
  let currentFrame = 0;
  let showFrame = null;
  let playHandler = null;

  function notify(name, value) {
    for (const watcher of watchers[name] || []) {
      try { watcher(value); } catch (error) { console.error(error); }
    }
  }

  function showCurrent() {
    if (!showFrame) return;
    try { showFrame(currentFrame); } catch (error) { console.error(error); }
  }

  function enterFrame(frame) {
    currentFrame = Math.max(0, Math.min(frameCount - 1, frame | 0));
    showCurrent();
    send('frame', currentFrame, '');
  }

  const movie = {
    // Declares the movie's frames 0 .. count-1; show(frame) puts a frame on screen.
    frames(count, show) {
      frameCount = Math.max(1, count | 0);
      showFrame = show || null;
      // Declaring frames shows the current one without a report: the host already counts a
      // fresh movie at frame 0, and a frame it asked for before the movie loaded still stands.
      currentFrame = Math.min(currentFrame, frameCount - 1);
      showCurrent();
    },
    goto(frame) { enterFrame(frame); },
    get frame() { return currentFrame; },
    // The host's Play: resume whatever the movie was waiting to do.
    onPlay(handler) { playHandler = handler; },
    set(name, value) {
      name = String(name);
      value = value === undefined || value === null ? '' : String(value);
      variables[name] = value;
      send('var', name, value);
      notify(name, value);
    },
    get(name) {
      const value = variables[String(name)];
      return value === undefined ? '' : value;
    },
    watch(name, watcher) { (watchers[String(name)] = watchers[String(name)] || []).push(watcher); },
    // A function the host may call by name (login, loginok, ShowRight, ShowWrong, testOk, testFail).
    expose(name, callback) { callbacks[String(name)] = callback; },
    // Keeps a text field and a variable the same.
    bind(element, name) {
      element.value = movie.get(name);
      element.addEventListener('input', function () { movie.set(name, element.value); });
      movie.watch(name, function (value) { if (element.value !== value) element.value = value; });
    },
  };
  Object.freeze(movie);
  window.movie = movie;
  window.fscommand = function (command, argument) {
    send('fscommand', command === undefined ? '' : command, argument === undefined ? '' : argument);
  };

  // Calls from the host, in the order the host made them.
  const invokePattern = /^<invoke\s+name="([^"]*)"/;
  Object.defineProperty(window, '__pelutikoDeliver', {
    value: function (call) {
      switch (call[0]) {
        case 'goto': enterFrame(call[1]); break;
        case 'play':
          if (playHandler) {
            try { playHandler(); } catch (error) { console.error(error); }
          }
          break;
        case 'set':
          variables[call[1]] = call[2];
          notify(call[1], call[2]);
          break;
        case 'call': {
          const match = invokePattern.exec(call[1]);
          const callback = match && callbacks[match[1]];
          if (callback) {
            try { callback(); } catch (error) { console.error(error); }
          }
          break;
        }
      }
    },
  });

  // Right clicks belong to nobody.
  document.addEventListener('contextmenu', function (event) { event.preventDefault(); }, true);

  new QWebChannel(qt.webChannelTransport, function (channel) {
    host = channel.objects.host;
    for (const message of outbox) host.post(generation, message[0], message[1], message[2]);
    outbox.length = 0;
    announceReady();
  });
  if (document.readyState === 'complete') loaded = true;
  else window.addEventListener('load', function () { loaded = true; announceReady(); });
})();
