// Several outputs from one photo, in a real browser against the real backend:
// the variant list in the format panel names every output in the queue before
// the run, the run writes each at its own format and size, a variant that
// fails fails only its own output, and a preset keeps the list.
import assert from 'node:assert/strict';
import { mkdir, readFile, readdir } from 'node:fs/promises';
import path from 'node:path';
import { describe, test } from 'node:test';
import { dropAndWait, eventually, rows, sampleFolder, session, squash, summary, text } from './harness.js';

const variantRows = '[data-testid=variant]';

// The size of an image file as the browser decodes it.
async function decodedSize(page, file, mime) {
  const data = (await readFile(file)).toString('base64');
  return page.evaluate(
    async ([bytes, type]) => {
      const img = new Image();
      img.src = `data:${type};base64,${bytes}`;
      await img.decode();
      return [img.naturalWidth, img.naturalHeight];
    },
    [data, mime],
  );
}

async function shownOutputs(page) {
  return squash(await page.locator(`${rows} [data-testid=output-names]`).first().textContent());
}

describe('output variants', () => {
  const current = session({ width: 900, height: 1000, tabs: true });

  test('the variant list names, writes and keeps every output of each photo', async () => {
    const { host, tab: { page } } = current;
    const folder = await sampleFolder(host, 'variants-in', { 'holiday.jpg': 'jpeg/photo_1920x1080.jpg' });
    const out = path.join(host.home, 'variants-out');
    await mkdir(out);
    await dropAndWait(host, page, [folder], 1);

    const list = page.getByTestId('variant-list');
    await list.getByText(await text('en', 'format.variantsHint')).waitFor();
    const add = page.getByTestId('variant-add');
    for (let i = 0; i < 4; i++) await add.click();
    const variant = (n) => page.locator(variantRows).nth(n);
    const field = (n, key) => variant(n).getByLabel(key, { exact: true });
    const suffix = await text('en', 'format.variantSuffix');
    const format = await text('en', 'format.label');
    const mode = await text('en', 'resize.mode');
    const width = await text('en', 'resize.width');
    const height = await text('en', 'resize.height');
    const quality = await text('en', 'format.quality');

    // -1280 WebP first for now; the full size JPEG is moved before it below.
    await field(0, suffix).fill('-1280');
    await field(0, format).selectOption('webp');
    await field(0, mode).selectOption('fit');
    await field(0, width).fill('1280');
    await field(0, height).fill('1280');
    await field(0, quality).fill('80');
    await field(1, suffix).fill('-full');
    await field(2, suffix).fill('-thumb');
    await field(2, mode).selectOption('maxWidth');
    await field(2, width).fill('400');
    // More pixels than the engine makes: this output fails, the others do not.
    await field(3, suffix).fill('-huge');
    await field(3, mode).selectOption('exact');
    await field(3, width).fill('20000');
    await field(3, height).fill('20000');
    await variant(1).getByRole('button', { name: await text('en', 'format.moveUp') }).click();
    assert.equal(await field(0, suffix).inputValue(), '-full');
    assert.equal(await field(1, suffix).inputValue(), '-1280');

    // A fifth, added and removed again.
    await add.click();
    assert.equal(await page.locator(variantRows).count(), 5);
    await variant(4).getByRole('button', { name: await text('en', 'format.removeVariant') }).click();
    assert.equal(await page.locator(variantRows).count(), 4);

    // The row lists every output the run will write, in the variants' order.
    const planned = '→ holiday-full.jpg, holiday-1280.webp, holiday-thumb.jpg, holiday-huge.jpg';
    await eventually(async () => (await shownOutputs(page)) === planned, { what: `planned "${planned}"` });

    await host.control('dialog', { path: out });
    await page.getByRole('button', { name: await text('en', 'output.custom'), exact: true }).click();
    await eventually(async () => squash(await page.getByTestId('output-path').textContent()).includes(out), {
      what: 'the chosen folder',
    });
    await page.getByTestId('convert-button').click();
    const expected = `✓ ${await text('en', 'convert.success', { count: 3 })} · ✕ ${await text('en', 'convert.failed', { count: 1 })}`;
    await eventually(async () => (await summary(page)) === expected, { timeout: 60_000, what: `summary "${expected}"` });

    assert.deepEqual((await readdir(out)).sort(), ['holiday-1280.webp', 'holiday-full.jpg', 'holiday-thumb.jpg']);
    assert.deepEqual(await decodedSize(page, path.join(out, 'holiday-full.jpg'), 'image/jpeg'), [1920, 1080]);
    assert.deepEqual(await decodedSize(page, path.join(out, 'holiday-1280.webp'), 'image/webp'), [1280, 720]);
    assert.deepEqual(await decodedSize(page, path.join(out, 'holiday-thumb.jpg'), 'image/jpeg'), [400, 225]);
    const shown = await shownOutputs(page);
    assert.ok(
      shown.startsWith('→ holiday-full.jpg, holiday-1280.webp, holiday-thumb.jpg, ✕ resize: 20000x20000'),
      shown,
    );

    // Saved in a preset, the list comes back in its order.
    await page.getByRole('button', { name: await text('en', 'presets.title'), exact: true }).click();
    const panel = page.getByTestId('presets-panel');
    await panel.getByPlaceholder(await text('en', 'presets.namePlaceholder')).fill('Three sizes');
    await panel.getByRole('button', { name: await text('en', 'presets.save') }).click();
    const stored = await eventually(async () => {
      const presets = await page.evaluate(() => window.__host.call('GetPresets', []));
      return presets.length === 1 && presets[0].settings.variants;
    }, { what: 'the stored preset' });
    assert.deepEqual(stored.map((v) => [v.suffix, v.outputFormat, v.resizeMode, v.resizeWidth, v.resizeHeight]), [
      ['-full', 'jpg', 'none', 1920, 1080],
      ['-1280', 'webp', 'fit', 1280, 1280],
      ['-thumb', 'jpg', 'maxWidth', 400, 1080],
      ['-huge', 'jpg', 'exact', 20000, 20000],
    ]);
    assert.equal(stored[1].quality, 80);
  });
});
