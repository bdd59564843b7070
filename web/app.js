// The page: a file in, the settings, the response chart, listening through
// the AudioWorklet with an A/B switch, and the equalized 16-bit WAV out,
// rendered in a worker.
import { createEqualizerNode, load } from './lib/index.js';
import { drawResponse } from './chart.js';
import { kSettingNames } from './render.js';
import { kindOfBlob, readFlac, readWavBlob } from './wav.js';

const $ = (id) => document.getElementById(id);
const tv = await load();
$('version').textContent = tv.version;

const kPreviewRate = 48000;
// The lowest rate a browser's audio contexts and buffers take.
const kLowestBrowserRate = 3000;
const state = {
  file: null, // {name, kind: 'wav' | 'flac', blob, info}
  typed: new Set(), // the crossovers the user has set
  decoded: null, // AudioBuffer, for listening and for FLAC
  context: null,
  graph: null, // {source, node, a, b}
  job: 0,
  busy: false, // the worker is rendering job
  parts: [], // the download so far, as Blobs
};
const kCrossoverNames = { lowFreq: 'low / mid crossover', highFreq: 'mid / high crossover' };

// The Equalizer options the form gives: a crossover the user has not set
// is left to its default, which moves below half the rate as in tolvane-eq.
function formSettings() {
  const s = {};
  for (const name of kSettingNames) {
    if ((name === 'lowFreq' || name === 'highFreq') && !state.typed.has(name)) continue;
    const value = Number($(name).value);
    s[name] = name === 'order' ? Math.round(value) : value;
  }
  s.totalLevels = $('totalLevels').checked;
  return s;
}

function rateAndChannels() {
  return state.file ? [state.file.info.rate, state.file.info.channels] : [kPreviewRate, 1];
}

function showMessages(list) {
  $('messages').replaceChildren(
    ...list.map((m) => {
      const li = document.createElement('li');
      li.textContent = m;
      if (m.startsWith('warning:')) li.className = 'warning';
      if (m.startsWith('error:')) {
        li.className = 'error';
        li.setAttribute('role', 'alert');
      }
      return li;
    }),
  );
}

// The settings as the equalizer takes them at this rate, or null with the
// reason shown.
function currentEqualizer() {
  const [rate] = rateAndChannels();
  const empty = ['lowFreq', 'highFreq'].find((name) => state.typed.has(name) && $(name).value.trim() === '');
  try {
    if (empty) throw new Error(`the ${kCrossoverNames[empty]} is empty: give it in Hz`);
    return new tv.Equalizer({ rate, ...formSettings() });
  } catch (e) {
    $('settings-note').textContent = e.message;
    $('settings-note').className = 'info error';
    return null;
  }
}

// A level as the page shows it: a true minus sign, one decimal, the unit.
const dB = (v, digits = 1) => `${v < 0 ? '−' : ''}${Math.abs(v).toFixed(digits)} dB`;

function update() {
  for (const name of ['lowGain', 'midGain', 'highGain']) {
    const text = dB(Number($(name).value));
    document.querySelector(`output[for=${name}]`).textContent = text;
    $(name).setAttribute('aria-valuetext', text);
  }
  $('gains-legend').textContent = $('totalLevels').checked ? 'Levels of the total response' : 'Band gains';
  const eq = currentEqualizer();
  if (!eq) return;
  const notes = [];
  if (eq.note) notes.push(eq.note);
  for (const name of ['lowFreq', 'highFreq']) if (!state.typed.has(name)) $(name).value = String(eq[name]);
  let targets = [];
  if (eq.levels) {
    targets = eq.levels.frequencies.map((frequency, i) => ({ frequency, level: eq.levels.targets[i] }));
    const gains = eq.levels.gains.map((g) => `${dB(20 * Math.log10(Math.abs(g)), 2)}${g < 0 ? ' inverted' : ''}`).join(', ');
    notes.push(`solved band gains (low, mid, high): ${gains}`);
    if (!eq.levels.ok) notes.push('these levels cannot all be reached: the gains come closest');
  }
  $('settings-note').textContent = notes.join('; ');
  $('settings-note').className = 'info';
  const [rate] = rateAndChannels();
  drawResponse($('chart'), tv, { params: eq.params, rate, order: eq.order, crossovers: [eq.lowFreq, eq.highFreq], targets });
  updateWorklet(eq);
}

