// The DevTools protocol side of the web engine tests: finding the movie's page on the program's
// DevTools endpoint, running scripts in it, waiting for it, clicking and typing as a child would,
// and screenshots. Shared by the tests in tests/e2e and tests/history (the npm package lives in
// tests/e2e: "npm ci" there).
import fs from 'node:fs';
import net from 'node:net';

let CDP;
try {
  CDP = (await import('chrome-remote-interface')).default;
} catch {
  console.error('chrome-remote-interface is missing: run "npm ci" in tests/e2e');
  process.exit(1);
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// An error that ends a wait at once (the program has ended, say) instead of being retried.
export class Stop extends Error {}

// Repeats `check` until it returns something true; its errors count as "not yet", except Stop.
export async function until(what, check, ms = 30000) {
  const deadline = Date.now() + ms;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) return last;
    } catch (error) {
      if (error instanceof Stop) throw error;
      last = error.message;
    }
    if (Date.now() > deadline) {
      throw new Error('timed out waiting for ' + what + (last !== undefined ? ' (last: ' + JSON.stringify(last) + ')' : ''));
    }
    await sleep(50);
  }
}

export function expect(what, actual, wanted) {
  if (JSON.stringify(actual) !== JSON.stringify(wanted)) {
    throw new Error(`${what}: got ${JSON.stringify(actual)}, wanted ${JSON.stringify(wanted)}`);
  }
}

// Waits until the endpoint on `port` lists a page whose URL ends with `file` and connects to it.
// `alive` says whether the program still runs; once it has ended the wait stops.
export async function connectToMovie(port, { file = 'tikomain.html', alive = () => true, ms = 60000 } = {}) {
  const target = await until(file + ' on the DevTools endpoint', async () => {
    if (!alive()) throw new Stop('the program ended before showing ' + file);
    const targets = await CDP.List({ host: '127.0.0.1', port });
    return targets.find((t) => t.type === 'page' && t.url.endsWith('/' + file));
  }, ms);
  return new MoviePage(await CDP({ host: '127.0.0.1', port, target }), alive);
}

export class MoviePage {
  constructor(client, alive) {
    this.client = client;
    this.alive = alive;
    // Called (and awaited) when the page has not answered in time, while the program may still
    // hang: the place to find out where it hangs.
    this.onSilence = null;
  }

  // The page answers through the program's own event loop: a program that hangs (or shows a
  // message box) makes this fail after `ms`.
  async evaluate(expression, ms = 15000) {
    let timer;
    const asked = Date.now();
    const { result, exceptionDetails } = await Promise.race([
      this.client.Runtime.evaluate({ expression, awaitPromise: true, returnByValue: true }),
      new Promise((_, reject) => {
        timer = setTimeout(async () => {
          const silence = new Error(`the page did not answer within ${ms / 1000} s (is the program hanging?)`);
          if (this.onSilence) await this.onSilence(silence).catch(() => {});
          reject(silence);
        }, ms);
      }),
    ]).finally(() => {
      clearTimeout(timer);
      // With E2E_DEBUG, a slow answer is noted with the time it was asked (UTC, as the program's log).
      if (process.env.E2E_DEBUG && Date.now() - asked > 1000) {
        console.log(`${new Date(asked).toISOString()} page answered after ${Date.now() - asked} ms: ${expression.slice(0, 60).replace(/\s+/g, ' ')}`);
      }
    });
    if (exceptionDetails) throw new Error(exceptionDetails.exception?.description || exceptionDetails.text);
    return result.value;
  }

  // Runs a script in the page without waiting for a message box it may open to be answered.
  async post(expression) {
    const sent = this.client.Runtime.evaluate({ expression });
    sent.catch(() => {});
    await Promise.race([sent, sleep(2000)]);
  }

  waitPage(what, expression, ms = 30000) {
    return until(what, async () => {
      if (!this.alive()) throw new Stop(`the program ended while waiting for ${what}`);
      return this.evaluate(expression);
    }, ms);
  }

  // Waits until `file` is the loaded movie and has been painted.
  async onMovie(file, ms = 60000) {
    await this.waitPage(file, `location.pathname.endsWith('/${file}') && document.readyState === 'complete' && !!window.movie`, ms);
    await this.evaluate('new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))))');
  }

  // The middle of the first visible, enabled element matching `selector`, once nothing covers it.
  target(selector) {
    return this.waitPage('a visible ' + selector, `(() => {
      const e = Array.from(document.querySelectorAll(${JSON.stringify(selector)}))
        .find((e) => e.offsetParent && !e.hidden && !e.disabled);
      if (!e) return null;
      const r = e.getBoundingClientRect();
      const x = r.x + r.width / 2, y = r.y + r.height / 2;
      const there = document.elementFromPoint(x, y);
      return there && (there === e || e.contains(there)) ? { x, y, width: r.width, height: r.height } : null;
    })()`);
  }

  // A click of the mouse on the element. The web engine acknowledges a mouse event once the
  // program's event loop has passed it on; a click that opens a message box may be acknowledged
  // only after the box is answered, so no event is waited for longer than 2 s.
  async click(selector, { clickCount = 1 } = {}) {
    const box = await this.target(selector);
    await this.mouseAt(box, clickCount);
    return box;
  }

  async mouseAt({ x, y }, clickCount = 1) {
    if (process.env.E2E_DEBUG) console.log(`${new Date().toISOString()} click at ${Math.round(x)},${Math.round(y)}`);
    for (const type of ['mousePressed', 'mouseReleased']) {
      const sent = this.client.Input.dispatchMouseEvent({ type, x, y, button: 'left', clickCount });
      sent.catch(() => {});
      await Promise.race([sent, sleep(2000)]);
    }
  }

  // Clicks a text field, empties it and types `text` into it.
  async type(selector, text) {
    await this.click(selector);
    await this.waitPage(selector + ' focused', `document.activeElement?.matches(${JSON.stringify(selector)})`);
    await this.evaluate(`(() => { const e = document.activeElement; e.value = '';
      e.dispatchEvent(new Event('input', { bubbles: true })); return true; })()`);
    if (text) await this.client.Input.insertText({ text });
  }

  async screenshot(file) {
    const shot = this.client.Page.captureScreenshot({ format: 'png' });
    shot.catch(() => {});
    const { data } = await Promise.race([shot, sleep(15000).then(() => { throw new Error('no screenshot within 15 s'); })]);
    fs.writeFileSync(file, Buffer.from(data, 'base64'));
    return file;
  }

  async close() {
    await this.client.close().catch(() => {});
  }
}
