// Equalizes a file away from the page's thread, so that a long one does
// not freeze the page, and reports how far it has got.
import { load } from './lib/index.js';
import { render } from './render.js';

const loaded = load();

self.onmessage = async (event) => {
  const { id, name, input, settings } = event.data;
  try {
    const tv = await loaded;
    let reported = 0;
    const result = render(tv, name, input, settings, (fraction) => {
      if (fraction - reported >= 0.01 || fraction === 1) {
        reported = fraction;
        self.postMessage({ id, progress: fraction });
      }
    });
    self.postMessage({ id, wav: result.wav, messages: result.messages }, [result.wav.buffer]);
  } catch (e) {
    self.postMessage({ id, error: e.message });
  }
};
