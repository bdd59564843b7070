// The response chart: each band with its gain and the total, from the
// record values as the engine rounds them, on a log frequency axis from
// 20 Hz to 20 kHz (or 0.45 of the rate), with the crossovers and, for
// levels as asked, the levels at the band centres.
const kWidth = 800;
const kHeight = 400;
const kMargin = { left: 56, right: 96, top: 16, bottom: 44 };
// The most the text grows in the picture's units, so that on a narrow
// screen it stays readable rather than shrinking with the picture.
const kMaxTextScale = 2.6;
const kCurves = [
  ['low', 'low', 'var(--low)'],
  ['mid', 'mid', 'var(--mid)'],
  ['high', 'high', 'var(--high)'],
  ['total', 'total', 'var(--total)'],
];
const kPoints = 240;

const svgNs = 'http://www.w3.org/2000/svg';

function element(name, attributes, text) {
  const e = document.createElementNS(svgNs, name);
  for (const [k, v] of Object.entries(attributes)) e.setAttribute(k, String(v));
  if (text !== undefined) e.textContent = text;
  return e;
}

function frequencyLabel(f) {
  return f >= 1000 ? `${f / 1000}k` : `${f}`;
}

/**
 * Draws into `container` the response of `params` at `rate` for `order`;
 * `crossovers` [low, high] in Hz, `targets` [{frequency, level}] or [].
 */
export function drawResponse(container, tv, { params, rate, order, crossovers, targets }) {
  const f0 = 20;
  const f1 = Math.min(20000, 0.45 * rate);
  const lf0 = Math.log10(f0);
  const lf1 = Math.log10(Math.max(f1, f0 * 1.01));
  const frequencies = Array.from({ length: kPoints }, (_, i) => 10 ** (lf0 + ((lf1 - lf0) * i) / (kPoints - 1)));
  const r = tv.response(params, { rate, order, frequencies });

  let hi = -Infinity;
  let lo = Infinity;
  const fit = (v) => {
    if (Number.isFinite(v)) {
      hi = Math.max(hi, v);
      lo = Math.min(lo, v);
    }
  };
  for (const [key] of kCurves) r[key].forEach(fit);
  targets.forEach((t) => fit(t.level));
  const top = Math.min(Math.ceil((hi + 1) / 6) * 6, 36);
  let bottom = Math.max(Math.floor((lo - 1) / 6) * 6, -48);
  if (top - bottom < 12) bottom = top - 12;

  // k: how much the picture is shrunk on screen; text, margins and the
  // legend grow by it, and the picture grows taller.
  const shown = container.clientWidth || kWidth;
  const k = Math.min(kMaxTextScale, Math.max(1, kWidth / shown));
  const m = Object.fromEntries(Object.entries(kMargin).map(([side, v]) => [side, v * k]));
  const height = kHeight + (k - 1) * 160;
  const pw = kWidth - m.left - m.right;
  const ph = height - m.top - m.bottom;
  const x = (f) => m.left + ((Math.log10(f) - lf0) / (lf1 - lf0)) * pw;
  const y = (db) => m.top + ((top - Math.min(top + 6, Math.max(bottom - 6, Number.isFinite(db) ? db : bottom - 6))) / (top - bottom)) * ph;

  const svg = element('svg', { viewBox: `0 0 ${kWidth} ${height}`, role: 'img', 'font-size': 12 * k });
  svg.append(element('title', {}, 'Response of the bands and the total'));
  const grid = element('g', { stroke: '#e3e6e9' });
  const labels = element('g', { fill: '#5a646d' });
  for (let decade = 10; decade <= f1; decade *= 10) {
    for (const step of k > 1.8 ? [1] : [1, 2, 5]) {
      const f = decade * step;
      if (f < f0 || f > f1) continue;
      grid.append(element('line', { x1: x(f), x2: x(f), y1: m.top, y2: m.top + ph }));
      labels.append(element('text', { x: x(f), y: m.top + ph + 16 * k, 'text-anchor': 'middle' }, frequencyLabel(f)));
    }
  }
  const step = 6 * Math.max(1, Math.ceil((top - bottom) / 60));
  for (let db = bottom; db <= top; db += step) {
    grid.append(element('line', { x1: m.left, x2: m.left + pw, y1: y(db), y2: y(db), stroke: db === 0 ? '#9aa3ab' : '#e3e6e9' }));
    labels.append(element('text', { x: m.left - 8 * k, y: y(db) + 4 * k, 'text-anchor': 'end' }, `${db}`));
  }
  labels.append(element('text', { x: m.left + pw / 2, y: height - 6 * k, 'text-anchor': 'middle' }, 'frequency (Hz)'));
  labels.append(element('text', { transform: `translate(${14 * k} ${m.top + ph / 2}) rotate(-90)`, 'text-anchor': 'middle' }, 'level (dB)'));
  svg.append(grid, labels);

  const clip = element('clipPath', { id: 'tolvane-plot' });
  clip.append(element('rect', { x: m.left, y: m.top, width: pw, height: ph }));
  svg.append(clip);
  const plot = element('g', { fill: 'none', 'stroke-width': 2, 'clip-path': 'url(#tolvane-plot)' });
  for (const f of crossovers) {
    if (f >= f0 && f <= f1) {
      plot.append(element('line', { x1: x(f), x2: x(f), y1: m.top, y2: m.top + ph, stroke: '#5a646d', 'stroke-dasharray': '5 4', 'stroke-width': 1 }));
    }
  }
  kCurves.forEach(([key, name, color], i) => {
    const d = frequencies.map((f, k) => `${k ? 'L' : 'M'}${x(f).toFixed(1)} ${y(r[key][k]).toFixed(1)}`).join(' ');
    plot.append(element('path', { d, stroke: color, 'stroke-width': (key === 'total' ? 3 : 1.5) * k, 'data-curve': key }));
    const ly = m.top + (14 + 18 * i) * k;
    labels.append(element('line', { x1: m.left + pw + 12 * k, x2: m.left + pw + 32 * k, y1: ly - 4 * k, y2: ly - 4 * k, stroke: color, 'stroke-width': 2 * k }));
    labels.append(element('text', { x: m.left + pw + 38 * k, y: ly }, name));
  });
  for (const t of targets) {
    plot.append(element('circle', { cx: x(t.frequency), cy: y(t.level), r: 6 * k, stroke: 'var(--accent)', 'stroke-width': 2 * k }));
  }
  svg.append(plot, element('rect', { x: m.left, y: m.top, width: pw, height: ph, fill: 'none', stroke: '#5a646d' }));
  container.replaceChildren(svg);
}
