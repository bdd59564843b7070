// An ID3v2 tag in front of a FLAC stream, read as tolvane-eq reads it
// (through TagLib): its frames as fields named the way TagLib names them,
// its pictures counted, and the frames no field holds named. What the page
// cannot read exactly so is refused with a FormatError rather than
// mapped some other way.
import { FormatError } from './wav.js';

// TagLib's field name for each text and URL frame (ID3v2.4 ids).
const kFieldOf = {
  TALB: 'ALBUM', TBPM: 'BPM', TCOM: 'COMPOSER', TCON: 'GENRE', TCOP: 'COPYRIGHT', TDEN: 'ENCODINGTIME',
  TDLY: 'PLAYLISTDELAY', TDOR: 'ORIGINALDATE', TDRC: 'DATE', TDRL: 'RELEASEDATE', TDTG: 'TAGGINGDATE',
  TENC: 'ENCODEDBY', TEXT: 'LYRICIST', TFLT: 'FILETYPE', TIT1: 'CONTENTGROUP', TIT2: 'TITLE', TIT3: 'SUBTITLE',
  TKEY: 'INITIALKEY', TLAN: 'LANGUAGE', TLEN: 'LENGTH', TMED: 'MEDIA', TMOO: 'MOOD', TOAL: 'ORIGINALALBUM',
  TOFN: 'ORIGINALFILENAME', TOLY: 'ORIGINALLYRICIST', TOPE: 'ORIGINALARTIST', TOWN: 'OWNER', TPE1: 'ARTIST',
  TPE2: 'ALBUMARTIST', TPE3: 'CONDUCTOR', TPE4: 'REMIXER', TPOS: 'DISCNUMBER', TPRO: 'PRODUCEDNOTICE',
  TPUB: 'LABEL', TRCK: 'TRACKNUMBER', TRSN: 'RADIOSTATION', TRSO: 'RADIOSTATIONOWNER', TSOA: 'ALBUMSORT',
  TSOC: 'COMPOSERSORT', TSOP: 'ARTISTSORT', TSOT: 'TITLESORT', TSO2: 'ALBUMARTISTSORT', TSRC: 'ISRC',
  TSSE: 'ENCODING', TSST: 'DISCSUBTITLE', TCMP: 'COMPILATION', WCOP: 'COPYRIGHTURL', WOAF: 'FILEWEBPAGE',
  WOAR: 'ARTISTWEBPAGE', WOAS: 'AUDIOSOURCEWEBPAGE', WORS: 'RADIOSTATIONWEBPAGE', WPAY: 'PAYMENTWEBPAGE',
  WPUB: 'PUBLISHERWEBPAGE',
};

// ID3v2.2's three-letter ids as TagLib upgrades them.
const kV22 = {
  BUF: 'RBUF', CNT: 'PCNT', COM: 'COMM', CRA: 'AENC', ETC: 'ETCO', GEO: 'GEOB', IPL: 'TIPL', MCI: 'MCDI',
  MLL: 'MLLT', PIC: 'APIC', POP: 'POPM', REV: 'RVRB', SLT: 'SYLT', STC: 'SYTC', TAL: 'TALB', TBP: 'TBPM',
  TCM: 'TCOM', TCO: 'TCON', TCP: 'TCMP', TCR: 'TCOP', TDY: 'TDLY', TEN: 'TENC', TFT: 'TFLT', TKE: 'TKEY',
  TLA: 'TLAN', TLE: 'TLEN', TMT: 'TMED', TOA: 'TOAL', TOF: 'TOFN', TOL: 'TOLY', TOR: 'TDOR', TOT: 'TOAL',
  TP1: 'TPE1', TP2: 'TPE2', TP3: 'TPE3', TP4: 'TPE4', TPA: 'TPOS', TPB: 'TPUB', TRC: 'TSRC', TRD: 'TDRC',
  TRK: 'TRCK', TS2: 'TSO2', TSA: 'TSOA', TSC: 'TSOC', TSP: 'TSOP', TSS: 'TSSE', TST: 'TSOT', TT1: 'TIT1',
  TT2: 'TIT2', TT3: 'TIT3', TXT: 'TOLY', TXX: 'TXXX', TYE: 'TDRC', UFI: 'UFID', ULT: 'USLT', WAF: 'WOAF',
  WAR: 'WOAR', WAS: 'WOAS', WCM: 'WCOM', WCP: 'WCOP', WPB: 'WPUB', WXX: 'WXXX',
};
// Frames TagLib drops from older tags as unknown, by version.
const kDropped = {
  2: ['CRM', 'EQU', 'LNK', 'RVA', 'TIM', 'TSI', 'TDA'],
  3: ['EQUA', 'RVAD', 'TIME', 'TRDA', 'TSIZ', 'TDAT'],
};
const kRenamed = { 3: { TORY: 'TDOR', TYER: 'TDRC', IPLS: 'TIPL' }, 4: { TRDC: 'TDRC' } };
// Frames TagLib has a kind of its own for; the rest it keeps as unknown.
const kKnown = ['APIC', 'COMM', 'GEOB', 'POPM', 'RVA2', 'UFID', 'PRIV', 'OWNE', 'SYLT', 'ETCO', 'CHAP', 'CTOC', 'PCNT', 'USLT'];

