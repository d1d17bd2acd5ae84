// The settings panels and the presets panel in a real browser against the real
// backend: choices made in the panels shape the files written to disk, and a
// preset saved in one run of the host is there to apply, rename, copy and
// delete in the next.
import assert from 'node:assert/strict';
import { mkdir, readFile, readdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { describe, test } from 'node:test';
import { dropAndWait, eventually, openPage, sampleFolder, session, squash, summary, text } from './harness.js';

const presetRows = '[data-testid=preset-row]';

// The size stored in a lossless WebP file, or null when the file is not one:
// "RIFF", length, "WEBP", then a "VP8L" chunk whose header after the 0x2f
// signature holds width − 1 and height − 1 in 14 bits each.
function losslessWebpSize(bytes) {
  const ascii = (from, to) => bytes.subarray(from, to).toString('latin1');
  if (bytes.length < 30 || ascii(0, 4) !== 'RIFF' || ascii(8, 12) !== 'WEBP' || ascii(12, 16) !== 'VP8L') return null;
  if (bytes.readUInt32LE(4) !== bytes.length - 8 || bytes[20] !== 0x2f) return null;
  const bits = bytes.readUInt32LE(21);
  return { width: (bits & 0x3fff) + 1, height: ((bits >>> 14) & 0x3fff) + 1 };
}

// A solid colour square as PNG, drawn by the browser.
async function solidPng(page, size, colour) {
  const url = await page.evaluate(
    ([side, fill]) => {
      const canvas = document.createElement('canvas');
      canvas.width = canvas.height = side;
      const ctx = canvas.getContext('2d');
      ctx.fillStyle = fill;
      ctx.fillRect(0, 0, side, side);
      return canvas.toDataURL('image/png');
    },
    [size, colour],
  );
  return Buffer.from(url.slice(url.indexOf(',') + 1), 'base64');
}

// Pixels of an image file as the browser decodes it, at the given points.
async function pixelsAt(page, bytes, mime, points) {
  return page.evaluate(
    async ([data, type, spots]) => {
      const img = new Image();
      img.src = `data:${type};base64,${data}`;
      await img.decode();
      const canvas = document.createElement('canvas');
      canvas.width = img.naturalWidth;
      canvas.height = img.naturalHeight;
      const ctx = canvas.getContext('2d');
      ctx.drawImage(img, 0, 0);
      return spots.map(([x, y]) => [...ctx.getImageData(x, y, 1, 1).data]);
    },
    [bytes.toString('base64'), mime, points],
  );
}

// Range inputs cannot be typed into: set the value and report it as the browser does.
async function slide(page, selector, value) {
  await page.locator(selector).evaluate((input, v) => {
    input.value = String(v);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  }, value);
}

async function openPanel(page, title) {
  const header = page.getByRole('button', { name: title, exact: true });
  if ((await header.getAttribute('aria-expanded')) !== 'true') await header.click();
}

async function shownPresets(page) {
  return page.locator(`${presetRows} [title="Click to rename"]`).allTextContents();
}

async function storedPresets(page) {
  return page.evaluate(() => window.__host.call('GetPresets', []));
}

describe('settings panels', () => {
  const current = session({ width: 900, height: 1000, tabs: true });

  test('lossless WebP, fit within 800×600, a naming pattern, a watermark and a folder reach the written files', async () => {
    const { host, tab: { page } } = current;
    const folder = await sampleFolder(host, 'panels-in', {
      'holiday.jpg': 'jpeg/photo_1920x1080.jpg',
      'portrait.jpg': 'jpeg/portrait_800x1202.jpg',
      'small.png': 'png/rgb_320x180.png',
    });
    const out = path.join(host.home, 'panels-out');
    await mkdir(out);
    const mark = path.join(host.home, 'mark.png');
    await writeFile(mark, await solidPng(page, 64, '#ff0000'));

    await dropAndWait(host, page, [folder], 3);

    // Output format: WebP, lossless; the quality slider goes with it.
    await page.getByRole('button', { name: 'WebP', exact: true }).click();
    assert.equal(await page.locator('#fmt-quality-webp').count(), 1);
    await page.getByText(await text('en', 'format.lossless'), { exact: true }).click();
    assert.equal(await page.locator('#fmt-quality-webp').count(), 0);

    await openPanel(page, await text('en', 'resize.title'));
    await page.getByRole('radio', { name: await text('en', 'resize.modes.fit') }).click();
    await page.locator('#resize-width').fill('800');
    await page.locator('#resize-height').fill('600');

    await openPanel(page, await text('en', 'naming.title'));
    await page.locator('#naming-pattern').fill('{name}_{n}');
    await page.locator('#naming-prefix').fill('web-');
    const preview = `${await text('en', 'naming.preview')}: web-holiday_001.webp`;
    await eventually(async () => squash(await page.getByTestId('naming-preview').textContent()) === preview, {
      what: `preview "${preview}"`,
    });

    await openPanel(page, await text('en', 'watermark.title'));
    await page.getByText(await text('en', 'watermark.enable'), { exact: true }).click();
    await page.getByTestId('watermark-badge').waitFor();
    await host.control('dialog', { path: mark });
    await page.getByTestId('watermark-choose').click();
    await eventually(async () => squash(await page.getByTestId('watermark-choose').textContent()) === 'mark.png', {
      what: 'the chosen watermark',
    });
    await page.getByTitle('Top Left', { exact: true }).click();
    await slide(page, '#wm-opacity', 100);
    assert.equal(squash(await page.getByTestId('wm-opacity-value').textContent()), '100%');

    await host.control('dialog', { path: out });
    await page.getByRole('button', { name: await text('en', 'output.custom'), exact: true }).click();
    await eventually(async () => squash(await page.getByTestId('output-path').textContent()).includes(out), {
      what: 'the chosen folder',
    });

    await page.getByTestId('convert-button').click();
    const expected = `✓ ${await text('en', 'convert.success', { count: 3 })}`;
    await eventually(async () => (await summary(page)) === expected, { what: `summary "${expected}"` });

    // Named by the pattern in queue order, lossless WebP, never larger than the box
    // and never enlarged; the sources stay alone in their folder.
    assert.deepEqual((await readdir(out)).sort(), ['web-holiday_001.webp', 'web-portrait_002.webp', 'web-small_003.webp']);
    assert.deepEqual((await readdir(folder)).sort(), ['holiday.jpg', 'portrait.jpg', 'small.png']);
    const sizes = {};
    for (const name of await readdir(out)) {
      const size = losslessWebpSize(await readFile(path.join(out, name)));
      assert.ok(size, `${name} is a lossless WebP`);
      assert.ok(size.width <= 800 && size.height <= 600, `${name} is ${size.width}×${size.height}`);
      sizes[name] = size;
    }
    assert.deepEqual(sizes['web-holiday_001.webp'], { width: 800, height: 450 });
    assert.equal(sizes['web-portrait_002.webp'].height, 600);
    assert.ok(Math.abs(sizes['web-portrait_002.webp'].width - (800 * 600) / 1202) <= 1);
    assert.deepEqual(sizes['web-small_003.webp'], { width: 320, height: 180 });

    // The watermark, 20% of 800 = 160 pixels wide, sits 20 pixels from the top
    // left corner at full opacity; the rest is the photograph.
    const pixels = await pixelsAt(page, await readFile(path.join(out, 'web-holiday_001.webp')), 'image/webp', [
      [20, 20],
      [100, 100],
      [179, 179],
      [10, 10],
      [190, 100],
      [700, 400],
    ]);
    const red = [255, 0, 0, 255];
    assert.deepEqual(pixels.slice(0, 3), [red, red, red]);
    for (const outside of pixels.slice(3)) assert.notDeepEqual(outside, red);
  });

  test('a preset saved before a restart is applied, renamed, copied and deleted after it', async () => {
    let { page } = current.tab;
    await page.getByRole('button', { name: 'PNG', exact: true }).click();
    await openPanel(page, await text('en', 'resize.title'));
    await page.getByRole('radio', { name: await text('en', 'resize.modes.exact') }).click();
    await page.locator('#resize-width').fill('640');
    await page.locator('#resize-height').fill('');
    await openPanel(page, await text('en', 'naming.title'));
    await page.locator('#naming-suffix').fill('-web');
    await openPanel(page, await text('en', 'watermark.title'));
    await page.getByText(await text('en', 'watermark.enable'), { exact: true }).click();
    await page.getByTitle('Center Center', { exact: true }).click();

    await page.getByRole('button', { name: await text('en', 'presets.title'), exact: true }).click();
    const panel = page.getByTestId('presets-panel');
    await panel.getByText(await text('en', 'presets.empty')).waitFor();
    const nameField = panel.getByPlaceholder(await text('en', 'presets.namePlaceholder'));
    const save = panel.getByRole('button', { name: await text('en', 'presets.save') });
    await nameField.fill('   ');
    assert.equal(await save.isDisabled(), true);
    await nameField.fill('  Web 640  ');
    await save.click();
    await eventually(async () => (await shownPresets(page)).join('|') === 'Web 640', { what: 'the saved row' });
    assert.equal(await nameField.inputValue(), '');

    // A new run of the host with the same configuration folder; the page starts
    // from the default settings.
    await current.tab.page.close();
    current.host = await current.host.restart();
    current.tab = await openPage(current.browser, current.host);
    page = current.tab.page;
    assert.equal(await page.getByRole('button', { name: 'JPEG', exact: true }).getAttribute('aria-pressed'), 'true');
    assert.equal(await page.getByTestId('watermark-badge').count(), 0);

    await page.getByRole('button', { name: await text('en', 'presets.title'), exact: true }).click();
    await eventually(async () => (await shownPresets(page)).join('|') === 'Web 640', { what: 'the stored preset' });
    const [stored] = await storedPresets(page);
    assert.equal(stored.settings.resizeHeight, 0, 'an empty size field is stored as 0');

    await page.locator(presetRows).first().getByRole('button', { name: await text('en', 'presets.apply') }).click();
    await page.getByTestId('dropzone').waitFor();
    assert.equal(await page.getByTestId('presets-panel').count(), 0);
    assert.equal(await page.getByRole('button', { name: 'PNG', exact: true }).getAttribute('aria-pressed'), 'true');
    await page.getByTestId('watermark-badge').waitFor();
    await openPanel(page, await text('en', 'resize.title'));
    const exact = page.getByRole('radio', { name: await text('en', 'resize.modes.exact') });
    assert.equal(await exact.getAttribute('aria-checked'), 'true');
    assert.equal(await page.locator('#resize-width').inputValue(), '640');
    assert.equal(await page.locator('#resize-height').inputValue(), '0');
    await openPanel(page, await text('en', 'naming.title'));
    assert.equal(await page.locator('#naming-suffix').inputValue(), '-web');
    await openPanel(page, 'Watermark ON');
    assert.equal(await page.getByTitle('Center Center', { exact: true }).getAttribute('aria-pressed'), 'true');

    // Rename in place with Enter; the stored settings stay the preset's own.
    await page.getByRole('button', { name: await text('en', 'presets.title'), exact: true }).click();
    await eventually(async () => (await shownPresets(page)).length === 1, { what: 'the list' });
    await page.locator(presetRows).first().getByTitle('Click to rename').click();
    const rename = page.locator(`${presetRows} input`);
    await eventually(() => rename.evaluate((node) => node === document.activeElement), { what: 'focus in the field' });
    await rename.fill('Web 640 px');
    await rename.press('Enter');
    await eventually(async () => (await shownPresets(page)).join('|') === 'Web 640 px', { what: 'the new name' });
    let presets = await storedPresets(page);
    assert.deepEqual(presets.map((p) => p.name), ['Web 640 px']);
    assert.deepEqual(presets[0].settings, stored.settings);

    await page.locator(presetRows).first().hover();
    await page.locator(presetRows).first().getByRole('button', { name: await text('en', 'presets.duplicate') }).click();
    await eventually(async () => (await shownPresets(page)).join('|') === 'Web 640 px|Web 640 px Copy', {
      what: 'the copy',
    });
    presets = await storedPresets(page);
    assert.deepEqual(presets.map((p) => p.name), ['Web 640 px', 'Web 640 px Copy']);
    assert.deepEqual(presets[1].settings, stored.settings);
    assert.notEqual(presets[1].id, presets[0].id);

    // Escape keeps the old name, in the page and in the store.
    await page.locator(presetRows).nth(1).getByTitle('Click to rename').click();
    await rename.fill('Never');
    await rename.press('Escape');
    assert.equal(await rename.count(), 0);
    assert.deepEqual(await shownPresets(page), ['Web 640 px', 'Web 640 px Copy']);

    await page.locator(presetRows).first().hover();
    await page.locator(presetRows).first().getByRole('button', { name: await text('en', 'presets.delete') }).click();
    await eventually(async () => (await shownPresets(page)).join('|') === 'Web 640 px Copy', { what: 'one row left' });
    assert.deepEqual((await storedPresets(page)).map((p) => p.name), ['Web 640 px Copy']);
    await page.locator(presetRows).first().hover();
    await page.locator(presetRows).first().getByRole('button', { name: await text('en', 'presets.delete') }).click();
    await page.getByTestId('presets-panel').getByText(await text('en', 'presets.empty')).waitFor();
    assert.deepEqual(await storedPresets(page), []);
  });
});
