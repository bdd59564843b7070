// The AudioWorklet processor 'tolvane-eq': the LADSPA and LV2 plugins'
// equalizer (plugins/common) compiled into the module, so a live graph
// gets their clamping of the controls, their smoothing of a change while
// audio plays and, for steady settings, exactly the library's samples.
// Add it with audioWorklet.addModule(workletUrl) and create
// new AudioWorkletNode(context, 'tolvane-eq', {processorOptions: {channels}}),
// or use createEqualizerNode() from the package.
import { compileModuleSync, Instance } from './core.js';

const instance = Instance.createSync(compileModuleSync());
const wasm = instance.exports;

// Ports of the plugins (plugins/common/eq_core.h): the six controls, the
// latency output, then the audio inputs and outputs.
const kControls = ['lowFreq', 'highFreq', 'lowGain', 'midGain', 'highGain', 'order'];
const kLatencyPort = 6;
const kFirstAudioPort = 7;

const descriptors = kControls.map((name, port) => ({
  name,
  minValue: wasm.tvjs_control_range(port, 0),
  maxValue: wasm.tvjs_control_range(port, 1),
  defaultValue: wasm.tvjs_control_range(port, 2),
  automationRate: 'k-rate',
}));

class TolvaneEqProcessor extends AudioWorkletProcessor {
  static get parameterDescriptors() {
    return descriptors;
  }

  constructor(options) {
    super();
    const channels = options?.processorOptions?.channels ?? options?.outputChannelCount?.[0] ?? 2;
    if (channels !== 1 && channels !== 2) this.fail(`the tolvane-eq processor takes 1 or 2 channels, not ${channels}`);
    this.channels = channels;
    this.plugin = wasm.tvjs_plugin_create(sampleRate, channels);
    if (this.plugin === 0) this.fail(`the tolvane-eq processor cannot run at ${sampleRate} Hz`);
    // Seven floats: the controls and the latency.
    this.ports = wasm.tvjs_alloc(4 * (kControls.length + 1));
    for (let port = 0; port <= kLatencyPort; ++port) {
      wasm.tvjs_plugin_connect(this.plugin, port, this.ports + 4 * port);
    }
    this.frames = 0;
    this.audio = 0;
    this.latency = -1;
    this.alive = true;
    this.port.onmessage = (event) => {
      if (event.data === 'close') this.close();
    };
    this.writeControls(descriptors.map((d) => [d.defaultValue]));
    wasm.tvjs_plugin_activate(this.plugin);
  }

  // The node only sees 'processorerror' without the reason: it goes to
  // the port first.
  fail(message) {
    this.port.postMessage({ error: message });
    throw new RangeError(message);
  }

  // Buffers for `frames` frames per channel, inputs first.
  connectAudio(frames) {
    if (this.audio !== 0) wasm.tvjs_free(this.audio);
    this.audio = wasm.tvjs_alloc(4 * frames * 2 * this.channels);
    this.frames = frames;
    for (let k = 0; k < 2 * this.channels; ++k) {
      wasm.tvjs_plugin_connect(this.plugin, kFirstAudioPort + k, this.audio + 4 * frames * k);
    }
  }

  writeControls(values) {
    const f32 = instance.views().f32;
    values.forEach((v, port) => {
      f32[this.ports / 4 + port] = v[0];
    });
  }

  process(inputs, outputs, parameters) {
    if (!this.alive) return false;
    const output = outputs[0];
    const frames = output[0].length;
    if (frames > this.frames) this.connectAudio(frames);
    this.writeControls(kControls.map((name) => parameters[name]));
    const input = inputs[0];
    let f32 = instance.views().f32;
    const base = this.audio / 4;
    for (let ch = 0; ch < this.channels; ++ch) {
      const at = base + ch * this.frames;
      if (ch < input.length) f32.set(input[ch].subarray(0, frames), at);
      else f32.fill(0, at, at + frames);
    }
    wasm.tvjs_plugin_run(this.plugin, frames);
    f32 = instance.views().f32;
    for (let ch = 0; ch < output.length && ch < this.channels; ++ch) {
      const at = base + (this.channels + ch) * this.frames;
      output[ch].set(f32.subarray(at, at + frames));
    }
    const latency = f32[this.ports / 4 + kLatencyPort];
    if (latency !== this.latency) {
      this.latency = latency;
      this.port.postMessage({ latency });
    }
    return true;
  }

  // Frees the instance; the node outputs nothing after.
  close() {
    if (!this.alive) return;
    this.alive = false;
    wasm.tvjs_plugin_destroy(this.plugin);
    wasm.tvjs_free(this.ports);
    if (this.audio !== 0) wasm.tvjs_free(this.audio);
  }
}

registerProcessor('tolvane-eq', TolvaneEqProcessor);
