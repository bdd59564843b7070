// tolvane for JavaScript: the equalizer library compiled to WebAssembly.
// The C calls are here as they are (Record, reset, writebuff), so a host
// ports its code line by line, and so are the Python module's (design,
// Equalizer, equalize), with the same settings, results and messages.
import { compileModule, Instance, usesSimd } from './core.js';

const kRecordWords = 21;
const kRecordBytes = 4 * kRecordWords;
// Word offsets of the record's fields (tolvane.h).
const kIntFields = { sparecoef: 0, lowcoef: 5, highcoef: 10, lowgain: 18, midgain: 19, highgain: 20 };
const kStageFields = { sparestage: [1, 4], lowstage: [6, 4], highstage: [11, 4], history: [15, 3] };
const kParamFields = ['lowcoef', 'highcoef', 'lowgain', 'midgain', 'highgain'];
// The settings in the order the module takes them.
const kSettings = ['lowFreq', 'highFreq', 'lowGain', 'midGain', 'highGain', 'order'];
const kSampleTypes = [Int16Array, Float32Array, Float64Array];
// Frames per call into the module: bounds the memory a long array needs.
const kChunkFrames = 65536;
// Makes Equalizer's constructor copy another one.
const kCopy = Symbol('copy');

/** Where the AudioWorklet processor is, for audioWorklet.addModule(). */
export const workletUrl = new URL('./worklet.js', import.meta.url);

function typeName(value) {
  if (value === null) return 'null';
  if (typeof value === 'object') return value.constructor ? value.constructor.name : 'object';
  return typeof value;
}

function checkInteger(name, value) {
  if (!Number.isInteger(value)) {
    throw new TypeError(`${name} must be an integer, not ${typeof value === 'number' ? value : typeName(value)}`);
  }
}

function checkNumber(name, value) {
  if (typeof value !== 'number') throw new TypeError(`${name} must be a number, not ${typeName(value)}`);
}

// A number as C's %g writes it, as the design's messages give numbers.
function g(v) {
  if (Number.isNaN(v)) return 'nan';
  if (!Number.isFinite(v)) return v < 0 ? '-inf' : 'inf';
  if (v === 0) return '0';
  const exponent = Number(v.toExponential(5).split('e')[1]);
  const trim = (t) => (t.includes('.') ? t.replace(/\.?0+$/, '') : t);
  if (exponent < -4 || exponent >= 6) {
    const [mantissa] = v.toExponential(5).split('e');
    return `${trim(mantissa)}e${exponent < 0 ? '-' : '+'}${String(Math.abs(exponent)).padStart(2, '0')}`;
  }
  return trim(v.toFixed(5 - exponent));
}

// A sample rate as tolvane-eq takes one: a whole number of Hz. Whether it
// is positive and finite the design checks (checkRate's `all` does it too).
function checkRate(rate, all = false) {
  checkNumber('rate', rate);
  if (all && !(rate > 0 && Number.isFinite(rate))) {
    throw new RangeError(`sample rate must be positive and finite; ${g(rate)} Hz given`);
  }
  if (Number.isFinite(rate) && !Number.isInteger(rate)) {
    throw new RangeError(`sample rate must be a whole number of Hz; ${g(rate)} Hz given`);
  }
}

// How float samples are rounded to 16 bits: halves away from zero as the
// plugins and the worklet do, or to even as tolvane-eq and the page do.
const kRoundings = ['away', 'even'];

function checkRounding(rounding) {
  if (rounding === undefined) return 'away';
  if (!kRoundings.includes(rounding)) {
    throw new RangeError(`rounding must be 'away' or 'even', not ${typeof rounding === 'string' ? `'${rounding}'` : typeName(rounding)}`);
  }
  return rounding;
}

// x (full scale +-1) to 16 bits, ties to even, clipped; NaN is 0: the
// rounding of tolvane-eq.
function toPcm16Even(x) {
  const v = x * 32768;
  if (Number.isNaN(v)) return 0;
  if (v >= 32767.5) return 32767;
  if (v <= -32768.5) return -32768;
  let r = Math.floor(v);
  const frac = v - r;
  if (frac > 0.5 || (frac === 0.5 && r % 2 !== 0)) r += 1;
  return Math.max(r, -32768);
}

