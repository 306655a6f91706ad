// The page follows what happens elsewhere: the meters move while qxapo-host plays on the same
// registry and go faint when it stops, a change typed at the CLI or made on another page shows,
// two pages lose neither's change, undo puts back the last change made on the page, and a
// server that has stopped is said so.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { closeBrowser, near, until, withPanel } from './harness.mjs';

after(closeBrowser);

const meterRows = (page) => page.evaluate(() =>
  [...document.querySelectorAll('#meter-list .meter')].map((r) => ({
    name: r.querySelector('.meter-name').textContent,
    peak: Number(r.dataset.peak),
    rms: Number(r.dataset.rms),
  })));

test('the meters move while qxapo-host plays, with the limiter\'s gain reduction', async () => {
  await withPanel('meters', async ({ inst, panel }) => {
    const page = panel.page;
    // A ceiling under the tone's level, so that the limiter works.
    await inst.ctl(['limiter', '--ceiling', '-20', '--release', '50ms', '--on']);
    const play = inst.start('qxapo-host', ['-q', 'play', 'sine:1k', '--duration', '60s', '--sink', 'null']);
    try {
      const rows = await until(async () => {
        const r = await meterRows(page);
        return r.length === 2 && r.every((m) => m.peak > -40 && m.rms > -40) ? r : null;
      }, 'both channels\' meters up while it plays', 30000);
      assert.deepEqual(rows.map((r) => r.name), ['FL', 'FR']);
      for (const r of rows) assert.ok(r.rms <= r.peak + 0.01, `${r.name}: RMS ${r.rms} above its peak ${r.peak}`);
      await until(async () => Number(await page.locator('#meters .meter.gr').getAttribute('data-gr')) !== 0,
        'the gain reduction shown');
      // The readings keep coming: the sequence number moves.
      const seqs = new Set();
      await until(async () => {
        seqs.add(await page.locator('#meters').getAttribute('data-seq'));
        return seqs.size >= 5;
      }, 'five readings in turn');
      assert.equal(await page.locator('#meter-state').textContent(), '');
    } finally {
      await play.stop();
    }
    await until(async () => /old/.test(await page.locator('#meters').getAttribute('class')),
      'the meters marked old once the audio stopped', 30000);
    assert.equal(await page.locator('#meter-state').textContent(), 'no audio');
  });
});

test('a change typed at the CLI shows on the page', async () => {
  await withPanel('external', async ({ inst, panel }) => {
    const page = panel.page;
    assert.equal(await page.locator('#curve .handle[data-band="2"]').count(), 0);
    await inst.ctl(['eq', 'band', '2', '--type', 'peak', '--freq', '500', '--gain', '5dB']);
    await inst.ctl(['limiter', '--ceiling', '-3', '--on']);
    await until(async () => (await page.inputValue('#bands tr[data-band="2"] [name=freq]')) === '500', 'band 2 in the table');
    await until(() => page.locator('#curve .handle[data-band="2"]').count(), 'band 2 on the curve');
    await until(async () => (await page.inputValue('#limiter-ceiling')) === '-3', 'the limiter\'s ceiling');
    assert.ok(await page.isChecked('#limiter-on'));
  });
});

test('two pages open at once keep each other\'s changes', async () => {
  await withPanel('two-pages', async ({ inst, panel, open }) => {
    const other = await open({ width: 375, height: 812 });
    await panel.enter('#bands tr[data-band="4"] [name=gain]', -7);
    await until(async () => (await other.page.inputValue('#bands tr[data-band="4"] [name=gain]')) === '-7',
      'the first page\'s change on the second');
    await other.enter('#limiter-ceiling', -6);
    await until(async () => (await panel.page.inputValue('#limiter-ceiling')) === '-6',
      'the second page\'s change on the first');
    assert.equal((await inst.band(4)).gain, -7);
    const limiter = await panel.server.api('GET', `/api/state?endpoint=${encodeURIComponent((await panel.server.api('GET', '/api/endpoints')).body.endpoints[0].id)}`);
    near(limiter.body.limiter.ceiling, -6, 1e-6, 'the limiter\'s ceiling');
  });
});

test('undo puts back the value the last change replaced', async () => {
  await withPanel('undo', async ({ inst, server, panel }) => {
    panel.allowFailedLoads();
    const page = panel.page;
    // Nothing changed through the server yet: its refusal is shown as it says it.
    const nothing = await server.api('POST', '/api/undo', { endpoint: (await server.api('GET', '/api/endpoints')).body.endpoints[0].id });
    assert.equal(nothing.status, 409);
    await page.click('#undo');
    await until(async () => (await panel.status()).includes(nothing.body.error), `the status saying "${nothing.body.error}"`);
    assert.match(await page.locator('#status').getAttribute('class'), /error/);
    await inst.ctl(['eq', 'band', '3', '--type', 'peak', '--freq', '1k', '--gain', '-3dB', '--q', '1.4']);
    await until(async () => (await page.inputValue('#bands tr[data-band="3"] [name=gain]')) === '-3', 'band 3 shown');
    const before = JSON.stringify(await inst.blockData(32));
    await panel.enter('#bands tr[data-band="3"] [name=gain]', 6);
    await until(async () => (await inst.band(3)).gain === 6, 'the change stored');

    await page.click('#undo');
    await until(async () => JSON.stringify(await inst.blockData(32)) === before, 'bank 0 as it was');
    await until(async () => (await page.inputValue('#bands tr[data-band="3"] [name=gain]')) === '-3', 'the page showing it');

    // Ctrl+Z outside a text field does the same.
    await panel.enter('#bands tr[data-band="3"] [name=q]', 3);
    await until(async () => (await inst.band(3)).q === 3, 'the second change stored');
    await page.locator('#eq-h').click();
    await page.keyboard.press('Control+z');
    await until(async () => Math.abs((await inst.band(3)).q - 1.4) < 1e-6, 'Ctrl+Z undoing it');
  });
});

test('a server that has stopped is said so, not taken for a change', async () => {
  await withPanel('stopped', async ({ server, panel }) => {
    const page = panel.page;
    panel.allowedErrors.push(/ERR_CONNECTION_REFUSED/);
    await server.stop();
    await until(async () => /reconnecting|disconnected/.test(await page.locator('#meter-state').textContent()),
      'the meters saying they lost the server');
    await panel.enter('#bands tr[data-band="3"] [name=gain]', 2);
    await panel.waitForStatus(/the server does not answer/);
    assert.match(await page.locator('#status').getAttribute('class'), /error/);
  });
});
