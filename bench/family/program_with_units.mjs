// What the page-loading benchmarks share: the program started on a copy of the course in a home
// folder of its own (its DevTools endpoint on a free port), the files the installed program builds
// a parent's units from, and units made through the program's family page as a parent makes them.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { Stop, connectToMovie, freePort, until } from '../../tests/e2e/devtools.mjs';

// Puts the trained models and the picture library where the installed program has them.
export function copyUnitMakerFiles(course, { models, iconIndex, iconSet }) {
  fs.mkdirSync(path.join(course, 'course', 'models'), { recursive: true });
  fs.copyFileSync(models, path.join(course, 'course', 'models', 'demo.dll'));
  fs.mkdirSync(path.join(course, 'course', 'icons'), { recursive: true });
  fs.copyFileSync(iconIndex, path.join(course, 'course', 'icons', 'index.json'));
  fs.copyFileSync(iconSet, path.join(course, 'course', 'icons', 'icons.json'));
}

// Starts `program` in `course` with `home` as its user's folders; `client` is its start movie's page.
export async function startProgram(program, home, course) {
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
  try {
    const client = await connectToMovie(port, { alive: () => exitCode === null, ms: 60000 });
    await client.onMovie('tikomain.html', 60000);
    return { child, client };
  } catch (error) {
    child.kill();
    throw error;
  }
}

// Makes `count` units of four phrases with pictures of the library through the family page, which
// `client` shows.
export async function makeFamilyUnits(client, count) {
  const words = [['apple', '苹果', 'red-apple'], ['banana', '香蕉', 'banana'], ['cat', '猫', 'cat'], ['dog', '狗', 'dog'],
                 ['rabbit', '兔子', 'rabbit'], ['sun', '太阳', 'sun'], ['ruler', '尺子', 'straight-ruler'], ['bus', '公共汽车', 'bus']];
  for (let unit = 0; unit < count; ++unit) {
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
}
