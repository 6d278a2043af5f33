// What the practice pages' animations cost the program: the processor time of the program and its
// web engine processes per second while each animation runs on the start movie (the rules of
// course.css as shipped, and the smooth animations they replaced), and how quickly the page answered a script meanwhile (a DevTools round trip every 50 ms, as the
// end-to-end tests poll). Without a graphics card (as under xvfb-run) every frame is drawn in
// software, the whole window.
// Usage: xvfb-run -a -s "-screen 0 1920x1080x24" node bench/shell/animation_cost.mjs \
//          build/pelutiko build/pelutiko-accountd build/tests/e2e/pulse_room Resource [seconds]
// (npm ci in tests/e2e first; see docs/performance.md, "Animations").
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { Suite, descendants, processStat, sleep } from '../../tests/e2e/session_harness.mjs';

const [program, accountd, pulseRoom, resourceFolder] = process.argv.slice(2, 6).map((file) => path.resolve(file));
const seconds = process.argv[6] || '10';
const ticksPerSecond = 100;  // the kernel's USER_HZ, in which /proc/<pid>/stat counts

// The processor time (ticks) of `pid` and every process it started.
function treeTicks(pid) {
  return descendants(pid).reduce((sum, process) => sum + process.ticks, processStat(pid)?.ticks ?? 0);
}

// Each case: what is put on the page (a microphone and a phrase's picture, as on a question) and
// the classes that animate it.
const smooth = `.mic.listening { animation: smooth-listen 0.8s ease-in-out infinite alternate; }
  @keyframes smooth-listen { to { box-shadow: 0 0 0 2.5vh rgba(239, 71, 111, 0.35); } }
  body.speaking .frame.shown [data-say] img { animation: smooth-pulse 0.6s ease-in-out infinite alternate; }
  @keyframes smooth-pulse { to { transform: scale(1.08); } }`;
const cases = [
  { name: 'still (a question, nothing animated)', micClass: '', bodyClass: '', css: '' },
  { name: 'microphone listening (course.css)', micClass: 'listening', bodyClass: '', css: '' },
  { name: 'phrase sounding (course.css)', micClass: '', bodyClass: 'speaking', css: '' },
  { name: 'microphone listening, smooth (before)', micClass: 'listening', bodyClass: '', css: smooth },
  { name: 'phrase sounding, smooth (before)', micClass: '', bodyClass: 'speaking', css: smooth },
];

const suite = new Suite({ program, resourceFolder, accountd, pulseRoom, shotFolder: path.join(os.tmpdir(), 'pelutiko-animation-cost'),
                          shotEachStep: false });
try {
  await suite.open();
  const started = await suite.start();
  const picture = fs.readdirSync(path.join(resourceFolder, 'pictures')).find((name) => /\.(svg|png)$/.test(name));
  console.log(`window ${await started.evaluate('innerWidth + "x" + innerHeight')}, ${seconds} s a case`);
  for (const c of cases) {
    await started.evaluate(`(() => {
      document.querySelectorAll('.cost-probe').forEach((e) => e.remove());
      document.body.classList.remove('speaking');
      const style = document.createElement('style');
      style.className = 'cost-probe';
      style.textContent = ${JSON.stringify(c.css)};
      document.head.append(style);
      const shown = document.querySelector('.frame.shown');
      const say = document.createElement('button');
      say.className = 'cost-probe';
      say.dataset.say = '';
      say.innerHTML = '<img src="course:pictures/${picture}" style="width: 30vh; height: 30vh">';
      const mic = document.createElement('button');
      mic.className = 'mic cost-probe ${c.micClass}';
      mic.textContent = '说完了';
      for (const e of [say, mic]) Object.assign(e.style, { position: 'fixed', top: '40vh', zIndex: 10 });
      say.style.left = '20vw';
      mic.style.left = '60vw';
      shown.append(say, mic);
      if (${JSON.stringify(c.bodyClass)}) document.body.classList.add(${JSON.stringify(c.bodyClass)});
      return true;
    })()`);
    await sleep(1000);
    const ticksBefore = treeTicks(started.pid);
    const from = Date.now();
    let answers = 0;
    let slowest = 0;
    while (Date.now() - from < Number(seconds) * 1000) {
      const asked = Date.now();
      await started.evaluate('1');
      slowest = Math.max(slowest, Date.now() - asked);
      ++answers;
      await sleep(50);
    }
    const elapsed = (Date.now() - from) / 1000;
    const cpu = (treeTicks(started.pid) - ticksBefore) / ticksPerSecond / elapsed;
    console.log(`${c.name}: ${(cpu * 100).toFixed(0)} % of a core, ${answers} answers, slowest ${slowest} ms`);
  }
} finally {
  await suite.close();
}
process.exit(0);
