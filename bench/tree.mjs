// A photo library of 100,000 files in 2,000 folders (20 year folders of 100 event
// folders of 50 photos), taken in whole with "Include sub-folders":
//
// 1. marrowfen-cli: `convert --recursive --dry-run`, which walks the tree (no header
//    reads) and names every output, and `info --recursive`, which also reads every
//    header, one file after another.
// 2. The page through the development host in Debian's Chromium: the tree dropped with
//    the switch on, and from the moment the drop reaches the page, when the first
//    "intake:rows" event comes, when the first row is drawn, when the list holds every
//    file, and the longest frame and longest task until then and for three seconds
//    after (the output-name plan of the whole queue runs then), with when each task
//    over 100 ms began.
//
// The files are hard links to 50 copies of a small JPEG, so the tree takes little disk
// and its headers are read from the page cache: the times are for a library the system
// has seen recently, not one read cold from a disk.
//
// Needs the built marrowfen-devhost and marrowfen-cli, and frontend/dist and
// frontend/node_modules (cmake --build --preset default builds all of them).
// Usage: node bench/tree.mjs [FOLDERS [FILES_PER_FOLDER]]   (default 2000 50)
//        MARROWFEN_DEVHOST, MARROWFEN_CLI override the programs; PAGE=0 skips the page.
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { copyFile, link, mkdir, mkdtemp, rm } from 'node:fs/promises';
import { cpus, loadavg, tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const build = path.join(repo, 'build', 'default');
process.env.MARROWFEN_DEVHOST ??= path.join(build, 'marrowfen-devhost');
const cli = process.env.MARROWFEN_CLI ?? path.join(build, 'marrowfen-cli');
const photo = path.join(repo, 'tests/data/jpeg/photo_100x50.jpg');
const folders = Number(process.argv[2] ?? 2000);
const perFolder = Number(process.argv[3] ?? 50);
const years = 20;
const total = folders * perFolder;
for (const program of [process.env.MARROWFEN_DEVHOST, cli, photo]) {
  if (!existsSync(program)) throw new Error(`missing ${program}: build first`);
}

const scratch = await mkdtemp(path.join(tmpdir(), 'marrowfen-tree-bench-'));
const root = path.join(scratch, 'library');
const originals = path.join(scratch, 'originals');
await mkdir(originals);
for (let i = 0; i < perFolder; i++) await copyFile(photo, path.join(originals, `${i}.jpg`));
for (let f = 0; f < folders; f++) {
  const dir = path.join(root, `${2000 + (f % years)}`, `event-${String(f).padStart(4, '0')}`);
  await mkdir(dir, { recursive: true });
  for (let i = 0; i < perFolder; i++)
    await link(path.join(originals, `${i}.jpg`), path.join(dir, `IMG_${String(i).padStart(4, '0')}.jpg`));
}

const seconds = (ms) => (ms ? `${(ms / 1000).toFixed(2)} s` : 'not reached');
function timed(args) {
  const start = process.hrtime.bigint();
  const run = spawnSync(cli, args, { maxBuffer: 1 << 30 });
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  if (run.status !== 0) throw new Error(`marrowfen-cli ${args[0]} failed: ${run.stderr}`);
  const lines = run.stdout.toString().split('\n').filter((l) => l.includes('IMG_')).length;
  return { ms, lines };
}

console.log(`${total.toLocaleString('en')} files in ${folders.toLocaleString('en')} folders, ${cpus().length} cores, load average ${loadavg()[0].toFixed(1)}`);
console.log('');
const plan = timed(['convert', '--recursive', '--dry-run', '--format', 'webp', '--out', path.join(scratch, 'out'), root]);
const info = timed(['info', '--recursive', root]);
console.log('| marrowfen-cli | time | files |');
console.log('|---|---:|---:|');
console.log(`| convert --recursive --dry-run (walk and name every output) | ${seconds(plan.ms)} | ${plan.lines} |`);
console.log(`| info --recursive (walk and read every header, one at a time) | ${seconds(info.ms)} | ${info.lines} |`);

if (process.env.PAGE !== '0') {
  const { openBrowser, openPage, startDevhost } = await import(path.join(repo, 'frontend/e2e/harness.js'));
  const loadBefore = loadavg()[0];
  const host = await startDevhost();
  const browser = await openBrowser();
  try {
    const { page } = await openPage(browser, host);
    await page.getByRole('checkbox', { name: 'Include sub-folders' }).check();
    await page.waitForFunction(() => document.querySelector('[data-testid=dropzone]')?.textContent.includes('folder'));
    await page.evaluate((expected) => {
      const m = (window.__treeBench = { drop: 0, event: 0, lastEvent: 0, first: 0, rows: 0, longest: 0, longestAt: 0, slow: [], task: 0, frames: 0, events: 0, until: 0, tasks: [] });
      window.__host.on('host:drop', () => (m.drop = performance.now()));
      window.__host.on('intake:rows', () => {
        m.events++;
        if (!m.event) m.event = performance.now() - m.drop;
        m.lastEvent = performance.now() - m.drop;
      });
      new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) {
          if (!m.drop || m.until) continue;
          m.task = Math.max(m.task, entry.duration);
          // Where the long ones fall: before or after the last row came, and how long.
          if (entry.duration > 100) m.tasks.push(`${((entry.startTime - m.drop) / 1000).toFixed(2)} s: ${entry.duration.toFixed(0)} ms`);
        }
      }).observe({ type: 'longtask' });
      const row = '[data-testid=image-row]';
      const listed = () => Number(document.querySelector('[data-testid=image-list] [aria-setsize]')?.getAttribute('aria-setsize') ?? 0);
      let last = performance.now();
      const frame = (stamp) => {
        if (m.drop && stamp - m.drop > 10) {
          if (stamp - last > m.longest) {
            m.longest = stamp - last;
            m.longestAt = last - m.drop;
          }
          if (stamp - last > 100) m.slow.push(`${((last - m.drop) / 1000).toFixed(2)} s: ${(stamp - last).toFixed(0)} ms`);
          m.frames++;
        }
        last = stamp;
        const now = performance.now();
        if (m.drop && !m.first && document.querySelector(row)) m.first = now - m.drop;
        if (m.first && !m.rows && listed() >= expected) m.rows = now - m.drop;
        if (m.rows && now - m.drop > m.rows + 3000) m.until = now - m.drop;
        if (!m.until) requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
    }, total);
    const drop = await host.control('drop', { paths: [root] });
    if (!drop.accepted) throw new Error('the drop was refused');
    const deadline = Date.now() + 10 * 60_000;
    let m;
    do {
      await new Promise((r) => setTimeout(r, 250));
      m = await page.evaluate(() => window.__treeBench);
    } while (!m.until && Date.now() < deadline);
    console.log('');
    console.log(`The page, load average ${loadBefore.toFixed(1)} before and ${loadavg()[0].toFixed(1)} after:`);
    console.log('');
    console.log('| measure | value | target |');
    console.log('|---|---:|---:|');
    console.log(`| first "intake:rows" event | ${seconds(m.event)} (${m.events} events) | |`);
    console.log(`| last "intake:rows" event | ${seconds(m.lastEvent)} | |`);
    console.log(`| first rows drawn | ${seconds(m.first)} | 0.5 s |`);
    console.log(`| all rows in the list | ${seconds(m.rows)} | 5 s |`);
    console.log(`| longest frame | ${m.longest.toFixed(0)} ms over ${m.frames} frames (longest task ${m.task.toFixed(0)} ms) | 100 ms |`);
    if (m.slow.length > 0) console.log(`\nFrames over 100 ms (start after the drop: length): ${m.slow.join(', ')}`);
    if (m.tasks.length > 0) console.log(`\nTasks over 100 ms (start after the drop: length): ${m.tasks.join(', ')}`);
    if (!m.rows) process.exitCode = 1;
  } finally {
    await browser.close();
    // A host still at the thumbnails and the names of a hundred thousand rows may not end
    // within the harness's time: the figures above stand, and the tree is removed all the same.
    await host.stop().catch((error) => {
      console.log(`\nThe development host did not end cleanly: ${error.message.split('\n')[0]}`);
      process.exitCode = 1;
    });
  }
}
await rm(scratch, { recursive: true, force: true });
