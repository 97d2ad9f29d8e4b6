// Audio of more than two channels mixed to the effect's stereo the way tesk-eq --downmix mixes a
// file without a channel map: the channels in WAV's default speaker order, centre and surrounds
// at -3 dB, a back centre at -6 dB on both sides, the LFE dropped. The browser's decoder gives
// the channels but not their map, so the default order is the one there is.
const HALF_POWER = Math.SQRT1_2;
const WEIGHTS = {
  FL: [1, 0],
  FR: [0, 1],
  FC: [HALF_POWER, HALF_POWER],
  LFE: [0, 0],
  BL: [HALF_POWER, 0],
  BR: [0, HALF_POWER],
  SL: [HALF_POWER, 0],
  SR: [0, HALF_POWER],
  BC: [0.5, 0.5],
};
const LAYOUTS = {
  3: ['FL', 'FR', 'FC'],
  4: ['FL', 'FR', 'BL', 'BR'],
  5: ['FL', 'FR', 'FC', 'BL', 'BR'],
  6: ['FL', 'FR', 'FC', 'LFE', 'BL', 'BR'],
  7: ['FL', 'FR', 'FC', 'LFE', 'BC', 'SL', 'SR'],
  8: ['FL', 'FR', 'FC', 'LFE', 'BL', 'BR', 'SL', 'SR'],
};

// What the page plays of `channels` channels: {description, weights} (weights null for mono and
// stereo, which need no mix), or {error} when there is no mix for them.
export function stereoPlan(channels) {
  if (channels === 1) return { description: 'mono, fed to both sides', weights: null };
  if (channels === 2) return { description: 'stereo', weights: null };
  const layout = LAYOUTS[channels];
  if (!layout) {
    return { error: `${channels} channels: the effect takes stereo, and tesk-eq --downmix mixes 3 to 8 channels to it` };
  }
  const name = layout.includes('LFE') ? `${channels - 1}.1 (${channels} channels` : `${channels} channels (`;
  return {
    description:
      `${name}, default layout) mixed down to stereo as tesk-eq --downmix does: ` +
      `centre and surrounds at -3 dB${layout.includes('LFE') ? ', LFE dropped' : ''}`,
    weights: layout.map((position) => WEIGHTS[position]),
  };
}

// The two channels the effect gets; `channel(c)` gives channel c's samples.
export function mixToStereo(weights, length, channel) {
  const left = new Float32Array(length);
  const right = new Float32Array(length);
  const inputs = weights.map((_, c) => channel(c));
  for (let i = 0; i < length; ++i) {
    let l = 0;
    let r = 0;
    weights.forEach(([toLeft, toRight], c) => {
      l += toLeft * inputs[c][i];
      r += toRight * inputs[c][i];
    });
    left[i] = l;
    right[i] = r;
  }
  return { left, right };
}
