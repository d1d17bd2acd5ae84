// A long queue in a real browser: only the rows near the view are in the document, yet every
// row can be scrolled to, reached from the keyboard and gets its thumbnail, at any zoom.
import assert from 'node:assert/strict';
import { copyFile, mkdir } from 'node:fs/promises';
import path from 'node:path';
import { describe, test } from 'node:test';
import { eventually, rows, session, squash, testdata, text } from './harness.js';

const COUNT = 300;
const nameOf = (i) => `p${String(i).padStart(3, '0')}.jpg`;

// A folder of COUNT copies of one small photograph, dropped on the page.
async function dropLongQueue(host, page, name) {
  const folder = path.join(host.home, name);
  await mkdir(folder);
  for (let i = 0; i < COUNT; i++) await copyFile(path.join(testdata, 'jpeg/photo_160x90.jpg'), path.join(folder, nameOf(i)));
  const drop = await host.control('drop', { paths: [folder] });
  assert.equal(drop.accepted, true);
  const caption = await text('en', 'imagelist.count', { count: COUNT });
  await eventually(async () => squash(await page.getByTestId('list-caption').textContent()) === caption, { what: caption });
  // A list that appears draws its rows a few a frame: it is full once three frames add none.
  await eventually(
    () =>
      page.evaluate(
        (selector) =>
          new Promise((resolve) => {
            const before = document.querySelectorAll(selector).length;
            const later = (n, done) => requestAnimationFrame(() => (n > 1 ? later(n - 1, done) : done()));
            later(3, () => resolve(before > 0 && document.querySelectorAll(selector).length === before));
          }),
        rows,
      ),
    { what: 'the rows in view' },
  );
}

// The names of the drawn rows, and of the row that has the focus, if any.
const drawnNames = (page) => page.locator(`${rows} .name`).allTextContents();
const focusedName = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    return el?.getAttribute('role') === 'checkbox' ? el.querySelector('.name').textContent : null;
  });

// Whether the focused row lies wholly inside the scrolled view.
const focusedInView = (page) =>
  page.evaluate(() => {
    const view = document.querySelector('[data-testid=image-list] .rows').getBoundingClientRect();
    const row = document.activeElement.getBoundingClientRect();
    return row.top >= view.top - 1 && row.bottom <= view.bottom + 1;
  });

// Drawn rows in document order, each below the one before and none overlapping.
const rowsStack = (page) =>
  page.evaluate((selector) => {
    const boxes = [...document.querySelectorAll(selector)].map((r) => r.getBoundingClientRect());
    return boxes.every((b, i) => i === 0 || b.top >= boxes[i - 1].bottom - 0.5);
  }, rows);

describe('a long queue', () => {
  const current = session({ tabs: true });

  test('draws the rows in view with their thumbnails and brings in others on scrolling', async () => {
    const { host, tab: { page } } = current;
    await dropLongQueue(host, page, 'long-scroll');

    const drawn = await drawnNames(page);
    assert.ok(drawn.length > 5 && drawn.length < 60, `${drawn.length} rows drawn of ${COUNT}`);
    assert.deepEqual(drawn, drawn.map((_, i) => nameOf(i)));
    assert.equal(await page.getByTestId('image-list').getByRole('listitem').first().getAttribute('aria-setsize'), String(COUNT));
    await eventually(
      () => page.locator(`${rows} .thumb img`).evaluateAll((images, n) => images.length === n && images.every((i) => i.complete && i.naturalWidth > 0), drawn.length),
      { what: 'the drawn rows’ thumbnails' },
    );

    // The middle of the list, by the scroll wheel.
    await page.locator('[data-testid=image-list] .rows').hover();
    const middle = await page.evaluate((n) => {
      const scroller = document.querySelector('[data-testid=image-list] .rows');
      return Math.round((scroller.scrollHeight / n) * (n / 2));
    }, COUNT);
    await page.mouse.wheel(0, middle);
    await eventually(async () => (await drawnNames(page)).includes(nameOf(COUNT / 2)), { what: `row ${nameOf(COUNT / 2)}` });
    assert.ok(!(await drawnNames(page)).includes(nameOf(0)), 'the first row left the document');
    assert.ok(await rowsStack(page));
    const row = page.locator(rows).filter({ hasText: nameOf(COUNT / 2) });
    await row.locator('.thumb img').waitFor();

    // Removing a row there closes the gap.
    await row.getByRole('button', { name: await text('en', 'common.remove') }).click();
    const caption = await text('en', 'imagelist.count', { count: COUNT - 1 });
    await eventually(async () => squash(await page.getByTestId('list-caption').textContent()) === caption, { what: caption });
    assert.ok(!(await drawnNames(page)).includes(nameOf(COUNT / 2)));
    assert.ok(await rowsStack(page));
  });

  test('every row is in reach of the keyboard, and the focused row stays when scrolled away', async () => {
    const { host, tab: { page } } = current;
    await dropLongQueue(host, page, 'long-keys');
    await page.locator(rows).first().focus();

    const steps = [
      ['End', nameOf(COUNT - 1)],
      ['ArrowUp', nameOf(COUNT - 2)],
      ['Home', nameOf(0)],
      ['ArrowDown', nameOf(1)],
    ];
    for (const [key, expected] of steps) {
      await page.keyboard.press(key);
      await eventually(async () => (await focusedName(page)) === expected, { what: `${key} to ${expected}` });
      assert.ok(await focusedInView(page), `${expected} is in view after ${key}`);
    }

    // Tab goes through the row's own buttons to the next row.
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    assert.equal(await focusedName(page), nameOf(2));
    // Space still selects.
    await page.keyboard.press(' ');
    assert.equal(
      squash(await page.getByTestId('list-caption').textContent()),
      `${await text('en', 'imagelist.count', { count: COUNT })} · ${await text('en', 'imagelist.selected', { count: 1 })}`,
    );

    // Scrolled to the end by the wheel, the focused row stays in the document with the focus.
    await page.locator('[data-testid=image-list] .rows').hover();
    await page.mouse.wheel(0, 100_000);
    await eventually(async () => (await drawnNames(page)).includes(nameOf(COUNT - 1)), { what: 'the last row' });
    assert.equal(await focusedName(page), nameOf(2));
    await page.keyboard.press('ArrowDown');
    await eventually(async () => (await focusedName(page)) === nameOf(3), { what: 'the row after it' });
    assert.ok(await focusedInView(page));
  });

  test('rows keep their own height at a larger zoom', async () => {
    const { host, tab: { page } } = current;
    await dropLongQueue(host, page, 'long-zoom');
    const before = await page.locator(rows).first().boundingBox();
    for (let i = 0; i < 5; i++) await host.control('emit', { event: 'menu:zoom-in', values: [] });
    await eventually(async () => (await page.locator(rows).first().boundingBox()).height > before.height * 1.4, {
      what: 'taller rows',
    });
    await eventually(() => rowsStack(page), { what: 'rows that do not overlap' });
    await page.locator(rows).first().focus();
    await page.keyboard.press('End');
    await eventually(async () => (await focusedName(page)) === nameOf(COUNT - 1), { what: 'the last row' });
    assert.ok(await focusedInView(page));
    assert.ok(await rowsStack(page));
  });
});
