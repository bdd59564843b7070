// Types of the tolvane package (index.js). They need no DOM library: a
// project without one (Node, lib es2022) sees the two Web Audio types
// createEqualizerNode() names as opaque, one with it gets the DOM's own.

declare global {
  // eslint-disable-next-line @typescript-eslint/no-empty-interface
  interface BaseAudioContext {}
  // eslint-disable-next-line @typescript-eslint/no-empty-interface
  interface AudioWorkletNode {}
}

/**
 * How float samples are rounded to 16 bits: 'away' rounds halves away from
 * zero, as the plugins and the worklet do; 'even' rounds them to even, as
 * tolvane-eq and the page do.
 */
export type Rounding = 'away' | 'even';

/** Samples the high-level calls take: interleaved frames. */
export type Samples = Int16Array | Float32Array | Float64Array;

/** The settings, as the command-line tool, the plugins and the Python module have them. */
export interface Settings {
  /** Low/mid crossover in Hz (default 880). */
  lowFreq?: number;
  /** Mid/high crossover in Hz (default 5000). */
  highFreq?: number;
  /** Level of the low band in dB (default 0). */
  lowGain?: number;
  /** Level of the mid band in dB (default 0). */
  midGain?: number;
  /** Level of the high band in dB (default 0). */
  highGain?: number;
  /** Filter stages per cascade, 1 to 4 (default 2); the output lags by order - 1 frames. */
  order?: number;
}

export interface EqualizerOptions extends Settings {
  /** Sample rate in Hz. */
  rate: number;
  /** Channels of the interleaved samples (default 1). */
  channels?: number;
  /** The three gains are levels of the total response at the centre of each band (see solveLevels). */
  totalLevels?: boolean;
  /** How float samples are rounded to 16 bits (default 'away'). */
  rounding?: Rounding;
}

export interface EqualizeOptions extends Settings {
  /** Channels of the interleaved samples (default 1). */
  channels?: number;
  totalLevels?: boolean;
  /** How float samples are rounded to 16 bits (default 'away'; 'even' gives tolvane-eq's samples). */
  rounding?: Rounding;
}

/** The five record values, each scaled by 100000. */
export interface Params {
  readonly lowcoef: number;
  readonly highcoef: number;
  readonly lowgain: number;
  readonly midgain: number;
  readonly highgain: number;
}

/** Band gains solved so that the total response has the asked levels. */
export interface Levels {
  /** Low, mid and high band gains as factors (negative: the band is inverted). */
  readonly gains: number[];
  /** Where the levels are asked: the centre of each band, in Hz. */
  readonly frequencies: number[];
  /** The levels asked, in dB. */
  readonly targets: number[];
  /** The levels the rounded record values reach, in dB. */
  readonly reached: number[];
  /** Whether every level is reached within 0.01 dB. */
  readonly ok: boolean;
}

export interface SolvedLevels extends Levels {
  readonly params: Params;
}

export interface Response {
  readonly frequencies: Float64Array;
  /** Each band with its gain, and the total, in dB. */
  readonly low: Float64Array;
  readonly mid: Float64Array;
  readonly high: Float64Array;
  readonly total: Float64Array;
}

/** A control of the AudioWorklet processor: its AudioParam's range. */
export interface Control {
  readonly name: 'lowFreq' | 'highFreq' | 'lowGain' | 'midGain' | 'highGain' | 'order';
  readonly minValue: number;
  readonly maxValue: number;
  readonly defaultValue: number;
}

/** A tolv3 record in the module's memory (tolvane.h): 21 words, 84 bytes. */
export interface Record {
  /** The 21 words; valid until the module's memory grows, so take it again after a call. */
  readonly words: Int32Array;
  sparecoef: number;
  lowcoef: number;
  highcoef: number;
  lowgain: number;
  midgain: number;
  highgain: number;
  /** Views of the state words (valid as long as words is). */
  readonly sparestage: Float32Array;
  readonly lowstage: Float32Array;
  readonly highstage: Float32Array;
  readonly history: Float32Array;
  /** Gives the memory back; the record cannot be used after. */
  free(): void;
}

/** A three-band equalizer with one filter state per channel. */
export interface Equalizer {
  readonly rate: number;
  readonly channels: number;
  /** Delay of the output in frames: order - 1. */
  readonly latency: number;
  readonly params: Params;
  readonly totalLevels: boolean;
  readonly rounding: Rounding;
  /** With totalLevels, the solved gains; otherwise null. */
  readonly levels: Levels | null;
  /** What was moved to fit the rate (a default crossover above half of it), or ''. */
  readonly note: string;
  lowFreq: number;
  highFreq: number;
  lowGain: number;
  midGain: number;
  highGain: number;
  order: number;
  /** Equalizes a block; the result is a new array of the same type, or `out` (which may be `samples`). */
  process<T extends Samples>(samples: T, options?: { out?: T }): T;
  /**
   * Ends the stream: the last `latency` frames, pushed out with silence, in the type of the last
   * block; the filter state then starts again.
   */
  flush(): Samples;
  /** Puts every channel's filter state back into its starting state. */
  reset(): void;
  /** A new Equalizer that continues from this one's state bit for bit. */
  copy(): Equalizer;
}

export interface EqualizerConstructor {
  new (options: EqualizerOptions): Equalizer;
}

export interface RecordConstructor {
  new (): Record;
}

export interface ResponseOptions {
  rate: number;
  order: number;
  frequencies: ArrayLike<number>;
}

/** The loaded module. */
export interface Tolvane {
  readonly version: string;
  /** Whether the module built for WebAssembly SIMD runs (else the one for any engine). */
  readonly simd: boolean;
  readonly defaults: Readonly<Required<Settings>>;
  readonly controls: readonly Control[];
  readonly Record: RecordConstructor;
  /** The fifteen state words of both records to 1e-9. Returns 0. */
  reset(left: Record, right: Record): number;
  /**
   * Equalizes frames x channels samples in place, as the C function does; returns 0. For mono,
   * `right` is not used.
   */
  writebuff(
    samples: Int16Array,
    frames: number,
    channels: number,
    left: Record,
    right: Record | null,
    order: number,
  ): number;
  design(rate: number, settings?: Settings): Params;
  solveLevels(rate: number, settings?: Settings): SolvedLevels;
  response(params: Params, options: ResponseOptions): Response;
  readonly Equalizer: EqualizerConstructor;
  /** The whole signal, aligned with its input (latency removed, tail flushed), same type and length. */
  equalize<T extends Samples>(samples: T, rate: number, options?: EqualizeOptions): T;
}

/** Loads the module once; later calls give the same object. */
export function load(): Promise<Tolvane>;

/** Where the AudioWorklet processor is, for audioWorklet.addModule(). */
export const workletUrl: URL;

export interface EqualizerNodeOptions extends Settings {
  /** 1 or 2 (default 2). */
  channels?: number;
  /**
   * Where the worklet module (tolvane/worklet, worklet.js) is served, for a bundler that does not
   * follow `new URL('./worklet.js', import.meta.url)` (default: workletUrl).
   */
  workletUrl?: string | URL;
}

/**
 * An AudioWorkletNode running 'tolvane-eq' (the worklet module is added to the context first if
 * needed); its AudioParams are the six settings.
 */
export function createEqualizerNode(context: BaseAudioContext, options?: EqualizerNodeOptions): Promise<AudioWorkletNode>;