// Checks an options object against the names it may hold.
function readOptions(options, allowed) {
  if (options === undefined) return {};
  if (options === null || typeof options !== 'object') {
    throw new TypeError(`options must be an object, not ${typeName(options)}`);
  }
  for (const key of Object.keys(options)) {
    if (!allowed.includes(key)) {
      throw new TypeError(`unknown option '${key}' (options: ${allowed.join(', ')})`);
    }
  }
  return options;
}

function sampleType(samples) {
  const type = kSampleTypes.findIndex((t) => samples instanceof t);
  if (type < 0) {
    throw new TypeError(`samples must be an Int16Array, a Float32Array or a Float64Array, not ${typeName(samples)}`);
  }
  return type;
}

// The module's instance, made once by load(); everything below runs after it.
let instance = null;
let wasm = null;
let defaults = null;
const addresses = new WeakMap();


// The settings an options object gives, over `base`; which crossovers it
// names.
function settingsFrom(options, base) {
  const settings = { ...base };
  for (const name of kSettings) {
    if (options[name] === undefined) continue;
    if (name === 'order') {
      checkInteger('order', options.order);
      // The module takes it as a 32-bit integer.
      if (Math.abs(options.order) > 2 ** 31 - 1) throw new RangeError(`order must be 1, 2, 3 or 4; ${options.order} given`);
    } else {
      checkNumber(name, options[name]);
    }
    settings[name] = options[name];
  }
  return settings;
}

// Fits settings to the rate and designs the record values: throws
// RangeError with the reason when they cannot work.
function prepare(rate, settings, typed, totalLevels) {
  checkRate(rate);
  const address = instance.scratch(8 * 6 + 8 * 13 + 4 * 5);
  const at = address / 8;
  let views = instance.views();
  kSettings.forEach((name, i) => {
    views.f64[at + i] = settings[name];
  });
  const paramsAddress = address + 8 * 6 + 8 * 13;
  const mask = (typed.lowFreq ? 1 : 0) | (typed.highFreq ? 2 : 0);
  const failed = wasm.tvjs_prepare(rate, address, mask, totalLevels ? 1 : 0, paramsAddress, address + 8 * 6);
  if (failed) throw new RangeError(instance.text(wasm.tvjs_error()));
  views = instance.views();
  const fitted = Object.fromEntries(kSettings.map((name, i) => [name, views.f64[at + i]]));
  const params = Object.freeze(
    Object.fromEntries(kParamFields.map((name, i) => [name, views.i32[paramsAddress / 4 + i]])),
  );
  let levels = null;
  if (totalLevels) {
    const s = views.f64.slice(at + 6, at + 6 + 13);
    levels = Object.freeze({
      gains: Array.from(s.subarray(0, 3)),
      frequencies: Array.from(s.subarray(3, 6)),
      targets: Array.from(s.subarray(6, 9)),
      reached: Array.from(s.subarray(9, 12)),
      ok: s[12] === 1,
    });
  }
  return { settings: fitted, params, levels, note: instance.text(wasm.tvjs_note()) };
}

// A default crossover moved to fit the rate is said on the console, as
// the Python module warns.
function warned(prepared) {
  if (prepared.note) console.warn(`tolvane: ${prepared.note}`);
  return prepared;
}

function typedIn(options) {
  return { lowFreq: options.lowFreq !== undefined, highFreq: options.highFreq !== undefined };
}

function checkParams(params) {
  if (params === null || typeof params !== 'object') {
    throw new TypeError(`params must be an object with ${kParamFields.join(', ')}, not ${typeName(params)}`);
  }
  for (const name of kParamFields) checkInteger(`params.${name}`, params[name]);
}

/** A tolv3 record in the module's memory: 84 bytes, 21 words. */
class Record {
  constructor() {
    const address = wasm.tvjs_alloc(kRecordBytes);
    if (address === 0) throw new RangeError('cannot allocate a record in the WebAssembly memory');
    instance.views().u8.fill(0, address, address + kRecordBytes);
    addresses.set(this, address);
  }

  /** The 21 words (valid until the module's memory grows: take it again after a call). */
  get words() {
    return new Int32Array(instance.views().buffer, addressOf(this, 'record'), kRecordWords);
  }