const kMaxVersion = 4;
const refuse = (what) => {
  throw new FormatError(`the page cannot read ${what} as tolvane-eq does: equalize this file with tolvane-eq`);
};

function latin1(bytes) {
  let s = '';
  for (const b of bytes) s += String.fromCharCode(b);
  return s;
}

const isFrameId = (id, length) => id.length === length && /^[A-Z0-9]+$/.test(id);
const syncsafe = (b, at) => (b[at] << 21) | (b[at + 1] << 14) | (b[at + 2] << 7) | b[at + 3];
const plain32 = (b, at) => ((b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]) >>> 0;

// Unsynchronisation undone: every zero after a 0xFF taken out.
function unsync(bytes) {
  const out = [];
  for (let i = 0; i < bytes.length; ++i) {
    out.push(bytes[i]);
    if (bytes[i] === 0xff && i + 1 < bytes.length && bytes[i + 1] === 0) ++i;
  }
  return Uint8Array.from(out);
}

/** The bytes of an ID3v2 tag at the start of `bytes` (header, frames, footer), or 0. */
export function id3Size(bytes) {
  if (bytes.length < 10 || latin1(bytes.subarray(0, 3)) !== 'ID3') return 0;
  const size = ((bytes[6] & 0x7f) << 21) | ((bytes[7] & 0x7f) << 14) | ((bytes[8] & 0x7f) << 7) | (bytes[9] & 0x7f);
  return 10 + size + (bytes[5] & 0x10 ? 10 : 0);
}

// One text in encoding 0-3 as TagLib takes it; null for what it would not
// read the way the page does.
function decodeText(bytes, encoding) {
  if (encoding === 0) return latin1(bytes);
  if (encoding === 3) return new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(bytes);
  let body = bytes;
  let order = 'utf-16be';
  if (encoding === 1) {
    if (bytes.length < 2) return '';
    if (bytes[0] === 0xff && bytes[1] === 0xfe) order = 'utf-16le';
    else if (!(bytes[0] === 0xfe && bytes[1] === 0xff)) refuse('an ID3v2 text in UTF-16 without its byte order mark');
    body = bytes.subarray(2);
  }
  return new TextDecoder(order, { fatal: true, ignoreBOM: true }).decode(body);
}

function text(bytes, encoding) {
  try {
    return decodeText(bytes, encoding);
  } catch (e) {
    if (e instanceof FormatError) throw e;
    refuse('an ID3v2 text that is not valid in its encoding');
  }
}

