// SPDX-License-Identifier: BSD-3-Clause
// Kalvo report viewer: time-aligned panels on canvas, a frame panel and the
// players. Plain ES2020, no dependencies; everything comes from the JSON above.
'use strict';
(() => {
  const D = JSON.parse(document.getElementById('kalvo-data').textContent);
  const S = D.summary;
  const $ = id => document.getElementById(id);
  const fp = S.frame_period / 1000;  // s per frame
  const MARGIN_L = 56, MARGIN_R = 52;
  const MIN_SPAN = Math.max(0.02, 4 * fp);
  const FONT = '11px system-ui, sans-serif', INK = '#5d6675';

  const bytes = b64 => {
    const s = atob(b64), a = new Uint8Array(s.length);
    for (let i = 0; i < s.length; ++i) a[i] = s.charCodeAt(i);
    return a;
  };
  const image = d => ({ ...d, px: bytes(d.data) });
  const wave = bytes(D.waveform.data);
  const specs = D.spectrograms.map(image);
  const wide = specs.find(s => s.band === 'wide'), narrow = specs.find(s => s.band === 'narrow');
  const env = image(D.envelope);
  const ap = image(D.aperiodicity);
  const f0 = D.f0;
  // Voicing strength per frame: the analysis's own when the page carries
  // one, else 1 for voiced and 0 for unvoiced frames.
  const strength = D.strength || f0.map(v => (v > 0 ? 1 : 0));
  const aperiodic = new Set(D.aperiodic || []);
  const nyquist = S.fs / 2;
  const voiced = f0.filter(v => v > 0);

  const state = {
    t0: 0, t1: S.duration, cursor: 0, frame: 0, showF0: true,
    image: specs[0].band, top: Math.min(nyquist, 8000), selection: null,
    pitch: S.pitch_range, semitones: false,
  };

  // ------------------------------------------------------------ colours
  const ramp = (stops) => {
    const lut = new Uint8ClampedArray(256 * 3);
    for (let i = 0; i < 256; ++i) {
      const x = i / 255 * (stops.length - 1), k = Math.min(stops.length - 2, Math.floor(x)), a = x - k;
      for (let c = 0; c < 3; ++c) lut[i * 3 + c] = stops[k][c] * (1 - a) + stops[k + 1][c] * a;
    }
    return lut;
  };
  const HEAT = ramp([[0, 0, 4], [40, 11, 84], [101, 21, 110], [159, 42, 99], [212, 72, 66],
                     [245, 125, 21], [250, 193, 39], [252, 255, 164]]);
  const COOL = ramp([[8, 29, 88], [37, 52, 148], [34, 94, 168], [29, 145, 192], [65, 182, 196],
                     [127, 205, 187], [199, 233, 180], [255, 255, 217]]);

  // ------------------------------------------------------------ geometry
  const fmt = (v, d = 2) => Number(v).toFixed(d);
  const frameAt = t => Math.max(0, Math.min(S.frames - 1, Math.round(t / fp)));
  const columnOf = (img, frame) => Math.min(img.columns - 1, Math.floor(frame / img.step + 1e-9));
  // The column nearest to time t (a wide band may have columns between frames).
  const columnAt = (img, t) => Math.max(0, Math.min(img.columns - 1, Math.round(t / (img.step * fp))));

  const setup = canvas => {
    const dpr = window.devicePixelRatio || 1;
    const w = Math.max(1, canvas.clientWidth), h = Math.max(1, canvas.clientHeight);
    if (canvas.width !== Math.round(w * dpr) || canvas.height !== Math.round(h * dpr)) {
      canvas.width = Math.round(w * dpr);
      canvas.height = Math.round(h * dpr);
    }
    const ctx = canvas.getContext('2d');
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    return { ctx, w, h, dpr };
  };
  const plotWidth = w => Math.max(1, w - MARGIN_L - MARGIN_R);
  const xOf = (t, w) => MARGIN_L + (t - state.t0) / (state.t1 - state.t0) * plotWidth(w);
  const tOf = (x, w) => state.t0 + (x - MARGIN_L) / plotWidth(w) * (state.t1 - state.t0);

  const NICE = [1, 2, 5];
  const niceSteps = function* (span, target) {
    let p = Math.pow(10, Math.floor(Math.log10(span / target)) - 1);
    for (;; p *= 10) for (const m of NICE) if (m * p >= span / target) yield m * p;
  };
  const digitsOf = step => {
    for (let d = 0; d < 12; ++d) if (Math.abs(step * 10 ** d - Math.round(step * 10 ** d)) < 1e-6) return d;
    return 12;
  };
  // Tick label formats, given the step: plain numbers (a true minus sign)
  // and Hz shown as kHz.
  const num = (v, step) => `${+v.toFixed(digitsOf(step))}`.replace('-', '−');
  const kHz = (v, step) => num(v / 1000, step / 1000);

  // ------------------------------------------------------------ labels
  // Every tick label and axis title drawn is recorded as a box, per canvas;
  // a label overlapping one already drawn is left out, so none collide.
  const labels = {};
  const overlaps = (a, b) => a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
  const text = (ctx, canvas, s, x, y, align, baseline, rotate = false, force = false) => {
    ctx.font = FONT;
    const width = ctx.measureText(s).width, height = 11;
    const x0 = align === 'left' ? x : align === 'right' ? x - width : x - width / 2;
    const y0 = baseline === 'top' ? y : baseline === 'bottom' ? y - height : y - height / 2;
    const box = rotate ? { x0: x - height / 2, y0: y - width / 2, x1: x + height / 2, y1: y + width / 2, text: s }
                       : { x0, y0, x1: x0 + width, y1: y0 + height, text: s };
    const drawn = labels[canvas.id] || (labels[canvas.id] = []);
    const padded = { x0: box.x0 - 2, y0: box.y0 - 1, x1: box.x1 + 2, y1: box.y1 + 1 };
    if (!force && drawn.some(b => overlaps(b, padded))) return false;
    drawn.push(box);
    ctx.save();
    ctx.fillStyle = INK; ctx.textAlign = align; ctx.textBaseline = baseline;
    if (rotate) {
      ctx.translate(x, y); ctx.rotate(-Math.PI / 2);
      ctx.textAlign = 'center'; ctx.textBaseline = 'middle'; ctx.fillText(s, 0, 0);
    } else ctx.fillText(s, x, y);
    ctx.restore();
    return true;
  };

  // Ticks of [lo, hi] along `pixels`, the step the first nice one whose
  // labels (format(v, digits)) stand apart by `gap` px at least.
  const ticks = (ctx, lo, hi, pixels, format, gap, horizontal) => {
    ctx.font = FONT;
    if (!(hi > lo) || !(pixels > 0)) return { values: [], step: 1 };
    for (const step of niceSteps(hi - lo, Math.max(1, pixels / gap))) {
      const values = [];
      for (let k = Math.ceil(lo / step - 1e-9); k * step <= hi + 1e-9 * step; ++k) values.push(k * step);
      const size = horizontal ? Math.max(0, ...values.map(v => ctx.measureText(format(v, step)).width)) : 11;
      if (values.length < 2 || step / (hi - lo) * pixels >= size + gap / 3) return { values, step };
    }
    return { values: [], step: 1 };
  };

  // A vertical axis: value v at y = yOf(v), labels in the left margin (or
  // the right one), its title rotated beside them.
  const yAxis = (ctx, canvas, w, h, lo, hi, yOf, format, title, right = false) => {
    const x = right ? w - MARGIN_R + 5 : MARGIN_L - 5;
    text(ctx, canvas, title, right ? w - 7 : 8, h / 2, 'center', 'middle', true, true);
    const t = ticks(ctx, lo, hi, Math.abs(yOf(hi) - yOf(lo)), format, 30, false);
    ctx.strokeStyle = '#9aa3b2';
    for (const v of t.values) {
      const y = yOf(v);
      const yl = Math.max(6, Math.min(h - 6, y));
      if (!text(ctx, canvas, format(v, t.step), x, yl, right ? 'left' : 'right', 'middle')) continue;
      const xt = right ? w - MARGIN_R : MARGIN_L;
      ctx.beginPath(); ctx.moveTo(xt, Math.round(y) + 0.5); ctx.lineTo(xt + (right ? 3 : -3), Math.round(y) + 0.5); ctx.stroke();
    }
  };
  const freqAxis = (ctx, canvas, w, h) =>
    yAxis(ctx, canvas, w, h, 0, state.top, v => h - v / state.top * h, kHz, 'kHz');

  // Maps each pixel row of an image panel to a stored row (nearest frequency).
  const rowMap = (freqs, top, rows) => {
    const map = new Int32Array(rows);
    let j = 0;
    for (let y = 0; y < rows; ++y) {
      const f = top * (1 - (y + 0.5) / rows);
      while (j > 0 && freqs[j] > f) --j;
      while (j + 1 < freqs.length && Math.abs(freqs[j + 1] - f) <= Math.abs(freqs[j] - f)) ++j;
      map[y] = j;
    }
    return map;
  };

  // An image of frame columns x frequency rows, for the visible time range.
  const drawImage = (ctx, w, h, dpr, img, lut) => {
    const pw = Math.round(plotWidth(w) * dpr), ph = Math.round(h * dpr);
    if (pw < 1 || ph < 1) return;
    const rows = img.freqs.length;
    const map = rowMap(img.freqs, state.top, ph);
    const out = ctx.createImageData(pw, ph);
    const mean = new Float32Array(rows);
    const span = state.t1 - state.t0, hop = img.step * fp;
    for (let x = 0; x < pw; ++x) {
      // Zoomed out, a pixel column averages the columns it covers; zoomed in
      // further than the columns, it lies between two and blends them.
      const c0 = columnAt(img, state.t0 + x / pw * span);
      const c1 = Math.max(c0, columnAt(img, state.t0 + (x + 1) / pw * span) - 1);
      mean.fill(0);
      if (c1 === c0 && span / pw < hop) {
        const p = Math.max(0, (state.t0 + (x + 0.5) / pw * span) / hop);
        const c = Math.min(img.columns - 1, Math.floor(p)), d = Math.min(img.columns - 1, c + 1);
        const a = Math.min(1, p - c);
        for (let r = 0; r < rows; ++r)
          mean[r] = img.px[c * rows + r] * (1 - a) + img.px[d * rows + r] * a;
      } else {
        for (let c = c0; c <= c1; ++c)
          for (let r = 0; r < rows; ++r) mean[r] += img.px[c * rows + r];
        for (let r = 0; r < rows; ++r) mean[r] /= c1 - c0 + 1;
      }
      for (let y = 0; y < ph; ++y) {
        const v = Math.round(mean[map[y]]) * 3, o = (y * pw + x) * 4;
        out.data[o] = lut[v]; out.data[o + 1] = lut[v + 1]; out.data[o + 2] = lut[v + 2]; out.data[o + 3] = 255;
      }
    }
    ctx.putImageData(out, Math.round(MARGIN_L * dpr), 0);
  };

  // The selection (shaded) and the cursor, drawn over a panel's base image.
  const drawMarks = (ctx, w, h, ruler) => {
    if (state.selection) {
      const [a, b] = state.selection;
      const x0 = Math.max(MARGIN_L, xOf(a, w)), x1 = Math.min(w - MARGIN_R, xOf(b, w));
      if (x1 > x0) {
        ctx.fillStyle = 'rgba(255, 214, 10, 0.2)';
        ctx.fillRect(x0, 0, x1 - x0, h);
        ctx.strokeStyle = 'rgba(230, 160, 0, 0.9)'; ctx.lineWidth = 1;
        if (!ruler) for (const x of [xOf(a, w), xOf(b, w)])
          if (x >= MARGIN_L && x <= w - MARGIN_R) { ctx.beginPath(); ctx.moveTo(Math.round(x) + 0.5, 0); ctx.lineTo(Math.round(x) + 0.5, h); ctx.stroke(); }
      }
    }
    if (state.cursor < state.t0 || state.cursor > state.t1) return;
    const x = Math.round(xOf(state.cursor, w)) + 0.5;
    ctx.strokeStyle = '#e5484d';
    ctx.lineWidth = 1.5;
    ctx.beginPath(); ctx.moveTo(x, 0); ctx.lineTo(x, h); ctx.stroke();
  };

  // ------------------------------------------------------------ panels
  const drawWaveform = (ctx, w, h) => {
    ctx.fillStyle = '#fbfcfe'; ctx.fillRect(MARGIN_L, 0, plotWidth(w), h);
    const mid = h / 2, scale = (h / 2 - 4) / 127, bucket = D.waveform.bucket;
    const n = wave.length / 2;
    ctx.strokeStyle = '#e3e7ee';
    ctx.beginPath(); ctx.moveTo(MARGIN_L, mid + 0.5); ctx.lineTo(w - MARGIN_R, mid + 0.5); ctx.stroke();
    ctx.fillStyle = '#0b7fd8';
    const pw = plotWidth(w);
    for (let x = 0; x < pw; ++x) {
      const a = Math.floor((state.t0 + x / pw * (state.t1 - state.t0)) * S.fs / bucket);
      const b = Math.max(a + 1, Math.floor((state.t0 + (x + 1) / pw * (state.t1 - state.t0)) * S.fs / bucket));
      let lo = 255, hi = 0;
      for (let i = Math.max(0, a); i < Math.min(n, b); ++i) {
        lo = Math.min(lo, wave[2 * i]); hi = Math.max(hi, wave[2 * i + 1]);
      }
      if (hi < lo) continue;
      const y0 = mid - (hi - 128) * scale, y1 = mid - (lo - 128) * scale;
      ctx.fillRect(MARGIN_L + x, y0, 1, Math.max(1, y1 - y0));
    }
    const c = $('waveform');
    text(ctx, c, `+${fmt(D.waveform.peak, 2)}`, MARGIN_L - 5, 8, 'right', 'middle');
    text(ctx, c, '0', MARGIN_L - 5, mid, 'right', 'middle');
    text(ctx, c, `−${fmt(D.waveform.peak, 2)}`, MARGIN_L - 5, h - 8, 'right', 'middle');
  };

  // The main panel's image: a spectrogram (wide or narrow band) or the envelope.
  const mainImage = () => (state.image === 'envelope' ? env : specs.find(s => s.band === state.image));

  // F0 axis: Hz, or semitones re 100 Hz.
  const ST = v => 12 * Math.log2(v / 100);
  const pitchScale = h => {
    const [lo, hi] = state.pitch;
    if (!state.semitones) return { lo, hi, y: v => h - (v - lo) / (hi - lo) * h, of: v => v };
    const a = ST(lo), b = ST(hi);
    return { lo: a, hi: b, y: s => h - (s - a) / (b - a) * h, of: ST };
  };

  const drawSpectrogram = (ctx, w, h, dpr) => {
    const c = $('spectrogram');
    drawImage(ctx, w, h, dpr, mainImage(), HEAT);
    freqAxis(ctx, c, w, h);
    if (!state.showF0) return;
    const ps = pitchScale(h);
    yAxis(ctx, c, w, h, ps.lo, ps.hi, ps.y, num,
          state.semitones ? 'F0 (st re 100 Hz)' : 'F0 (Hz)', true);
    const a = Math.max(0, Math.floor(state.t0 / fp) - 1), b = Math.min(S.frames - 1, Math.ceil(state.t1 / fp) + 1);
    ctx.save();
    ctx.beginPath(); ctx.rect(MARGIN_L, 0, plotWidth(w), h); ctx.clip();
    // The contour over voiced runs; frames sharing a pixel column add only
    // their lowest and highest points.
    ctx.strokeStyle = 'rgba(0,0,0,0.55)'; ctx.lineWidth = 4.5; ctx.lineJoin = 'round';
    const path = () => {
      ctx.beginPath();
      let open = false, column = NaN, top = 0, bottom = 0;
      const flush = () => { if (top !== bottom) { ctx.lineTo(column + 0.5, top); ctx.lineTo(column + 0.5, bottom); } };
      for (let i = a; i <= b; ++i) {
        if (!(f0[i] > 0)) { if (open) flush(); open = false; continue; }
        const x = xOf(i * fp, w), y = ps.y(ps.of(f0[i]));
        if (open && Math.floor(x) === column) { top = Math.min(top, y); bottom = Math.max(bottom, y); continue; }
        if (open) { flush(); ctx.lineTo(x, y); } else ctx.moveTo(x, y);
        open = true; column = Math.floor(x); top = bottom = y;
      }
      if (open) flush();
    };
    path(); ctx.stroke();
    ctx.strokeStyle = '#7ee0ff'; ctx.lineWidth = 2; path(); ctx.stroke();
    ctx.restore();
  };

  // The voicing lane: each frame shaded by its strength; voiced frames the
  // synthesis renders as noise only are hatched.
  const drawVoicing = (ctx, w, h) => {
    ctx.fillStyle = '#fbfcfe'; ctx.fillRect(MARGIN_L, 0, plotWidth(w), h);
    const a = Math.max(0, Math.floor(state.t0 / fp) - 1), b = Math.min(S.frames - 1, Math.ceil(state.t1 / fp) + 1);
    ctx.save();
    ctx.beginPath(); ctx.rect(MARGIN_L, 0, plotWidth(w), h); ctx.clip();
    for (let i = a; i <= b;) {
      let j = i;
      while (j < b && strength[j + 1] === strength[i] && aperiodic.has(j + 1) === aperiodic.has(i)) ++j;
      const x0 = xOf((i - 0.5) * fp, w), x1 = xOf((j + 0.5) * fp, w), s = strength[i];
      if (s > 0) {
        ctx.fillStyle = `rgba(11, 127, 216, ${Math.min(1, Math.max(0, s)).toFixed(3)})`;
        ctx.fillRect(x0, 2, Math.max(1, x1 - x0), h - 4);
      }
      if (aperiodic.has(i)) {
        ctx.fillStyle = '#e39b1b';
        ctx.fillRect(x0, h - 5, Math.max(1, x1 - x0), 4);
      }
      i = j + 1;
    }
    ctx.restore();
  };

  const drawAperiodicity = (ctx, w, h, dpr) => {
    drawImage(ctx, w, h, dpr, ap, COOL);
    freqAxis(ctx, $('aperiodicity'), w, h);
  };

  // A time ruler: ticks in seconds along the top or bottom edge.
  const drawRuler = (canvas, top) => (ctx, w, h) => {
    ctx.fillStyle = top ? '#eef1f6' : 'rgba(0,0,0,0)';
    ctx.fillRect(MARGIN_L, 0, plotWidth(w), h);
    text(ctx, canvas, 's', w - MARGIN_R + 8, h / 2, 'left', 'middle', false, true);
    const t = ticks(ctx, state.t0, state.t1, plotWidth(w), num, 90, true);
    ctx.strokeStyle = '#9aa3b2';
    for (const v of t.values) {
      const x = Math.round(xOf(v, w)) + 0.5;
      if (!text(ctx, canvas, num(v, t.step), x, top ? h - 8 : 8, 'center', top ? 'bottom' : 'top')) continue;
      ctx.beginPath(); ctx.moveTo(x, top ? h - 6 : 0); ctx.lineTo(x, top ? h : 6); ctx.stroke();
    }
  };

  const panels = [
    { canvas: $('ruler'), draw: drawRuler($('ruler'), true), ruler: true },
    { canvas: $('waveform'), draw: drawWaveform },
    { canvas: $('spectrogram'), draw: drawSpectrogram },
    { canvas: $('voicing'), draw: drawVoicing },
    { canvas: $('aperiodicity'), draw: drawAperiodicity },
    { canvas: $('axis'), draw: drawRuler($('axis'), false), ruler: true },
  ];

  // A colour bar: the ramp over an image's dB range, with ticks.
  const drawColourBar = (canvas, lo, hi, lut, title) => {
    const { ctx, w, h } = setup(canvas);
    ctx.clearRect(0, 0, w, h);
    labels[canvas.id] = [];
    const x = 4, bw = 12, y0 = 6, y1 = h - 6;
    for (let y = y0; y < y1; ++y) {
      const q = Math.round((y1 - 1 - y) / (y1 - y0 - 1) * 255) * 3;
      ctx.fillStyle = `rgb(${lut[q]},${lut[q + 1]},${lut[q + 2]})`;
      ctx.fillRect(x, y, bw, 1);
    }
    ctx.strokeStyle = '#c9cfd9'; ctx.strokeRect(x + 0.5, y0 + 0.5, bw - 1, y1 - y0 - 1);
    text(ctx, canvas, title, w - 7, h / 2, 'center', 'middle', true, true);
    const yOf = v => y1 - (v - lo) / (hi - lo) * (y1 - y0);
    const t = ticks(ctx, lo, hi, y1 - y0, num, 30, false);
    const shown = [];
    ctx.strokeStyle = INK;
    for (const v of t.values) {
      const y = yOf(v);
      if (!text(ctx, canvas, num(v, t.step), x + bw + 4, y, 'left', 'middle')) continue;
      ctx.beginPath(); ctx.moveTo(x + bw, Math.round(y) + 0.5); ctx.lineTo(x + bw + 3, Math.round(y) + 0.5); ctx.stroke();
      shown.push(+v.toFixed(digitsOf(t.step)));
    }
    canvas.dataset.lo = lo; canvas.dataset.hi = hi; canvas.dataset.ticks = shown.join(',');
  };
  const drawColourBars = () => {
    const m = mainImage();
    drawColourBar($('colorbar-main'), m.lo, m.hi, HEAT, m === env ? 'dB (power density)' : 'dB re full-scale sine');
    drawColourBar($('colorbar-aperiodicity'), ap.lo, ap.hi, COOL, 'dB');
  };

  // Each panel's base image is cached and redrawn only when the view changes;
  // the selection and the cursor are drawn over it.
  const viewKey = () => [state.t0, state.t1, state.top, state.showF0, state.image, state.semitones].join();
  const render = () => {
    for (const p of panels) {
      const { ctx, w, h, dpr } = setup(p.canvas);
      const key = `${viewKey()}|${p.canvas.width}x${p.canvas.height}`;
      if (p.key !== key) {
        p.base = p.base || document.createElement('canvas');
        p.base.width = p.canvas.width; p.base.height = p.canvas.height;
        ctx.clearRect(0, 0, w, h);
        labels[p.canvas.id] = [];
        p.draw(ctx, w, h, dpr);
        if (!p.ruler) {
          ctx.strokeStyle = '#c9cfd9'; ctx.lineWidth = 1;
          ctx.strokeRect(MARGIN_L + 0.5, 0.5, plotWidth(w) - 1, h - 1);
        }
        p.base.getContext('2d').drawImage(p.canvas, 0, 0);
        p.key = key;
      } else {
        ctx.setTransform(1, 0, 0, 1, 0, 0);
        ctx.clearRect(0, 0, p.canvas.width, p.canvas.height);
        ctx.drawImage(p.base, 0, 0);
        ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
      }
      ctx.save(); ctx.beginPath(); ctx.rect(MARGIN_L, 0, plotWidth(w), h); ctx.clip();
      drawMarks(ctx, w, h, p.ruler);
      ctx.restore();
      p.canvas.dataset.t0 = state.t0.toFixed(6);
      p.canvas.dataset.t1 = state.t1.toFixed(6);
      p.canvas.dataset.plotLeft = MARGIN_L;
      p.canvas.dataset.plotWidth = plotWidth(w);
    }
    $('view-range').textContent =
      `${fmt(state.t0, 3)} – ${fmt(state.t1, 3)} s · cursor ${fmt(state.cursor, 3)} s`;
  };
  let pending = false;
  const schedule = () => {
    if (!pending) { pending = true; requestAnimationFrame(() => { pending = false; render(); }); }
  };

  // ------------------------------------------------------------ frame panel
  const dbOf = (img, q) => img.lo + q / 255 * (img.hi - img.lo);
  const columnDb = (img, frame) => {
    const rows = img.freqs.length, base = columnOf(img, frame) * rows;
    return Array.from(img.px.subarray(base, base + rows), q => dbOf(img, q));
  };
  const at = (freqs, values, f) => {
    let r = 0;
    while (r + 2 < freqs.length && freqs[r + 1] < f) ++r;
    const a = Math.min(1, Math.max(0, (f - freqs[r]) / (freqs[r + 1] - freqs[r])));
    return values[r] * (1 - a) + values[r + 1] * a;
  };
  // One frame's narrow-band spectrum and its envelope on the spectrum's
  // scale (dB re full-scale sine): a voiced frame's envelope as the level
  // of a harmonic at its F0 (power density x 4 F0 / fs), an unvoiced one's
  // as the level this window shows noise of that density at.
  const frameCurves = frame => {
    const g = f0[frame] || 0;
    const offset = g > 0 ? 10 * Math.log10(4 * g / S.fs) : narrow.noise_db;
    return {
      f0: g, aperiodic: aperiodic.has(frame),
      spectrum: { freqs: narrow.freqs, db: columnDb(narrow, frame) },
      envelope: { freqs: env.freqs, db: columnDb(env, frame).map(v => v + offset) },
      aperiodicity: { freqs: ap.freqs, db: columnDb(ap, frame) },
    };
  };

  const plotFrame = (canvas, lo, hi, curves, g, harmonicsDim, title) => {
    const { ctx, w, h } = setup(canvas);
    labels[canvas.id] = [];
    const top = 16, bottom = 20, ph = h - top - bottom, pw = plotWidth(w);
    ctx.clearRect(0, 0, w, h);
    ctx.fillStyle = '#fbfcfe'; ctx.fillRect(MARGIN_L, top, pw, ph);
    const xF = f => MARGIN_L + f / state.top * pw;
    const yV = v => top + ph - (v - lo) / (hi - lo) * ph;
    text(ctx, canvas, title, MARGIN_L, 1, 'left', 'top', false, true);
    text(ctx, canvas, 'kHz', w - MARGIN_R + 8, top + ph + 4, 'left', 'top', false, true);
    ctx.strokeStyle = '#e6e9ef'; ctx.lineWidth = 1;
    const ft = ticks(ctx, 0, state.top, pw, kHz, 40, true);
    for (const f of ft.values) {
      const x = Math.round(xF(f)) + 0.5;
      ctx.beginPath(); ctx.moveTo(x, top); ctx.lineTo(x, top + ph); ctx.stroke();
      text(ctx, canvas, kHz(f, ft.step), x, top + ph + 4, 'center', 'top');
    }
    text(ctx, canvas, 'dB', 8, top + ph / 2, 'center', 'middle', true, true);
    const vt = ticks(ctx, lo, hi, ph, num, 20, false);
    for (const v of vt.values) {
      const y = Math.round(yV(v)) + 0.5;
      ctx.beginPath(); ctx.moveTo(MARGIN_L, y); ctx.lineTo(MARGIN_L + pw, y); ctx.stroke();
      text(ctx, canvas, num(v, vt.step), MARGIN_L - 5, y, 'right', 'middle');
    }
    ctx.save(); ctx.beginPath(); ctx.rect(MARGIN_L, top, pw, ph); ctx.clip();
    if (g > 0) {
      // Dashed lines at the harmonics while they stay apart, ticks along the bottom otherwise.
      const count = Math.floor(state.top / g), lines = pw / count >= 12;
      ctx.strokeStyle = harmonicsDim ? 'rgba(120,120,120,0.45)' : 'rgba(229,72,77,0.5)';
      ctx.setLineDash(lines ? [3, 3] : []);
      for (let k = 1; k <= count; ++k) {
        const x = Math.round(xF(k * g)) + 0.5;
        ctx.beginPath(); ctx.moveTo(x, lines ? top : top + ph - 6); ctx.lineTo(x, top + ph); ctx.stroke();
      }
      ctx.setLineDash([]);
    }
    for (const c of curves) {
      ctx.strokeStyle = c.colour; ctx.lineWidth = c.width; ctx.beginPath();
      c.freqs.forEach((f, r) => (r ? ctx.lineTo(xF(f), yV(c.db[r])) : ctx.moveTo(xF(f), yV(c.db[r]))));
      ctx.stroke();
      if (c.dots && g > 0 && pw * g / state.top >= 5) {
        ctx.fillStyle = harmonicsDim ? '#8a8f99' : '#e5484d';
        for (let k = 1; k * g <= state.top; ++k) {
          ctx.beginPath(); ctx.arc(xF(k * g), yV(at(c.freqs, c.db, k * g)), 2.6, 0, 2 * Math.PI); ctx.fill();
        }
      }
    }
    ctx.restore();
    ctx.strokeStyle = '#c9cfd9'; ctx.strokeRect(MARGIN_L + 0.5, top + 0.5, pw - 1, ph - 1);
  };

  const drawFrame = () => {
    const i = state.frame, c = frameCurves(i), g = c.f0;
    $('frame-panel').dataset.frame = i;
    $('frame-panel').dataset.aperiodic = c.aperiodic;
    $('frame-title').textContent =
      `${i} · t = ${fmt(i * fp, 3)} s · ${g > 0 ? `F0 ${fmt(g, 1)} Hz` : 'unvoiced'}` +
      (c.aperiodic ? ' · aperiodic: synthesized as noise, no harmonics' : '');
    plotFrame($('frame-spectrum'), narrow.lo, narrow.hi,
              [{ ...c.spectrum, colour: '#6b4fbb', width: 1.5 },
               { ...c.envelope, colour: '#0b7fd8', width: 2.2, dots: true }], g, c.aperiodic,
              `Spectrum (Hann ${+narrow.window_ms.toFixed(1)} ms, purple) and envelope (blue), ` +
              `dB re full-scale sine` + (g > 0 ? '; harmonics of F0 marked' : ''));
    // A little room beyond the limits keeps a curve at 0 dB off the frame.
    const pad = 0.05 * (ap.hi - ap.lo);
    plotFrame($('frame-aperiodicity'), ap.lo - pad, ap.hi + pad,
              [{ ...c.aperiodicity, colour: '#1d9a8a', width: 2 }],
              0, false, 'Aperiodicity (dB)');
  };

  // ------------------------------------------------------------ interaction
  const setView = (t0, t1) => {
    const span = Math.min(S.duration, Math.max(MIN_SPAN, t1 - t0));
    t0 = Math.max(0, Math.min(S.duration - span, t0));
    state.t0 = t0; state.t1 = t0 + span;
    schedule();
  };
  const zoom = (factor, around) => {
    const span = state.t1 - state.t0, a = (around - state.t0) / span;
    const next = span * factor;
    setView(around - a * next, around - a * next + next);
  };
  const setCursor = (t, seek) => {
    state.cursor = Math.max(0, Math.min(S.duration, t));
    if (seek) {
      for (const p of players) p.audio.currentTime = Math.min(p.duration, state.cursor / p.rate);
      state.frame = frameAt(state.cursor);
      drawFrame();
    }
    schedule();
  };
  const setSelection = sel => {
    state.selection = sel && sel[1] - sel[0] > 0 ? sel : null;
    const info = $('selection-info');
    if (!state.selection) {
      info.textContent = 'No selection (shift-drag, or drag on the time ruler)';
      delete info.dataset.start; delete info.dataset.end;
    } else {
      const [a, b] = state.selection;
      let sum = 0, n = 0;
      for (let i = Math.ceil(a / fp); i <= Math.min(S.frames - 1, Math.floor(b / fp)); ++i)
        if (f0[i] > 0) { sum += f0[i]; ++n; }
      info.dataset.start = a; info.dataset.end = b; info.dataset.meanF0 = n ? sum / n : 0;
      info.textContent = `Selection ${fmt(a, 3)} – ${fmt(b, 3)} s · duration ${fmt(b - a, 3)} s · ` +
        (n ? `mean F0 ${fmt(sum / n, 1)} Hz (${n} voiced frames)` : 'no voiced frames');
    }
    $('play-selection').disabled = $('zoom-selection').disabled = !state.selection;
    schedule();
  };

  for (const p of panels) {
    const c = p.canvas;
    let drag = null;
    c.addEventListener('pointerdown', e => {
      const r = c.getBoundingClientRect();
      drag = { x: e.clientX, t0: state.t0, t1: state.t1, moved: false,
               select: e.shiftKey || p.ruler, anchor: tOf(e.clientX - r.left, r.width) };
      c.setPointerCapture(e.pointerId);
    });
    c.addEventListener('pointermove', e => {
      if (!drag) { readout(c, e); return; }
      const dx = e.clientX - drag.x;
      if (Math.abs(dx) > 3) drag.moved = true;
      if (!drag.moved) return;
      if (drag.select) {
        const r = c.getBoundingClientRect();
        const t = Math.max(0, Math.min(S.duration, tOf(e.clientX - r.left, r.width)));
        setSelection([Math.min(drag.anchor, t), Math.max(drag.anchor, t)]);
      } else {
        const dt = dx / plotWidth(c.clientWidth) * (drag.t1 - drag.t0);
        setView(drag.t0 - dt, drag.t1 - dt);
      }
    });
    c.addEventListener('pointerup', e => {
      if (drag && !drag.moved) {
        const r = c.getBoundingClientRect();
        setSelection(null);
        setCursor(tOf(e.clientX - r.left, r.width), true);
      } else if (drag && drag.select && state.selection) setCursor(state.selection[0], true);
      drag = null;
    });
    c.addEventListener('pointerleave', () => { $('readout').textContent = ''; });
    // Ctrl+wheel (and a trackpad's pinch, which arrives so) zooms; a
    // sideways swipe pans; a plain wheel scrolls the page.
    c.addEventListener('wheel', e => {
      const r = c.getBoundingClientRect();
      if (e.ctrlKey) {
        e.preventDefault();
        zoom(Math.exp(Math.max(-1, Math.min(1, e.deltaY * 0.002))), tOf(e.clientX - r.left, r.width));
      } else if (Math.abs(e.deltaX) > Math.abs(e.deltaY)) {
        e.preventDefault();
        const dt = e.deltaX / plotWidth(r.width) * (state.t1 - state.t0);
        setView(state.t0 + dt, state.t1 + dt);
      }
    }, { passive: false });
    c.addEventListener('dblclick', () => setView(0, S.duration));
  }
  // What lies under the pointer: time, and frequency and level on the images.
  const readout = (c, e) => {
    const r = c.getBoundingClientRect(), t = tOf(e.clientX - r.left, r.width);
    if (t < state.t0 || t > state.t1) { $('readout').textContent = ''; return; }
    const i = frameAt(t);
    let s = `${fmt(t, 3)} s · frame ${i}`;
    const img = c.id === 'spectrogram' ? mainImage() : c.id === 'aperiodicity' ? ap : null;
    if (img) {
      const f = state.top * (1 - (e.clientY - r.top) / r.height);
      let row = 0;  // the stored row nearest to f (rows rise in frequency)
      while (row + 1 < img.freqs.length &&
             Math.abs(img.freqs[row + 1] - f) <= Math.abs(img.freqs[row] - f)) ++row;
      const q = img.px[columnOf(img, i) * img.freqs.length + row];
      s += ` · ${Math.round(f)} Hz · ${fmt(dbOf(img, q), 1)} dB`;
    }
    if (f0[i] > 0) s += ` · F0 ${fmt(f0[i], 1)} Hz`;
    if (D.strength) s += ` · voicing ${fmt(strength[i], 2)}`;
    $('readout').textContent = s;
  };

  // Arrow keys step the cursor by one frame; + and - zoom around it; space
  // plays the selection (or stops); z zooms to it.
  document.addEventListener('keydown', e => {
    if (e.target.closest && e.target.closest('audio, select, input, button')) return;
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
      const i = Math.max(0, Math.min(S.frames - 1, state.frame + (e.key === 'ArrowLeft' ? -1 : 1)));
      setCursor(i * fp, true);
      if (state.cursor < state.t0 || state.cursor > state.t1) {
        const span = state.t1 - state.t0;
        setView(state.cursor - span / 2, state.cursor + span / 2);
      }
      e.preventDefault();
    } else if (e.key === '+' || e.key === '=') zoom(0.5, state.cursor);
    else if (e.key === '-') zoom(2, state.cursor);
    else if (e.key === ' ') { e.preventDefault(); playing ? playing.audio.pause() : playSelection(); }
    else if (e.key === 'z' && state.selection) setView(...state.selection);
  });

  $('zoom-in').addEventListener('click', () => zoom(0.5, state.cursor));
  $('zoom-out').addEventListener('click', () => zoom(2, state.cursor));
  $('zoom-reset').addEventListener('click', () => setView(0, S.duration));
  $('zoom-selection').addEventListener('click', () => state.selection && setView(...state.selection));
  $('play-selection').addEventListener('click', () => playSelection());
  const imageLabel = () => {
    const m = mainImage();
    $('image-label').textContent = m === env
      ? 'Spectral envelope (power density, dB)'
      : `Spectrogram, ${m.band} band (Hann ${+m.window_ms.toFixed(1)} ms, hop ${+m.hop_ms.toFixed(2)} ms)`;
  };
  const setImage = kind => {
    state.image = kind;
    for (const b of document.querySelectorAll('#image-kind button'))
      b.setAttribute('aria-pressed', String(b.dataset.kind === kind));
    imageLabel();
    drawColourBars();
    schedule();
  };
  // The buttons in the page's order: the spectrogram shown first, the other band, the envelope.
  const kinds = $('image-kind');
  for (const s of specs) {
    const b = document.createElement('button');
    b.dataset.kind = s.band;
    b.textContent = `${s.band === 'wide' ? 'Wide' : 'Narrow'} band ${+s.window_ms.toFixed(1)} ms`;
    b.title = s.band === 'wide' ? 'Short window: formants and glottal pulses' : 'Long window: harmonics';
    kinds.insertBefore(b, kinds.lastElementChild);
  }
  for (const b of document.querySelectorAll('#image-kind button'))
    b.addEventListener('click', () => setImage(b.dataset.kind));
  $('show-f0').addEventListener('change', e => { state.showF0 = e.target.checked; schedule(); });
  $('f0-unit').addEventListener('change', e => { state.semitones = e.target.value === 'st'; schedule(); });
  const topSelect = $('top-frequency');
  for (const f of [...new Set([Math.min(nyquist, 8000), nyquist])]) {
    const o = document.createElement('option');
    o.value = f; o.textContent = `${+(f / 1000).toFixed(2)} kHz${f === nyquist ? ' (fs/2)' : ''}`;
    topSelect.append(o);
  }
  topSelect.addEventListener('change', () => { state.top = +topSelect.value; schedule(); drawFrame(); });
  window.addEventListener('resize', () => { schedule(); drawFrame(); drawColourBars(); });

  // ------------------------------------------------------------ audio
  const players = D.audio.map(a => {
    const box = document.createElement('div');
    box.className = 'player';
    const label = document.createElement('span');
    const rate = a.id === 'transformed' ? S.speed : 1;
    const audio = document.createElement('audio');
    audio.controls = true; audio.preload = 'auto'; audio.id = `audio-${a.id}`;
    audio.dataset.expectedDuration = a.duration;
    audio.src = URL.createObjectURL(new Blob([bytes(a.data)], { type: a.mime }));
    // Position and length from the data: the players' own estimate of a
    // compressed stream's length may be off before it has loaded.
    const show = () => {
      label.textContent = `${a.label} · ${fmt(Math.min(a.duration, audio.currentTime), 3)} / ` +
        `${fmt(a.duration, 3)} s` + (a.rate !== S.fs ? ` · played at ${a.rate} Hz` : '') +
        (a.id === 'transformed' ? ` · pitch ${+S.pitch.toFixed(2)} st, formant ×${S.formant}, speed ×${S.speed}` : '');
    };
    show();
    audio.addEventListener('timeupdate', show);
    box.append(label, audio);
    $('players').append(box);
    return { audio, rate, duration: a.duration, show };
  });
  let playing = null, current = players[0], until = null, timer = 0;
  const stopAt = () => {
    if (!playing || until === null) return false;
    if (playing.audio.currentTime * playing.rate < until - 1e-4) return false;
    const p = playing;
    p.audio.pause();
    p.audio.currentTime = until / p.rate;
    until = null;
    return true;
  };
  const follow = () => {
    if (!playing || stopAt()) return;
    setCursor(playing.audio.currentTime * playing.rate, false);
    const span = state.t1 - state.t0;
    if (until === null && (state.cursor > state.t1 || state.cursor < state.t0))
      setView(state.cursor - 0.05 * span, state.cursor + 0.95 * span);  // page along
    requestAnimationFrame(follow);
  };
  // Plays the selection with the last player used, or the view from the cursor.
  const playSelection = () => {
    const p = current;
    const [a, b] = state.selection || [Math.max(state.t0, Math.min(state.cursor, state.t1)), state.t1];
    for (const q of players) q.audio.pause();
    p.audio.currentTime = a / p.rate;
    until = b;
    p.audio.play();
  };
  for (const p of players) {
    p.audio.addEventListener('play', () => {
      for (const q of players) if (q !== p) q.audio.pause();
      if (current !== p) until = null;
      playing = current = p; requestAnimationFrame(follow);
    });
    p.audio.addEventListener('playing', () => {
      clearTimeout(timer);
      if (until !== null) {
        const rest = (until - p.audio.currentTime * p.rate) / p.rate / (p.audio.playbackRate || 1);
        const check = () => { if (playing === p && until !== null && !stopAt()) timer = setTimeout(check, 4); };
        timer = setTimeout(check, Math.max(0, rest * 1000 - 30));
      }
    });
    p.audio.addEventListener('timeupdate', () => { stopAt(); });
    p.audio.addEventListener('pause', () => { if (playing === p) playing = null; clearTimeout(timer); });
    p.audio.addEventListener('seeked', () => setCursor(p.audio.currentTime * p.rate, false));
  }

  // ------------------------------------------------------------ summary
  $('title').textContent = S.name;
  $('subtitle').textContent = `Kalvo analysis · ${fmt(S.duration, 3)} s at ${S.fs} Hz`;
  const rows = [
    ['File', S.name],
    ['Duration', `${fmt(S.duration, 3)} s`],
    ['Sampling rate', `${S.fs} Hz` + (S.audio_rate !== S.fs ? ` (players at ${S.audio_rate} Hz)` : '')],
    ['Frames', `${S.frames} of ${S.frame_period} ms (FFT ${S.fft_size})`],
    ['Voiced', `${fmt(100 * S.voiced_share, 1)} %`],
    ['F0 median', voiced.length ? `${fmt(S.f0_median, 1)} Hz` : '–'],
    ['F0 range', voiced.length ? `${fmt(S.f0_min, 1)} – ${fmt(S.f0_max, 1)} Hz` : '–'],
    ['Aperiodic voiced frames', `${aperiodic.size} of ${voiced.length}`],
    ...specs.map(s => [`Spectrogram, ${s.band} band`,
      `Hann window ${+s.window_ms.toFixed(1)} ms, hop ${+s.hop_ms.toFixed(2)} ms, FFT ${s.fft_size}`]),
    ['Options', S.options, true],
    ['Library', S.version],
    ['Processing', `${fmt(S.seconds, 2)} s`],
  ];
  for (const [name, value, code] of rows) {
    const tr = document.createElement('tr'), th = document.createElement('th'), td = document.createElement('td');
    th.textContent = name;
    if (code) {
      // One option and its value per unbreakable piece.
      const c = document.createElement('code');
      value.split(/ (?=--)/).forEach((piece, i) => {
        const span = document.createElement('span');
        span.className = 'option';
        span.textContent = piece;
        c.append(...(i ? [' ', span] : [span]));
      });
      td.append(c);
    } else td.textContent = value;
    tr.append(th, td);
    $('summary').append(tr);
  }
  // The layout of `kalvo f0 --format csv`: seconds and Hz with five decimals.
  const csv = 'time,f0\n' + f0.map((v, i) => `${(i * S.frame_period / 1000).toFixed(5)},${v.toFixed(5)}\n`).join('');
  const link = $('download-f0');
  link.href = URL.createObjectURL(new Blob([csv], { type: 'text/csv' }));
  link.download = `${S.name.replace(/^.*[\\/]/, '').replace(/\.[^.]*$/, '') || 'f0'}.f0.csv`;

  $('f0-legend').textContent = voiced.length
    ? `· F0 (cyan) on the right axis, ${S.pitch_range[0]}–${S.pitch_range[1]} Hz`
    : '· no voiced frames';

  window.kalvoReport = { state, setView, setCursor, setImage, setSelection, playSelection, frameAt,
                         frameCurves, labels };
  // Start in the middle of the longest voiced run, where the frame panel has
  // harmonics to show.
  let best = [0, 0];
  for (let i = 0, start = 0; i <= f0.length; ++i) {
    if (i < f0.length && f0[i] > 0) continue;
    if (i - start > best[1] - best[0]) best = [start, i];
    start = i + 1;
  }
  state.frame = best[1] > best[0] ? Math.floor((best[0] + best[1]) / 2) : 0;
  state.cursor = state.frame * fp;
  setImage(state.image);
  setSelection(null);
  render();
  drawFrame();
})();