  /** Gives the record's memory back; the record cannot be used after. */
  free() {
    const address = addresses.get(this);
    if (address !== undefined) wasm.tvjs_free(address);
    addresses.delete(this);
  }
}
for (const [name, word] of Object.entries(kIntFields)) {
  Object.defineProperty(Record.prototype, name, {
    get() {
      return instance.views().i32[addressOf(this, 'record') / 4 + word];
    },
    set(value) {
      checkInteger(name, value);
      if (value < -(2 ** 31) || value > 2 ** 31 - 1) {
        throw new RangeError(`${name} must fit in 32 bits (-2147483648 ... 2147483647); ${value} given`);
      }
      instance.views().i32[addressOf(this, 'record') / 4 + word] = value;
    },
  });
}
for (const [name, [word, count]] of Object.entries(kStageFields)) {
  Object.defineProperty(Record.prototype, name, {
    get() {
      return new Float32Array(instance.views().buffer, addressOf(this, 'record') + 4 * word, count);
    },
  });
}

function addressOf(record, name) {
  const address = record instanceof Record ? addresses.get(record) : undefined;
  if (address === undefined) {
    throw new TypeError(
      record instanceof Record ? `${name} has been freed` : `${name} must be a Record, not ${typeName(record)}`,
    );
  }
  return address;
}

/** reset(left, right): the fifteen state words of both records to 1e-9. Returns 0. */
function reset(left, right) {
  return wasm.reset(addressOf(left, 'left'), addressOf(right, 'right'));
}

/**
 * writebuff(samples, frames, channels, left, right, order): equalizes
 * frames x channels samples of an Int16Array in place, as the C function
 * does; returns 0. Selectors the library ignores (channels other than 1 or
 * 2, order outside 1..4, frames <= 0) do nothing.
 */
function writebuff(samples, frames, channels, left, right, order) {
  if (!(samples instanceof Int16Array)) {
    throw new TypeError(`samples must be an Int16Array, not ${typeName(samples)}`);
  }
  checkInteger('frames', frames);
  checkInteger('channels', channels);
  checkInteger('order', order);
  if (frames <= 0 || (channels !== 1 && channels !== 2) || order < 1 || order > 4) return 0;
  const leftAddress = addressOf(left, 'left');
  const rightAddress = channels === 2 ? addressOf(right, 'right') : leftAddress;
  if (frames * channels > samples.length) {
    throw new RangeError(`samples hold ${samples.length} values; ${frames} frames of ${channels} channels need ${frames * channels}`);
  }
  for (let done = 0; done < frames; done += kChunkFrames) {
    const n = Math.min(kChunkFrames, frames - done);
    const block = samples.subarray(done * channels, (done + n) * channels);
    const address = instance.scratch(2 * block.length);
    instance.views().i16.set(block, address / 2);
    wasm.writebuff(address, n, channels, leftAddress, rightAddress, order);
    block.set(instance.views().i16.subarray(address / 2, address / 2 + block.length));
  }
  return 0;
}

/** The record values for crossovers in Hz, band levels in dB and an order of 1 to 4. */
function design(rate, options) {
  const o = readOptions(options, kSettings);
  return warned(prepare(rate, settingsFrom(o, defaults), typedIn(o), false)).params;
}

/**
 * The band gains that put the total response at the asked levels (the
 * three gains) at the centre of each band, with where they were asked and
 * what the rounded record values reach there.
 */
function solveLevels(rate, options) {
  const o = readOptions(options, kSettings);
  const r = warned(prepare(rate, settingsFrom(o, defaults), typedIn(o), true));
  return Object.freeze({ params: r.params, ...r.levels });
}

