// The page as a user uses it: sliders, the device, bypass, export and import, the address, the
// curve on screen, and a file played in real time through the effect.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { OUTPUT, openTuner, pageSuite, testSignal, wavFile } from './harness.mjs';

const SAMPLE_RATE = 48000;

// Level change in dB of a quiet sine (-26 dBFS, below the RMS limiters' threshold) rendered with
// the page's settings, over the last half second (after the first block's fade-in), relative to
// the sine itself.
async function renderedLevel(page, hz) {
  return page.evaluate(
    async (frequency, rate) => {
      const frames = rate;
      const input = new Float32Array(frames);
      for (let i = 0; i < frames; ++i) input[i] = 0.05 * Math.sin((2 * Math.PI * frequency * i) / rate);
      const out = await window.tuner.renderCurrent(input, input);
      let inSquares = 0;
      let outSquares = 0;
      for (let i = frames / 2; i < frames; ++i) {
        inSquares += input[i] * input[i];
        outSquares += out.left[i] * out.left[i];
      }
      return 10 * Math.log10(outSquares / inSquares);
    },
    hz,
    SAMPLE_RATE,
  );
}

// The library's response at one frequency for the page's current settings.
const responseAt = (page, hz) =>
  page.evaluate((frequency) => {
    const { tenths, device } = window.tuner.state();
    const response = window.tuner.engine.response(tenths.map((t) => t / 10), device, 48000, [frequency]);
    return { total: response.total[0], offset: response.offsetDb };
  }, hz);

const sliderValues = (page) => page.$$eval('.gain-slider', (sliders) => sliders.map((s) => Number(s.value)));
const boxValues = (page) => page.$$eval('.gain-value', (boxes) => boxes.map((b) => b.value));
const queryOf = (page) => new URL(page.url()).searchParams;