// A text frame's values: split at the terminator, the trailing zeros
// taken off first, empty parts left out (but for the description of a
// TXXX frame).
function textValues(body, keepFirst) {
  const encoding = body[0];
  if (encoding > 3) refuse(`an ID3v2 text in encoding ${encoding}`);
  const wide = encoding === 1 || encoding === 2;
  let end = body.length;
  while (end > 1 && body[end - 1] === 0) --end;
  if (wide && (end - 1) % 2) ++end;
  const data = body.subarray(1, end);
  const step = wide ? 2 : 1;
  const parts = [];
  let from = 0;
  for (let i = 0; i + step <= data.length; i += step) {
    if (data[i] === 0 && (!wide || data[i + 1] === 0)) {
      parts.push(data.subarray(from, i));
      from = i + step;
    }
  }
  parts.push(data.subarray(from));
  return parts.filter((p, i) => p.length > 0 || (keepFirst && i === 0)).map((p) => text(p, encoding));
}

// A COMM (or USLT) frame: encoding, language, description, text.
function described(body) {
  const encoding = body[0];
  if (encoding > 3) refuse(`an ID3v2 text in encoding ${encoding}`);
  const data = body.subarray(4);
  const wide = encoding === 1 || encoding === 2;
  const step = wide ? 2 : 1;
  let cut = -1;
  for (let i = 0; i + step <= data.length && cut < 0; i += step) {
    if (data[i] === 0 && (!wide || data[i + 1] === 0)) cut = i;
  }
  if (cut < 0) return null;
  // A text ends at its first zero.
  const upTo0 = (s) => (s.includes('\0') ? s.slice(0, s.indexOf('\0')) : s);
  return { description: upTo0(text(data.subarray(0, cut), encoding)), text: upTo0(text(data.subarray(cut + step), encoding)) };
}

const upper = (s) => s.replace(/[a-z]/g, (c) => c.toUpperCase());

// The fields one frame gives ([name, value] pairs), or the name of what
// no field holds.
function fieldsOf(id, body, version) {
  if (id === 'TCON') {
    const values = textValues(body, false);
    // TagLib names a genre given by its number; older tags write it in brackets.
    if (values.some((v) => /^\s*\d+\s*$/.test(v) || (version < 4 && v.includes('(')))) refuse('an ID3v2 genre given by its number');
    return { fields: values.map((v) => ['GENRE', v]) };
  }
  if (id === 'TXXX') {
    const [description = '', ...values] = textValues(body, true);
    return { fields: values.map((v) => [upper(description), v]) };
  }
  if (id === 'COMM' || id === 'USLT') {
    const d = described(body);
    if (d === null) return { fields: [] };
    const base = id === 'COMM' ? 'COMMENT' : 'LYRICS';
    const key = upper(d.description);
    return { fields: [[key === '' || key === base ? base : `${base}:${key}`, d.text]] };
  }
  if (id === 'TIPL' || id === 'TMCL') refuse(`an ID3v2 ${id} frame`);
  const field = kFieldOf[id];
  if (id[0] === 'T' && field) return { fields: textValues(body, false).map((v) => [field, v]) };
  if (id[0] === 'W' && id !== 'WXXX' && field) return { fields: [[field, upTo0Latin1(body)]] };
  if (id[0] === 'T' || id[0] === 'W' || kKnown.includes(id)) return { unmapped: `${id} frame` };
  return { unmapped: `UNKNOWN/${id} frame` };
}

function upTo0Latin1(body) {
  const end = body.indexOf(0);
  return latin1(end < 0 ? body : body.subarray(0, end));
}

// The frame's id as TagLib keeps it: upgraded, or '' when dropped.
function currentId(id, version) {
  if (version === 2) return kDropped[2].includes(id) ? '' : (kV22[id] ?? id);
  if (version === 3 && kDropped[3].includes(id)) return '';
  return kRenamed[version]?.[id] ?? id;
}

