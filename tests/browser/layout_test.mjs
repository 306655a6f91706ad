// The page at a desktop's 1280x800 and at a phone's 375 px: everything fits the width, every
// control has a name a screen reader can say, Tab goes through the sections in the order they are
// shown, and a screenshot of each is kept in the build
// folder (browser-artifacts/). The token leaves the address bar; a page without it gets the
// server's refusal, not the panel.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { artefact, closeBrowser, until, withPanel } from './harness.mjs';

after(closeBrowser);

// A bank worth looking at, as the demo sets one up.
async function demoSettings(inst) {
  await inst.ctl(['eq', 'band', '0', '--type', 'lowshelf', '--freq', '120', '--gain', '4dB', '--q', '0.7']);
  await inst.ctl(['eq', 'band', '1', '--type', 'peak', '--freq', '3k', '--gain', '-2dB', '--q', '1.2']);
  await inst.ctl(['eq', 'band', '2', '--type', 'highshelf', '--freq', '9k', '--gain', '2.5dB', '--q', '0.7']);
  await inst.ctl(['eq', 'band', '3', '--type', 'peak', '--freq', '220', '--gain', '-3.5dB', '--q', '2.5']);
  await inst.ctl(['eq', 'preamp', '-3dB']);
  await inst.ctl(['limiter', '--ceiling', '-1', '--release', '80ms', '--on']);
}

const VIEWPORTS = [
  { name: 'desktop', width: 1280, height: 800 },
  { name: 'phone', width: 375, height: 812 },
];

for (const vp of VIEWPORTS) {
  test(`the page at ${vp.width}x${vp.height} (${vp.name})`, async () => {
    await withPanel(`layout-${vp.name}`, async ({ inst, panel }) => {
      const page = panel.page;
      const play = inst.start('qxapo-host', ['-q', 'play', 'sine:440', '--duration', '60s', '--sink', 'null']);
      try {
        await until(() => page.locator('#curve .handle').count().then((n) => n === 4), 'the four bands drawn');
        await until(async () => Number(await page.locator('#meter-list .meter').first().getAttribute('data-peak')) > -40 &&
          !/old/.test(await page.locator('#meters').getAttribute('class')), 'the meters up', 30000);

        const fit = await page.evaluate(() => {
          const vw = document.documentElement.clientWidth;
          const wide = [...document.querySelectorAll('main section, #curve, header')]
            .filter((e) => e.getBoundingClientRect().right > vw + 0.5)
            .map((e) => e.id || e.tagName);
          return { vw, scroll: document.documentElement.scrollWidth, wide };
        });
        assert.ok(fit.scroll <= fit.vw, `the page scrolls sideways: ${fit.scroll} px wide in ${fit.vw} px`);
        assert.deepEqual(fit.wide, [], 'sections wider than the viewport');

        const handles = await page.evaluate(() => {
          const plot = document.getElementById('curve').getBoundingClientRect();
          return [...document.querySelectorAll('#curve .handle')].map((h) => {
            const r = h.getBoundingClientRect();
            return r.left >= plot.left - 12 && r.right <= plot.right + 12 && r.top >= plot.top - 12 &&
              r.bottom <= plot.bottom + 12;
          });
        });
        assert.ok(handles.every(Boolean), 'every band\'s handle lies on the plot');

        const unnamed = await page.evaluate(() =>
          [...document.querySelectorAll('input, select, button, textarea, [tabindex="0"]')]
            .filter((e) => !(e.labels && e.labels.length) && !e.getAttribute('aria-label') &&
              !e.textContent.trim())
            .map((e) => e.outerHTML.slice(0, 80)));
        assert.deepEqual(unnamed, [], 'controls without a name');

        // Tab goes through the sections in the order the screen shows them: column by column,
        // each from the top.
        const shown = await page.evaluate(() => [...document.querySelectorAll('main section')]
          .map((e) => ({ id: e.id, r: e.getBoundingClientRect() }))
          .sort((a, b) => Math.round(a.r.left) - Math.round(b.r.left) || a.r.top - b.r.top)
          .map((e) => e.id));
        await page.locator('.skip').focus();
        const visited = [];
        for (let i = 0; i < 600; i++) {
          await page.keyboard.press('Tab');
          const at = await page.evaluate(() => {
            const e = document.activeElement;
            return e && e.classList.contains('skip') ? null : (e?.closest('main section')?.id ?? '');
          });
          if (at === null) break; // round to the first control again
          if (at && visited[visited.length - 1] !== at) visited.push(at);
        }
        assert.deepEqual(visited, shown.filter((id) => visited.includes(id)), 'Tab follows the sections as shown');
        assert.equal(new Set(visited).size, visited.length, `Tab comes back to a section: ${visited}`);
        for (const id of ['endpoints', 'eq', 'effects', 'presets', 'import', 'doctor'])
          assert.ok(visited.includes(id), `Tab never reaches #${id}: ${visited}`);

        await page.screenshot({ path: artefact(`panel-${vp.width}x${vp.height}.png`), fullPage: vp.name === 'phone' });
      } finally {
        await play.stop();
      }
    }, { ...vp, prepare: demoSettings });
  });
}

test('the token leaves the address once the page has it, and a reload keeps working', async () => {
  await withPanel('token', async ({ server, panel }) => {
    const page = panel.page;
    assert.equal(page.url(), `${server.origin}/`);
    await page.reload();
    await page.waitForSelector('body[data-ready="true"]');
    await until(() => page.locator('#doctor-list li.ok').count(), 'the API answering after the reload');
  });
});

test('without the token the server refuses the page', async () => {
  await withPanel('no-token', async ({ server, open }) => {
    for (const url of [`${server.origin}/`, `${server.origin}/?token=0${server.token.slice(1)}x`]) {
      const bare = await open({ url, ready: false });
      assert.equal(bare.response.status(), 403, url);
      const text = (await bare.page.locator('body').textContent()).trim();
      assert.ok(text.length > 0 && !text.includes('\n'), `one line of text: ${JSON.stringify(text)}`);
      assert.equal(await bare.page.locator('#curve').count(), 0, 'no panel');
    }
  });
});
