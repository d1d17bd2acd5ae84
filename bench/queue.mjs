// A folder of 1,000 photographs of 12 MP dropped on the page, through the
// development host in Debian's Chromium: when the first rows show, when all
// 1,000 rows are in the list, when every thumbnail is in, and the longest
// frame meanwhile. The thumbnails are compared with 1,000 times one thumbnail's time
// over the cores.
//
// Needs the built marrowfen-devhost and marrowfen-cli, and frontend/dist and
// frontend/node_modules (cmake --build --preset default builds all of them).
// Usage: node bench/queue.mjs [COUNT]   (MARROWFEN_DEVHOST, MARROWFEN_CLI override the programs)
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { link, mkdir, mkdtemp, rm } from 'node:fs/promises';
import { cpus, loadavg, tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const build = path.join(repo, 'build', 'default');
process.env.MARROWFEN_DEVHOST ??= path.join(build, 'marrowfen-devhost');
const cli = process.env.MARROWFEN_CLI ?? path.join(build, 'marrowfen-cli');
const { openBrowser, openPage, startDevhost } = await import(path.join(repo, 'frontend/e2e/harness.js'));

const count = Number(process.argv[2] ?? 1000);
const photo = path.join(repo, 'tests/data/jpeg/photo_4000x3000.jpg');
for (const program of [process.env.MARROWFEN_DEVHOST, cli, photo]) {
  if (!existsSync(program)) throw new Error(`missing ${program}: build first`);
}

// One thumbnail's time: the best of several runs of the command-line converter.
const scratch = await mkdtemp(path.join(tmpdir(), 'marrowfen-queue-bench-'));
let single = Infinity;
for (let i = 0; i < 7; i++) {
  const start = process.hrtime.bigint();
  const run = spawnSync(cli, ['thumbnail', '--overwrite', '--out', scratch, photo]);
  if (run.status !== 0) throw new Error(`marrowfen-cli thumbnail failed: ${run.stderr}`);
  single = Math.min(single, Number(process.hrtime.bigint() - start) / 1e6);
}

const folder = path.join(scratch, 'photos');
await mkdir(folder);
for (let i = 0; i < count; i++) await link(photo, path.join(folder, `p${String(i).padStart(4, '0')}.jpg`));

// Frame times depend on how busy the machine is: the load is reported beside them.
const loadBefore = loadavg()[0];
const host = await startDevhost();
const browser = await openBrowser();
try {
  const { page } = await openPage(browser, host);
  // Frame gaps and milestones are taken inside the page, from the moment the drop event arrives.
  // The list draws only the rows in view: it holds them all once a drawn row says it is one of
  // `expected` (aria-setsize), and the thumbnails are all in once every `thumbnail:ready` event
  // has come and every drawn row shows its picture. Long tasks (over 50 ms) are kept as well:
  // they say whether a long frame was the page's own work.
  await page.evaluate((expected) => {
    const m = (window.__queueBench = { drop: 0, first: 0, rows: 0, thumbs: 0, longest: 0, frames: 0, events: 0, task: 0 });
    window.__host.on('host:drop', () => (m.drop = performance.now()));
    window.__host.on('thumbnail:ready', () => m.events++);
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) if (m.drop && !m.thumbs) m.task = Math.max(m.task, entry.duration);
    }).observe({ type: 'longtask' });
    const row = '[data-testid=image-row]';
    const listed = () => {
      const drawn = document.querySelectorAll(row).length;
      const slot = document.querySelector('[data-testid=image-list] [aria-setsize]');
      return Math.max(drawn, Number(slot?.getAttribute('aria-setsize') ?? 0));
    };
    let last = performance.now();
    // A frame's time stamp is when the frame began, which can be before a long task that
    // delayed its callback; milestones take the clock when the callback runs.
    const frame = (stamp) => {
      if (m.drop && stamp - m.drop > 10) {
        m.longest = Math.max(m.longest, stamp - last);
        m.frames++;
      }
      last = stamp;
      const now = performance.now();
      if (m.drop && !m.first && document.querySelector(row)) m.first = now - m.drop;
      if (m.first && !m.rows && listed() >= expected) m.rows = now - m.drop;
      if (m.rows && !m.thumbs && m.events >= expected) {
        const drawn = document.querySelectorAll(row).length;
        if (drawn > 0 && document.querySelectorAll(`${row} .thumb img`).length === drawn) m.thumbs = now - m.drop;
      }
      if (!m.thumbs) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  }, count);
  const drop = await host.control('drop', { paths: [folder] });
  if (!drop.accepted) throw new Error('the drop was refused');
  const deadline = Date.now() + 30 * 60_000;
  let m;
  do {
    await new Promise((r) => setTimeout(r, 250));
    m = await page.evaluate(() => window.__queueBench);
  } while (!m.thumbs && Date.now() < deadline);

  // Every row must be in reach: the list scrolled to its end draws the last file.
  const lastName = `p${String(count - 1).padStart(4, '0')}`;
  const reached = await page.evaluate(async (name) => {
    const scroller = document.querySelector('[data-testid=image-list] .rows');
    scroller.scrollTop = scroller.scrollHeight;
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    return [...document.querySelectorAll('[data-testid=image-row]')].some((r) => r.textContent.includes(`${name}.jpg`));
  }, lastName);

  const cores = cpus().length;
  const ideal = (count * single) / cores;
  const ms = (v) => (v ? `${(v / 1000).toFixed(2)} s` : 'not reached');
  console.log(`${count} photos of 12 MP, ${cores} cores, one thumbnail ${single.toFixed(0)} ms, load average ${loadBefore.toFixed(1)} before and ${loadavg()[0].toFixed(1)} after`);
  console.log(`| measure | value | target |`);
  console.log(`|---|---:|---:|`);
  console.log(`| first rows | ${ms(m.first)} | 0.5 s |`);
  console.log(`| all rows drawn | ${ms(m.rows)}${reached ? '' : ` (the last row, ${lastName}, was not drawn on scrolling to the end)`} | 1.5 s |`);
  console.log(`| all thumbnails | ${ms(m.thumbs)} (${m.thumbs ? (m.thumbs / ideal).toFixed(2) : '-'}× of ${count} × one ÷ cores = ${ms(ideal)}) | 1.2× |`);
  console.log(`| longest frame | ${m.longest.toFixed(0)} ms over ${m.frames} frames (longest task ${m.task.toFixed(0)} ms) | 100 ms |`);
  if (!reached) process.exitCode = 1;
} finally {
  await browser.close();
  await host.stop();
  await rm(scratch, { recursive: true, force: true });
}
