// What the page reads and keeps: an EQ profile pasted or chosen as a file, and named presets
// saved, loaded and deleted. Text from the server and the user is shown as text, never markup.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { Installation, closeBrowser, near, until, withPanel } from './harness.mjs';

after(closeBrowser);

const PROFILE = [
  'Preamp: -6.1 dB',
  'Filter 1: ON PK Fc 105 Hz Gain -3.5 dB Q 0.70',
  'Filter 2: OFF HSC Fc 10000 Hz Gain -2 dB Q 0.7',
  'Filter 3: ON LSC Fc 80 Hz Gain 5.5 dB Q 0.71',
  '',
].join('\n');

test('a pasted profile is imported as qxapo-ctl eq import imports its file', async () => {
  const reference = await new Installation('import-ref').setup();
  await reference.ctl(['eq', 'import', reference.file('hp.txt', PROFILE)]);
  await withPanel('import-paste', async ({ inst, panel }) => {
    await panel.page.fill('#import-text', PROFILE);
    await panel.page.click('#import-form button[type=submit]');
    for (const block of [1, 32]) {
      const want = JSON.stringify(await reference.blockData(block));
      await until(async () => JSON.stringify(await inst.blockData(block)) === want, `block ${block} as eq import wrote it`);
    }
    // The bands show in the table and on the curve.
    const row = '#bands tr[data-band="1"]';
    await until(async () => (await panel.page.inputValue(`${row} [name=type]`)) === 'lowshelf', 'band 1 in the table');
    assert.equal(await panel.page.inputValue(`${row} [name=freq]`), '80');
    await until(() => panel.page.locator('#curve .handle[data-band="0"]').count(), 'band 0 on the curve');
    assert.equal(await panel.page.locator('#preamp').inputValue(), '-6.1');
  });
});

test('a profile chosen as a file, checked first, then imported', async () => {
  await withPanel('import-file', async ({ inst, panel }) => {
    const page = panel.page;
    await page.setInputFiles('#import-file', inst.file('headphones.txt', PROFILE));
    await until(async () => (await page.inputValue('#import-text')) === PROFILE, 'the file in the text box');
    await page.check('#import-check');
    await page.click('#import-form button[type=submit]');
    await until(async () => /105/.test(await page.locator('#import-output').textContent()), 'the checked profile shown');
    assert.equal((await inst.band(0)).type, 'off', '--check writes nothing');

    await page.uncheck('#import-check');
    await page.click('#import-form button[type=submit]');
    const b = await until(async () => {
      const v = await inst.band(0);
      return v.type === 'peak' ? v : null;
    }, 'band 0 imported');
    near(b.freq, 105, 1e-3, 'band 0\'s frequency');
    near(b.gain, -3.5, 1e-4, 'band 0\'s gain');
  });
});

test('a profile line that does not read is named, and nothing is written', async () => {
  await withPanel('import-bad', async ({ inst, panel }) => {
    panel.allowFailedLoads();
    const page = panel.page;
    const before = JSON.stringify(await inst.blockData(32));
    await page.fill('#import-text', 'Preamp: -2 dB\nFilter 1: ON PK Fc 100 Hz Gain -3 dB\n');
    await page.click('#import-form button[type=submit]');
    const out = page.locator('#import-output');
    await until(async () => /2/.test(await out.textContent()) && /error/.test(await out.getAttribute('class')),
      'the import\'s error');
    assert.match(await out.textContent(), /:2: .*Q/, 'the error names line 2 and what it lacks');
    assert.equal(JSON.stringify(await inst.blockData(32)), before);
  });
});

test('presets: saved, listed, loaded back and deleted', async () => {
  await withPanel('presets', async ({ inst, panel }) => {
    const page = panel.page;
    await inst.ctl(['eq', 'band', '2', '--type', 'peak', '--freq', '2k', '--gain', '-4dB', '--q', '2']);
    await until(async () => (await page.inputValue('#bands tr[data-band="2"] [name=type]')) === 'peak', 'band 2 on the page');
    await page.fill('#preset-name', 'warm');
    await page.click('#preset-save button[type=submit]');
    const item = page.locator('#preset-list li[data-name="warm"]');
    await until(() => item.count(), 'the preset in the list');
    const saved = JSON.stringify(await inst.blockData(32));

    await inst.ctl(['eq', 'band', '2', '--gain', '+6dB']);
    await until(async () => (await page.inputValue('#bands tr[data-band="2"] [name=gain]')) === '6', 'the change shown');
    await item.locator('button.load').click();
    await until(async () => JSON.stringify(await inst.blockData(32)) === saved, 'the preset\'s bank back');
    await until(async () => (await page.inputValue('#bands tr[data-band="2"] [name=gain]')) === '-4', 'the page showing it');

    await item.locator('button.delete').click(); // the confirmation is accepted
    await until(async () => (await item.count()) === 0, 'the preset gone from the list');
    const listed = await panel.server.api('GET', '/api/presets');
    assert.deepEqual(listed.body.presets.filter((n) => n === 'warm'), []);
  });
});

test('a preset name the tool refuses is shown as text, and saves nothing', async () => {
  await withPanel('preset-name', async ({ panel }) => {
    panel.allowFailedLoads();
    const page = panel.page;
    for (const name of ['../escape', '<img src=x id=injected>']) {
      await page.fill('#preset-name', name);
      await page.click('#preset-save button[type=submit]');
      await until(async () => /error/.test(await page.locator('#status').getAttribute('class')), `${name} refused`);
      assert.equal(await page.locator('#injected').count(), 0, 'no markup from the name');
      await page.evaluate(() => { document.getElementById('status').className = 'status'; });
    }
    const listed = await panel.server.api('GET', '/api/presets');
    assert.deepEqual(listed.body.presets, []);
  });
});
