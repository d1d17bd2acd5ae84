// The dialogs from the keyboard alone, in a real browser. The preferences dialog takes the
// focus when opened, Tab and Shift+Tab go round inside it, Space chooses, Escape closes it and
// the focus is back on the control that opened it; at every zoom it keeps its proportions. The
// issue report's banner comes into sight when Submit is refused from the foot of the form.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { eventually, session, text } from './harness.js';

// What has the focus, as the tests name it: its role or tag and its label; the footer's Close
// is told from the header's.
function focused(page) {
  return page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return 'body';
    const kind = el.getAttribute('role') ?? el.tagName.toLowerCase();
    if (kind === 'dialog' || kind === 'select') return kind;
    const label = (el.getAttribute('aria-label') ?? el.textContent ?? '').replace(/\s+/g, ' ').trim();
    return `${kind} ${label}${el.closest('.footer') ? ' (footer)' : ''}`;
  });
}

const insideDialog = (page) =>
  page.evaluate(() => document.querySelector('[data-testid=preferences-dialog]')?.contains(document.activeElement) ?? false);

describe('dialogs from the keyboard', () => {
  const current = session({ width: 1280, height: 800, tabs: true });

  test('takes the focus, keeps Tab inside, chooses with Space and gives the focus back on Escape', async () => {
    const { page } = current.tab;
    const settingsName = await text('en', 'settings.title');
    const gear = page.getByRole('button', { name: settingsName, exact: true });
    await gear.focus();
    await page.keyboard.press('Enter');
    const dialog = page.getByTestId('preferences-dialog');
    const light = dialog.getByRole('button', { name: await text('en', 'settings.themes.light'), exact: true });
    await light.waitFor();
    assert.equal(await focused(page), 'dialog', 'the dialog itself has the focus');

    // Twice round the five stops, never leaving the dialog.
    const close = await text('en', 'settings.close');
    const round = [
      `button ${close}`,
      `button ${await text('en', 'settings.themes.dark')}`,
      `button ${await text('en', 'settings.themes.light')}`,
      'select',
      `button ${close} (footer)`,
    ];
    const seen = [];
    for (let i = 0; i < 2 * round.length; i++) {
      await page.keyboard.press('Tab');
      assert.ok(await insideDialog(page), `Tab ${i + 1} left the dialog for ${await focused(page)}`);
      seen.push(await focused(page));
    }
    assert.deepEqual(seen, [...round, ...round]);
    // And backwards from the first stop round to the last.
    await page.keyboard.press('Tab');
    assert.equal(await focused(page), round[0]);
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focused(page), round[4]);

    // Space on a theme button, as a click would.
    await light.focus();
    await page.keyboard.press(' ');
    await page.waitForFunction(() => document.documentElement.classList.contains('theme-light'));
    await eventually(async () => (await light.getAttribute('aria-pressed')) === 'true', { what: 'Light selected' });

    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    assert.equal(await focused(page), `button ${settingsName}`);
    assert.ok(await gear.evaluate((el) => el === document.activeElement));
  });

  test('follows the zoom: 400 pixels wide at 100%, 600 at 150%', async () => {
    const { page } = current.tab;
    const settingsName = await text('en', 'settings.title');
    const widths = [];
    for (const steps of [0, 5]) {
      for (let i = 0; i < steps; i++) await current.host.control('emit', { event: 'menu:zoom-in' });
      await eventually(async () => (await page.evaluate(() => document.documentElement.style.fontSize || '100%')) === `${100 + 10 * steps}%`, {
        what: 'the zoom level',
      });
      await page.getByRole('button', { name: settingsName, exact: true }).click();
      const panel = page.getByTestId('preferences-dialog').locator('.dialog');
      await panel.waitFor();
      const box = await panel.boundingBox();
      const footer = await page.getByTestId('preferences-dialog').locator('.footer').boundingBox();
      widths.push([box.width, footer.height]);
      await page.keyboard.press('Escape');
      await panel.waitFor({ state: 'detached' });
    }
    assert.deepEqual(widths[0].map(Math.round), [400, 57]);
    assert.equal(Math.round(widths[1][0]), 600);
    // The footer's padding and button grow with it; its border stays one pixel.
    assert.ok(Math.abs(widths[1][1] - (widths[0][1] - 1) * 1.5 - 1) <= 1, JSON.stringify(widths));
  });

  test('a refused report brings its banner into sight, however far down Submit was', async () => {
    const { page } = current.tab;
    // Low enough that the form scrolls inside the dialog.
    await page.setViewportSize({ width: 1280, height: 560 });
    const report = page.getByRole('button', { name: 'Report an Issue', exact: true });
    await report.focus();
    await page.keyboard.press('Enter');
    const dialog = page.getByTestId('issue-report-dialog');
    await dialog.waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'ir-title', 'the summary takes the focus');

    const submit = dialog.getByRole('button', { name: 'Submit Report' });
    await submit.focus();
    const where = () =>
      dialog.getByRole('alert').evaluate((banner) => {
        const body = banner.closest('[data-testid=issue-report-form]').parentElement;
        const b = banner.getBoundingClientRect();
        const view = body.getBoundingClientRect();
        return { scrolls: body.scrollHeight > body.clientHeight, shown: b.top >= view.top && b.bottom <= view.bottom };
      });
    assert.equal(await dialog.getByRole('alert').count(), 0);
    await page.keyboard.press('Enter');
    await dialog.getByRole('alert').waitFor();
    assert.deepEqual(await where(), { scrolls: true, shown: true });

    // Again from the foot of the form, with the banner already there.
    await submit.focus();
    await dialog.getByTestId('issue-report-form').evaluate((form) => {
      form.parentElement.scrollTop = form.parentElement.scrollHeight;
    });
    assert.equal((await where()).shown, false);
    await page.keyboard.press(' ');
    await eventually(async () => (await where()).shown, { what: 'the banner in sight again' });

    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    assert.ok(await report.evaluate((el) => el === document.activeElement), 'the focus is back on the rail button');
  });
});

