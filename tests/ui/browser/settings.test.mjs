// The Settings view in headless chromium with the fake bridge: the version, the theme switch
// recolouring the page and surviving a reload, and an unreadable version.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { WAIT, openPage, shot, signedIn, usePage } from './page_harness.mjs';

usePage();
const showSettings = (page) => page.evaluate(() => window.app.uiManager.viewRegistry.showPreferences());
const background = (page) => page.evaluate(() => getComputedStyle(document.getElementById('preferences-view')).backgroundColor);

describe('settings', () => {
  it('shows the version, switches the theme at once and keeps it at the next start', async () => {
    const { page } = await openPage();
    await page.evaluate(() => localStorage.clear());
    await page.reload();
    await signedIn(page);
    await showSettings(page);
    await page.locator('#preferences-view').waitFor({ state: 'visible', ...WAIT });
    await page.waitForFunction(() => document.getElementById('app-version').textContent === 'v0.1.0', null, WAIT);
    assert.equal(await page.locator('#theme-select').inputValue(), 'light');
    assert.equal(await background(page), 'rgb(248, 248, 247)');
    await shot(page, 'settings-light.png');

    await page.selectOption('#theme-select', 'dark');
    assert.equal(await page.evaluate(() => document.body.className), 'theme-dark');
    assert.equal(await background(page), 'rgb(10, 20, 33)');
    assert.deepEqual(await page.evaluate(() => [localStorage.getItem('theme'), JSON.parse(localStorage.getItem('userPreferences')).theme]),
      ['dark', 'dark']);
    await shot(page, 'settings-dark.png');

    await page.reload();
    // Until the screens are built the page shows the entry page's light theme.
    assert.equal(await page.evaluate(() => document.body.className), 'theme-light');
    await signedIn(page);
    assert.equal(await page.evaluate(() => document.body.className), 'theme-dark');
    assert.equal(await page.locator('#theme-select').inputValue(), 'dark');
    await page.close();
  });

  it('"Auto (System)" follows a dark system; an unreadable version shows "Unknown"', async () => {
    const { page } = await openPage(`{ 'plugin:app|version': { reject: 'no version' } }`);
    await page.emulateMedia({ colorScheme: 'dark' });
    await signedIn(page);
    await showSettings(page);
    await page.waitForFunction(() => document.getElementById('app-version').textContent === 'Unknown', null, WAIT);
    await page.selectOption('#theme-select', 'auto');
    assert.equal(await page.evaluate(() => document.body.className), 'theme-dark');
    assert.deepEqual(await page.evaluate(() => [localStorage.getItem('theme'), JSON.parse(localStorage.getItem('userPreferences')).theme]),
      ['dark', 'auto']);
    await shot(page, 'settings-auto-unknown.png');
    await page.close();
  });
});
