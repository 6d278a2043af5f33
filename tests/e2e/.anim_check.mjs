import fs from 'node:fs';
import { Suite, sleep } from './session_harness.mjs';
const b = '/work/wt/i24c/build';
const suite = new Suite({ program: b + '/pelutiko', resourceFolder: '/work/wt/i24c/Resource', accountd: b + '/pelutiko-accountd',
  pulseRoom: b + '/tests/e2e/pulse_room', shotFolder: '/tmp/fl/shots', shotEachStep: false });
const tree = (pid) => {
  const all = new Map();
  for (const e of fs.readdirSync('/proc')) { if (!/^\d+$/.test(e)) continue;
    try { const st = fs.readFileSync(`/proc/${e}/stat`, 'utf8'); const f = st.slice(st.lastIndexOf(')') + 2).split(' ');
      all.set(Number(e), { ppid: Number(f[1]), cpu: Number(f[11]) + Number(f[12]) }); } catch {} }
  let sum = 0;
  for (const [p, v] of all) { for (let q = p; q; q = all.get(q)?.ppid) { if (q === pid) { sum += v.cpu; break; } } }
  return sum;
};
try {
  await suite.open();
  const program = await suite.start();
  const variants = JSON.parse(process.argv[2]);
  for (const [name, css, js] of variants) {
    await program.evaluate(`(() => { document.querySelectorAll('.probe, style.probe').forEach((e) => e.remove());
      const s = document.createElement('style'); s.className = 'probe'; s.textContent = ${JSON.stringify(css)}; document.head.append(s);
      const m = document.createElement('button'); m.className = 'mic probe ' + ${JSON.stringify(name)}; m.textContent = 'x';
      m.style.position = 'fixed'; m.style.left = '40vw'; m.style.top = '40vh'; document.body.append(m); ${js || ''}; return true; })()`);
    await sleep(1000);
    await program.evaluate(`(() => { window.__frames = 0; const tick = () => { ++window.__frames; requestAnimationFrame(tick); }; if (!window.__ticking) { window.__ticking = true; requestAnimationFrame(tick); } return true; })()`);
    const c0 = tree(program.pid); const t0 = Date.now(); let worst = 0, n = 0;
    while (Date.now() - t0 < 8000) { const a = Date.now(); await program.evaluate('1'); worst = Math.max(worst, Date.now() - a); n++; await sleep(50); }
    const c1 = tree(program.pid); const frames = await program.evaluate('window.__frames');
    console.log(`${name}: CPU ${((c1 - c0) / 100 / ((Date.now() - t0) / 1000) * 100).toFixed(0)} % of a core, ${n} answers, slowest ${worst} ms, ${frames} frames, ${((c1 - c0) * 10 / Math.max(frames, 1)).toFixed(0)} ms CPU a frame`);
  }
} finally {
  await suite.close();
}
process.exit(0);
