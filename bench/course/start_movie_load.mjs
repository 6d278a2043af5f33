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
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { Stop, connectToMovie, freePort, until } from '../../tests/e2e/devtools.mjs';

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
if (familyFiles) {
  // Where the installed program has what building a unit needs.
  fs.mkdirSync(path.join(course, 'course', 'models'), { recursive: true });
  fs.copyFileSync(familyFiles.models, path.join(course, 'course', 'models', 'demo.dll'));
  fs.mkdirSync(path.join(course, 'course', 'icons'), { recursive: true });
  fs.copyFileSync(familyFiles.iconIndex, path.join(course, 'course', 'icons', 'index.json'));
  fs.copyFileSync(familyFiles.iconSet, path.join(course, 'course', 'icons', 'icons.json'));
}
const sides = {
  'this course': [path.join(resourceFolder, 'main.html'), path.join(resourceFolder, 'course.css')],
  other: [otherMovie, otherStyle],
};
for (const dir of ['runtime', 'config', 'cache', 'data']) fs.mkdirSync(path.join(home, dir), { mode: 0o700 });
const port = await freePort();
const env = {
  ...process.env, QTWEBENGINE_REMOTE_DEBUGGING: '127.0.0.1:' + port, XDG_RUNTIME_DIR: path.join(home, 'runtime'),
  XDG_CONFIG_HOME: path.join(home, 'config'), XDG_CACHE_HOME: path.join(home, 'cache'), XDG_DATA_HOME: path.join(home, 'data'),
};
if (process.getuid && process.getuid() === 0) env.QTWEBENGINE_DISABLE_SANDBOX = '1';
const child = spawn(program, [], { cwd: course, env, stdio: 'ignore' });
let exitCode = null;
child.on('exit', (code) => { exitCode = code; });

const median = (values) => { const s = [...values].sort((a, b) => a - b); const m = s.length >> 1; return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2; };
try {
  const client = await connectToMovie(port, { alive: () => exitCode === null, ms: 60000 });
  await client.onMovie('tikomain.html', 60000);
  if (familyUnits > 0) {
    await client.evaluate(`(fscommand('familyOpen', ''), true)`);
    await client.onMovie('family.html', 60000);
    const words = [['apple', '苹果', 'red-apple'], ['banana', '香蕉', 'banana'], ['cat', '猫', 'cat'], ['dog', '狗', 'dog'],
                   ['rabbit', '兔子', 'rabbit'], ['sun', '太阳', 'sun'], ['ruler', '尺子', 'straight-ruler'], ['bus', '公共汽车', 'bus']];
    for (let unit = 0; unit < familyUnits; ++unit) {
      const phrases = [0, 1, 2, 3].map((k) => words[(unit + 2 * k) % words.length])
        .map(([text, meaning, icon]) => ({ text, meaning, picture: 'fluent-emoji-flat:' + icon }));
      const request = JSON.stringify({ name: '第' + (unit + 1) + '周', phrases });
      await client.evaluate(`(fscommand('familySave', ${JSON.stringify(request)}), true)`);
      await until(`family unit ${unit + 1} saved`, async () => {
        const saved = JSON.parse((await client.evaluate(`movie.get('familySaved')`)) || 'null');
        if (saved && saved.count === unit + 1 && !saved.ok) throw new Stop('family unit not saved: ' + saved.message);
        return saved && saved.count === unit + 1;
      }, 60000);
    }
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
