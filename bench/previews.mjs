// A burst of previews of one large picture through the development host in
// Debian's Chromium, as an image editor opened on many rows would ask: the
// host's peak resident memory (VmHWM) during the burst, and its resident memory
// (VmRSS) once the burst is over and the host is idle.
//
// Needs the built marrowfen-devhost, frontend/dist and frontend/node_modules,
// and vips (libvips-tools) to make the picture.
// Usage: node bench/previews.mjs [CALLS] [MEGAPIXELS]   (MARROWFEN_DEVHOST overrides the program)
import { spawnSync } from 'node:child_process';
import { readFile, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
process.env.MARROWFEN_DEVHOST ??= path.join(repo, 'build', 'default', 'marrowfen-devhost');
const { openBrowser, openPage, startDevhost } = await import(path.join(repo, 'frontend/e2e/harness.js'));

const calls = Number(process.argv[2] ?? 32);
const megapixels = Number(process.argv[3] ?? 50);
const side = Math.round(Math.sqrt(megapixels * 1e6));

const scratch = await mkdtemp(path.join(tmpdir(), 'marrowfen-preview-bench-'));
const picture = path.join(scratch, 'large.png');
// A picture with detail everywhere, so the PNG is not one long run of zeros.
const made = spawnSync('vips', ['gaussnoise', `${picture}[compression=1]`, String(side), String(side)]);
if (made.status !== 0) throw new Error(`vips gaussnoise failed: ${made.stderr}`);

const status = async (pid) => {
  const text = await readFile(`/proc/${pid}/status`, 'utf8');
  const kb = (key) => Number(text.match(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm'))[1]);
  return { peak: kb('VmHWM') / 1024, resident: kb('VmRSS') / 1024 };
};

const host = await startDevhost();
const browser = await openBrowser();
try {
  const { page } = await openPage(browser, host);
  const before = await status(host.pid);
  const start = Date.now();
  const answered = await page.evaluate(
    ([file, n]) => Promise.all(Array.from({ length: n }, () => window.__host.call('GetPreview', [file]))).then((all) => all.filter((url) => url.startsWith('data:image/jpeg')).length),
    [picture, calls],
  );
  const seconds = (Date.now() - start) / 1000;
  const during = await status(host.pid);
  await new Promise((resolve) => setTimeout(resolve, 2000));
  const after = await status(host.pid);
  console.log(`| ${calls} previews of ${side}x${side} PNG | ${answered} answered in ${seconds.toFixed(1)} s | before ${before.resident.toFixed(0)} MB | peak ${during.peak.toFixed(0)} MB | after ${after.resident.toFixed(0)} MB |`);
} finally {
  await browser.close();
  await host.stop();
  await rm(scratch, { recursive: true, force: true });
}