// The tag's header checked; its frames' bytes (unsynchronisation of a
// v2.2/v2.3 tag undone).
function tagBody(bytes) {
  const version = bytes[3];
  if (version < 2 || version > kMaxVersion || bytes[4] === 0xff) refuse(`an ID3v2.${version} tag in front of the FLAC stream`);
  if ([6, 7, 8, 9].some((i) => bytes[i] & 0x80)) refuse('an ID3v2 tag whose size is not syncsafe');
  const flags = bytes[5];
  if (flags & 0x10) throw new FormatError('cannot decode: the ID3v2 tag in front of the FLAC stream has a footer, which FLAC decoders do not skip');
  if (flags & 0x40) refuse(version === 2 ? 'a compressed ID3v2.2 tag' : 'an ID3v2 tag with an extended header');
  const size = syncsafe(bytes, 6);
  if (10 + size > bytes.length) refuse('an ID3v2 tag longer than the file');
  const body = bytes.subarray(10, 10 + size);
  return { version, tagUnsync: (flags & 0x80) !== 0, frames: flags & 0x80 && version < 4 ? unsync(body) : body };
}

// The size of a v2.4 frame as TagLib takes it: syncsafe; plain where a
// byte has its top bit set, or where the plain size is what leads to the
// next frame (as one widespread tagger writes them).
function v24Size(data, at) {
  const wide = plain32(data, at + 4);
  if ([4, 5, 6, 7].some((i) => data[at + i] & 0x80)) return wide;
  const size = syncsafe(data, at + 4);
  if (size <= 127) return size;
  const idAt = (n) => latin1(data.subarray(at + 10 + n, at + 14 + n));
  if (isFrameId(idAt(size), 4)) return size;
  return isFrameId(idAt(wide), 4) ? wide : size;
}

/**
 * What the ID3v2 tag at the start of `bytes` holds, as tolvane-eq takes
 * it: {fields: [[NAME, value]] in field order, pictures: count, unmapped:
 * names of the frames no field holds}. Throws FormatError for a tag the
 * page cannot read as the tool does.
 */
export function readId3(bytes) {
  const { version, tagUnsync, frames: data } = tagBody(bytes);
  const head = version === 2 ? 6 : 10;
  const byField = new Map();
  const out = { pictures: 0, unmapped: [] };
  const ids = [];
  const dropped = [];
  for (let at = 0; at + head < data.length; ) {
    if (data[at] === 0) break; // padding
    const id = latin1(data.subarray(at, at + (version === 2 ? 3 : 4)));
    const size = version === 2 ? (data[at + 3] << 16) | (data[at + 4] << 8) | data[at + 5] : version === 3 ? plain32(data, at + 4) : v24Size(data, at);
    if (!isFrameId(id, version === 2 ? 3 : 4) || size === 0 || size > data.length - at) break;
    if (at + head + size > data.length) refuse('an ID3v2 frame that runs past the end of its tag');
    const status = version === 2 ? 0 : data[at + 9];
    let body = data.subarray(at + head, at + head + size);
    if (version === 4 && (status & 0x02 || tagUnsync)) body = unsync(body);
    if ((version === 3 && status & 0xe0) || (version === 4 && status & 0x4d)) refuse('a compressed, encrypted or grouped ID3v2 frame');
    at += head + size;
    const now = currentId(id, version);
    ids.push(now);
    if (now === '') {
      dropped.push(id);
      out.unmapped.push(`UNKNOWN/${id} frame`);
      continue;
    }
    if (now === 'APIC') {
      out.pictures++;
      continue;
    }
    if (body.length === 0) continue;
    const got = fieldsOf(now, body, version);
    if (got.unmapped) out.unmapped.push(got.unmapped);
    for (const [name, value] of got.fields ?? []) {
      if (!byField.has(name)) byField.set(name, []);
      byField.get(name).push(value);
    }
  }
  // TagLib joins an ID3v2.3 day and month to the year.
  if (version === 3 && ids.includes('TDRC') && dropped.includes('TDAT')) refuse('an ID3v2 date split over TYER and TDAT');
  const names = [...byField.keys()].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  out.fields = names.flatMap((name) => byField.get(name).map((v) => [name, v]));
  return out;
}
