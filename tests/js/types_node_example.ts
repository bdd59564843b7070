// A Node project's use of the package: no DOM library, only Node's types
// (js.types_node compiles it with lib es2022 and types node).
import { readFileSync } from 'node:fs';
import { load } from 'tolvane';
import type { Rounding, Tolvane } from 'tolvane';

async function main(): Promise<void> {
  const tv: Tolvane = await load();
  const bytes = readFileSync('in.raw');
  const x = new Int16Array(bytes.buffer, bytes.byteOffset, bytes.length / 2);
  const y: Int16Array = tv.equalize(x, 48000, { channels: 2, lowGain: 6 });
  const rounding: Rounding = 'even';
  const eq = new tv.Equalizer({ rate: 48000, channels: 2, rounding });
  const z: Float64Array = eq.process(new Float64Array(64));
  console.log(y.length, z.length, eq.rounding, tv.response(eq.params, { rate: 48000, order: 2, frequencies: [1000] }).total[0]);
}

void main();
