// Loading the start movie in the running program, paired: the course's main.html against another
// start movie (an earlier course's, say), loaded one after the other by the same program and web
// engine, so that both meet the same machine load. Each load goes as a child's does: from a lesson,
// "closeAll" brings the program back to the start movie; while the lesson is shown, the copy of the
// course gets the start movie (main.html and course.css) of the side to be measured. The time is
// the page's own navigation timing, from the start of the navigation to the end of its load event
// (the stylesheet, scripts and every picture of every topic frame loaded), and to its first
// contentful paint.
//
// With --family-units N (and the trained models and picture library the program builds units
// from), the computer user has N units of their own first: the parent's page makes them through
// the program, each of four phrases with pictures of the library, before anything is measured.
// They are on the disk while this course's start movie loads and moved out of the data folder
// while the other one loads; the family page's resources stay in the program's memory for both.
// Usage: node start_movie_load.mjs [--family-units N <models file> <icon index> <icon set>]
//        <pelutiko> <Resource folder> <other main.html> <its course.css> [rounds]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { until } from '../../tests/e2e/devtools.mjs';
import { copyUnitMakerFiles, makeFamilyUnits, startProgram } from '../family/program_with_units.mjs';

const args = process.argv.slice(2);
let familyUnits = 0;
let familyFiles = null;
if (args[0] === '--family-units') {
  familyUnits = Number(args[1]);
  familyFiles = { models: args[2], iconIndex: args[3], iconSet: args[4] };
  args.splice(0, 5);
}
const [programFile, resourceFolder, otherMovie, otherStyle, roundsText] = args;
const program = path.resolve(programFile);
const rounds = Number(roundsText || 20);
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'pelutiko-load-'));
const course = path.join(home, 'course');
fs.cpSync(resourceFolder, path.join(course, 'Resource'), { recursive: true });
if (familyFiles) copyUnitMakerFiles(course, familyFiles);
const sides = {
  'this course': [path.join(resourceFolder, 'main.html'), path.join(resourceFolder, 'course.css')],
  other: [otherMovie, otherStyle],
};
const { child, client } = await startProgram(program, home, course);

const median = (values) => { const s = [...values].sort((a, b) => a - b); const m = s.length >> 1; return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2; };
try {
  if (familyUnits > 0) {
    await client.evaluate(`(fscommand('familyOpen', ''), true)`);
    await client.onMovie('family.html', 60000);
    await makeFamilyUnits(client, familyUnits);
    const listed = await client.evaluate(`JSON.parse(movie.get('familyUnits') || '[]').length`);
    if (listed !== familyUnits) throw new Error(`${listed} family units listed, ${familyUnits} made`);
    console.log(`${familyUnits} family units made`);
  }
  const times = { 'this course': { load: [], paint: [] }, other: { load: [], paint: [] } };
  const unitsFolder = path.join(home, 'data', 'pelutiko', 'units');
  const unitsAside = path.join(home, 'data', 'pelutiko', 'units-aside');
  const load = async (side) => {
    await client.evaluate(`(fscommand('Unit', '1'), true)`);
    await client.onMovie('unit1.html', 60000);
    if (familyUnits > 0) {
      const [from, to] = side === 'this course' ? [unitsAside, unitsFolder] : [unitsFolder, unitsAside];
      if (fs.existsSync(from)) fs.renameSync(from, to);
    }
    fs.copyFileSync(sides[side][0], path.join(course, 'Resource', 'main.html'));
    fs.copyFileSync(sides[side][1], path.join(course, 'Resource', 'course.css'));
    await client.evaluate(`(fscommand('closeAll', ''), true)`);
    await client.onMovie('main.html', 60000);
    await until('the start movie loaded', () => client.evaluate(`performance.getEntriesByType('navigation')[0]?.loadEventEnd > 0`), 60000);
    return client.evaluate(`(() => { const n = performance.getEntriesByType('navigation')[0];
      const p = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');
      return { load: n.loadEventEnd, paint: p ? p.startTime : NaN }; })()`);
  };
  // One unmeasured load of each first (the web engine's caches and the fonts), then pairs in
  // alternating order.
  await load('this course');
  await load('other');
  for (let round = 0; round < rounds; ++round) {
    const order = round % 2 ? ['other', 'this course'] : ['this course', 'other'];
    for (const file of order) {
      const t = await load(file);
      times[file].load.push(t.load);
      times[file].paint.push(t.paint);
    }
  }
  const difference = times['this course'].load.map((t, i) => t - times.other.load[i]);
  for (const [side, t] of Object.entries(times)) {
    console.log(`${side}: load median ${median(t.load).toFixed(1)} ms, first paint median ${median(t.paint).toFixed(1)} ms (${rounds} loads)`);
  }
  const paintDifference = times['this course'].paint.map((t, i) => t - times.other.paint[i]);
  console.log(`this course minus the other, per pair: load median ${median(difference).toFixed(1)} ms, ` +
              `first paint median ${median(paintDifference).toFixed(1)} ms`);
} finally {
  child.kill();
}
process.exit(0);
