// Opening the family page in the running program, paired: with the computer user's N units of
// their own against none, loaded one after the other by the same program and web engine, so that
// both meet the same machine load. Each load goes as a child's does: from the start movie, the
// 自己的单元 tile ("familyOpen"); back with "closeAll". The units (four phrases each, pictures of the
// library) are made through the program's family page first; between loads the units' folder is
// moved into the data folder or out of it. The times are the page's own, from the start of its
// navigation: the end of its load event, its first contentful paint, and the last drawing of the
// units' cards and rows (the performance mark "family-units-drawn" of family.js).
// Usage: node family_page_load.mjs <pelutiko> <Resource folder> <models file> <icon index> <icon set>
//        [units] [rounds]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { sleep, until } from '../../tests/e2e/devtools.mjs';
import { copyUnitMakerFiles, makeFamilyUnits, startProgram } from './program_with_units.mjs';

const [programFile, resourceFolder, models, iconIndex, iconSet, unitsText, roundsText] = process.argv.slice(2);
const program = path.resolve(programFile);
const familyUnits = Number(unitsText || 10);
const rounds = Number(roundsText || 20);
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'pelutiko-family-load-'));
const course = path.join(home, 'course');
fs.cpSync(resourceFolder, path.join(course, 'Resource'), { recursive: true });
copyUnitMakerFiles(course, { models, iconIndex, iconSet });
const { child, client } = await startProgram(program, home, course);

const median = (values) => { const s = [...values].sort((a, b) => a - b); const m = s.length >> 1; return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2; };
try {
  await client.evaluate(`(fscommand('familyOpen', ''), true)`);
  await client.onMovie('family.html', 60000);
  await makeFamilyUnits(client, familyUnits);
  console.log(`${familyUnits} family units made`);

  const sides = { 'with units': familyUnits, none: 0 };
  const times = Object.fromEntries(Object.keys(sides).map((side) => [side, { load: [], paint: [], drawn: [] }]));
  const unitsFolder = path.join(home, 'data', 'pelutiko', 'units');
  const unitsAside = path.join(home, 'data', 'pelutiko', 'units-aside');
  const load = async (side) => {
    await client.evaluate(`(fscommand('closeAll', ''), true)`);
    await client.onMovie('main.html', 60000);
    const [from, to] = side === 'with units' ? [unitsAside, unitsFolder] : [unitsFolder, unitsAside];
    if (fs.existsSync(from)) fs.renameSync(from, to);
    await client.evaluate(`(fscommand('familyOpen', ''), true)`);
    await client.onMovie('family.html', 60000);
    await until('the family page loaded', () => client.evaluate(`performance.getEntriesByType('navigation')[0]?.loadEventEnd > 0 &&
      document.querySelectorAll('.unit-card').length === ${sides[side]} && JSON.parse(movie.get('familyUnits') || '[]').length === ${sides[side]}`), 60000);
    // Any later drawing of the same list would show in the last mark.
    await sleep(300);
    return client.evaluate(`(() => { const n = performance.getEntriesByType('navigation')[0];
      const p = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');
      const drawn = performance.getEntriesByName('family-units-drawn').at(-1);
      return { load: n.loadEventEnd, paint: p ? p.startTime : NaN, drawn: drawn ? drawn.startTime : NaN }; })()`);
  };
  // One unmeasured load of each first (the web engine's caches and the fonts), then pairs in
  // alternating order.
  await load('with units');
  await load('none');
  for (let round = 0; round < rounds; ++round) {
    const order = round % 2 ? ['none', 'with units'] : ['with units', 'none'];
    for (const side of order) {
      const t = await load(side);
      for (const what of ['load', 'paint', 'drawn']) times[side][what].push(t[what]);
    }
  }
  for (const [side, t] of Object.entries(times)) {
    console.log(`${side}: load median ${median(t.load).toFixed(1)} ms, first paint median ${median(t.paint).toFixed(1)} ms, ` +
                `units drawn median ${median(t.drawn).toFixed(1)} ms (${rounds} loads)`);
  }
  const difference = (what) => median(times['with units'][what].map((t, i) => t - times.none[what][i])).toFixed(1);
  console.log(`with ${familyUnits} units minus none, per pair: load median ${difference('load')} ms, ` +
              `first paint median ${difference('paint')} ms, units drawn median ${difference('drawn')} ms`);
} finally {
  child.kill();
  await sleep(1000);
  try { fs.rmSync(home, { recursive: true, force: true }); } catch (error) { /* left in the temporary folder */ }
}
process.exit(0);
