// Equalizes a file away from the page's thread, so that a long one does
// not freeze the page, and reports how far it has got. A WAV file is read
// block by block from its File and the output is handed back in parts,
// so that neither is ever whole in memory.
import { load } from './lib/index.js';
import { render } from './render.js';
import { readSamples } from './wav.js';

const loaded = load();
// The bytes of output gathered into one Blob before it goes to the page.
const kBlobBytes = 4 << 20;

// The samples of a WAV File, read when the equalizer needs them.
function fileReader(file, source) {
  const reader = new FileReaderSync();
  const at = { ...source, dataOffset: 0 };
  return (first, frames, clip) => {
    const start = source.dataOffset + first * source.blockAlign;
    const bytes = new Uint8Array(reader.readAsArrayBuffer(file.slice(start, start + frames * source.blockAlign)));
    return readSamples(bytes, at, 0, frames, clip);
  };
}

self.onmessage = async (event) => {
  const { id, name, input, settings } = event.data;
  try {
    const tv = await loaded;
    let reported = 0;
    const source = input.file ? { ...input, read: fileReader(input.file, input.source) } : input;
    const progress = (fraction) => {
      if (fraction - reported >= 0.01 || fraction === 1) {
        reported = fraction;
        self.postMessage({ id, progress: fraction });
      }
    };
    // The parts go into Blobs here, a few MiB each, so that only handles
    // cross to the page.
    let pending = [];
    let held = 0;
    const send = () => {
      if (pending.length) self.postMessage({ id, part: new Blob(pending) });
      pending = [];
      held = 0;
    };
    const part = (bytes) => {
      pending.push(bytes);
      held += bytes.length;
      if (held >= kBlobBytes) send();
    };
    const result = render(tv, name, source, settings, progress, part);
    send();
    self.postMessage({ id, done: true, messages: result.messages });
  } catch (e) {
    self.postMessage({ id, error: e.message });
  }
};
