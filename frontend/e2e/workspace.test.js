// The page in a real browser against the real backend: files dropped and
// added through the menu, converted to disk, failures shown, menu commands.
import assert from 'node:assert/strict';
import { readFile, readdir } from 'node:fs/promises';
import path from 'node:path';
import { describe, test } from 'node:test';
import {
  dropAndWait,
  eventually,
  rows,
  sampleFolder,
  session,
  settle,
  squash,
  summary,
  testdata,
  text,
  waitForRows,
} from './harness.js';

async function rowNames(page) {
  return page.locator(`${rows} .name`).allTextContents();
}

async function isJpeg(file) {
  const bytes = await readFile(file);
  return bytes.length > 3 && bytes[0] === 0xff && bytes[1] === 0xd8 && bytes[2] === 0xff;
}

describe('workspace', () => {
  const current = session({ tabs: true });

  test('a dropped folder is queued in byte order with thumbnails and converts to disk', async () => {
    const { host, tab: { page } } = current;
    const folder = await sampleFolder(host, 'drop-ok', {
      'a.bmp': 'bmp/bgr24_320x180.bmp',
      'Z.png': 'png/rgb_320x180.png',
      'B.jpg': 'jpeg/photo_160x90.jpg',
      'notes.txt': 'README.md',
    });

    await dropAndWait(host, page, [folder], 3);
    assert.deepEqual(await rowNames(page), ['B.jpg', 'Z.png', 'a.bmp']);
    assert.equal(squash(await page.getByTestId('list-caption').textContent()), await text('en', 'imagelist.count', { count: 3 }));

    // The thumbnails follow the rows.
    const thumbs = await eventually(async () => {
      const seen = await page.locator(`${rows} .thumb img`).evaluateAll((images) =>
        images.map((img) => ({ data: img.src.startsWith('data:image/jpeg;base64,'), shown: img.complete && img.naturalWidth > 0 })),
      );
      return seen.length === 3 && seen.every((t) => t.shown) && seen;
    }, { what: 'three thumbnails' });
    assert.deepEqual(thumbs, Array(3).fill({ data: true, shown: true }));
    const meta = squash(await page.locator(`${rows} .meta`).first().textContent());
    assert.match(meta, /^160×90 ·/);

    const button = page.getByTestId('convert-button');
    assert.equal(squash(await button.locator('.label').textContent()), await text('en', 'convert.button', { count: 3 }));
    await button.click();
    const expected = `✓ ${await text('en', 'convert.success', { count: 3 })}`;
    await eventually(async () => (await summary(page)) === expected, { what: `summary "${expected}"` });
    assert.deepEqual(await page.locator(`${rows} [data-testid=status-sign]`).allTextContents(), ['✓', '✓', '✓']);
    assert.equal(squash(await page.getByTestId('status-counts').textContent()), '3/3');

    // JPEG beside each source; the existing B.jpg is kept and the new one numbered.
    const names = (await readdir(folder)).sort();
    assert.deepEqual(names, ['B.jpg', 'B_2.jpg', 'Z.jpg', 'Z.png', 'a.bmp', 'a.jpg', 'notes.txt']);
    for (const name of ['B_2.jpg', 'Z.jpg', 'a.jpg']) assert.ok(await isJpeg(path.join(folder, name)), name);
    assert.deepEqual(await readFile(path.join(folder, 'B.jpg')), await readFile(path.join(testdata, 'jpeg/photo_160x90.jpg')));
  });

  test('files that cannot be converted show ✕ and their error, the others still convert', async () => {
    const { host, tab: { page } } = current;
    const folder = await sampleFolder(host, 'drop-bad', {
      'good.jpg': 'jpeg/photo_160x90.jpg',
      'half.jpg': 'damaged/truncated_half.jpg',
      'phone.heic': 'other/photo_320x180.heic',
    });
    await dropAndWait(host, page, [folder], 3);
    assert.deepEqual(await rowNames(page), ['good.jpg', 'half.jpg', 'phone.heic']);
    // A HEIC file is queued without a picture: nothing here decodes it.
    assert.equal(await page.locator(`${rows}`).nth(2).locator('.thumb img').count(), 0);

    await page.getByTestId('convert-button').click();
    const expected = [
      `✓ ${await text('en', 'convert.success', { count: 1 })}`,
      `✕ ${await text('en', 'convert.failed', { count: 2 })}`,
    ].join(' · ');
    await eventually(async () => (await summary(page)) === expected, { what: `summary "${expected}"` });

    assert.deepEqual(await page.locator(`${rows} [data-testid=status-sign]`).allTextContents(), ['✓', '✕', '✕']);
    const errors = await page.locator(rows).evaluateAll((nodes) =>
      nodes.map((row) => row.querySelector('.error')?.textContent ?? ''),
    );
    assert.equal(errors[0], '');
    assert.match(errors[1], /^cannot load image: ./);
    assert.equal(errors[2], 'cannot load image: image: unknown format');
    assert.equal(squash(await page.getByTestId('status-counts').textContent()), '1/3 · 2 errors');

    const names = (await readdir(folder)).sort();
    assert.deepEqual(names, ['good.jpg', 'good_2.jpg', 'half.jpg', 'phone.heic']);
  });

  test('menu commands add through the dialog, clear the queue and zoom', async () => {
    const { host, tab: { page } } = current;
    const folder = await sampleFolder(host, 'menu', {
      'one.jpg': 'jpeg/photo_160x90.jpg',
      'two.png': 'png/rgb_320x180.png',
    });
    await host.control('dialog', { paths: [path.join(folder, 'two.png'), path.join(folder, 'one.jpg')] });
    await host.control('emit', { event: 'menu:add-files' });
    await waitForRows(page, 2);
    assert.deepEqual(await rowNames(page), ['two.png', 'one.jpg']);

    // A cancelled dialog adds nothing.
    await host.control('dialog', { cancel: true });
    await host.control('emit', { event: 'menu:add-files' });
    await page.evaluate(() => window.__host.call('GetAllSettings', []));
    assert.equal(await page.locator(rows).count(), 2);

    await host.control('emit', { event: 'menu:clear-all' });
    await page.getByTestId('dropzone').waitFor();
    assert.equal(await page.locator(rows).count(), 0);
    assert.equal(squash(await page.getByTestId('statusbar').locator('.progress').textContent()), await text('en', 'statusBar.ready'));
    assert.equal(squash(await page.getByTestId('dropzone').locator('.title').textContent()), await text('en', 'dropzone.title'));

    // Zoom is the root font size; everything sized in rem follows it.
    const railWidth = () => page.locator('nav.rail').evaluate((node) => node.getBoundingClientRect().width);
    const zoom = () => page.evaluate(() => document.documentElement.style.fontSize || '100%');
    const base = await railWidth();
    const steps = [
      ['menu:zoom-in', '110%'],
      ['menu:zoom-in', '120%'],
      ['menu:zoom-out', '110%'],
      ['menu:zoom-reset', '100%'],
      ['menu:zoom-out', '90%'],
    ];
    for (const [event, level] of steps) {
      await host.control('emit', { event });
      await eventually(async () => (await zoom()) === level, { what: `zoom ${level} after ${event}` });
      const width = await railWidth();
      assert.ok(Math.abs(width - (base * parseInt(level, 10)) / 100) < 1, `rail ${width}px at ${level}`);
    }
    await host.control('emit', { event: 'menu:zoom-reset' });
  });

  test('a drop away from the drop zone is refused, as in the desktop window', async () => {
    const { host, tab: { page } } = current;
    const folder = await sampleFolder(host, 'drop-away', { 'x.jpg': 'jpeg/photo_160x90.jpg' });
    // Wide enough that the middle falls on the settings column.
    await page.setViewportSize({ width: 1400, height: 700 });
    const drop = await host.control('drop', { paths: [folder] });
    assert.equal(drop.accepted, false);
    assert.equal(drop.x, 700);
    await page.evaluate(() => window.__host.call('GetAllSettings', []));
    assert.equal(await page.locator(rows).count(), 0);

    // Aimed at the drop zone itself, the same drop is taken.
    const zone = await page.getByTestId('dropzone').boundingBox();
    const at = { x: Math.round(zone.x + zone.width / 2), y: Math.round(zone.y + zone.height / 2) };
    const aimed = await host.control('drop', { paths: [folder], ...at });
    assert.deepEqual(aimed, { accepted: true, ...at });
    await waitForRows(page, 1);
    await page.setViewportSize({ width: 900, height: 700 });
  });

  test('the bridge rejects with the backend error text and records opened addresses', async () => {
    const { host, tab: { page } } = current;
    const outcome = await page.evaluate(() =>
      window.__host.call('NoSuchMethod', []).then(
        () => 'resolved',
        (error) => (error instanceof Error ? `Error: ${error.message}` : `not an Error: ${error}`),
      ),
    );
    assert.equal(outcome, 'Error: unknown method "NoSuchMethod"');
    const badArgs = await page.evaluate(() =>
      window.__host.call('SetSetting', ['theme']).then(
        () => 'resolved',
        (error) => error.message,
      ),
    );
    assert.match(badArgs, /SetSetting/);

    assert.equal(await page.evaluate(() => window.__host.isFullscreen()), false);
    await page.evaluate(() => window.__host.openURL('https://marrowfen.app/download'));
    await eventually(async () => (await host.openedUrls()).includes('https://marrowfen.app/download'), {
      what: 'the address to be recorded',
    });

    // Without the token the document is not served; the page's script holds
    // nothing secret and needs none, since no cookie may carry the token.
    assert.equal((await host.request('/')).status, 401);
    assert.equal((await host.request('/app.js')).status, 200);
  });

  test('a reload keeps the queue empty and the page connected', async () => {
    const { host, tab: { page } } = current;
    await page.reload();
    await settle(page);
    assert.equal(await page.locator(rows).count(), 0);
    const folder = await sampleFolder(host, 'after-reload', { 'r.jpg': 'jpeg/photo_160x90.jpg' });
    await dropAndWait(host, page, [folder], 1);
  });
});
