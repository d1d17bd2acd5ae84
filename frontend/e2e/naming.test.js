// Names from the photos' own data in a real browser against the real backend: a pattern with
// {taken} names every queued row from its EXIF date (or its file's time), collisions are
// marked before anything is written, and an invalid regular expression is refused with its
// message while Convert stays off.
import assert from 'node:assert/strict';
import { readdir, utimes } from 'node:fs/promises';
import path from 'node:path';
import { describe, test } from 'node:test';
import { dropAndWait, eventually, rows, sampleFolder, session, squash, summary, text } from './harness.js';

async function openPanel(page, title) {
  const header = page.getByRole('button', { name: title, exact: true });
  if ((await header.getAttribute('aria-expanded')) === 'false') await header.click();
}

// Each drawn row's file name and the output name shown on its second line.
const rowNames = (page) =>
  page.locator(rows).evaluateAll((nodes) =>
    nodes.map((n) => [
      n.querySelector('.name').textContent.trim(),
      (n.querySelector('[data-testid=output-name]')?.textContent ?? '').replace(/\s+/g, ' ').trim(),
    ]),
  );

describe('naming from the photos', () => {
  const current = session({ width: 900, height: 1000, tabs: true });

  test('a {taken} pattern names each row from its photo, marks collisions, and the run writes those names', async () => {
    const { host, tab: { page } } = current;
    const folder = await sampleFolder(host, 'taken-in', {
      'camera.jpg': 'jpeg/exif_camera_640x360.jpg',
      'plain.png': 'png/rgb_320x180.png',
      'twin.png': 'png/rgb_320x180.png',
    });
    // Files without EXIF are named by their modification time.
    const noon = new Date(2021, 6, 4, 12, 0, 0);
    await utimes(path.join(folder, 'plain.png'), noon, noon);
    await utimes(path.join(folder, 'twin.png'), noon, noon);
    await dropAndWait(host, page, [folder], 3);

    await openPanel(page, await text('en', 'naming.title'));
    await page.locator('#naming-pattern').fill('{taken:YYYY-MM-DD hh.mm} {camera}');
    await page.locator('#naming-spaces').selectOption('_');
    const expected = [
      ['camera.jpg', '→ 2024-03-05_12.34_TestCam_TC-1.jpg'],
      ['plain.png', '⚠ → 2021-07-04_12.00_.jpg'],
      ['twin.png', '⚠ → 2021-07-04_12.00__2.jpg'],
    ];
    await eventually(async () => JSON.stringify(await rowNames(page)) === JSON.stringify(expected), {
      what: 'each row named from its photo',
    });
    const twin = page.locator(rows).nth(2).getByTestId('output-name');
    assert.equal(await twin.getAttribute('title'), await text('en', 'naming.outputCollides'));
    // The panel's preview is the first row's own name.
    assert.equal(
      squash(await page.getByTestId('naming-preview').textContent()),
      `${await text('en', 'naming.preview')}: 2024-03-05_12.34_TestCam_TC-1.jpg`,
    );

    await page.getByTestId('convert-button').click();
    const done = `✓ ${await text('en', 'convert.success', { count: 3 })}`;
    await eventually(async () => (await summary(page)) === done, { what: done });
    assert.deepEqual(
      (await readdir(folder)).filter((n) => n.startsWith('20')).sort(),
      ['2021-07-04_12.00_.jpg', '2021-07-04_12.00__2.jpg', '2024-03-05_12.34_TestCam_TC-1.jpg'],
    );
  });

  test('an invalid regular expression shows its error and Convert is refused', async () => {
    const { host, tab: { page } } = current;
    const folder = await sampleFolder(host, 'regex-in', { 'IMG_0042.png': 'png/rgb_320x180.png' });
    await dropAndWait(host, page, [folder], 1);
    await openPanel(page, await text('en', 'naming.title'));

    await page.getByText(await text('en', 'naming.regex'), { exact: true }).click();
    await page.locator('#naming-find').fill('IMG_(\\d+');
    const alert = page.getByRole('alert');
    await alert.waitFor();
    assert.ok(squash(await alert.textContent()).startsWith(`${await text('en', 'naming.regexInvalid')}: `));
    await eventually(async () => await page.getByTestId('convert-button').isDisabled(), { what: 'Convert refused' });
    assert.deepEqual(await readdir(folder), ['IMG_0042.png']);

    // Fixed, the groups work and the row shows the new name.
    await page.locator('#naming-find').fill('IMG_(\\d+)');
    await page.locator('#naming-replace').fill('photo-$1');
    await eventually(async () => (await page.getByRole('alert').count()) === 0, { what: 'the error gone' });
    await eventually(
      async () => JSON.stringify(await rowNames(page)) === JSON.stringify([['IMG_0042.png', '→ photo-0042.jpg']]),
      { what: 'the renamed row' },
    );
    assert.equal(await page.getByTestId('convert-button').isDisabled(), false);
  });
});
