// Written as a TypeScript user of the package would; compiled with --strict
// against the declarations only (js.types).
import { createEqualizerNode, load, workletUrl } from 'tolvane';
import type { Equalizer, Params, Record, SolvedLevels, Tolvane } from 'tolvane';

async function main(): Promise<void> {
  const tv: Tolvane = await load();
  const params: Params = tv.design(48000, { lowGain: 6, midGain: -6, highGain: 3 });
  const left: Record = new tv.Record();
  const right = new tv.Record();
  for (const r of [left, right]) {
    r.lowcoef = params.lowcoef;
    r.highcoef = params.highcoef;
    r.lowgain = params.lowgain;
    r.midgain = params.midgain;
    r.highgain = params.highgain;
  }
  const status: number = tv.reset(left, right);
  const block = new Int16Array(2 * 512);
  tv.writebuff(block, 512, 2, left, right, 2);
  tv.writebuff(block, 1024, 1, left, null, 2);
  const words: Int32Array = left.words;
  const stages: Float32Array = left.lowstage;
  left.free();
  right.free();

  const eq: Equalizer = new tv.Equalizer({ rate: 44100, channels: 2, lowGain: 3, order: 3, rounding: 'even' });
  const out: Float32Array = eq.process(new Float32Array(2048));
  const same: Int16Array = eq.process(block, { out: block });
  eq.lowGain = -3;
  const latency: number = eq.latency;
  const tail = eq.flush();
  const twin: Equalizer = eq.copy();
  const whole: Float64Array = tv.equalize(new Float64Array(100), 48000, { channels: 1, highGain: 2 });
  const solved: SolvedLevels = tv.solveLevels(48000, { lowGain: 6, highGain: 3 });
  const reached: boolean = solved.ok && eq.levels === null;
  const response = tv.response(params, { rate: 48000, order: 2, frequencies: [100, 1000, 10000] });
  const total: Float64Array = response.total;
  console.log(status, words.length, stages.length, out.length, same.length, latency, tail.length, twin.rate);
  console.log(whole.length, reached, total[0], tv.controls.map((c) => c.name), workletUrl.href, tv.version);
}

async function live(context: AudioContext): Promise<void> {
  const node: AudioWorkletNode = await createEqualizerNode(context, { channels: 2, lowGain: 4 });
  const bundled = await createEqualizerNode(context, { workletUrl: '/assets/worklet.js' });
  bundled.port.onmessage = (event: MessageEvent) => console.log(event.data);
  node.parameters.get('lowGain')?.setValueAtTime(6, context.currentTime);
}

void main();
void live;
