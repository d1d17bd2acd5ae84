// The dialogs in a real browser against the real backend: an image cropped and
// brightened in the editor converts to a smaller, brighter file; theme and
// language chosen in the preferences survive a restart of the host; an issue
// report typed into the form reaches a stand-in for the maker's service.
import assert from 'node:assert/strict';
import { readFile, readdir } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  artifacts,
  dropAndWait,
  eventually,
  openPage,
  rows,
  sampleFolder,
  session,
  squash,
  startServiceStandIn,
  text,
} from './harness.js';

// Width and height from a JPEG's start-of-frame marker.
function jpegSize(bytes) {
  let at = 2;
  while (at + 9 < bytes.length) {
    if (bytes[at] !== 0xff) return null;
    const marker = bytes[at + 1];
    const length = bytes.readUInt16BE(at + 2);
    const startOfFrame = marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc;
    if (startOfFrame) return { width: bytes.readUInt16BE(at + 7), height: bytes.readUInt16BE(at + 5) };
    at += 2 + length;
  }
  return null;
}

// Mean of R, G and B over a region of a JPEG as the browser decodes it (the whole picture
// when no region is given), with the picture's size.
async function meanLevel(page, bytes, region) {
  return page.evaluate(
    async ([data, r]) => {
      const img = new Image();
      img.src = `data:image/jpeg;base64,${data}`;
      await img.decode();
      const { x, y, w, h } = r ?? { x: 0, y: 0, w: img.naturalWidth, h: img.naturalHeight };
      const canvas = document.createElement('canvas');
      canvas.width = w;
      canvas.height = h;
      const ctx = canvas.getContext('2d');
      ctx.drawImage(img, x, y, w, h, 0, 0, w, h);
      const px = ctx.getImageData(0, 0, w, h).data;
      let sum = 0;
      for (let i = 0; i < px.length; i += 4) sum += px[i] + px[i + 1] + px[i + 2];
      return { mean: sum / ((px.length / 4) * 3), width: img.naturalWidth, height: img.naturalHeight };
    },
    [bytes.toString('base64'), region],
  );
}

// Rounds halves away from zero, as the engine's crop does.
const roundAway = (v) => Math.sign(v) * Math.round(Math.abs(v));

// Range inputs cannot be typed into: set the value and report it as the browser does.
async function slide(locator, value) {
  await locator.evaluate((input, v) => {
    input.value = String(v);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  }, value);
}

// Grabs the element at the given fractions of its box: a handle on the picture's edge is half
// cut off by the picture area, so the pointer takes the half that shows.
async function dragBy(page, locator, dx, dy, grab = [0.5, 0.5]) {
  const box = await locator.boundingBox();
  const x = box.x + box.width * grab[0];
  const y = box.y + box.height * grab[1];
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + dx / 2, y + dy / 2);
  await page.mouse.move(x + dx, y + dy);
  await page.mouse.up();
}

