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

  const bytes = b64 => {
    const s = atob(b64), a = new Uint8Array(s.length);
    for (let i = 0; i < s.length; ++i) a[i] = s.charCodeAt(i);
    return a;
  };
  const wave = bytes(D.waveform.data);
  const spec = { ...D.spectrogram, px: bytes(D.spectrogram.data) };
  const env = { ...D.envelope, px: bytes(D.envelope.data) };
  const ap = { ...D.aperiodicity, px: bytes(D.aperiodicity.data) };
  const f0 = D.f0;
  const nyquist = S.fs / 2;
  const voiced = f0.filter(v => v > 0);

  const state = {
    t0: 0, t1: S.duration, cursor: 0, frame: 0, showF0: true, image: 'spectrogram',
    top: Math.min(nyquist, 8000),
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
  const columnOf = frame => Math.min(env.columns - 1, Math.floor(frame / D.step));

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

  const niceStep = (span, target) => {
    const raw = span / target, p = Math.pow(10, Math.floor(Math.log10(raw)));
    for (const m of [1, 2, 5, 10]) if (raw <= m * p) return m * p;
    return 10 * p;
  };

  const frame_box = (ctx, w, h) => {
    ctx.strokeStyle = '#c9cfd9';
    ctx.lineWidth = 1;
    ctx.strokeRect(MARGIN_L + 0.5, 0.5, plotWidth(w) - 1, h - 1);
  };

  const yLabels = (ctx, h, lo, hi, unit, right = false, w = 0) => {
    const step = niceStep(hi - lo, h / 40);
    ctx.fillStyle = '#5d6675';
    ctx.font = '11px system-ui, sans-serif';
    ctx.textAlign = right ? 'left' : 'right';
    ctx.textBaseline = 'middle';
    for (let v = Math.ceil(lo / step) * step; v <= hi + 1e-9; v += step) {
      const y = h - (v - lo) / (hi - lo) * h;
      const text = unit === 'kHz' && v > 0 ? `${+(v / 1000).toFixed(2)}k` : `${+v.toFixed(1)}`;
      ctx.fillText(text, right ? w - MARGIN_R + 5 : MARGIN_L - 5, Math.max(7, Math.min(h - 7, y)));
    }
  };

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
  const drawImage = (ctx, w, h, dpr, image, lut) => {
    const pw = Math.round(plotWidth(w) * dpr), ph = Math.round(h * dpr);
    if (pw < 1 || ph < 1) return;
    const rows = image.freqs.length;
    const map = rowMap(image.freqs, state.top, ph);
    const out = ctx.createImageData(pw, ph);
    const mean = new Float32Array(rows);
    const span = state.t1 - state.t0, hop = D.step * fp;
    for (let x = 0; x < pw; ++x) {
      // Zoomed out, a pixel column averages the columns it covers; zoomed in
      // further than the columns, it lies between two and blends them.
      const c0 = columnOf(frameAt(state.t0 + x / pw * span));
      const c1 = Math.max(c0, columnOf(frameAt(state.t0 + (x + 1) / pw * span)) - 1);
      mean.fill(0);
      if (c1 === c0 && span / pw < hop) {
        const p = Math.max(0, (state.t0 + (x + 0.5) / pw * span) / hop);
        const c = Math.min(image.columns - 1, Math.floor(p)), d = Math.min(image.columns - 1, c + 1);
        const a = Math.min(1, p - c);
        for (let r = 0; r < rows; ++r)
          mean[r] = image.px[c * rows + r] * (1 - a) + image.px[d * rows + r] * a;
      } else {
        for (let c = c0; c <= c1; ++c)
          for (let r = 0; r < rows; ++r) mean[r] += image.px[c * rows + r];
        for (let r = 0; r < rows; ++r) mean[r] /= c1 - c0 + 1;
      }
      for (let y = 0; y < ph; ++y) {
        const v = Math.round(mean[map[y]]) * 3, o = (y * pw + x) * 4;
        out.data[o] = lut[v]; out.data[o + 1] = lut[v + 1]; out.data[o + 2] = lut[v + 2]; out.data[o + 3] = 255;
      }
    }
    ctx.putImageData(out, Math.round(MARGIN_L * dpr), 0);
  };

  const drawCursor = (ctx, w, h) => {
    if (state.cursor < state.t0 || state.cursor > state.t1) return;
    const x = Math.round(xOf(state.cursor, w)) + 0.5;
    ctx.strokeStyle = '#e5484d';
    ctx.lineWidth = 1.5;
    ctx.beginPath(); ctx.moveTo(x, 0); ctx.lineTo(x, h); ctx.stroke();
  };

  // ------------------------------------------------------------ panels
  const f0Range = (() => {
    if (!voiced.length) return [50, 500];
    const lo = Math.min(...voiced), hi = Math.max(...voiced);
    const step = niceStep(hi - lo || 50, 4);
    return [Math.max(0, Math.floor(lo * 0.85 / step) * step), Math.ceil(hi * 1.1 / step) * step];
  })();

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
    ctx.fillStyle = '#5d6675'; ctx.font = '11px system-ui, sans-serif';
    ctx.textAlign = 'right'; ctx.textBaseline = 'middle';
    ctx.fillText(`±${fmt(D.waveform.peak, 2)}`, MARGIN_L - 5, 8);
    ctx.fillText('0', MARGIN_L - 5, mid);
  };

  // The main panel's image: the short-time spectrogram or the envelope.
  const mainImage = () => (state.image === 'envelope' ? env : spec);

  const drawSpectrogram = (ctx, w, h, dpr) => {
    drawImage(ctx, w, h, dpr, mainImage(), HEAT);
    yLabels(ctx, h, 0, state.top, 'kHz');
    if (!state.showF0) return;
    const [lo, hi] = f0Range;
    const yF = v => h - (v - lo) / (hi - lo) * h;
    const a = Math.max(0, Math.floor(state.t0 / fp) - 1), b = Math.min(S.frames - 1, Math.ceil(state.t1 / fp) + 1);
    ctx.save();
    ctx.beginPath(); ctx.rect(MARGIN_L, 0, plotWidth(w), h); ctx.clip();
    // Voicing strip along the bottom, one rectangle per run.
    for (let i = a; i <= b;) {
      let j = i;
      while (j < b && (f0[j + 1] > 0) === (f0[i] > 0)) ++j;
      const x0 = xOf((i - 0.5) * fp, w), x1 = xOf((j + 0.5) * fp, w);
      ctx.fillStyle = f0[i] > 0 ? '#7ee0ff' : 'rgba(255,255,255,0.25)';
      ctx.fillRect(x0, h - 5, Math.max(1, x1 - x0), 5);
      i = j + 1;
    }
    // The contour over voiced runs; frames sharing a pixel column add only
    // their lowest and highest points.
    ctx.strokeStyle = 'rgba(0,0,0,0.55)'; ctx.lineWidth = 4.5; ctx.lineJoin = 'round';
    const path = () => {
      ctx.beginPath();
      let open = false, column = NaN, top = 0, bottom = 0;
      const flush = () => { if (top !== bottom) { ctx.lineTo(column + 0.5, top); ctx.lineTo(column + 0.5, bottom); } };
      for (let i = a; i <= b; ++i) {
        if (!(f0[i] > 0)) { if (open) flush(); open = false; continue; }
        const x = xOf(i * fp, w), y = yF(f0[i]);
        if (open && Math.floor(x) === column) { top = Math.min(top, y); bottom = Math.max(bottom, y); continue; }
        if (open) { flush(); ctx.lineTo(x, y); } else ctx.moveTo(x, y);
        open = true; column = Math.floor(x); top = bottom = y;
      }
      if (open) flush();
    };
    path(); ctx.stroke();
    ctx.strokeStyle = '#7ee0ff'; ctx.lineWidth = 2; path(); ctx.stroke();
    ctx.restore();
    yLabels(ctx, h, lo, hi, 'Hz', true, w);
  };

  const drawAperiodicity = (ctx, w, h, dpr) => {
    drawImage(ctx, w, h, dpr, ap, COOL);
    yLabels(ctx, h, 0, state.top, 'kHz');
  };

  const drawAxis = (ctx, w, h) => {
    const span = state.t1 - state.t0, step = niceStep(span, plotWidth(w) / 90);
    const digits = Math.max(0, -Math.floor(Math.log10(step) + 1e-9));
    ctx.fillStyle = '#5d6675'; ctx.strokeStyle = '#9aa3b2';
    ctx.font = '11px system-ui, sans-serif'; ctx.textAlign = 'center'; ctx.textBaseline = 'top';
    for (let t = Math.ceil(state.t0 / step) * step; t <= state.t1 + 1e-9; t += step) {
      const x = Math.round(xOf(t, w)) + 0.5;
      ctx.beginPath(); ctx.moveTo(x, 0); ctx.lineTo(x, 5); ctx.stroke();
      ctx.fillText(t.toFixed(digits), x, 8);
    }
    ctx.textAlign = 'right';
    ctx.fillText('s', MARGIN_L - 16, 8);
  };

  const panels = [
    { canvas: $('waveform'), draw: drawWaveform },
    { canvas: $('spectrogram'), draw: drawSpectrogram },
    { canvas: $('aperiodicity'), draw: drawAperiodicity },
    { canvas: $('axis'), draw: drawAxis, axis: true },
  ];

  // Each panel's base image is cached and redrawn only when the view changes;
  // the cursor is drawn over it.
  const viewKey = () => [state.t0, state.t1, state.top, state.showF0, state.image].join();
  const render = () => {
    for (const p of panels) {
      const { ctx, w, h, dpr } = setup(p.canvas);
      const key = `${viewKey()}|${p.canvas.width}x${p.canvas.height}`;
      if (p.key !== key) {
        p.base = p.base || document.createElement('canvas');
        p.base.width = p.canvas.width; p.base.height = p.canvas.height;
        ctx.clearRect(0, 0, w, h);
        p.draw(ctx, w, h, dpr);
        if (!p.axis) frame_box(ctx, w, h);
        p.base.getContext('2d').drawImage(p.canvas, 0, 0);
        p.key = key;
      } else {
        ctx.setTransform(1, 0, 0, 1, 0, 0);
        ctx.clearRect(0, 0, p.canvas.width, p.canvas.height);
        ctx.drawImage(p.base, 0, 0);
        ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
      }
      if (!p.axis) drawCursor(ctx, w, h);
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
  const drawFrame = () => {
    const i = state.frame, col = columnOf(i), shown = col * D.step;
    const g = f0[shown] || 0;
    $('frame-panel').dataset.frame = shown;
    $('frame-title').textContent =
      `${shown} · t = ${fmt(shown * fp, 3)} s · ${g > 0 ? `F0 ${fmt(g, 1)} Hz` : 'unvoiced'}`;
    const curve = (canvas, image, lo, hi, colour, harmonics, label) => {
      const { ctx, w, h } = setup(canvas);
      const top = 14, bottom = 20, ph = h - top - bottom, pw = plotWidth(w);
      ctx.clearRect(0, 0, w, h);
      ctx.fillStyle = '#fbfcfe'; ctx.fillRect(MARGIN_L, top, pw, ph);
      const pad = 0.05 * (hi - lo);  // keeps a curve at the limits off the frame
      const xF = f => MARGIN_L + f / state.top * pw;
      const yV = v => top + ph - (v - lo + pad) / (hi - lo + 2 * pad) * ph;
      // Grid and labels.
      ctx.font = '11px system-ui, sans-serif'; ctx.fillStyle = '#5d6675'; ctx.strokeStyle = '#e6e9ef';
      const fstep = niceStep(state.top, pw / 80);
      ctx.textAlign = 'center'; ctx.textBaseline = 'top';
      for (let f = 0; f <= state.top + 1e-9; f += fstep) {
        const x = Math.round(xF(f)) + 0.5;
        ctx.beginPath(); ctx.moveTo(x, top); ctx.lineTo(x, top + ph); ctx.stroke();
        ctx.fillText(f >= 1000 ? `${+(f / 1000).toFixed(1)}k` : `${f}`, x, top + ph + 4);
      }
      ctx.textAlign = 'left'; ctx.fillText('Hz', w - MARGIN_R + 6, top + ph + 4);
      const vstep = niceStep(hi - lo, ph / 30);
      ctx.textAlign = 'right'; ctx.textBaseline = 'middle';
      for (let v = Math.ceil(lo / vstep) * vstep; v <= hi + 1e-9; v += vstep) {
        const y = Math.round(yV(v)) + 0.5;
        ctx.beginPath(); ctx.moveTo(MARGIN_L, y); ctx.lineTo(MARGIN_L + pw, y); ctx.stroke();
        ctx.fillText(`${Math.round(v)}`, MARGIN_L - 5, y);
      }
      ctx.textAlign = 'left'; ctx.textBaseline = 'top';
      ctx.fillText(label, MARGIN_L, 0);
      if (harmonics && g > 0) {
        // Dashed lines while they stay apart, ticks along the bottom otherwise.
        const count = Math.floor(state.top / g), lines = pw / count >= 12;
        ctx.strokeStyle = 'rgba(229,72,77,0.5)'; ctx.setLineDash(lines ? [3, 3] : []);
        for (let k = 1; k <= count; ++k) {
          const x = Math.round(xF(k * g)) + 0.5;
          ctx.beginPath(); ctx.moveTo(x, lines ? top : top + ph - 6); ctx.lineTo(x, top + ph); ctx.stroke();
        }
        ctx.setLineDash([]);
      }
      const rows = image.freqs.length, base = col * rows, dbOf = q => image.lo + q / 255 * (image.hi - image.lo);
      ctx.save(); ctx.beginPath(); ctx.rect(MARGIN_L, top, pw, ph); ctx.clip();
      ctx.strokeStyle = colour; ctx.lineWidth = 2; ctx.beginPath();
      for (let r = 0; r < rows; ++r) {
        const x = xF(image.freqs[r]), y = yV(dbOf(image.px[base + r]));
        if (r) ctx.lineTo(x, y); else ctx.moveTo(x, y);
      }
      ctx.stroke();
      if (harmonics && g > 0 && pw * g / state.top >= 5) {
        // The curve's value at each harmonic, read between the stored rows,
        // while the dots stay apart.
        ctx.fillStyle = '#e5484d';
        for (let k = 1; k * g <= state.top; ++k) {
          const f = k * g;
          let r = 0;
          while (r + 1 < rows - 1 && image.freqs[r + 1] < f) ++r;
          const a = Math.min(1, Math.max(0, (f - image.freqs[r]) / (image.freqs[r + 1] - image.freqs[r])));
          const v = dbOf(image.px[base + r] * (1 - a) + image.px[base + r + 1] * a);
          ctx.beginPath(); ctx.arc(xF(f), yV(v), 2.6, 0, 2 * Math.PI); ctx.fill();
        }
      }
      ctx.restore();
      ctx.strokeStyle = '#c9cfd9'; ctx.strokeRect(MARGIN_L + 0.5, top + 0.5, pw - 1, ph - 1);
    };
    curve($('frame-spectrum'), spec, spec.lo, spec.hi, '#6b4fbb', true,
          `Spectrum (dB re full-scale sine, Hann ${+spec.window_ms.toFixed(1)} ms)` +
          (g > 0 ? '; harmonics of F0 marked' : ''));
    curve($('frame-envelope'), env, env.lo, env.hi, '#0b7fd8', true,
          g > 0 ? 'Envelope (dB); harmonics of F0 marked' : 'Envelope (dB)');
    curve($('frame-aperiodicity'), ap, ap.lo, ap.hi, '#1d9a8a', false, 'Aperiodicity (dB)');
  };

  // ------------------------------------------------------------ interaction
  const setView = (t0, t1) => {
    let span = Math.min(S.duration, Math.max(MIN_SPAN, t1 - t0));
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

  for (const p of panels.filter(p => !p.axis)) {
    const c = p.canvas;
    let drag = null;
    c.addEventListener('pointerdown', e => {
      drag = { x: e.clientX, t0: state.t0, t1: state.t1, moved: false };
      c.setPointerCapture(e.pointerId);
    });
    c.addEventListener('pointermove', e => {
      if (!drag) { readout(c, e); return; }
      const dx = e.clientX - drag.x;
      if (Math.abs(dx) > 3) drag.moved = true;
      if (drag.moved) {
        const dt = dx / plotWidth(c.clientWidth) * (drag.t1 - drag.t0);
        setView(drag.t0 - dt, drag.t1 - dt);
      }
    });
    c.addEventListener('pointerup', e => {
      if (drag && !drag.moved) {
        const r = c.getBoundingClientRect();
        setCursor(tOf(e.clientX - r.left, r.width), true);
      }
      drag = null;
    });
    c.addEventListener('wheel', e => {
      e.preventDefault();
      const r = c.getBoundingClientRect();
      zoom(Math.exp(Math.max(-1, Math.min(1, e.deltaY * 0.002))), tOf(e.clientX - r.left, r.width));
    }, { passive: false });
    c.addEventListener('dblclick', () => setView(0, S.duration));
  }
  // What lies under the pointer: time, and frequency and level on the images.
  const readout = (c, e) => {
    const r = c.getBoundingClientRect(), t = tOf(e.clientX - r.left, r.width);
    if (t < state.t0 || t > state.t1) { $('readout').textContent = ''; return; }
    const i = frameAt(t);
    let text = `${fmt(t, 3)} s · frame ${i}`;
    const image = c.id === 'spectrogram' ? mainImage() : c.id === 'aperiodicity' ? ap : null;
    if (image) {
      const f = state.top * (1 - (e.clientY - r.top) / r.height);
      let row = 0;  // the stored row nearest to f (rows rise in frequency)
      while (row + 1 < image.freqs.length &&
             Math.abs(image.freqs[row + 1] - f) <= Math.abs(image.freqs[row] - f)) ++row;
      const q = image.px[columnOf(i) * image.freqs.length + row];
      text += ` · ${Math.round(f)} Hz · ${fmt(image.lo + q / 255 * (image.hi - image.lo), 1)} dB`;
    }
    if (f0[i] > 0) text += ` · F0 ${fmt(f0[i], 1)} Hz`;
    $('readout').textContent = text;
  };

  // Arrow keys step the cursor by one frame; + and - zoom around it.
  document.addEventListener('keydown', e => {
    if (e.target.closest && e.target.closest('audio, select, input')) return;
    if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
      const i = Math.max(0, Math.min(S.frames - 1, state.frame + (e.key === 'ArrowLeft' ? -D.step : D.step)));
      setCursor(i * fp, true);
      if (state.cursor < state.t0 || state.cursor > state.t1) {
        const span = state.t1 - state.t0;
        setView(state.cursor - span / 2, state.cursor + span / 2);
      }
      e.preventDefault();
    } else if (e.key === '+' || e.key === '=') zoom(0.5, state.cursor);
    else if (e.key === '-') zoom(2, state.cursor);
  });

  $('zoom-in').addEventListener('click', () => zoom(0.5, state.cursor));
  $('zoom-out').addEventListener('click', () => zoom(2, state.cursor));
  $('zoom-reset').addEventListener('click', () => setView(0, S.duration));
  const imageLabel = () => {
    $('image-label').textContent = state.image === 'envelope'
      ? `Spectral envelope (dB, ${Math.round(env.hi - env.lo)} dB range)`
      : `Spectrogram (dB re full-scale sine, ${Math.round(spec.hi - spec.lo)} dB range; ` +
        `Hann ${+spec.window_ms.toFixed(1)} ms)`;
  };
  const setImage = kind => {
    state.image = kind;
    for (const b of document.querySelectorAll('#image-kind button'))
      b.setAttribute('aria-pressed', String(b.dataset.kind === kind));
    imageLabel();
    schedule();
  };
  for (const b of document.querySelectorAll('#image-kind button'))
    b.addEventListener('click', () => setImage(b.dataset.kind));
  imageLabel();
  $('show-f0').addEventListener('change', e => { state.showF0 = e.target.checked; schedule(); });
  const topSelect = $('top-frequency');
  for (const f of [...new Set([Math.min(nyquist, 8000), nyquist])]) {
    const o = document.createElement('option');
    o.value = f; o.textContent = `${+(f / 1000).toFixed(2)} kHz${f === nyquist ? ' (fs/2)' : ''}`;
    topSelect.append(o);
  }
  topSelect.addEventListener('change', () => { state.top = +topSelect.value; schedule(); drawFrame(); });
  window.addEventListener('resize', () => { schedule(); drawFrame(); });

  // ------------------------------------------------------------ audio
  const players = D.audio.map(a => {
    const box = document.createElement('div');
    box.className = 'player';
    const label = document.createElement('span');
    const rate = a.id === 'transformed' ? S.speed : 1;
    label.textContent = `${a.label} · ${fmt(a.duration, 2)} s` +
      (a.id === 'transformed' ? ` · pitch ${+S.pitch.toFixed(2)} st, formant ×${S.formant}, speed ×${S.speed}` : '');
    const audio = document.createElement('audio');
    audio.controls = true; audio.preload = 'auto'; audio.id = `audio-${a.id}`;
    audio.dataset.expectedDuration = a.duration;
    audio.src = URL.createObjectURL(new Blob([bytes(a.data)], { type: a.mime }));
    box.append(label, audio);
    $('players').append(box);
    return { audio, rate, duration: a.duration };
  });
  let playing = null;
  const follow = () => {
    if (!playing) return;
    setCursor(playing.audio.currentTime * playing.rate, false);
    const span = state.t1 - state.t0;
    if (state.cursor > state.t1 || state.cursor < state.t0)
      setView(state.cursor - 0.05 * span, state.cursor + 0.95 * span);  // page along
    requestAnimationFrame(follow);
  };
  for (const p of players) {
    p.audio.addEventListener('play', () => {
      for (const q of players) if (q !== p) q.audio.pause();
      playing = p; requestAnimationFrame(follow);
    });
    p.audio.addEventListener('pause', () => { if (playing === p) playing = null; });
    p.audio.addEventListener('seeked', () => setCursor(p.audio.currentTime * p.rate, false));
  }

  // ------------------------------------------------------------ summary
  $('title').textContent = S.name;
  $('subtitle').textContent = `Kalvo analysis · ${fmt(S.duration, 2)} s at ${S.fs} Hz`;
  const rows = [
    ['File', S.name],
    ['Duration', `${fmt(S.duration, 3)} s`],
    ['Sampling rate', `${S.fs} Hz`],
    ['Frames', `${S.frames} of ${S.frame_period} ms (FFT ${S.fft_size})`],
    ['Voiced', `${fmt(100 * S.voiced_share, 1)} %`],
    ['F0 median', voiced.length ? `${fmt(S.f0_median, 1)} Hz` : '–'],
    ['F0 range', voiced.length ? `${fmt(S.f0_min, 1)} – ${fmt(S.f0_max, 1)} Hz` : '–'],
    ['Spectrogram', `Hann window ${+spec.window_ms.toFixed(1)} ms, hop ${+spec.hop_ms.toFixed(2)} ms, ` +
                    `FFT ${spec.fft_size}`],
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
  const csv = ['time_s,f0_hz', ...f0.map((v, i) => `${(i * fp).toFixed(5)},${v}`)].join('\n') + '\n';
  const link = $('download-f0');
  link.href = URL.createObjectURL(new Blob([csv], { type: 'text/csv' }));
  link.download = `${S.name.replace(/^.*[\\/]/, '').replace(/\.[^.]*$/, '') || 'f0'}.f0.csv`;

  const fLegend = $('f0-legend');
  fLegend.textContent = voiced.length
    ? `· F0 on the right axis (${f0Range[0]}–${f0Range[1]} Hz), voiced frames marked along the bottom`
    : '· no voiced frames';

  window.kalvoReport = { state, setView, setCursor, setImage, frameAt };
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
  render();
  drawFrame();
})();