// The worklet takes the band gains in dB, as the plugins do; with levels
// as asked those are the solved gains, whose sign it cannot carry.
function workletValues(eq) {
  const values = { lowFreq: eq.lowFreq, highFreq: eq.highFreq, order: eq.order };
  const gains = eq.levels ? eq.levels.gains : null;
  ['lowGain', 'midGain', 'highGain'].forEach((name, i) => {
    values[name] = gains ? 20 * Math.log10(Math.max(Math.abs(gains[i]), 1e-6)) : eq[name];
  });
  return values;
}

function updateWorklet(eq) {
  const note = [];
  if (eq.levels && eq.levels.gains.some((g) => g < 0)) {
    note.push('an inverted band cannot be heard live; the download has it');
  }
  const values = workletValues(eq);
  if (Object.entries(values).some(([name, v]) => {
    const c = tv.controls.find((d) => d.name === name);
    return v < c.minValue || v > c.maxValue;
  })) {
    note.push('a setting is beyond what the live equalizer takes and is played at its limit; the download is exact');
  }
  const [rate] = rateAndChannels();
  if (state.file && rate < kLowestBrowserRate) {
    note.push(`the browser cannot play audio at ${rate} Hz (it plays ${kLowestBrowserRate} Hz and up); the download is made as usual`);
  } else if (state.graph && state.context.sampleRate !== rate) {
    note.push(`played at ${state.context.sampleRate} Hz, resampled`);
  }
  $('listen-note').textContent = note.join('; ');
  if (!state.graph) return;
  const t = state.context.currentTime;
  for (const [name, v] of Object.entries(values)) state.graph.node.parameters.get(name).setValueAtTime(v, t);
}

async function openFile(file) {
  stop();
  delete $('file-info').dataset.name;
  state.decoded = null;
  // A download still being rendered is for the file before.
  cancel();
  try {
    // A WAV file is read by its headers only; a FLAC file whole, since
    // the browser decodes it whole.
    const kind = await kindOfBlob(file);
    const info = kind === 'wav' ? await readWavBlob(file) : readFlac(new Uint8Array(await file.arrayBuffer()));
    state.file = { name: file.name, kind, blob: file, info };
    const seconds = info.frames / info.rate;
    const depth = info.floating ? `${info.bits}-bit float` : `${info.bits}-bit`;
    const parts = [`${kind.toUpperCase()}, ${info.rate} Hz, ${info.channels} ${info.channels === 1 ? 'channel' : 'channels'}, ${depth}, ${seconds.toFixed(2)} s`];
    const low = info.rate < kLowestBrowserRate;
    if (low && kind === 'flac') parts.push(`the browser cannot decode FLAC at ${info.rate} Hz (it decodes ${kLowestBrowserRate} Hz and up): tolvane-eq equalizes it`);
    $('file-info').textContent = `${file.name}: ${parts.join('; ')}`;
    $('play').disabled = low;
    $('equalize').disabled = low && kind === 'flac';
  } catch (e) {
    state.file = null;
    $('file-info').textContent = `${file.name}: ${e.message}`;
    $('play').disabled = true;
    $('equalize').disabled = true;
  }
  $('file-info').dataset.name = file.name;
  $('download').hidden = true;
  showMessages([]);
  update();
}

// The browser's decoder at the file's own rate: for FLAC (and for
// listening) the samples a 16-bit file holds, as exact floats.
async function decode() {
  if (state.decoded) return state.decoded;
  const { info, blob } = state.file;
  const context = new OfflineAudioContext(info.channels, 1, info.rate);
  state.decoded = await context.decodeAudioData(await blob.arrayBuffer());
  return state.decoded;
}

async function play() {
  stop();
  const [rate] = rateAndChannels();
  if (!state.context || state.context.sampleRate !== rate) {
    if (state.context) await state.context.close();
    try {
      state.context = new AudioContext({ sampleRate: rate });
    } catch {
      state.context = new AudioContext();
    }
  }
  const context = state.context;
  await context.resume();
  const buffer = await decode();
  const eq = currentEqualizer();
  if (!eq) return;
  const channels = Math.min(2, buffer.numberOfChannels);
  const node = await createEqualizerNode(context, { channels, ...workletValues(eq) });
  const source = new AudioBufferSourceNode(context, { buffer, loop: true });
  const a = new GainNode(context);
  const b = new GainNode(context);
  source.connect(a).connect(context.destination);
  source.connect(node).connect(b).connect(context.destination);
  state.graph = { source, node, a, b };
  switchAb();
  source.start();
  $('stop').disabled = false;
  update();
}