/** Levels in dB of each band and of the total for record values at the given frequencies. */
function response(params, options) {
  checkParams(params);
  const o = readOptions(options, ['rate', 'order', 'frequencies']);
  checkRate(o.rate, true);
  checkInteger('order', o.order);
  if (o.order < 1 || o.order > 4) throw new RangeError(`order must be 1, 2, 3 or 4; ${o.order} given`);
  const freqs = Float64Array.from(o.frequencies ?? []);
  // As the design takes a frequency: above 0 and below half the rate.
  const bad = freqs.find((f) => !(f > 0 && f < o.rate / 2));
  if (bad !== undefined) {
    throw new RangeError(`frequencies must be between 0 and half the sample rate (${g(o.rate / 2)} Hz at ${g(o.rate)} Hz); ${g(bad)} Hz given`);
  }
  const count = freqs.length;
  const address = instance.scratch(4 * 5 + 8 + 8 * count * 5);
  const freqAddress = address + 24;
  const outAddress = freqAddress + 8 * count;
  let views = instance.views();
  kParamFields.forEach((name, i) => {
    views.i32[address / 4 + i] = params[name];
  });
  views.f64.set(freqs, freqAddress / 8);
  wasm.tvjs_response(address, o.order, o.rate, freqAddress, count, outAddress);
  views = instance.views();
  const out = views.f64.slice(outAddress / 8, outAddress / 8 + 4 * count);
  const band = (k) => Float64Array.from({ length: count }, (_, i) => out[4 * i + k]);
  return { frequencies: freqs, low: band(0), mid: band(1), high: band(2), total: band(3) };
}

/**
 * A three-band equalizer with one filter state per channel, over
 * interleaved Int16Array, Float32Array or Float64Array samples. Settings
 * may change between blocks and apply from the next one; the filter state
 * is kept until reset().
 */
class Equalizer {
  #rate;
  #channels;
  #settings;
  #totalLevels;
  #prepared;
  #records;
  #rounding;
  #lastType = 0;

  constructor(options, source) {
    if (options === kCopy) {
      this.#adopt(source);
      return;
    }
    if (options === undefined) throw new TypeError('Equalizer needs options with at least rate');
    const o = readOptions(options, ['rate', 'channels', 'totalLevels', 'rounding', ...kSettings]);
    this.#rounding = checkRounding(o.rounding);
    const channels = o.channels ?? 1;
    checkInteger('channels', channels);
    if (channels < 1) throw new RangeError(`channels must be at least 1; ${channels} given`);
    this.#rate = o.rate;
    this.#channels = channels;
    this.#totalLevels = Boolean(o.totalLevels);
    this.#use(warned(prepare(o.rate, settingsFrom(o, defaults), typedIn(o), this.#totalLevels)));
    this.#records = new Int32Array(kRecordWords * channels);
    this.#writeParams();
    this.reset();
  }

