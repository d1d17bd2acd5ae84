// Runs that stop and queues that fill at once, in a real browser against the
// real backend: rows come back before their thumbnails, and Cancel stops a run
// after the files under way, leaving the rest pending.
import assert from 'node:assert/strict';
import { copyFile, link, readdir } from 'node:fs/promises';
import path from 'node:path';
import { describe, test } from 'node:test';
import { dropAndWait, eventually, rows, sampleFolder, session, summary, testdata, text } from './harness.js';

describe('runs and intake', () => {
  const current = session({ tabs: true });

  test('intake answers the rows without thumbnails, which follow as events', async () => {
    const { host, tab: { page } } = current;
    const folder = await sampleFolder(host, 'streamed', {
      'a.jpg': 'jpeg/photo_320x180.jpg',
      'b.png': 'png/rgb_320x180.png',
      'c.jpg': 'damaged/truncated_header.jpg',
    });
    const { answer, ready } = await page.evaluate(async (paths) => {
      const ready = {};
      window.__host.on('thumbnail:ready', (id, url) => (ready[id] = url));
      const answer = await window.__host.call('AddFilesByPath', [paths]);
      const until = Date.now() + 15000;
      while (Object.keys(ready).length < 2 && Date.now() < until) await new Promise((r) => setTimeout(r, 50));
      return { answer, ready };
    }, [folder]);
    assert.deepEqual(answer.map((f) => [f.name, f.width, f.thumb]), [['a', 320, ''], ['b', 320, ''], ['c', 0, '']]);
    assert.deepEqual(Object.keys(ready).sort(), [answer[0].id, answer[1].id].sort());
    for (const url of Object.values(ready)) assert.match(url, /^data:image\/jpeg;base64,/);
  });

  test('a file whose name is not UTF-8 converts under that same name', async () => {
    const { host, tab: { page } } = current;
    const folder = await sampleFolder(host, 'latin1', {});
    // "café.jpg" as Latin-1 bytes: no UTF-8 text spells it.
    const name = (ext) => Buffer.concat([Buffer.from('caf'), Buffer.from([0xe9]), Buffer.from(ext)]);
    await copyFile(path.join(testdata, 'jpeg/photo_320x180.jpg'), Buffer.concat([Buffer.from(folder + '/'), name('.jpg')]));
    await dropAndWait(host, page, [folder], 1);
    assert.equal((await page.locator(`${rows} .name`).textContent()).trim(), 'caf\\xE9.jpg');

    await page.getByTestId('convert-button').click();
    const done = `✓ ${await text('en', 'convert.success', { count: 1 })}`;
    await eventually(async () => (await summary(page)) === done, { what: `summary "${done}"` });
    // Beside its source, under the source's bytes and the next free number.
    const written = (await readdir(folder, { encoding: 'buffer' })).map((b) => b.toString('hex')).sort();
    assert.deepEqual(written, [name('.jpg'), name('_2.jpg')].map((b) => b.toString('hex')).sort());
  });

  test('Cancel stops a run after the files under way; rows that did not run are pending again', async () => {
    const { host, tab: { page } } = current;
    const folder = await sampleFolder(host, 'cancelled', { 'p00.jpg': 'jpeg/photo_1920x1080.jpg' });
    const count = 30;
    for (let i = 1; i < count; i++) {
      await link(path.join(folder, 'p00.jpg'), path.join(folder, `p${String(i).padStart(2, '0')}.jpg`));
    }
    await dropAndWait(host, page, [folder], count);

    const button = page.getByTestId('convert-button');
    await button.click();
    assert.equal((await button.locator('.label').textContent()).trim(), await text('en', 'convert.cancel'));
    await eventually(async () => (await page.locator(`${rows} [data-testid=status-sign]`).allTextContents()).includes('✓'), {
      what: 'a first converted file',
    });
    await page.keyboard.press('Escape');

    const done = await eventually(async () => {
      const line = await summary(page);
      return line.includes(await text('en', 'convert.cancelled')) && line;
    }, { timeout: 60_000, what: 'the cancelled summary' });
    // The list draws only the rows near its view: the status bar counts the whole queue.
    const [converted, total] = (await page.getByTestId('status-counts').textContent()).trim().split('/').map(Number);
    assert.equal(total, count);
    assert.ok(converted > 0 && converted < count, `${converted} of ${count} converted`);
    const signs = await page.locator(`${rows} [data-testid=status-sign]`).allTextContents();
    assert.ok(signs.every((s) => s === '✓'), `drawn rows show ${signs.join(' ')}`);
    assert.equal(done, `✓ ${await text('en', 'convert.success', { count: converted })} · ${await text('en', 'convert.cancelled')}`);
    // Every converted row has its file beside the source, and no other file was written.
    const written = (await readdir(folder)).filter((name) => !/^p\d\d\.jpg$/.test(name));
    assert.equal(written.length, converted, written.join(', '));
    assert.ok(!written.some((name) => name.startsWith('.')), 'no temporary file is left');

    // The button converts the rest on the next click.
    assert.equal(
      (await button.locator('.label').textContent()).trim(),
      await text('en', 'convert.button', { count: count - converted }),
    );
  });
});