function stop() {
  if (!state.graph) return;
  state.graph.source.stop();
  state.graph.source.disconnect();
  state.graph.node.port.postMessage('close');
  state.graph.node.disconnect();
  state.graph = null;
  $('stop').disabled = true;
}

function switchAb() {
  if (!state.graph) return;
  const b = document.querySelector('input[name=ab]:checked').value === 'b';
  const t = state.context.currentTime;
  state.graph.a.gain.setTargetAtTime(b ? 0 : 1, t, 0.01);
  state.graph.b.gain.setTargetAtTime(b ? 1 : 0, t, 0.01);
}

function startWorker() {
  const w = new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });
  w.onmessage = (event) => {
    const m = event.data;
    if (m.id !== state.job) return;
    if (m.progress !== undefined) $('progress').value = m.progress;
    else if (m.part) state.parts.push(m.part);
    else finish(m.id, m);
  };
  return w;
}
let worker = startWorker();

// Stops a render in progress: its worker, busy in its loop, is ended and
// a fresh one started, so that the next job does not wait behind it.
function cancel() {
  ++state.job;
  state.parts = [];
  $('progress').hidden = true;
  if (!state.busy) return;
  worker.terminate();
  worker = startWorker();
  state.busy = false;
}

async function equalize() {
  cancel();
  const file = state.file;
  const id = state.job;
  $('download').hidden = true;
  $('progress').hidden = false;
  $('progress').value = 0;
  showMessages([]);
  let input;
  let transfer = [];
  try {
    if (file.kind === 'wav') {
      input = { kind: 'wav', file: file.blob, source: file.info };
    } else {
      const buffer = await decode();
      const channels = Array.from({ length: buffer.numberOfChannels }, (_, c) => buffer.getChannelData(c).slice());
      input = { kind: 'decoded', info: file.info, channels };
      transfer = channels.map((c) => c.buffer);
    }
  } catch (e) {
    finish(id, { error: `cannot decode ${file.name}: ${e.message}` });
    return;
  }
  if (id !== state.job) return;
  state.busy = true;
  worker.postMessage({ id, name: file.name, input, settings: formSettings() }, transfer);
}

function finish(id, result) {
  if (id !== state.job) return;
  state.busy = false;
  $('progress').hidden = true;
  $('equalize').disabled = !state.file;
  if (result.error) {
    showMessages([`error: ${result.error}`]);
    return;
  }
  const link = $('download');
  if (link.href) URL.revokeObjectURL(link.href);
  link.href = URL.createObjectURL(new Blob(state.parts, { type: 'audio/wav' }));
  state.parts = [];
  link.download = `${state.file.name.replace(/\.[^.]*$/, '')}-equalized.wav`;
  link.textContent = `download ${link.download}`;
  link.hidden = false;
  showMessages(result.messages);
  link.click();
}

$('file').addEventListener('change', (e) => {
  if (e.target.files[0]) openFile(e.target.files[0]);
});
// A file dropped beside the drop zone is not opened by the browser instead.
for (const type of ['dragover', 'drop']) window.addEventListener(type, (e) => e.preventDefault());
const drop = $('drop');
drop.addEventListener('dragover', (e) => {
  e.preventDefault();
  drop.classList.add('over');
});
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
// From the keyboard the drop zone opens the file chooser.
drop.addEventListener('keydown', (e) => {
  if (e.target !== drop || (e.key !== 'Enter' && e.key !== ' ')) return;
  e.preventDefault();
  $('file').click();
});
drop.addEventListener('drop', (e) => {
  e.preventDefault();
  drop.classList.remove('over');
  if (e.dataTransfer.files[0]) openFile(e.dataTransfer.files[0]);
});
$('settings').addEventListener('input', (e) => {
  if (e.target.id === 'lowFreq' || e.target.id === 'highFreq') state.typed.add(e.target.id);
  update();
});
$('settings').addEventListener('submit', (e) => e.preventDefault());
$('play').addEventListener('click', () => play().catch((e) => ($('listen-note').textContent = e.message)));
$('stop').addEventListener('click', stop);
for (const r of document.querySelectorAll('input[name=ab]')) r.addEventListener('change', switchAb);
$('equalize').addEventListener('click', equalize);
window.addEventListener('resize', update);
update();
