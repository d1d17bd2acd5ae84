// The stored preferences in a real browser: theme and language written to the
// settings store through the bridge apply after a reload; a screenshot of
// each theme is kept for people to look at.
import assert from 'node:assert/strict';
import path from 'node:path';
import { describe, test } from 'node:test';
import { artifacts, openPage, session, settle, squash, text } from './harness.js';

async function themeOf(page) {
  return page.evaluate(() => ({
    classes: [...document.documentElement.classList].filter((c) => c.startsWith('theme-')),
    panel: getComputedStyle(document.documentElement).getPropertyValue('--panel').trim(),
    text: getComputedStyle(document.documentElement).getPropertyValue('--text').trim(),
  }));
}

describe('preferences', () => {
  const current = session({ width: 1280, height: 800 });

  test('theme and language from the settings store apply after a reload', async () => {
    const { page, problems } = await openPage(current.browser, current.host);

    // Nothing stored: dark, and the browser's language.
    const dark = await themeOf(page);
    assert.deepEqual(dark.classes, ['theme-dark']);
    assert.equal(squash(await page.getByTestId('dropzone').locator('.title').textContent()), await text('en', 'dropzone.title'));
    await page.screenshot({ path: path.join(artifacts, 'theme-dark.png') });

    await page.evaluate(() => window.__host.call('SetSetting', ['theme', 'light']));
    await page.reload();
    await settle(page);
    await page.waitForFunction(() => document.documentElement.classList.contains('theme-light'));
    const light = await themeOf(page);
    assert.deepEqual(light.classes, ['theme-light']);
    assert.notEqual(light.panel, dark.panel, 'the light theme has its own panel colour');
    assert.notEqual(light.text, dark.text, 'the light theme has its own text colour');
    await page.screenshot({ path: path.join(artifacts, 'theme-light.png') });

    await page.evaluate(() => window.__host.call('SetSetting', ['language', 'de']));
    await page.reload();
    await settle(page);
    const german = await text('de', 'dropzone.title');
    assert.notEqual(german, await text('en', 'dropzone.title'));
    await page.waitForFunction(
      (expected) => document.querySelector('[data-testid=dropzone] .title')?.textContent?.trim() === expected,
      german,
    );
    assert.equal(squash(await page.getByTestId('statusbar').locator('.progress').textContent()), await text('de', 'statusBar.ready'));
    assert.deepEqual((await themeOf(page)).classes, ['theme-light']);
    await page.screenshot({ path: path.join(artifacts, 'theme-light-de.png') });

    // The page keeps nothing across a reload: these came from the store.
    const stored = await page.evaluate(() => window.__host.call('GetAllSettings', []));
    assert.equal(stored.theme, 'light');
    assert.equal(stored.language, 'de');

    await page.close();
    assert.deepEqual(problems, [], 'the page reported errors');
  });
});
