# SPDX-License-Identifier: BSD-3-Clause
"""Command line of the Python package.

    python3 -m kalvo plot IN -o OUT.png [F0 OPTIONS] [--dpi N]
                          [--max-frequency HZ] [--start S] [--end S]
    python3 -m kalvo corpus IN_DIR OUT_DIR [--scheduler ADDRESS | --workers N]
                            [F0 OPTIONS] [--sp-dimensions N] [--ap-coded]
                            [--mcep ORDER [--alpha A]] [--float32]
                            [--compress] [--strict] [--quiet]
                            [--report [--window MS] [--pitch-range LO:HI]]

F0 OPTIONS: --f0 harvest|dio, --voicing refined|estimator, --frame-period MS,
--f0-floor HZ, --f0-ceil HZ.
Exit status: 0 success, 1 a failed run, 2 a usage error, 130 interrupted.
"""

import argparse
import signal
import sys
import textwrap

import kalvo


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="python3 -m kalvo",
        description="Kalvo speech analysis: figures and corpus extraction.")
    parser.add_argument("--version", action="version",
                        version=f"kalvo {kalvo.__version__}")
    commands = parser.add_subparsers(dest="command", required=True)

    plot = commands.add_parser(
        "plot", help="draw the waveform, envelope with F0 and aperiodicity",
        description="Analyses an audio file and draws its waveform, spectral "
                    "envelope (dB) with the F0 contour, and aperiodicity.")
    plot.add_argument("input", metavar="IN")
    plot.add_argument("-o", "--output", metavar="OUT.png", required=True,
                      help="image file (format from the extension)")
    _analysis_options(plot)
    plot.add_argument("--dpi", type=int, default=100,
                      help="pixels per inch (default 100)")
    plot.add_argument("--size", type=float, nargs=2, default=(10.0, 7.0),
                      metavar=("W", "H"),
                      help="figure size in inches (default 10 7)")
    plot.add_argument("--max-frequency", type=float, default=None,
                      metavar="HZ", help="top of the frequency axes "
                                         "(default the lower of fs / 2 and "
                                         "8000)")
    plot.add_argument("--start", type=float, default=None, metavar="S",
                      help="start of the time region shown, seconds")
    plot.add_argument("--end", type=float, default=None, metavar="S",
                      help="end of the time region shown, seconds")

    corpus = commands.add_parser(
        "corpus", help="analyse every audio file of a directory with Dask",
        formatter_class=argparse.RawDescriptionHelpFormatter,
        description="Writes OUT_DIR/<relative path>.npz for every audio file "
                    "under IN_DIR and OUT_DIR/manifest.json; files already "
                    "done are skipped. Every input's header is checked "
                    "before anything is written.",
        epilog=_corpus_epilog())
    corpus.add_argument("input", metavar="IN_DIR")
    corpus.add_argument("output", metavar="OUT_DIR")
    where = corpus.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS",
                       help="address of a running Dask scheduler")
    where.add_argument("--workers", type=int, metavar="N",
                       help="worker processes of the local cluster (default: "
                            "one per CPU; 0 analyses in this process)")
    _analysis_options(corpus)
    corpus.add_argument("--threads", type=int, default=1, metavar="N",
                        help="library threads per file, in each worker "
                             "(default 1; 0: every core)")
    corpus.add_argument("--sp-dimensions", type=int, metavar="N",
                        help="store the envelope coded to N coefficients")
    corpus.add_argument("--mcep", type=int, metavar="ORDER",
                        help="also store the envelope's mel-cepstrum, "
                             f"ORDER + 1 coefficients per frame (1 to "
                             f"{kalvo._checks.MAX_FFT_SIZE // 2}, at most "
                             "fft_size / 2)")
    corpus.add_argument("--alpha", type=float, metavar="A",
                        help="all-pass constant of --mcep, between -1 and 1 "
                             "(default: kalvo.mcep_alpha of each file's "
                             "rate)")
    corpus.add_argument("--strict", action="store_true",
                        help="refuse an input shorter than its header says "
                             "before anything is written (default: analyse "
                             "it as it is, with a note)")
    corpus.add_argument("--report", action="store_true",
                        help="also write a page per file (OUT_DIR/<relative "
                             "path>.html) and OUT_DIR/index.html")
    limits = _report_limits()
    corpus.add_argument("--window", type=float, metavar="MS",
                        help="with --report: the Hann window in ms of the "
                             "spectrogram shown first, "
                             f"{limits['min_window_ms']:g} to "
                             f"{limits['max_window_ms']:g} (default "
                             f"{limits['window_ms']:g})")
    corpus.add_argument("--pitch-range", type=_pair, metavar="LO:HI",
                        help="with --report: the F0 axis in Hz, each "
                             f"{limits['min_pitch_axis']:g} to "
                             f"{limits['max_pitch_axis']:g} (default: the F0 "
                             "floor and ceiling, the same axis for every "
                             "page)")
    corpus.add_argument("--ap-coded", action="store_true",
                        help="store the aperiodicity coded as band values")
    corpus.add_argument("--float32", action="store_true",
                        help="store sp, ap and mcep in single precision")
    corpus.add_argument("--compress", action="store_true",
                        help="store the .npz members deflated (the same "
                             "arrays, about a fifth smaller, several times "
                             "slower to write)")
    corpus.add_argument("--quiet", action="store_true",
                        help="no progress lines")

    args = parser.parse_args(argv)
    try:
        if args.command == "plot":
            return _plot(args)
        return _corpus(args)
    except (OSError, ValueError, TypeError) as error:
        print(f"kalvo {args.command}: {error}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        # Further Ctrl-C while shutting down would only add tracebacks.
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        print(f"kalvo {args.command}: interrupted", file=sys.stderr)
        return 128 + signal.SIGINT


def _corpus_epilog():
    from . import corpus

    width = max(len(key) for key, _ in corpus.NPZ_KEYS)
    keys = "\n".join(f"  {key:<{width}}  {text}"
                     for key, text in corpus.NPZ_KEYS)
    rates = ", ".join(f"{size / 1e6:.1f} MB at {fs / 1000:g} kHz"
                      for fs, size in corpus.output_rates().items())
    size = textwrap.fill(
        f"Output per second of audio with the default options: {rates}. "
        "--float32 halves sp, ap and mcep; --sp-dimensions and --ap-coded "
        "shrink them to their coefficients. A run states its total before "
        "it starts.", 79)
    return f"members of each .npz:\n{keys}\n\n{size}"


def _report_limits():
    from . import _report
    return _report.limits


def _pair(text):
    """LO:HI as two numbers (their range is checked by kalvo.report's
    rules)."""
    try:
        lo, hi = text.split(":")
        return float(lo), float(hi)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not LO:HI") from None


def _analysis_options(parser):
    parser.add_argument("--f0", choices=("harvest", "dio"), default="harvest",
                        help="F0 estimator (default harvest; dio is refined "
                             "by StoneMask)")
    parser.add_argument("--voicing", choices=("refined", "estimator"),
                        default="refined",
                        help="voiced/unvoiced decision (default refined: "
                             "checked against the waveform; estimator: the "
                             "estimator's own)")
    parser.add_argument("--frame-period", type=float, default=5.0,
                        metavar="MS", help="frame hop in ms (default 5)")
    parser.add_argument("--f0-floor", type=float, default=None, metavar="HZ",
                        help="lowest F0 searched (default the estimator's)")
    parser.add_argument("--f0-ceil", type=float, default=None, metavar="HZ",
                        help="highest F0 searched (default the estimator's)")


def _f0_range(args):
    return {k: v for k, v in (("f0_floor", args.f0_floor),
                              ("f0_ceil", args.f0_ceil)) if v is not None}


def _plot(args):
    from . import plot

    if args.output == "-":
        raise ValueError("'-o -' is not offered: name an image file "
                         "(.png, .pdf, .svg, ...)")
    x, fs = kalvo.read_audio(args.input)
    analysis = kalvo.analyze(x, fs, f0=args.f0, voicing=args.voicing,
                             frame_period=args.frame_period, **_f0_range(args))
    plot.save(args.output, x, fs, analysis, title=args.input,
              size=tuple(args.size), dpi=args.dpi,
              max_frequency=args.max_frequency, start=args.start,
              end=args.end)
    print(args.output)
    return 0


def _corpus(args):
    from . import corpus

    manifest = corpus.extract(args.input, args.output,
                              scheduler=args.scheduler, workers=args.workers,
                              f0=args.f0, voicing=args.voicing,
                              frame_period=args.frame_period,
                              sp_dimensions=args.sp_dimensions,
                              ap_coded=args.ap_coded, float32=args.float32,
                              compress=args.compress,
                              progress=not args.quiet, report=args.report,
                              threads=args.threads, mcep=args.mcep,
                              alpha=args.alpha, strict=args.strict,
                              window=args.window,
                              pitch_range=args.pitch_range,
                              **_f0_range(args))
    errors = [e for e in manifest["files"] if e["status"] == "error"]
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
