# SPDX-License-Identifier: BSD-3-Clause
"""kalvo.refine_voicing and analyze's voicing choice."""

import numpy as np
import pytest

import kalvo
from conftest import assert_bits, voiced


def noisy_voice(fs=16000):
    """0.4 s of voice, 0.3 s of breath-like noise, 0.3 s of voice."""
    rng = np.random.default_rng(7)
    x = voiced(fs, 1.0, 120.0, 150.0, 5)
    a, b = int(0.4 * fs), int(0.7 * fs)
    x[a:b] = 0.05 * rng.standard_normal(b - a)
    return x, fs


@pytest.mark.parametrize("method", ["harvest", "dio"])
def test_analyze_refines_the_estimators_contour(method):
    x, fs = noisy_voice()
    own = kalvo.analyze(x, fs, f0=method, voicing="estimator")
    refined = kalvo.analyze(x, fs, f0=method)
    # The default estimator range keeps the refinement's own defaults.
    assert_bits(refined.f0, kalvo.refine_voicing(x, fs, own.t, own.f0))
    assert_bits(refined.t, own.t)
    assert_bits(refined.sp, kalvo.cheaptrick(x, fs, own.t, refined.f0))
    # Voiced values the refinement keeps are the estimator's, bit for bit.
    kept = (refined.f0 > 0) & (own.f0 > 0)
    assert_bits(refined.f0[kept], own.f0[kept])
    # The noise in the middle ends up unvoiced, the voice around it voiced.
    t = refined.t
    assert not np.any(refined.f0[(t > 0.45) & (t < 0.65)])
    assert np.all(refined.f0[(t > 0.05) & (t < 0.35)] > 0)


@pytest.mark.parametrize("method", ["harvest", "dio"])
def test_strength_comes_with_the_refined_voicing(method):
    x, fs = noisy_voice()
    own = kalvo.analyze(x, fs, f0=method, voicing="estimator")
    refined = kalvo.analyze(x, fs, f0=method)
    assert own.voicing_strength is None
    f0, strength = kalvo.refine_voicing(x, fs, own.t, own.f0,
                                        return_strength=True)
    assert_bits(f0, refined.f0)
    assert_bits(strength, refined.voicing_strength)
    assert strength.shape == f0.shape
    assert np.all((strength >= 0) & (strength <= 1))
    # The voice is clearly more periodic than the noise between its parts.
    t = refined.t
    voice = strength[(t > 0.05) & (t < 0.35)]
    noise = strength[(t > 0.45) & (t < 0.65)]
    assert np.median(voice) > 0.8 > np.median(noise) + 0.3


def test_no_extension_and_no_candidates_never_add_voiced_frames():
    x, fs = noisy_voice()
    own = kalvo.analyze(x, fs, voicing="estimator")
    f0 = kalvo.refine_voicing(x, fs, own.t, own.f0, max_extension=0.0,
                              candidate_threshold=1.0)
    assert not np.any((f0 > 0) & (own.f0 == 0))


@pytest.mark.parametrize("kwargs, error, message", [
    ({"search_range": 1.0}, ValueError, "search_range must lie in (0, 1)"),
    ({"f0_floor": 5.0}, ValueError, "f0_floor must lie in [10, f0_ceil)"),
    ({"min_voiced_run": 5000.0}, ValueError, "min_voiced_run must lie in"),
    ({"switch_cost": float("nan")}, ValueError, "switch_cost must be finite"),
    ({"candidate_threshold": 1.5}, ValueError,
     "candidate_threshold must lie in [0, 1]"),
    ({"octave_cost": -1.0}, ValueError, "octave_cost must be >= 0"),
    ({"hop": 1.0}, TypeError, "unknown option 'hop'"),
    ({"switch_cost": "2"}, TypeError, "switch_cost must be a number"),
])
def test_bad_options_are_refused(kwargs, error, message):
    x, fs = noisy_voice()
    own = kalvo.analyze(x, fs, voicing="estimator")
    with pytest.raises(error, match=message.replace("(", r"\(").replace(
            ")", r"\)").replace("[", r"\[")):
        kalvo.refine_voicing(x, fs, own.t, own.f0, **kwargs)


def test_bad_voicing_choice_is_refused():
    x, fs = noisy_voice()
    with pytest.raises(ValueError, match='voicing must be "refined"'):
        kalvo.analyze(x, fs, voicing="praat")
