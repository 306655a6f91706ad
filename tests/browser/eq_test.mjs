// The equalizer on the page: a band dragged, moved with the keyboard alone, scrolled for Q and
// typed into the table reaches the registry as the same command typed at the CLI would, and the
// drawn curve follows where the band went.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { Installation, closeBrowser, curveAt, near, until, withPanel } from './harness.mjs';

after(closeBrowser);

const band3 = async (inst) => {
  await inst.ctl(['eq', 'band', '3', '--type', 'peak', '--freq', '1k', '--gain', '-3dB', '--q', '1.4']);
};

test('a band dragged moves in the registry and in the drawn curve', async () => {
  await withPanel('drag', async ({ inst, panel }) => {
    const page = panel.page;
    const before = await panel.drawnCurve();
    near(curveAt(before, 1000), -3, 0.5, 'the curve at 1 kHz before the drag');

    const handle = page.locator('#curve .handle[data-band="3"]');
    const box = await handle.boundingBox();
    const from = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    const onPlot = await panel.plotPoint(1000, -3);
    near(from.x, onPlot.x, 2, 'the handle\'s x at 1 kHz');
    near(from.y, onPlot.y, 2, 'the handle\'s y at -3 dB');

    const to = await panel.plotPoint(4000, 6);
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(to.x, to.y, { steps: 12 });
    await page.mouse.up();

    const b = await until(async () => {
      const v = await inst.band(3);
      return v.freq !== 1000 ? v : null;
    }, 'band 3 moved in the registry');
    assert.equal(b.type, 'peak');
    near(b.freq, 4000, 4000 * 0.03, 'band 3\'s frequency');
    near(b.gain, 6, 0.3, 'band 3\'s gain');
    near(b.q, 1.4, 1e-6, 'band 3\'s Q, which a drag leaves');

    const drawn = await until(async () => {
      const c = await panel.drawnCurve();
      return curveAt(c, 4000) > 4 ? c : null;
    }, 'the drawn curve raised at 4 kHz');
    near(curveAt(drawn, b.freq), b.gain, 0.6, 'the curve at the band\'s new frequency');
    near(curveAt(drawn, 1000), 0, 1.2, 'the curve at 1 kHz, where the band was');
    near(curveAt(drawn, 100), 0, 0.2, 'the curve far from the band');
  }, { prepare: band3 });
});

test('a band moved with the keyboard alone', async () => {
  await withPanel('keys', async ({ inst, panel }) => {
    const page = panel.page;
    // Tab from the top of the page reaches the band's handle.
    const focused = () => page.evaluate(() => document.activeElement?.getAttribute('data-band') ?? '');
    let reached = false;
    for (let i = 0; i < 80 && !reached; i++) {
      await page.keyboard.press('Tab');
      reached = (await focused()) === '3';
    }
    assert.ok(reached, 'Tab reaches band 3\'s handle');
    assert.ok(await page.locator('#curve .handle[data-band="3"]').evaluate((h) => h.matches(':focus-visible')),
      'the focused band is marked as focused');

    for (let i = 0; i < 12; i++) await page.keyboard.press('ArrowRight'); // an octave up
    for (let i = 0; i < 4; i++) await page.keyboard.press('ArrowUp'); // +2 dB
    await page.keyboard.press('PageUp'); // Q x1.25
    const b = await until(async () => {
      const v = await inst.band(3);
      return Math.abs(v.q - 1.75) < 0.01 && v.freq > 1900 ? v : null;
    }, 'band 3 moved by the keys');
    near(b.freq, 2000, 10, 'an octave up');
    near(b.gain, -1, 1e-4, '+2 dB');

    for (let i = 0; i < 2; i++) await page.keyboard.press('PageDown');
    await page.keyboard.press('Shift+ArrowDown'); // -3 dB
    const c = await until(async () => {
      const v = await inst.band(3);
      return v.q < 1.2 ? v : null;
    }, 'band 3 moved down by the keys');
    near(c.q, 1.12, 0.01, 'Q / 1.25 / 1.25');
    near(c.gain, -4, 1e-4, 'Shift+ArrowDown: -3 dB');
    assert.equal(await focused(), '3', 'the band keeps the focus after the page reloads');
  }, { prepare: band3 });
});

test('scrolling on a band changes its Q', async () => {
  await withPanel('wheel', async ({ inst, panel }) => {
    const page = panel.page;
    const box = await page.locator('#curve .handle[data-band="3"]').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    for (let i = 0; i < 3; i++) await page.mouse.wheel(0, -100);
    const b = await until(async () => {
      const v = await inst.band(3);
      return v.q > 1.5 ? v : null;
    }, 'band 3\'s Q raised by the wheel');
    near(b.q, 1.4 * 1.1 ** 3, 0.02, 'three notches up');
    assert.equal(b.freq, 1000, 'the wheel leaves the frequency');
    assert.equal(b.gain, -3, 'the wheel leaves the gain');
  }, { prepare: band3 });
});

test('a band typed into the table is stored as the same band typed at the CLI', async () => {
  const reference = await new Installation('table-ref').setup();
  await reference.ctl(['eq', 'band', '5', '--type', 'lowshelf', '--freq', '120Hz', '--gain', '4.5dB', '--q', '0.7']);
  await withPanel('table', async ({ inst, panel }) => {
    const row = '#bands tr[data-band="5"]';
    await panel.page.selectOption(`${row} [name=type]`, 'lowshelf');
    await until(async () => (await inst.band(5)).type === 'lowshelf', 'band 5\'s type');
    await panel.enter(`${row} [name=freq]`, 120);
    await panel.enter(`${row} [name=gain]`, 4.5);
    await panel.enter(`${row} [name=q]`, 0.7);
    const want = await reference.blockData(32);
    await until(async () => JSON.stringify(await inst.blockData(32)) === JSON.stringify(want),
      'bank 0 as the CLI wrote it');
    // The band shows on the curve, where it is.
    await until(() => panel.page.locator('#curve .handle[data-band="5"]').count(), 'band 5\'s handle');
    const c = await until(async () => {
      const d = await panel.drawnCurve();
      return curveAt(d, 20) > 4 ? d : null;
    }, 'the low shelf drawn');
    near(curveAt(c, 20), 4.5, 0.3, 'the low shelf\'s level far below its corner');
    near(curveAt(c, 10000), 0, 0.2, 'nothing far above it');
  });
});

test('a value the CLI refuses shows its error and the stored value', async () => {
  await withPanel('refused', async ({ inst, panel }) => {
    panel.allowFailedLoads();
    const want = await inst.ctlError(['eq', 'band', '3', '--bank', '0', '--freq', '30000Hz']);
    const freq = '#bands tr[data-band="3"] [name=freq]';
    await panel.enter(freq, 30000);
    await until(async () => (await panel.status()).includes(want), `the status showing "${want}"`);
    assert.equal(await panel.page.locator('#status').getAttribute('role'), 'alert');
    await until(async () => (await panel.page.inputValue(freq)) === '1000', 'the table showing 1000 Hz again');
    assert.equal((await inst.band(3)).freq, 1000);
  }, { prepare: band3 });
});
