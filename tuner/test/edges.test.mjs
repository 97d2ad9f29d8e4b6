// The page where a new user first finds its edges: narrow windows, typed values it cannot take as
// they stand, gains files and links it cannot use whole, files of more than two channels, and what
// it says while bypassed.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { OUTPUT, floatWavFile, openTuner, pageSuite } from './harness.mjs';

const sliderValues = (page) => page.$$eval('.gain-slider', (sliders) => sliders.map((s) => Number(s.value)));
const boxValues = (page) => page.$$eval('.gain-value', (boxes) => boxes.map((b) => b.value));
const text = (page, selector) => page.$eval(selector, (e) => e.textContent);

describe('the tuning page at its edges', () => {
  const suite = pageSuite('edges');

  test('every control is inside the window from a phone up', async () => {
    const { page, problems } = await openTuner(suite.chromium.browser, suite.server.url, '?gains=4,3,1,0,-2.5,0,1.5,2,3,-1');
    for (const width of [360, 420, 800, 1280]) {
      await page.setViewport({ width, height: 900 });
      await page.evaluate(() => window.dispatchEvent(new Event('resize')));
      const layout = await page.evaluate(() => {
        const boxes = [...document.querySelectorAll('.gain-slider, .gain-value, #bypass, #bypass-mode, #device, #reset, #play, #file, #example, #curve')]
          .map((e) => (e.hidden || e.type === 'file' ? e.closest('label') : e).getBoundingClientRect());
        return {
          scrollWidth: document.documentElement.scrollWidth,
          left: Math.min(...boxes.map((b) => b.left)),
          right: Math.max(...boxes.map((b) => b.right)),
          sliderRows: new Set([...document.querySelectorAll('.gain-slider')].map((s) => Math.round(s.getBoundingClientRect().top))).size,
        };
      });
      assert.ok(layout.scrollWidth <= width, `${width} px: the page is ${layout.scrollWidth} px wide`);
      assert.ok(layout.left >= 0 && layout.right <= width, `${width} px: controls span ${layout.left} to ${layout.right}`);
      assert.equal(layout.sliderRows, width < 760 ? 2 : 1, `${width} px: slider rows`);
      await page.screenshot({ path: join(OUTPUT, `page-${width}.png`), fullPage: true });
    }
    assert.deepEqual(problems, []);
  });

  test('a typed value shows what applies, or why it was refused', async () => {
    const { page, problems } = await openTuner(suite.chromium.browser, suite.server.url, '?gains=0,0,0,0,0,6,0,0,0,0');
    await page.setViewport({ width: 360, height: 900 });
    const cases = [
      // typed, the 1 kHz band afterwards (tenths), the box afterwards, the note
      ['3,5', 35, '3.5', ''],
      ['24.04', 240, '24', 'rounded to 24 dB (0.1 dB steps)'],
      ['1e1', 100, '10', 'applied as 10 dB'],
      ['99', 100, '10', "99 dB is outside the sliders' ±24 dB"],
      ['abc', 100, '10', '"abc" is not a number'],
      ['-24.06', 100, '10', "-24.06 rounds to -24.1 dB, outside the sliders' ±24 dB"],
      [' -7.2 ', -72, '-7.2', ''],
    ];
    const box = (await page.$$('.gain-value'))[5];
    for (const [typed, tenths, shown, note] of cases) {
      await box.click({ count: 3 });
      await box.type(`${typed}\n`);
      assert.equal((await sliderValues(page))[5], tenths, typed);
      assert.equal((await boxValues(page))[5], shown, typed);
      assert.equal(await page.$eval('#gain-note', (e) => (e.hidden ? '' : e.textContent)), note, typed);
      if (note) {
        const placed = await page.$eval('#gain-note', (e) => e.getBoundingClientRect().toJSON());
        const at = await box.boundingBox();
        assert.ok(placed.left >= 0 && placed.right <= 360, `${typed}: the note is inside the window`);
        assert.ok(placed.top >= at.y + at.height && placed.top < at.y + at.height + 20, `${typed}: the note is under its box`);
      }
    }
    assert.deepEqual(problems, []);
  });

  test('a gains file is taken as tesk-eq takes it, with its warning', async () => {
    const { page, problems } = await openTuner(suite.chromium.browser, suite.server.url);
    const file = join(suite.scratch, 'loud.txt');
    writeFileSync(file, '# beyond the tested range\n30, 0, 0, 0, 0, 0, 0, 0, 0, -25.5\n');
    await (await page.$('#import-file')).uploadFile(file);
    await page.waitForFunction(() => document.getElementById('import-note').textContent.startsWith('Loaded'));
    assert.match(
      await text(page, '#import-note'),
      /Warning: 31 Hz at \+30 dB, 16k Hz at -25\.5 dB are outside ±24 dB, the range the band design is made and tested for/,
    );
    assert.deepEqual((await page.evaluate(() => window.tuner.state())).tenths, [300, 0, 0, 0, 0, 0, 0, 0, 0, -255]);
    assert.deepEqual(await boxValues(page), ['30', '0', '0', '0', '0', '0', '0', '0', '0', '-25.5']);
    assert.deepEqual(await sliderValues(page), [240, 0, 0, 0, 0, 0, 0, 0, 0, -240]);
    assert.match(await page.$eval('#export-list', (e) => e.value), /^--gains 30,0,0,0,0,0,0,0,0,-25.5$/);

    const bad = join(suite.scratch, 'bad.txt');
    writeFileSync(bad, '1, 2, 3, 4, 5, 6, 7, 8, 9, inf\n');
    await (await page.$('#import-file')).uploadFile(bad);
    await page.waitForFunction(() => document.getElementById('import-note').textContent.includes('is not a finite number'));
    assert.deepEqual(problems, []);
  });

  test('a link that cannot be used whole is named at the top and kept until the user changes something', async () => {
    for (const [query, expected] of [
      ['?gains=1,2,3&device=headphone', [/The address's gains were not used: needs ten gains, found 3\./]],
      ['?gains=0,0,0,0,0,6,0,0,0,0&device=tv', [/device "tv", which the page does not know .*headphone is used/]],
      ['?gains=x,0,0,0,0,0,0,0,0,0&device=car', [/"x" is not a finite number/, /device "car"/]],
    ]) {
      const { page, problems } = await openTuner(suite.chromium.browser, suite.server.url, query);
      const notice = await page.$eval('#notice', (e) => ({ hidden: e.hidden, text: e.textContent, top: e.getBoundingClientRect().top }));
      assert.equal(notice.hidden, false, query);
      for (const pattern of expected) assert.match(notice.text, pattern, query);
      assert.ok(notice.top < 200, `${query}: the notice is at the top (${notice.top} px)`);
      assert.equal(new URL(page.url()).search, new URL(suite.server.url + query).search, `${query}: the address stays`);
      await (await page.$$('.gain-slider'))[2].focus();
      await page.keyboard.press('ArrowUp');
      assert.match(new URL(page.url()).search, /gains=[^&]*&device=headphone$/, `${query}: rewritten after a change`);
      await page.close();
      assert.deepEqual(problems, []);
    }
  });

  test('a file of more than two channels says how it is mixed to stereo, and is mixed so', async () => {
    const { page, problems } = await openTuner(suite.chromium.browser, suite.server.url);
    const levels = [0.1, 0.2, 0.3, 0.4, 0.05, 0.06];  // FL FR FC LFE BL BR
    const frames = 4800;
    const file = join(suite.scratch, 'film-5.1.wav');
    writeFileSync(file, floatWavFile(levels.map((level) => new Float32Array(frames).fill(level)), 48000));
    await (await page.$('#file')).uploadFile(file);
    await page.waitForFunction(() => document.getElementById('source-name').textContent.startsWith('film-5.1.wav'));
    assert.match(
      await text(page, '#source-name'),
      /5\.1 \(6 channels, default layout\) mixed down to stereo as tesk-eq --downmix does: centre and surrounds at -3 dB, LFE dropped/,
    );
    const played = await page.evaluate(() => window.tuner.source(4));
    // The file's float32 samples, mixed in double and stored as float32, as tesk-eq mixes them.
    const [fl, fr, fc, , bl, br] = levels.map(Math.fround);
    const h = Math.SQRT1_2;
    assert.equal(played.channels, 2);
    for (let i = 0; i < 4; ++i) {
      assert.equal(played.left[i], Math.fround(fl + h * fc + h * bl));
      assert.equal(played.right[i], Math.fround(fr + h * fc + h * br));
    }

    const nine = join(suite.scratch, 'nine.wav');
    writeFileSync(nine, floatWavFile(Array.from({ length: 9 }, () => new Float32Array(480)), 48000));
    await (await page.$('#file')).uploadFile(nine);
    await page.waitForFunction(() => document.getElementById('source-name').textContent.startsWith('nine.wav'));
    assert.match(await text(page, '#source-name'), /9 channels: the effect takes stereo, and tesk-eq --downmix mixes 3 to 8/);
    assert.deepEqual(problems, []);
  });

  test('bypassed, the text and the legend say the tuning is not what is heard', async () => {
    const { page, problems } = await openTuner(suite.chromium.browser, suite.server.url, '?gains=0,0,0,0,0,6,0,0,0,0');
    const orangeInLegend = () =>
      page.$eval('#curve', (canvas) => {
        const ratio = window.devicePixelRatio || 1;
        const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, Math.round(24 * ratio));
        let count = 0;
        for (let i = 0; i < data.length; i += 4) {
          if (Math.abs(data[i] - 255) < 30 && Math.abs(data[i + 1] - 179) < 30 && Math.abs(data[i + 2] - 71) < 30) ++count;
        }
        return count;
      });
    assert.match(await text(page, '#offset'), /^Loudness offset/);
    assert.ok((await orangeInLegend()) > 0, 'the legend shows the response colour');
    await page.click('#bypass');
    assert.match(await text(page, '#offset'), /^Bypassed: the effect runs with all gains at 0 dB/);
    assert.equal(await orangeInLegend(), 0, 'bypassed, the legend is grey');
    await page.select('#bypass-mode', 'off');
    assert.match(await text(page, '#offset'), /^Bypassed: the effect is switched off \(EFFECT_CMD_DISABLE\)/);
    assert.equal(await orangeInLegend(), 0, 'switched off, the legend is grey');
    await page.click('#bypass');
    assert.match(await text(page, '#offset'), /^Loudness offset/);
    assert.deepEqual(problems, []);
  });
});
