// The page's Fit against `tesk-eq fit`: the same target file gives the same gains, the fit's
// error is shown, a target that cannot be used says why with its line, and the live spectrum
// draws while audio plays.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { LIBRARY, ROOT, openTuner, pageSuite } from './harness.mjs';

const TOOL = process.env.TESK_EQ_TOOL ?? join(ROOT, 'build/default/tools/tesk-eq');
const EXAMPLES = join(ROOT, 'tools/fit/examples');

function toolFit(file, device, extra = []) {
  const args = ['fit', file, '--json', '--device', device, '--library', LIBRARY, ...extra];
  return JSON.parse(execFileSync(TOOL, args, { encoding: 'utf8' }));
}

async function fitOnPage(page) {
  await page.evaluate(() => {
    document.querySelector('#fit-note').textContent = '';
  });
  await page.click('#fit');
  await page.waitForFunction(() => document.querySelector('#fit-note').textContent !== '');
  return {
    gains: (await sliderValues(page)).map((t) => t / 10),
    rms: await page.$eval('#fit-note', (note) => Number(note.dataset.rms)),
  };
}

const sliderValues = (page) => page.$$eval('.gain-slider', (sliders) => sliders.map((s) => Number(s.value)));

describe('the page fits the gains to a target', () => {
  const suite = pageSuite('fit');

  test('as tesk-eq fit does, for each format and device', async () => {
    const { page, problems } = await openTuner(suite.chromium.browser, suite.server.url);
    const cases = [
      ['headphone-ParametricEQ.txt', 'headphone'],
      ['headphone-FixedBandEQ.txt', 'headphone'],
      ['iem-GraphicEQ.txt', 'headphone'],
      ['openback-ParametricEQ.txt', 'speaker'],
    ];
    for (const [name, device] of cases) {
      const file = join(EXAMPLES, name);
      const tool = toolFit(file, device);
      await page.select('#device', device);
      await (await page.$('#target-file')).uploadFile(file);
      await page.waitForFunction(() => !document.querySelector('#fit').disabled);
      const { gains, rms } = await fitOnPage(page);
      assert.deepEqual(gains, tool.gains, `${name} on the ${device}`);
      assert.ok(Math.abs(rms - tool.rms_error_db) < 1e-6, `${name}: ${rms} against ${tool.rms_error_db}`);
      assert.match(await page.$eval('#fit-note', (note) => note.textContent), /dB RMS/);
    }

    // A measurement brought to a target curve, as --measurement --target does.
    const measured = join(EXAMPLES, 'speaker-measurement.txt');
    const aim = join(EXAMPLES, 'house-curve.csv');
    const tool = toolFit(measured, 'speaker', ['--measurement', '--target', aim, '--max-boost', '6']);
    await page.select('#device', 'speaker');
    await (await page.$('#target-file')).uploadFile(measured);
    await (await page.$('#aim-file')).uploadFile(aim);
    await page.waitForFunction(() => document.querySelector('#measurement').checked);
    await page.$eval('#max-boost', (box) => {
      box.value = '6';
    });
    const { gains, rms } = await fitOnPage(page);
    assert.deepEqual(gains, tool.gains, 'the speaker measurement');
    assert.ok(Math.abs(rms - tool.rms_error_db) < 1e-6, `measurement: ${rms} against ${tool.rms_error_db}`);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('a target that cannot be used is named with its line', async () => {
    const { page } = await openTuner(suite.chromium.browser, suite.server.url);
    const bad = join(suite.scratch, 'bad.txt');
    writeFileSync(bad, 'Preamp: -2 dB\nFilter 1: ON PK Fc 100 Hz Gain 3 dB Q 1\nFilter 2: ON XX Fc 1 Hz Gain 1 dB Q 1\n');
    await (await page.$('#target-file')).uploadFile(bad);
    await page.waitForFunction(() => /bad\.txt:3:/.test(document.querySelector('#target-note').textContent));
    assert.ok(await page.$eval('#fit', (button) => button.disabled));
    await page.close();
  });

  test('the spectrum draws while audio plays', async () => {
    const { page, problems } = await openTuner(suite.chromium.browser, suite.server.url);
    await page.click('#example');
    await page.click('#play');
    await page.waitForFunction(() => document.querySelector('#play').textContent === 'Pause');
    await new Promise((done) => setTimeout(done, 800));
    // The output line's colour appears on the spectrum canvas.
    const lit = await page.$eval('#spectrum', (canvas) => {
      const { data } = canvas.getContext('2d').getImageData(0, 30, canvas.width, canvas.height - 30);
      let count = 0;
      for (let i = 0; i < data.length; i += 4) if (data[i] > 200 && data[i + 1] > 140 && data[i + 2] < 110) count += 1;
      return count;
    });
    assert.ok(lit > 50, `only ${lit} pixels of the output spectrum`);
    await page.click('#play');
    assert.deepEqual(problems, []);
    await page.close();
  });
});