describe('image editor', () => {
  // Narrow enough that the host's drop, in the middle of the window, lands on the queue panel.
  const current = session({ width: 900, height: 700, tabs: true });

  test('a crop and a brightness set in the editor shape the converted file', async () => {
    const { host, tab: { page } } = current;
    const folder = await sampleFolder(host, 'edit', { 'photo.jpg': 'jpeg/photo_1280x720.jpg' });
    await dropAndWait(host, page, [path.join(folder, 'photo.jpg')], 1);

    await page.locator(rows).getByRole('button', { name: 'Edit image' }).click();
    const editor = page.getByTestId('image-editor');
    await editor.getByText('photo.jpg', { exact: true }).waitFor();
    // The preview replaces the thumbnail: the photograph at its own size, as it fits 1400 × 1400.
    await editor.getByText('Loading preview…').waitFor({ state: 'detached' });
    const picture = editor.getByTestId('editor-picture');
    await eventually(
      () => picture.evaluate((img) => img.complete && img.naturalWidth === 1280 && img.naturalHeight === 720),
      { what: 'the preview at 1280 × 720' },
    );

    await editor.getByRole('switch', { name: 'Crop' }).click();
    // The picture is letterboxed in the area; drags are fractions of the picture, not the area.
    const area = await editor.getByTestId('editor-area').boundingBox();
    const scale = Math.min(area.width / 1280, area.height / 720);
    const shown = { width: 1280 * scale, height: 720 * scale };
    await dragBy(page, editor.getByTestId('crop-handle-tl'), 0.25 * shown.width, 0.2 * shown.height, [0.75, 0.75]);
    await dragBy(page, editor.getByTestId('crop-handle-br'), -0.15 * shown.width, -0.1 * shown.height, [0.25, 0.25]);
    await dragBy(page, editor.getByTestId('crop-frame'), -0.05 * shown.width, 0);
    assert.equal(squash(await editor.getByTestId('crop-corners').textContent()), '20%, 20% → 80%, 90%');
    assert.equal(squash(await editor.getByTestId('crop-size').textContent()), '60% × 70%');

    // The exact fractions, from where the frame now stands on the picture.
    const frame = await editor.getByTestId('crop-frame').evaluate((el) => ({
      left: parseFloat(el.style.left),
      top: parseFloat(el.style.top),
      width: parseFloat(el.style.width),
      height: parseFloat(el.style.height),
    }));
    const offsetX = (area.width - shown.width) / 2;
    const offsetY = (area.height - shown.height) / 2;
    const crop = {
      x: (frame.left - offsetX) / shown.width,
      y: (frame.top - offsetY) / shown.height,
      w: frame.width / shown.width,
      h: frame.height / shown.height,
    };

    await slide(editor.getByRole('slider', { name: 'Brightness' }), 30);
    assert.equal(squash(await editor.getByTestId('value-brightness').textContent()), '+30');
    assert.equal(await picture.evaluate((img) => img.style.filter), 'brightness(1.3)');
    await page.screenshot({ path: path.join(artifacts, 'image-editor.png') });
    await editor.getByRole('button', { name: 'Apply' }).click();
    await editor.waitFor({ state: 'detached' });
    await page.locator(rows).getByTestId('edits-badge').waitFor();

    await page.getByTestId('convert-button').click();
    const done = `✓ ${await text('en', 'convert.success', { count: 1 })}`;
    const summary = page.getByTestId('run-summary');
    await eventually(async () => (await summary.count()) > 0 && squash(await summary.textContent()) === done, {
      what: 'the run summary',
    });

    const written = (await readdir(folder)).filter((name) => name !== 'photo.jpg');
    assert.deepEqual(written, ['photo_2.jpg']);
    const output = await readFile(path.join(folder, 'photo_2.jpg'));
    const source = await readFile(path.join(folder, 'photo.jpg'));
    const x0 = roundAway(crop.x * 1280);
    const x1 = roundAway((crop.x + crop.w) * 1280);
    const y0 = roundAway(crop.y * 720);
    const y1 = roundAway((crop.y + crop.h) * 720);
    const size = jpegSize(output);
    // A pointer position may land a hair either side of a pixel edge.
    assert.ok(Math.abs(size.width - (x1 - x0)) <= 1 && Math.abs(size.height - (y1 - y0)) <= 1, JSON.stringify({ size, x0, x1, y0, y1 }));
    assert.ok(Math.abs(size.width - 768) <= 3 && Math.abs(size.height - 504) <= 3, JSON.stringify(size));

    const before = await meanLevel(page, source, { x: x0, y: y0, w: x1 - x0, h: y1 - y0 });
    const afterEdit = await meanLevel(page, output);
    assert.deepEqual([afterEdit.width, afterEdit.height], [size.width, size.height]);
    // +30 adds 76.5 to every channel before clipping at 255 (the preview's filter would multiply).
    assert.ok(afterEdit.mean > before.mean + 60, JSON.stringify({ before: before.mean, after: afterEdit.mean }));
  });
});

describe('preferences dialog', () => {
  const current = session({ width: 1280, height: 800 });

  test('Light and Deutsch chosen in the dialog apply at once and survive a restart', async () => {
    let { page, problems } = await openPage(current.browser, current.host);
    await page.getByRole('button', { name: await text('en', 'settings.title'), exact: true }).click();
    const dialog = page.getByTestId('preferences-dialog');
    const light = dialog.getByRole('button', { name: await text('en', 'settings.themes.light'), exact: true });
    await light.waitFor();
    assert.equal(await dialog.getByRole('button', { name: 'Dark', exact: true }).getAttribute('aria-pressed'), 'true');
    assert.equal(await dialog.getByRole('combobox').inputValue(), 'en');

    await light.click();
    await page.waitForFunction(() => document.documentElement.classList.contains('theme-light'));
    await eventually(async () => (await light.getAttribute('aria-pressed')) === 'true', { what: 'Light selected' });

    await dialog.getByRole('combobox').selectOption('de');
    const title = await text('de', 'settings.title');
    await dialog.getByText(title, { exact: true }).waitFor();
    await dialog.getByText(await text('de', 'settings.section.appearance'), { exact: true }).waitFor();
    await dialog.getByRole('button', { name: await text('de', 'settings.close'), exact: true }).last().waitFor();
    await eventually(async () => {
      const stored = await page.evaluate(() => window.__host.call('GetAllSettings', []));
      return stored.theme === 'light' && stored.language === 'de';
    }, { what: 'both choices stored' });
    await page.screenshot({ path: path.join(artifacts, 'preferences-light-de.png') });

    // A click inside the dialog does not close it, and gives the overlay the focus for Escape.
    await dialog.getByText(await text('de', 'settings.theme'), { exact: true }).click();
    assert.equal(await dialog.count(), 1);
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    assert.equal(squash(await page.getByTestId('dropzone').locator('.title').textContent()), await text('de', 'dropzone.title'));
    await page.close();
    assert.deepEqual(problems, []);

    current.host = await current.host.restart();
    ({ page, problems } = await openPage(current.browser, current.host));
    await page.waitForFunction(() => document.documentElement.classList.contains('theme-light'));
    const german = await text('de', 'dropzone.title');
    await page.waitForFunction(
      (expected) => document.querySelector('[data-testid=dropzone] .title')?.textContent?.trim() === expected,
      german,
    );
    await page.getByRole('button', { name: title, exact: true }).click();
    const reopened = page.getByTestId('preferences-dialog');
    const hell = reopened.getByRole('button', { name: await text('de', 'settings.themes.light'), exact: true });
    await eventually(async () => (await hell.getAttribute('aria-pressed')) === 'true', {
      what: 'Light selected after the restart',
    });
    assert.equal(await reopened.getByRole('combobox').inputValue(), 'de');
    // A click on the blurred area around the dialog closes it.
    await page.mouse.click(10, 400);
    await reopened.waitFor({ state: 'detached' });
    await page.close();
    assert.deepEqual(problems, []);
  });
});

