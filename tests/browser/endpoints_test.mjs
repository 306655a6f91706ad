// The endpoints and the installation on the page: each endpoint listed with its layout, rate and
// effects, the one chosen shows its own state and takes the page's changes, and doctor's findings
// show with the command that mends them.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { closeBrowser, near, until, withPanel } from './harness.mjs';

after(closeBrowser);

test('another endpoint chosen shows its own state and takes the changes', async () => {
  await withPanel('endpoints', async ({ inst, panel }) => {
    const page = panel.page;
    const list = page.locator('#endpoint-list button.endpoint');
    assert.equal(await list.count(), 2);
    const speakers = list.filter({ hasText: 'Speakers' });
    const den = list.filter({ hasText: 'Den' });
    assert.equal(await speakers.getAttribute('aria-pressed'), 'true', 'the default endpoint chosen first');
    assert.match(await speakers.textContent(), /stereo · 48000 Hz · effects on · default/);
    assert.match(await den.textContent(), /5\.1 · 44100 Hz · effects on/);
    assert.doesNotMatch(await den.textContent(), /default/);

    await den.click();
    await until(async () => (await page.inputValue('#bands tr[data-band="7"] [name=type]')) === 'notch', 'Den\'s band 7');
    assert.equal(await den.getAttribute('aria-pressed'), 'true');
    assert.equal(await page.locator('#endpoint-title').textContent(), 'Den · 5.1 · 44100 Hz');
    const delays = await page.locator('#delay-fields .field-name').allTextContents();
    assert.deepEqual(delays, ['FL', 'FR', 'FC', 'LFE', 'BL', 'BR']);
    near(Number(await page.locator('#curve').getAttribute('data-fmax')), 22050, 1, 'the plot up to half Den\'s rate');

    await panel.enter('#bands tr[data-band="7"] [name=freq]', 50);
    await until(async () => (await inst.ctlJson(['-e', 'Den', 'eq', 'band', '7'])).freq === 50, 'Den\'s band 7 at 50 Hz');
    assert.equal((await inst.band(7)).type, 'off', 'Speakers\' band 7 untouched');
  }, {
    prepare: async (inst) => {
      await inst.host(['endpoint', 'add', 'Den', '--layout', '5.1', '--rate', '44100']);
      await inst.ctl(['-e', 'Den', 'eq', 'band', '7', '--type', 'notch', '--freq', '60']);
    },
  });
});

test('doctor\'s findings show with the command that mends them', async () => {
  await withPanel('doctor', async ({ inst, panel }) => {
    const page = panel.page;
    await until(() => page.locator('#doctor-list li.ok').count(), 'the findings');
    assert.equal(await page.locator('#doctor-list li.broken').count(), 0, 'a whole installation');

    await inst.host(['endpoint', 'effects', 'off', 'Speakers']);
    const cli = await inst.run('qxapo-ctl', ['doctor']);
    assert.equal(cli.code, 3);
    const fix = cli.stdout.split('to mend it, run:\n')[1].trim();
    await page.click('#doctor-run');
    const broken = page.locator('#doctor-list li.broken');
    await until(() => broken.count(), 'the broken finding');
    assert.match(await broken.locator('.text').textContent(), /Disable_SysFx/);
    assert.equal(await broken.locator('.fix code').textContent(), fix);
  });
});
