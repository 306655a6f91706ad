// Every effect's control on the page writes what the same qxapo-ctl command writes: each case
// is entered on the page of one installation and typed at the CLI on another, and the block the
// command changes must then hold the same data and switch in both.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { Installation, closeBrowser, until, withPanel } from './harness.mjs';

after(closeBrowser);

// [what the user does on the page, the CLI command, the block it writes]
const CASES = [
  [{ fill: '#preamp', value: '-4.5' }, ['eq', 'preamp', '-4.5dB'], 1],
  [{ fill: '#bank-gain', value: '-2' }, ['eq', 'bank', '0', '--gain', '-2dB'], 32],
  [{ fill: '#bank-channels', value: '0' }, ['eq', 'bank', '0', '--channels', '0'], 32],
  [{ click: '#bank-on' }, ['eq', 'bank', '0', '--on'], 32],
  [{ click: '#bass-on' }, ['bass', '--on'], 25],
  [{ fill: '#bass-crossover', value: '120' }, ['bass', '--crossover', '120Hz'], 25],
  [{ fill: '#bass-level', value: '-3' }, ['bass', '--level', '-3dB'], 25],
  [{ fill: '#bass-small', value: '0,1' }, ['bass', '--small', '0,1'], 25],
  [{ select: '#bass-lfe-boost', value: 'on' }, ['bass', '--lfe-boost', 'on'], 25],
  [{ fill: '#loudness-reference', value: '-20' }, ['loudness', '--reference', '-20dB'], 27],
  [{ fill: '#loudness-low-freq', value: '150' }, ['loudness', '--low-freq', '150Hz'], 27],
  [{ fill: '#loudness-max-boost', value: '9' }, ['loudness', '--max-boost', '9dB'], 27],
  [{ click: '#loudness-on' }, ['loudness', '--on'], 27],
  [{ fill: '#limiter-ceiling', value: '-3' }, ['limiter', '--ceiling', '-3'], 29],
  [{ fill: '#limiter-release', value: '250' }, ['limiter', '--release', '250ms'], 29],
  [{ select: '#limiter-true-peak', value: 'on' }, ['limiter', '--true-peak', 'on'], 29],
  [{ click: '#limiter-on' }, ['limiter', '--on'], 29],
  [{ fill: '#delay-1', value: '2.5' }, ['delay', '1', '2.5ms'], 24],
  [{ fill: '#width-width', value: '1.5' }, ['width', '1.5'], 2],
  [{ fill: '#width-gain', value: '-6' }, ['width', '--gain', '-6dB'], 2],
  [{ fill: '#fold-centre', value: '-6' }, ['fold', '--centre', '-6dB'], 26],
  [{ fill: '#fold-lfe', value: '0.5' }, ['fold', '--lfe', '0.5'], 26],
];

async function act(panel, a) {
  const page = panel.page;
  if (a.fill) await panel.enter(a.fill, a.value);
  if (a.select) await page.selectOption(a.select, a.value);
  if (a.click) await page.click(a.click);
}

test('each effect\'s control writes what the same qxapo-ctl command writes', async () => {
  const reference = await new Installation('effects-ref').setup();
  await withPanel('effects', async ({ inst, panel }) => {
    for (const [action, args, block] of CASES) {
      await reference.ctl(args);
      const want = JSON.stringify(await reference.blockData(block));
      const what = `${JSON.stringify(action)} as qxapo-ctl ${args.join(' ')} (block ${block})`;
      await act(panel, action);
      await until(async () => JSON.stringify(await inst.blockData(block)) === want, what);
      assert.doesNotMatch(await panel.page.locator('#status').getAttribute('class'), /error/, what);
    }
  });
});

test('the volume slider sets the master volume as qxapo-ctl volume does', async () => {
  await withPanel('volume', async ({ inst, panel }) => {
    const range = panel.page.locator('#volume');
    await range.focus();
    // Home, then ten steps up: 10%, the keyboard's way of moving a slider.
    await range.press('Home');
    for (let i = 0; i < 10; i++) await range.press('ArrowRight');
    await range.blur();
    await until(async () => (await inst.ctl(['volume'])).includes('10%'), 'the volume at 10%');
    await panel.waitForStatus(/10%/);
    assert.match(await inst.ctl(['volume']), /10%/, 'no earlier step stored after the last');
    assert.equal(await panel.page.locator('#volume-value').textContent(), '10%');
  });
});