describe('issue report dialog', () => {
  let service;

  before(async () => {
    service = await startServiceStandIn({ refusal: 'service down' });
  });
  // Registered in this order so that the host ends before the stand-in closes.
  const current = session({ width: 1280, height: 900, args: () => ['--service-url', service.url] });
  after(async () => {
    await service?.close();
  });

  test('the typed report reaches the service trimmed, without the unticked OS; a refusal keeps the form', async () => {
    const { page, problems } = await openPage(current.browser, current.host);
    const { received } = service;
    await page.getByRole('button', { name: 'Report an Issue', exact: true }).click();
    const dialog = page.getByTestId('issue-report-dialog');
    const submit = dialog.getByRole('button', { name: 'Submit Report' });

    await submit.click();
    assert.equal(squash(await dialog.getByRole('alert').textContent()), 'Please enter a summary.');

    await dialog.getByRole('button', { name: 'Performance', exact: true }).click();
    await dialog.locator('#ir-title').fill('  Export slows down  ');
    await dialog.locator('#ir-desc').fill('\nFifty files take minutes. ');
    await dialog.locator('#ir-expected').fill(' Seconds ');
    await dialog.locator('#ir-email').fill(' me@example.org ');

    await dialog.getByRole('button', { name: 'What will be submitted' }).click();
    const env = await page.evaluate(() => window.__host.call('GetAppEnvironment', []));
    const osName = env.os === 'darwin' ? 'macOS' : env.os === 'windows' ? 'Windows' : 'Linux';
    const shownEnv = await Promise.all(
      ['env-app', 'env-version', 'env-os', 'env-arch'].map(async (id) => squash(await dialog.getByTestId(id).textContent())),
    );
    assert.deepEqual(shownEnv, [env.source, env.app_version, osName, env.arch]);
    await dialog.getByRole('checkbox', { name: 'Include OS' }).uncheck();
    await page.screenshot({ path: path.join(artifacts, 'issue-report.png') });

    // The service refuses first: the page shows its own words and keeps what was typed.
    service.status = 500;
    await submit.click();
    await dialog.getByRole('alert').waitFor();
    assert.equal(squash(await dialog.getByRole('alert').textContent()), 'Failed to submit. Please try again.');
    assert.equal(await dialog.locator('#ir-title').inputValue(), '  Export slows down  ');
    assert.equal(received.length, 1);

    service.status = 201;
    await submit.click();
    await dialog.getByText('Report submitted — thank you!').waitFor();
    assert.equal(received.length, 2);
    const { method, url, type, body } = received[1];
    assert.deepEqual([method, url, type], ['POST', '/api/appstore/issues', 'application/json']);
    const sent = JSON.parse(body);
    assert.deepEqual(Object.keys(sent), [...Object.keys(sent)].sort(), 'members in name order');
    assert.deepEqual(sent, {
      app_version: env.app_version,
      arch: env.arch,
      category: 'performance',
      description: 'Fifty files take minutes.',
      expected_behaviour: 'Seconds',
      reporter_email: 'me@example.org',
      source: env.source,
      title: 'Export slows down',
    });
    assert.equal(received[0].body, body, 'the refused report was the same');

    await dialog.getByRole('button', { name: 'Report another issue' }).click();
    assert.equal(await dialog.locator('#ir-title').inputValue(), '');
    assert.equal(await dialog.getByRole('button', { name: 'Bug', exact: true }).getAttribute('aria-pressed'), 'true');
    await page.close();
    assert.deepEqual(problems, []);
  });
});
