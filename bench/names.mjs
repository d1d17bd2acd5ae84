// A queue of 10,000 photos with EXIF in the development host's page (Debian's Chromium):
// how long after a change of the naming pattern every drawn row shows its new name. The
// pattern is typed as one input event (a paste), so the time includes the page's wait for
// more keystrokes, the backend's naming of the whole queue and the redraw.
//
// Needs the built marrowfen-devhost, and frontend/dist and frontend/node_modules
// (cmake --build --preset default builds all of them).
// Usage: node bench/names.mjs [COUNT] [ROUNDS]   (MARROWFEN_DEVHOST overrides the program)
import { link, mkdir, mkdtemp, rm } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
process.env.MARROWFEN_DEVHOST ??= path.join(repo, 'build', 'default', 'marrowfen-devhost');
const { openBrowser, openPage, startDevhost, text } = await import(path.join(repo, 'frontend/e2e/harness.js'));

const count = Number(process.argv[2] ?? 10000);
const rounds = Number(process.argv[3] ?? 6);
const photo = path.join(repo, 'tests/data/jpeg/exif_camera_640x360.jpg');
for (const file of [process.env.MARROWFEN_DEVHOST, photo]) {
  if (!existsSync(file)) throw new Error(`missing ${file}: build first`);
}

const scratch = await mkdtemp(path.join(tmpdir(), 'marrowfen-names-bench-'));
const folder = path.join(scratch, 'photos');
await mkdir(folder);
for (let i = 0; i < count; i++) await link(photo, path.join(folder, `p${String(i).padStart(5, '0')}.jpg`));

// The drawn rows' output names, once each starts with `prefix` (and the list holds them all).
const allRenamed = (prefix) => {
  const names = [...document.querySelectorAll('[data-testid=image-row] [data-testid=output-name]')];
  return names.length > 0 && names.every((n) => n.textContent.includes(`→ ${prefix}`) || n.textContent.includes(`/${prefix}`));
};

const loadBefore = loadavg()[0];
const host = await startDevhost();
const browser = await openBrowser();
try {
  const { page } = await openPage(browser, host);
  const drop = await host.control('drop', { paths: [folder] });
  if (!drop.accepted) throw new Error('the drop was refused');
  // Every row listed and named by the default pattern first.
  await page.waitForFunction(
    (expected) => {
      const slot = document.querySelector('[data-testid=image-list] [aria-setsize]');
      return Number(slot?.getAttribute('aria-setsize') ?? 0) >= expected;
    },
    count,
    { timeout: 10 * 60_000 },
  );
  await page.waitForFunction(allRenamed, 'p0', { timeout: 10 * 60_000 });
  const naming = page.getByRole('button', { name: await text('en', 'naming.title'), exact: true });
  if ((await naming.getAttribute('aria-expanded')) === 'false') await naming.click();

  const times = [];
  for (let r = 0; r < rounds; r++) {
    // Alternately a pattern that reads the photos' own data and one that does not.
    const prefix = `r${r}-`;
    const pattern = r % 2 === 0 ? `${prefix}{taken}_{camera}_{n}` : `${prefix}{name}`;
    const elapsed = await page.evaluate(
      ([text, wanted, check]) =>
        new Promise((resolve) => {
          const renamed = new Function(`return (${check})`)();
          const field = document.getElementById('naming-pattern');
          const start = performance.now();
          field.value = text;
          field.dispatchEvent(new Event('input', { bubbles: true }));
          const frame = () => (renamed(wanted) ? resolve(performance.now() - start) : requestAnimationFrame(frame));
          requestAnimationFrame(frame);
        }),
      [pattern, prefix, allRenamed.toString()],
    );
    times.push(elapsed);
  }
  const sorted = [...times].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)];
  console.log(`${count} photos with EXIF, load average ${loadBefore.toFixed(1)} before and ${loadavg()[0].toFixed(1)} after`);
  console.log(`pattern change to every drawn row renamed, ms: ${times.map((t) => t.toFixed(0)).join(', ')}`);
  console.log(`median ${median.toFixed(0)} ms, longest ${sorted.at(-1).toFixed(0)} ms (target 200 ms)`);
} finally {
  await browser.close();
  await host.stop();
  await rm(scratch, { recursive: true, force: true });
}
