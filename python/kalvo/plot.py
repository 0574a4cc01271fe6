# SPDX-License-Identifier: BSD-3-Clause
"""One figure of an analysis: the waveform, the spectral envelope in dB with
the F0 contour drawn over it, and the aperiodicity.

matplotlib is needed only by this module (``import kalvo`` does not load
it). Figures are built without pyplot, so this works headless and from
threads::

    fig = kalvo.plot.figure(x, fs)            # analyses x with kalvo.analyze
    fig.savefig("analysis.png")
    kalvo.plot.save("analysis.png", x, fs, analysis=p, dpi=150)
"""

import numpy as np

import kalvo

__all__ = ["figure", "save"]

#: Default top of the frequency axes, Hz (capped at fs / 2).
DEFAULT_MAX_FREQUENCY = 8000.0
#: Bottom of the aperiodicity's colour scale, dB (the report page's too).
APERIODICITY_FLOOR_DB = -60.0


def figure(x, fs, analysis=None, *, title=None, size=(10.0, 7.0), dpi=100,
           dynamic_range=80.0, max_frequency=None, start=None, end=None):
    """A matplotlib Figure of x and its analysis.

    Parameters
    ----------
    x : array_like of float, shape (n,)
        The waveform (float32 or float64).
    fs : int
        Sampling frequency in Hz.
    analysis : kalvo.Analysis, optional
        The analysis of x; computed with kalvo.analyze when None.
    title : str, optional
        Title of the waveform panel (default "Waveform").
    size : (float, float), default (10, 7)
        Width and height in inches.
    dpi : float, default 100
        Pixels per inch.
    dynamic_range : float, default 80
        dB shown below the envelope's maximum.
    max_frequency : float, optional
        Top of the frequency axes in Hz, in (0, fs / 2]; by default the
        lower of fs / 2 and 8 kHz, where speech has its detail.
    start, end : float, optional
        The time region shown, in seconds (default the whole input).

    Returns
    -------
    matplotlib.figure.Figure
        Built without pyplot (works headless and from threads).

    Raises
    ------
    ValueError
        An analysis at another rate, or max_frequency out of range; as
        kalvo.analyze for x.

    Examples
    --------
    >>> import numpy as np, kalvo.plot
    >>> fs = 16000
    >>> x = 0.5 * np.sin(2 * np.pi * 150 * np.arange(fs // 2) / fs)
    >>> len(kalvo.plot.figure(x, fs).axes) >= 3
    True
    """
    from matplotlib.figure import Figure

    if analysis is None:
        analysis = kalvo.analyze(x, fs)
    x = kalvo._checks.array("x", x, 1, pcm=True)
    a = analysis
    if a.fs != fs:
        raise ValueError(f"the analysis is at {a.fs} Hz, x at {fs} Hz")
    if max_frequency is None:
        max_frequency = min(fs / 2, DEFAULT_MAX_FREQUENCY)
    elif not 0 < max_frequency <= fs / 2:
        raise ValueError(f"max_frequency must lie in (0, {fs / 2:g}] Hz, got "
                         f"{max_frequency}")

    fig = Figure(figsize=size, dpi=dpi, layout="constrained")
    grid = fig.add_gridspec(3, 2, width_ratios=(1.0, 0.025),
                            height_ratios=(1.0, 2.0, 1.5))
    wave_ax = fig.add_subplot(grid[0, 0])
    sp_ax = fig.add_subplot(grid[1, 0], sharex=wave_ax)
    ap_ax = fig.add_subplot(grid[2, 0], sharex=wave_ax)

    wave_ax.plot(np.arange(x.size) / fs, x, linewidth=0.5, color="0.2")
    wave_ax.set_ylabel("amplitude")
    wave_ax.set_title(title if title is not None else "Waveform")

    extent = _extent(a)
    sp_db = 10.0 * np.log10(a.sp)
    top = float(sp_db.max())
    image = sp_ax.imshow(sp_db.T, origin="lower", aspect="auto",
                         extent=extent, cmap="magma",
                         vmin=top - dynamic_range, vmax=top,
                         interpolation="nearest")
    fig.colorbar(image, cax=fig.add_subplot(grid[1, 1]), label="dB")
    sp_ax.set_ylim(0, max_frequency)
    sp_ax.set_ylabel("frequency (Hz)")
    sp_ax.set_title("Spectral envelope and F0")
    # F0 on its own scale (right axis), so that the contour is readable over
    # the whole band.
    f0_ax = sp_ax.twinx()
    voiced = np.where(a.f0 > 0, a.f0, np.nan)
    f0_ax.plot(a.t, voiced, color="cyan", linewidth=1.5, label="F0")
    f0_top = float(np.nanmax(voiced)) * 1.25 if (a.f0 > 0).any() else 500.0
    f0_ax.set_ylim(0, f0_top)
    f0_ax.set_ylabel("F0 (Hz)", color="tab:cyan")
    f0_ax.legend(loc="upper right")

    # Aperiodicity in dB, as the report page shows it.
    ap_db = 20.0 * np.log10(np.maximum(a.ap, 1e-30))
    image = ap_ax.imshow(ap_db.T, origin="lower", aspect="auto", extent=extent,
                         cmap="viridis", vmin=APERIODICITY_FLOOR_DB, vmax=0.0,
                         interpolation="nearest")
    fig.colorbar(image, cax=fig.add_subplot(grid[2, 1]), label="dB")
    ap_ax.set_ylim(0, max_frequency)
    ap_ax.set_ylabel("frequency (Hz)")
    ap_ax.set_xlabel("time (s)")
    ap_ax.set_title("Aperiodicity (dB)")
    wave_ax.set_xlim(*_region(extent, start, end))
    return fig


def _region(extent, start, end):
    """The time limits of the axes: the whole extent or [start, end]."""
    lo = extent[0] if start is None else float(start)
    hi = extent[1] if end is None else float(end)
    if not (extent[0] <= lo < hi and lo < extent[1]):
        raise ValueError(f"the region {lo:g} to {hi:g} s must have start < "
                         f"end and lie within the input (0 to "
                         f"{extent[1]:.3f} s)")
    return lo, hi


def save(filename, x, fs, analysis=None, **options):
    """Renders figure(x, fs, analysis, **options) into a file.

    Parameters
    ----------
    filename : str or os.PathLike
        PNG, PDF, SVG, ... by extension.
    x, fs, analysis, **options
        As for figure.

    Returns
    -------
    filename
        The name given.

    Raises
    ------
    ValueError
        As figure.

    Examples
    --------
    >>> import os, tempfile
    >>> import numpy as np, kalvo.plot
    >>> path = os.path.join(tempfile.mkdtemp(), "a.png")
    >>> kalvo.plot.save(path, np.sin(np.arange(8000) * 0.06) * 0.5, 16000) == path
    True
    """
    fig = figure(x, fs, analysis, **options)
    fig.savefig(filename)
    return filename


def _extent(a):
    """Image extent with each frame and bin centred on its time and
    frequency."""
    half_frame = a.frame_period / 2000.0
    half_bin = a.fs / a.fft_size / 2.0
    return (float(a.t[0]) - half_frame, float(a.t[-1]) + half_frame,
            -half_bin, a.fs / 2.0 + half_bin)
