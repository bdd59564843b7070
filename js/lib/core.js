// The WebAssembly module and its memory, as both the package and the
// AudioWorklet processor use them. The module needs no JavaScript runtime:
// it is compiled from the bytes embedded in tolvane-wasm.js, so it loads the
// same way in Node, in a page, in a worker and in an AudioWorkletGlobalScope
// (which has neither fetch nor atob). There are two builds of it with the
// same exports and results: one with WebAssembly SIMD, faster, taken where
// the engine validates SIMD code, and one for any WebAssembly engine.
import { wasmBase64, wasmSimdBase64 } from './tolvane-wasm.js';

const kAlphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';

function decodeBase64(text) {
  const values = new Uint8Array(128);
  for (let i = 0; i < kAlphabet.length; ++i) values[kAlphabet.charCodeAt(i)] = i;
  const clean = text.replace(/=+$/, '');
  const bytes = new Uint8Array((clean.length * 3) >> 2);
  let bits = 0;
  let count = 0;
  let at = 0;
  for (let i = 0; i < clean.length; ++i) {
    bits = (bits << 6) | values[clean.charCodeAt(i)];
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes[at++] = (bits >> count) & 0xff;
    }
  }
  return bytes;
}

// A function of the SIMD instructions the SIMD build relies on, in their
// final encoding: f64x2.splat, f32x4.demote_f64x2_zero,
// f64x2.promote_low_f32x4, i32x4.trunc_sat_f64x2_s_zero and
// f64x2.convert_low_i32x4_s. An engine without SIMD, or with a draft of it
// that numbered them otherwise, rejects it.
const kSimdProbe = new Uint8Array([
  0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00, // magic, version
  0x01, 0x05, 0x01, 0x60, 0x00, 0x01, 0x7b, // type 0: () -> v128
  0x03, 0x02, 0x01, 0x00, // function 0 of type 0
  0x0a, 0x19, 0x01, 0x17, 0x00, // code: one body of 23 bytes, no locals
  0x44, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // f64.const 0
  0xfd, 0x14, 0xfd, 0x5e, 0xfd, 0x5f, 0xfd, 0xfc, 0x01, 0xfd, 0xfe, 0x01, 0x0b,
]);

let simd = null;
/** Whether this engine runs the SIMD build (decided once, at the first load). */
export function usesSimd() {
  if (simd === null) {
    try {
      simd = WebAssembly.validate(kSimdProbe);
    } catch {
      simd = false;
    }
  }
  return simd;
}

let bytes = null;
function moduleBytes() {
  if (bytes === null) bytes = decodeBase64(usesSimd() ? wasmSimdBase64 : wasmBase64);
  return bytes;
}

/** Compiles the module without blocking (pages, Node). */
export function compileModule() {
  return WebAssembly.compile(moduleBytes());
}

/** Compiles the module at once (workers and worklets, where that is allowed). */
export function compileModuleSync() {
  return new WebAssembly.Module(moduleBytes());
}

// Views of the module's memory, made again whenever the memory has grown
// (growing replaces its buffer).
class Heap {
  constructor(memory) {
    this.memory = memory;
    this.buffer = null;
  }

  refresh() {
    if (this.buffer !== this.memory.buffer) {
      this.buffer = this.memory.buffer;
      this.u8 = new Uint8Array(this.buffer);
      this.i16 = new Int16Array(this.buffer);
      this.i32 = new Int32Array(this.buffer);
      this.f32 = new Float32Array(this.buffer);
      this.f64 = new Float64Array(this.buffer);
    }
    return this;
  }
}

// What the module imports: a notice that its memory grew, which needs no
// action since views() checks for a new buffer on every call, and the exit
// an abort ends in (a failed allocation inside the module).
const kImports = {
  env: { emscripten_notify_memory_growth() {} },
  wasi_snapshot_preview1: {
    proc_exit(code) {
      throw new Error(`the tolvane WebAssembly module aborted (exit status ${code})`);
    },
  },
};

/**
 * An instance of the module: its exports and memory views, and a scratch
 * area the callers share (JavaScript runs one call at a time).
 */
export class Instance {
  constructor(instance) {
    this.exports = instance.exports;
    this.heap = new Heap(this.exports.memory);
    if (this.exports._initialize) this.exports._initialize();
    this.scratchAddress = 0;
    this.scratchBytes = 0;
  }

  /** Instantiates a compiled module without blocking. */
  static async create(module) {
    return new Instance(await WebAssembly.instantiate(module, kImports));
  }

  /** Instantiates a compiled module at once. */
  static createSync(module) {
    return new Instance(new WebAssembly.Instance(module, kImports));
  }

  /** Current memory views. */
  views() {
    return this.heap.refresh();
  }

  /** An address with at least `bytes` bytes, 8-byte aligned, valid until the next call. */
  scratch(bytes) {
    if (bytes > this.scratchBytes) {
      if (this.scratchAddress !== 0) this.exports.tvjs_free(this.scratchAddress);
      const size = Math.max(bytes, 2 * this.scratchBytes, 4096);
      this.scratchAddress = this.exports.tvjs_alloc(size);
      if (this.scratchAddress === 0) {
        this.scratchBytes = 0;
        throw new RangeError(`cannot allocate ${size} bytes in the WebAssembly memory`);
      }
      this.scratchBytes = size;
    }
    return this.scratchAddress;
  }

  /** The zero-terminated ASCII text at `address`. */
  text(address) {
    const u8 = this.views().u8;
    let end = address;
    while (u8[end] !== 0) ++end;
    let s = '';
    for (let i = address; i < end; ++i) s += String.fromCharCode(u8[i]);
    return s;
  }
}