  #use(prepared) {
    this.#prepared = prepared;
    this.#settings = prepared.settings;
  }

  #writeParams() {
    const p = this.#prepared.params;
    for (let ch = 0; ch < this.#channels; ++ch) {
      for (const name of kParamFields) this.#records[ch * kRecordWords + kIntFields[name]] = p[name];
    }
  }

  // A new value of one setting: checked first, so a rejected one changes
  // nothing. The settings held are fitted to the rate already, so nothing
  // moves any more.
  #change(name, value) {
    const typed = { lowFreq: true, highFreq: true };
    this.#use(prepare(this.#rate, settingsFrom({ [name]: value }, this.#settings), typed, this.#totalLevels));
    this.#writeParams();
  }

  /** Sample rate in Hz. */
  get rate() {
    return this.#rate;
  }

  /** Number of channels. */
  get channels() {
    return this.#channels;
  }

  /** Delay of the output in frames: order - 1. */
  get latency() {
    return this.#settings.order - 1;
  }

  /** The record values the current settings give. */
  get params() {
    return this.#prepared.params;
  }

  /** How float samples are rounded to 16 bits: 'away' (the plugins') or 'even' (tolvane-eq's). */
  get rounding() {
    return this.#rounding;
  }

  /** Whether the gains are levels of the total response (see solveLevels). */
  get totalLevels() {
    return this.#totalLevels;
  }

  /** With totalLevels: the solved gains and the levels asked and reached; otherwise null. */
  get levels() {
    return this.#prepared.levels;
  }

  /** What was moved to fit the rate (a default crossover above half of it), or ''. */
  get note() {
    return this.#prepared.note;
  }

  /** Low crossover in Hz. */
  get lowFreq() {
    return this.#settings.lowFreq;
  }

  set lowFreq(value) {
    this.#change('lowFreq', value);
  }

  /** High crossover in Hz. */
  get highFreq() {
    return this.#settings.highFreq;
  }

  set highFreq(value) {
    this.#change('highFreq', value);
  }

  /** Level of the low band in dB. */
  get lowGain() {
    return this.#settings.lowGain;
  }

  set lowGain(value) {
    this.#change('lowGain', value);
  }

  /** Level of the mid band in dB. */
  get midGain() {
    return this.#settings.midGain;
  }

  set midGain(value) {
    this.#change('midGain', value);
  }

  /** Level of the high band in dB. */
  get highGain() {
    return this.#settings.highGain;
  }

  set highGain(value) {
    this.#change('highGain', value);
  }

  /** Filter stages per cascade, 1 to 4. */
  get order() {
    return this.#settings.order;
  }

  set order(value) {
    this.#change('order', value);
  }

  /**
   * Equalizes interleaved samples (Int16Array, or Float32Array/Float64Array
   * in -1 ... 1, converted to 16 bits and back as the plugins do) and
   * returns them in a new array of the same type and length, or in `out`
   * (which may be `samples` itself).
   */
  process(samples, options) {
    const type = sampleType(samples);
    const { out } = readOptions(options, ['out']);
    const channels = this.#channels;
    if (samples.length % channels !== 0) {
      throw new RangeError(
        `samples hold ${samples.length} values, not a whole number of frames of ${channels} channels`,
      );
    }
    let target = out;
    if (target === undefined) {
      target = new samples.constructor(samples.length);
    } else if (!(target instanceof samples.constructor)) {
      throw new TypeError(`out must be a ${samples.constructor.name} like samples, not ${typeName(target)}`);
    } else if (target.length !== samples.length) {
      throw new RangeError(`out holds ${target.length} values; samples hold ${samples.length}`);
    }
    this.#run(samples, target, type);
    this.#lastType = type;
    return target;
  }

  #run(samples, target, type) {
    if (type !== 0 && this.#rounding === 'even') {
      this.#runEven(samples, target);
      return;
    }
    const channels = this.#channels;
    const frames = samples.length / channels;
    const width = samples.BYTES_PER_ELEMENT;
    const recordBytes = 8 * Math.ceil(kRecordBytes * channels / 8);
    for (let done = 0; done < frames; done += kChunkFrames) {
      const n = Math.min(kChunkFrames, frames - done);
      const address = instance.scratch(recordBytes + width * n * channels);
      const dataAddress = address + recordBytes;
      let views = instance.views();
      views.i32.set(this.#records, address / 4);
      const heapOf = [views.i16, views.f32, views.f64][type];
      heapOf.set(samples.subarray(done * channels, (done + n) * channels), dataAddress / width);
      wasm.tvjs_process(address, channels, this.#settings.order, dataAddress, type, n);
      views = instance.views();
      const result = [views.i16, views.f32, views.f64][type];
      target.set(result.subarray(dataAddress / width, dataAddress / width + n * channels), done * channels);
      this.#records.set(views.i32.subarray(address / 4, address / 4 + kRecordWords * channels));
    }
  }

  // Float samples rounded to 16 bits ties to even here, equalized as 16-bit
  // samples and given back as s / 32768, as the module does it otherwise.
  #runEven(samples, target) {
    const block = new Int16Array(Math.min(samples.length, kChunkFrames * this.#channels));
    for (let done = 0; done < samples.length; done += block.length) {
      const part = block.subarray(0, Math.min(block.length, samples.length - done));
      for (let i = 0; i < part.length; ++i) part[i] = toPcm16Even(samples[done + i]);
      this.#run(part, part, 0);
      for (let i = 0; i < part.length; ++i) target[done + i] = part[i] / 32768;
    }
  }

  /**
   * Ends the stream: returns the last `latency` frames of output (what the
   * filters still hold, run out with silence) in the sample type of the
   * last block (Int16Array before any), and starts the filter state again
   * for the next stream.
   */
  flush() {
    const tail = new kSampleTypes[this.#lastType](this.latency * this.#channels);
    if (tail.length > 0) this.#run(tail, tail, this.#lastType);
    this.reset();
    return tail;
  }

  /** Puts the filter state of every channel back into its starting state. */
  reset() {
    const address = instance.scratch(kRecordBytes);
    for (let ch = 0; ch < this.#channels; ++ch) {
      const words = this.#records.subarray(ch * kRecordWords, (ch + 1) * kRecordWords);
      instance.views().i32.set(words, address / 4);
      wasm.reset(address, address);
      words.set(instance.views().i32.subarray(address / 4, address / 4 + kRecordWords));
    }
  }

  /** A new Equalizer with these settings and this filter state: it continues bit for bit. */
  copy() {
    return new Equalizer(kCopy, this);
  }

  #adopt(from) {
    this.#rate = from.#rate;
    this.#channels = from.#channels;
    this.#settings = from.#settings;
    this.#totalLevels = from.#totalLevels;
    this.#prepared = from.#prepared;
    this.#records = from.#records.slice();
    this.#rounding = from.#rounding;
    this.#lastType = from.#lastType;
  }
}
/**
 * equalize(samples, rate, options): the whole signal at once, aligned with
 * its input (the latency removed, the tail flushed), in a new array of the
 * same type and length. Options as for Equalizer; channels defaults to 1.
 */
function equalize(samples, rate, options) {
  sampleType(samples);
  const o = readOptions(options, ['channels', 'totalLevels', 'rounding', ...kSettings]);
  const eq = new Equalizer({ ...o, rate });
  const head = eq.process(samples);
  const tail = eq.flush();
  const all = new samples.constructor(head.length + tail.length);
  all.set(head);
  all.set(tail, head.length);
  const skip = eq.latency * eq.channels;
  return all.slice(skip, skip + samples.length);
}

// The object load() gives.
function makeApi() {
  const controls = Object.freeze(
    kSettings.map((name, port) =>
      Object.freeze({
        name,
        minValue: wasm.tvjs_control_range(port, 0),
        maxValue: wasm.tvjs_control_range(port, 1),
        defaultValue: wasm.tvjs_control_range(port, 2),
      }),
    ),
  );
  return Object.freeze({
    version: instance.text(wasm.tvjs_version()),
    simd: usesSimd(),
    defaults: Object.freeze(defaults),
    controls,
    Record,
    reset,
    writebuff,
    design,
    solveLevels,
    response,
    Equalizer,
    equalize,
  });
}

let loaded = null;

/** Loads the module (once; later calls give the same object). */
export function load() {
  if (loaded === null) {
    loaded = compileModule()
      .then((module) => Instance.create(module))
      .then((made) => {
        instance = made;
        wasm = made.exports;
        defaults = Object.fromEntries(kSettings.map((name, i) => [name, wasm.tvjs_default_setting(i)]));
        return makeApi();
      });
    loaded.catch(() => {
      loaded = null;
    });
  }
  return loaded;
}

const registered = new WeakMap();

/**
 * An AudioWorkletNode running the 'tolvane-eq' processor on `context`, with
 * the worklet module added first if it is not yet: one or two channels in
 * and out, the settings as its AudioParams (lowFreq, highFreq, lowGain,
 * midGain, highGain, order), smoothed as the plugins smooth them.
 * `workletUrl` says where the worklet module is served when a bundler
 * does not emit it next to this file.
 */
export async function createEqualizerNode(context, options) {
  const o = readOptions(options, ['channels', 'workletUrl', ...kSettings]);
  const channels = o.channels ?? 2;
  if (channels !== 1 && channels !== 2) throw new RangeError(`channels must be 1 or 2, not ${channels}`);
  const url = o.workletUrl ?? workletUrl;
  if (typeof url !== 'string' && !(url instanceof URL)) {
    throw new TypeError(`workletUrl must be a string or a URL, not ${typeName(url)}`);
  }
  let added = registered.get(context);
  if (!added) {
    added = context.audioWorklet.addModule(url);
    registered.set(context, added);
  }
  await added;
  const parameterData = {};
  for (const name of kSettings) {
    if (o[name] !== undefined) {
      checkNumber(name, o[name]);
      parameterData[name] = o[name];
    }
  }
  return new AudioWorkletNode(context, 'tolvane-eq', {
    numberOfInputs: 1,
    numberOfOutputs: 1,
    channelCount: channels,
    channelCountMode: 'explicit',
    channelInterpretation: 'speakers',
    outputChannelCount: [channels],
    parameterData,
    processorOptions: { channels },
  });
}