describe('the tuning page', () => {
  const suite = pageSuite('page');

  test('a slider moves the curve, the address and the sound by the designed amount', async () => {
    const { page, problems } = await openTuner(suite.chromium.browser, suite.server.url);
    const flatCurve = await page.$eval('#curve', (canvas) => canvas.toDataURL());
    const slider = (await page.$$('.gain-slider'))[5];  // 1 kHz
    await slider.focus();
    for (let i = 0; i < 60; ++i) await page.keyboard.press('ArrowUp');  // 60 steps of 0.1 dB

    assert.deepEqual(await sliderValues(page), [0, 0, 0, 0, 0, 60, 0, 0, 0, 0]);
    assert.equal((await boxValues(page))[5], '6');
    assert.equal(queryOf(page).get('gains'), '0,0,0,0,0,6,0,0,0,0');
    assert.equal(await page.$eval('#export-list', (e) => e.value), '--gains 0,0,0,0,0,6,0,0,0,0');
    assert.notEqual(await page.$eval('#curve', (canvas) => canvas.toDataURL()), flatCurve);

    // +6 dB at 1 kHz: the sine comes out louder by 6 dB plus the loudness offset of this set.
    const designed = await responseAt(page, 1000);
    assert.ok(Math.abs(designed.total - designed.offset - 6) < 0.01, JSON.stringify(designed));
    assert.ok(designed.offset < -0.5, 'a boost lowers the whole signal');
    const rise = await renderedLevel(page, 1000);
    assert.ok(Math.abs(rise - designed.total) < 0.02, `rendered ${rise} dB, designed ${designed.total} dB`);

    // Bypass, both ways: the effect runs flat, or is switched off; the tuning stays.
    await page.click('#bypass');
    assert.ok(Math.abs(await renderedLevel(page, 1000)) < 1e-6);
    assert.deepEqual(await sliderValues(page), [0, 0, 0, 0, 0, 60, 0, 0, 0, 0]);
    await page.select('#bypass-mode', 'off');
    assert.deepEqual(await page.evaluate(() => window.tuner.state().bypassMode), 'off');
    assert.equal(await renderedLevel(page, 1000), 0);
    assert.deepEqual(await sliderValues(page), [0, 0, 0, 0, 0, 60, 0, 0, 0, 0]);
    await page.click('#bypass');
    assert.ok(Math.abs((await renderedLevel(page, 1000)) - designed.total) < 0.02, 'on again, the tuning is heard');
    await page.select('#bypass-mode', 'flat');

    // A typed value, rounded to the 0.1 dB grid; one out of range is refused.
    const box = (await page.$$('.gain-value'))[5];
    await box.click({ count: 3 });
    await box.type('-3.54\n');
    assert.equal((await sliderValues(page))[5], -35);
    await box.click({ count: 3 });
    await box.type('30\n');
    assert.equal((await sliderValues(page))[5], -35);
    assert.equal((await boxValues(page))[5], '-3.5');
    assert.deepEqual(problems, []);
  });

  test('on the speaker the two lowest bands are held flat, in the curve and in the sound', async () => {
    const { page, problems } = await openTuner(suite.chromium.browser, suite.server.url, '?gains=6,6,0,0,0,0,0,0,0,0');
    const onHeadphone = await renderedLevel(page, 31);
    await page.select('#device', 'speaker');
    assert.equal(queryOf(page).get('device'), 'speaker');
    assert.equal(await page.$$eval('.band.held', (held) => held.length), 2);
    assert.deepEqual(await sliderValues(page), [60, 60, 0, 0, 0, 0, 0, 0, 0, 0]);
    const designed = await responseAt(page, 31);
    assert.ok(Math.abs(designed.total) < 0.05, `flat on the speaker: ${designed.total} dB`);
    const onSpeaker = await renderedLevel(page, 31);
    assert.ok(onHeadphone > 1.5, `boosted on the headphone: ${onHeadphone} dB`);
    assert.ok(Math.abs(onSpeaker - designed.total) < 0.05, `on the speaker: ${onSpeaker} dB`);
    assert.deepEqual(problems, []);
  });

  test('export and import round-trip, and the address keeps the gains', async () => {
    const tuned = '4,3,1,0,-2.5,0,1.5,2,3,-1';
    const { page, problems } = await openTuner(suite.chromium.browser, suite.server.url, `?gains=${tuned}&device=headphone`);
    assert.deepEqual(await boxValues(page), tuned.split(','));
    assert.equal(await page.$eval('#export-list', (e) => e.value), `--gains ${tuned}`);

    // The SET_PARAM block: status 0, psize 4, vsize 40, id 100, then the float32 gains.
    const expected = Buffer.alloc(56);
    expected.writeUInt32LE(4, 4);
    expected.writeUInt32LE(40, 8);
    expected.writeInt32LE(100, 12);
    tuned.split(',').forEach((gain, band) => expected.writeFloatLE(Number(gain), 16 + 4 * band));
    const hex = await page.$eval('#export-hex', (e) => e.value);
    assert.equal(hex.replace(/ /g, ''), expected.toString('hex'));

    const file = join(suite.scratch, 'tuned.txt');
    writeFileSync(file, await page.$eval('#export-file', (e) => e.value));
    await page.click('#reset');
    assert.equal(queryOf(page).get('gains'), '0,0,0,0,0,0,0,0,0,0');
    await (await page.$('#import-file')).uploadFile(file);
    await page.waitForFunction(() => document.getElementById('import-note').textContent.startsWith('Loaded'));
    assert.deepEqual(await boxValues(page), tuned.split(','));
    assert.equal(queryOf(page).get('gains'), tuned);

    const bad = join(suite.scratch, 'bad.txt');
    writeFileSync(bad, '# not ten\n1, 2, 3\n');
    await (await page.$('#import-file')).uploadFile(bad);
    await page.waitForFunction(() => document.getElementById('import-note').textContent.includes('needs ten gains'));
    assert.deepEqual(await boxValues(page), tuned.split(','));

    await page.reload();
    await page.waitForSelector('body[data-ready="true"]');
    assert.deepEqual(await boxValues(page), tuned.split(','));
    assert.deepEqual(problems, []);
  });

  test('the screenshot shows a drawn curve', async () => {
    const { page, problems } = await openTuner(suite.chromium.browser, suite.server.url, '?gains=4,3,1,0,-2.5,0,1.5,2,3,-1');
    await page.setViewport({ width: 1100, height: 1800 });
    await page.evaluate(() => window.dispatchEvent(new Event('resize')));
    const curve = await page.$('#curve');
    await curve.screenshot({ path: join(OUTPUT, 'curve.png') });
    await page.screenshot({ path: join(OUTPUT, 'page.png'), fullPage: true });
    // Pixels in the colour of the response, across most of the plot's width and more than one row.
    const drawn = await page.$eval('#curve', (canvas) => {
      const { data, width, height } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
      const columns = new Set();
      const rows = new Set();
      for (let i = 0; i < width * height; ++i) {
        const [r, g, b] = data.subarray(4 * i, 4 * i + 3);
        if (Math.abs(r - 255) < 30 && Math.abs(g - 179) < 30 && Math.abs(b - 71) < 30) {
          columns.add(i % width);
          rows.add(Math.floor(i / width));
        }
      }
      return { columns: columns.size, rows: rows.size, width };
    });
    assert.ok(drawn.columns > drawn.width * 0.7, JSON.stringify(drawn));
    assert.ok(drawn.rows > 20, JSON.stringify(drawn));
    assert.deepEqual(problems, []);
  });

  test('a chosen file plays through the effect in real time', async () => {
    const { page, problems } = await openTuner(suite.chromium.browser, suite.server.url, '?gains=0,0,0,0,0,6,0,0,0,0');
    const { left, right } = testSignal(SAMPLE_RATE, 2 * SAMPLE_RATE, { silence: false });
    const file = join(suite.scratch, 'music.wav');
    writeFileSync(file, wavFile(left, right, SAMPLE_RATE));
    await (await page.$('#file')).uploadFile(file);
    await page.waitForFunction(() => document.getElementById('source-name').textContent.startsWith('music.wav'));
    await page.click('#play');
    await page.waitForFunction(() => document.getElementById('status').textContent.includes('en: 1'), { timeout: 10000 });
    await page.waitForFunction(() => /^-?\d/.test(document.getElementById('out-text').textContent), { timeout: 10000 });
    assert.match(await page.$eval('#status', (e) => e.textContent), /dev: 0x8  state: 1/);
    // The bypass that switches the effect off sends DISABLE and, switched back, ENABLE.
    await page.select('#bypass-mode', 'off');
    await page.click('#bypass');
    await page.waitForFunction(() => document.getElementById('status').textContent.includes('en: 0'));
    await page.click('#bypass');
    await page.waitForFunction(() => document.getElementById('status').textContent.includes('en: 1'));
    await page.select('#device', 'speaker');
    await page.waitForFunction(() => document.getElementById('status').textContent.includes('dev: 0x2'));
    const before = await page.$eval('#position', (e) => Number(e.value));
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.ok((await page.$eval('#position', (e) => Number(e.value))) !== before, 'the position moves');
    await page.click('#play');
    assert.equal(await page.$eval('#play', (e) => e.textContent), 'Play');

    await page.click('#example');
    await page.waitForFunction(() => document.getElementById('source-name').textContent.startsWith('Example signal'));
    assert.deepEqual(problems, []);
  });
});
