# SPDX-License-Identifier: BSD-3-Clause
"""kalvo.report and kalvo report: the page's data, bad input, and the page
itself in headless Chromium (skipped when chromium, chromedriver or selenium
is missing)."""

import base64
import json
import os
import re
import shutil
import subprocess
import tempfile
import time

import numpy as np
import pytest

import kalvo
from conftest import voiced

FS = 16000
PITCH = 4.0
SPEED = 1.25


def page_data(path):
    text = open(path, encoding="utf-8").read()
    match = re.search(r'<script type="application/json" id="kalvo-data">(.*?)'
                      r'</script>', text, re.S)
    return json.loads(match.group(1))


@pytest.fixture(scope="module")
def signal():
    return voiced(FS, 1.2, 120.0, 210.0, 5, pause=(0.5, 0.65))


@pytest.fixture(scope="module")
def page(signal, tmp_path_factory):
    path = tmp_path_factory.mktemp("page") / "speech.html"
    summary = kalvo.report(signal, FS, path, pitch=PITCH, speed=SPEED)
    return path, summary


def test_page_carries_the_analysis_and_three_clips(signal, page):
    path, summary = page
    data = page_data(path)
    a = kalvo.analyze(signal, FS)
    s = data["summary"]
    assert s["frames"] == summary["frames"] == a.f0.size == len(data["f0"])
    np.testing.assert_allclose(data["f0"], a.f0, atol=0.005)
    voiced_f0 = a.f0[a.f0 > 0]
    assert s["voiced_share"] == pytest.approx(voiced_f0.size / a.f0.size)
    assert s["f0_median"] == pytest.approx(np.median(voiced_f0), abs=1e-3)
    assert (s["f0_min"], s["f0_max"]) == pytest.approx(
        (voiced_f0.min(), voiced_f0.max()), abs=1e-3)
    assert s["version"] == kalvo.library_info
    assert "--pitch 4" in s["options"] and "--speed 1.25" in s["options"]
    assert "--voicing refined" in s["options"]
    assert summary["bytes"] == os.path.getsize(path)
    # The envelope image: one column per frame, rows up to fs/2.
    env = data["envelope"]
    assert env["columns"] == a.f0.size and env["freqs"][-1] == FS / 2
    assert len(base64.b64decode(env["data"])) == env["columns"] * len(env["freqs"])
    # Wide band first (the default window), then narrow band.
    wide, narrow = data["spectrograms"]
    assert (wide["band"], wide["window_ms"], narrow["band"], narrow["window_ms"]) == \
        ("wide", 5, "narrow", 40)
    assert narrow["columns"] == env["columns"] and narrow["hop_ms"] == a.frame_period
    # A short input's wide band has columns 1 ms apart, between the frames.
    assert wide["hop_ms"] == 1 and wide["step"] == 0.2
    assert wide["columns"] == (a.f0.size - 1) * 5 + 1
    assert wide["freqs"][-1] == narrow["freqs"][-1] == FS / 2
    assert s["pitch_range"] == [71, 800]  # the analysis floor and ceiling
    # Clips: the input, the resynthesis on the frame grid, the transformed
    # version SPEED times shorter.
    clips = {c["id"]: c for c in data["audio"]}
    assert list(clips) == ["original", "resynthesis", "transformed"]
    assert clips["original"]["duration"] == pytest.approx(signal.size / FS)
    grid = (a.f0.size - 1) * a.frame_period / 1000
    assert clips["resynthesis"]["duration"] == pytest.approx(grid, abs=1.5 / FS)
    assert clips["transformed"]["duration"] == pytest.approx(grid / SPEED, abs=0.01)
    for c in clips.values():
        head = base64.b64decode(c["data"][:8])
        assert head[:4] == (b"OggS" if summary["audio_format"] == "ogg" else b"RIFF")


@pytest.mark.parametrize("voicing", ["refined", "estimator"])
def test_no_transform_no_third_player_and_the_voicing_stated(signal, tmp_path, voicing):
    summary = kalvo.report(signal, FS, tmp_path / "p.html", voicing=voicing)
    data = page_data(tmp_path / "p.html")
    assert [c["id"] for c in data["audio"]] == ["original", "resynthesis"]
    assert f"--voicing {voicing}" in data["summary"]["options"] == summary["options"]


def spectrogram_db(data, band="narrow"):
    """A spectrogram image as dB, columns x rows, and its row frequencies."""
    image = next(s for s in data["spectrograms"] if s["band"] == band)
    q = np.frombuffer(base64.b64decode(image["data"]), np.uint8).astype(float)
    db = image["lo"] + q.reshape(image["columns"], -1) / 255 * (image["hi"] - image["lo"])
    return db, np.array(image["freqs"])


def level(db, freqs, column, f):
    return db[column, np.argmin(np.abs(freqs - f))]


@pytest.mark.parametrize("fs", [16000, 44100])
def test_spectrogram_reads_sine_levels_true(tmp_path, fs):
    # 0.5 at 1 kHz is -6.0 dB, 0.05 at 3 kHz -26.0 dB; between them the
    # window's sidelobes only. Off-bin sines lose at most about 1 dB.
    t = np.arange(int(0.6 * fs)) / fs
    x = 0.5 * np.sin(2 * np.pi * 1000 * t) + 0.05 * np.sin(2 * np.pi * 3000 * t)
    kalvo.report(x, fs, tmp_path / "p.html")
    db, freqs = spectrogram_db(page_data(tmp_path / "p.html"))
    for column in (40, 60, 80):
        assert -7.2 < level(db, freqs, column, 1000) < -5.7
        assert -27.2 < level(db, freqs, column, 3000) < -25.7
        gap = db[column, (freqs > 1400) & (freqs < 2600)]
        assert gap.max() < -65


def test_spectrogram_resolves_the_harmonics(page):
    data = page_data(page[0])
    db, freqs = spectrogram_db(data)
    fp = data["summary"]["frame_period"] / 1000
    for t in (0.25, 0.9):
        frame = round(t / fp)
        g = data["f0"][frame]
        assert g > 0
        for k in range(1, 7):
            peak, dip = level(db, freqs, frame, k * g), level(db, freqs, frame, (k + 0.5) * g)
            assert peak - dip > 10, (t, k, peak, dip)  # the envelope has none


def test_long_analyses_keep_every_other_frame_in_the_images(tmp_path):
    # Over 6400 frames every image stores every other one, all aligned; the
    # sine reads true wherever the window lies inside the signal.
    fs = 8000
    x = 0.3 * np.sin(2 * np.pi * 150 * np.arange(int(3.3 * fs)) / fs)
    summary = kalvo.report(x, fs, tmp_path / "p.html", f0="dio", frame_period=0.5)
    data = page_data(tmp_path / "p.html")
    assert summary["frames"] == 6601
    wide, narrow = data["spectrograms"]
    for image in (wide, data["envelope"], data["aperiodicity"]):
        assert (image["columns"], image["step"]) == (3301, 2)
    # The narrow band keeps at most half as many columns.
    assert (narrow["columns"], narrow["step"], narrow["hop_ms"]) == (2201, 3, 1.5)
    db, freqs = spectrogram_db(data)
    assert np.all(np.abs(db[17:-17, np.argmin(np.abs(freqs - 150))] - 20 * np.log10(0.3)) < 1)


def test_long_hops_average_windows_over_the_hop(tmp_path):
    # A 10 ms burst halfway between columns 100 ms apart: a single 40 ms
    # window at each column would miss it entirely.
    fs = 16000
    t = np.arange(int(0.4 * fs)) / fs
    x = np.where(np.abs(t - 0.15) < 0.005, 0.5 * np.sin(2 * np.pi * 3000 * t), 0.0)
    kalvo.report(x, fs, tmp_path / "p.html", frame_period=100.0)
    data = page_data(tmp_path / "p.html")
    db, freqs = spectrogram_db(data)
    assert data["spectrograms"][1]["hop_ms"] == 100
    burst = [level(db, freqs, c, 3000) for c in range(db.shape[0])]
    assert burst[1] > -40 and burst[2] > -40
    assert burst[0] < burst[1] - 40 and burst[3] < burst[2] - 40


@pytest.mark.parametrize("fs, rate", [(96000, 48000), (176400, 44100), (192000, 48000),
                                      (384000, 48000)])
def test_high_rates_embed_listenable_audio(tmp_path, fs, rate):
    x = voiced(fs, 0.4, 120.0, 160.0, 5)
    summary = kalvo.report(x, fs, tmp_path / "p.html")
    data = page_data(tmp_path / "p.html")
    assert summary["audio_rate"] == data["summary"]["audio_rate"] == rate
    original = data["audio"][0]
    assert original["rate"] == rate and original["duration"] == pytest.approx(x.size / fs)
    path = tmp_path / f"a.{summary['audio_format']}"
    path.write_bytes(base64.b64decode(original["data"]))
    y, got = kalvo.read_audio(path)
    assert got == rate and abs(y.size - x.size * rate / fs) <= 2
    # The decimated tone keeps its level.
    assert np.std(y) == pytest.approx(np.std(x), rel=0.05)


def test_voiced_frames_synthesized_as_noise_are_listed(signal, tmp_path):
    # The synthesizers' rule: no periodic part where the lowest bin's
    # squared aperiodicity exceeds 0.999.
    from kalvo import _report

    a = kalvo.analyze(signal, FS)
    ap = a.ap.copy()
    voiced_frames = np.flatnonzero(a.f0 > 0)
    chosen = voiced_frames[[3, 40, 41]]
    ap[chosen, 0] = 1.0
    ap[voiced_frames[60], 0] = 0.9994  # squared 0.9988: still periodic
    ap[np.flatnonzero(a.f0 == 0)[:5], 0] = 1.0  # unvoiced anyway
    _report.write(str(tmp_path / "p.html"), signal, FS, a.f0, a.sp, ap, a.frame_period,
                  "harvest", "refined", 71.0, 800.0, 0.0, 1.0, 1.0, "x", 0.0, 5.0, 0.0, 0.0)
    r = np.clip(ap[:, 0], 0.001, 0.999999999999)
    expected = np.flatnonzero((a.f0 > 0) & (r * r > 0.999))
    assert set(chosen) <= set(expected) and voiced_frames[60] not in expected
    assert page_data(tmp_path / "p.html")["aperiodic"] == expected.tolist()


def test_a_voicing_strength_per_frame_is_carried(signal, tmp_path):
    frames = kalvo.analyze(signal, FS).f0.size
    strength = np.linspace(0.0, 1.0, frames)
    kalvo.report(signal, FS, tmp_path / "p.html", strength=strength)
    np.testing.assert_allclose(page_data(tmp_path / "p.html")["strength"], strength, atol=5e-4)
    # By default the page carries the voicing stage's own strength; with
    # the estimator's decision there is none.
    kalvo.report(signal, FS, tmp_path / "q.html")
    np.testing.assert_allclose(page_data(tmp_path / "q.html")["strength"],
                               kalvo.analyze(signal, FS).voicing_strength, atol=5e-4)
    kalvo.report(signal, FS, tmp_path / "e.html", voicing="estimator")
    assert "strength" not in page_data(tmp_path / "e.html")
    with pytest.raises(ValueError, match="one value per frame"):
        kalvo.report(signal, FS, tmp_path / "r.html", strength=strength[1:])
    assert not (tmp_path / "r.html").exists()


def test_ctrl_c_in_the_page_stage_writes_no_page(tmp_path, monkeypatch):
    import _thread
    import threading

    x = voiced(FS, 20.0, 100.0, 200.0, 5)
    analyze, marks = kalvo.analyze, {}

    def analyze_then_interrupt(*args, **kwargs):
        result = analyze(*args, **kwargs)
        marks["page"] = time.monotonic()
        threading.Timer(0.1, _thread.interrupt_main).start()
        return result

    monkeypatch.setattr(kalvo, "analyze", analyze_then_interrupt)
    with pytest.raises(KeyboardInterrupt):
        kalvo.report(x, FS, tmp_path / "p.html", pitch=3)
    assert time.monotonic() - marks["page"] < 0.6
    workers = [t for t in threading.enumerate() if t.name == "kalvo-report"]
    assert workers  # still in the page stage when interrupted
    for t in workers:
        t.join()
    assert list(tmp_path.iterdir()) == []


def test_a_minute_at_16_khz_with_both_bands_stays_under_5_mb(tmp_path):
    x = voiced(FS, 60.0, 100.0, 220.0, 5, pause=(20.0, 21.0))
    summary = kalvo.report(x, FS, tmp_path / "p.html", pitch=2)
    assert summary["bytes"] < 5e6
    assert len(page_data(tmp_path / "p.html")["spectrograms"]) == 2


@pytest.mark.parametrize("x, kwargs, error, message", [
    (np.zeros(40), {}, ValueError, "too short"),
    (np.full(8000, np.nan), {}, ValueError, "finite"),
    (None, {"pitch": 37}, ValueError, "pitch"),
    (None, {"formant": 0.1}, ValueError, "formant"),
    (None, {"speed": float("inf")}, ValueError, "speed"),
    (None, {"f0": "yin"}, ValueError, "f0"),
    (None, {"f0_ceil": 9000.0}, ValueError, "f0_ceil"),
    (None, {"path": "missing-dir/p.html"}, ValueError, "cannot create"),
])
def test_bad_input_leaves_no_page(signal, tmp_path, x, kwargs, error, message):
    target = tmp_path / kwargs.pop("path", "p.html")
    with pytest.raises(error, match=message):
        kalvo.report(signal if x is None else x, FS, target, **kwargs)
    assert list(tmp_path.iterdir()) == []


CLI = os.environ.get("KALVO_CLI")


@pytest.mark.skipif(not CLI, reason="KALVO_CLI (the kalvo program) not set")
def test_command_line_writes_the_same_page(signal, page, tmp_path):
    wav = tmp_path / "speech.wav"
    kalvo.write_wav(wav, signal, FS)
    x, _ = kalvo.read_wav(wav)
    kalvo.report(x, FS, tmp_path / "py.html", pitch=PITCH, speed=SPEED,
                 name=str(wav))
    done = subprocess.run([CLI, "report", str(wav), "-o", str(tmp_path / "cli.html"),
                           "--pitch", str(PITCH), "--speed", str(SPEED)],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    a, b = page_data(tmp_path / "py.html"), page_data(tmp_path / "cli.html")
    a["summary"].pop("seconds"), b["summary"].pop("seconds")
    # Ogg streams carry a random serial number: the clips differ in it only.
    clips = [[len(c.pop("data")) for c in d["audio"]] for d in (a, b)]
    assert a == b and clips[0] == clips[1]
    # The window shown first and the F0 axis.
    done = subprocess.run([CLI, "report", str(wav), "-o", str(tmp_path / "w.html"),
                           "--window", "40", "--pitch-range", "60:300"],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    w = page_data(tmp_path / "w.html")
    assert [(s["band"], s["window_ms"]) for s in w["spectrograms"]] == [("narrow", 40), ("wide", 5)]
    assert w["summary"]["pitch_range"] == [60, 300]
    for args, message in ((["--pitch-range", "300:60"], "LO must lie below HI"),
                          (["--pitch-range", "60"], "is not LO:HI"),
                          (["--window", "0.5"], "outside the range 1 to 100")):
        done = subprocess.run([CLI, "report", str(wav), "-o", str(tmp_path / "bad.html"), *args],
                              capture_output=True, text=True)
        assert done.returncode == 2 and message in done.stderr, (args, done.stderr)
    assert not (tmp_path / "bad.html").exists()
    bad = subprocess.run([CLI, "report", str(tmp_path / "none.wav"), "-o",
                          str(tmp_path / "none.html")], capture_output=True, text=True)
    assert bad.returncode == 1 and "none.wav" in bad.stderr
    assert not (tmp_path / "none.html").exists()


# ---------------------------------------------------------------- browser

def browser_missing():
    try:
        import selenium  # noqa: F401
    except ImportError:
        return "python3-selenium"
    for tool in ("chromium", "chromedriver"):
        if shutil.which(tool) is None:
            return tool
    return None


@pytest.fixture(scope="module")
def browser(page):
    missing = browser_missing()
    if missing:
        pytest.skip(f"browser test skipped: {missing} is not installed")
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    profile = tempfile.mkdtemp(prefix="kalvo-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium")
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--window-size=1400,1700",
                 "--force-device-scale-factor=1", f"--user-data-dir={profile}"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium refuses root otherwise
    options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver")),
                              options=options)
    try:
        driver.get_log("performance")  # start-up traffic is not the page's
        url = page[0].as_uri()
        driver.get(url)
        wait(driver, "window.kalvoReport && [...document.querySelectorAll('audio')]"
                     ".every(a => a.readyState >= 1)")
        yield driver, url
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)


def wait(driver, condition, timeout=10.0):
    end = time.monotonic() + timeout
    while not driver.execute_script(f"return !!({condition});"):
        assert time.monotonic() < end, f"timed out waiting for {condition}"
        time.sleep(0.05)


PANELS = ("waveform", "spectrogram", "aperiodicity")

# Share of the canvas's plot area that is drawn (neither transparent nor the
# plain background), and a digest of its pixels.
INK = """
const c = document.getElementById(arguments[0]);
const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
let ink = 0, hash = 0;
for (let i = 0; i < d.length; i += 4) {
  const plain = d[i + 3] === 0 || (d[i] > 245 && d[i + 1] > 245 && d[i + 2] > 245);
  if (!plain) ink++;
  hash = (hash * 31 + d[i] + 7 * d[i + 1] + 13 * d[i + 2]) | 0;
}
return [ink / (c.width * c.height), hash];
"""


def ink(driver, canvas):
    return driver.execute_script(INK, canvas)


def settle(driver):
    # Two animation frames: the scheduled redraw has run.
    driver.execute_async_script(
        "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(done));")


CANVASES = {*PANELS, "ruler", "voicing", "axis", "colorbar-main", "colorbar-aperiodicity",
            "frame-spectrum", "frame-aperiodicity"}


def test_every_canvas_is_drawn(browser):
    driver, _ = browser
    ids = driver.execute_script("return [...document.querySelectorAll('canvas')].map(c => c.id)")
    assert set(ids) == CANVASES
    for canvas in ids:
        share, _ = ink(driver, canvas)
        least = 0.5 if canvas in ("spectrogram", "aperiodicity") else 0.005
        assert share > least, canvas
    # The F0 contour is drawn over the spectrogram and can be hidden.
    before = ink(driver, "spectrogram")[1]
    driver.find_element("id", "show-f0").click()
    settle(driver)
    assert ink(driver, "spectrogram")[1] != before
    driver.find_element("id", "show-f0").click()


def show(driver, kind):
    driver.find_element("css selector", f'#image-kind [data-kind="{kind}"]').click()
    settle(driver)


def colour_bar(driver, canvas):
    d = driver.find_element("id", canvas).get_attribute
    return float(d("data-lo")), float(d("data-hi")), [float(v) for v in d("data-ticks").split(",")]


def test_a_colour_bar_with_db_ticks_for_every_image(browser, page):
    driver, _ = browser
    data = page_data(page[0])
    images = {s["band"]: s for s in data["spectrograms"]} | {"envelope": data["envelope"]}
    for kind, image in images.items():
        show(driver, kind)
        lo, hi, ticks = colour_bar(driver, "colorbar-main")
        assert (lo, hi) == (image["lo"], image["hi"]), kind
        assert len(ticks) >= 4 and lo <= min(ticks) and max(ticks) <= hi, (kind, ticks)
        assert ink(driver, "colorbar-main")[0] > 0.1
    show(driver, "wide")
    assert colour_bar(driver, "colorbar-aperiodicity") == (-60, 0, [-60, -40, -20, 0])


def test_the_switch_changes_the_spectrogram_and_back(browser):
    driver, _ = browser
    label = driver.find_element("id", "image-label")
    assert label.text.startswith("Spectrogram, wide band (Hann 5 ms")
    wide = ink(driver, "spectrogram")
    show(driver, "narrow")
    assert label.text.startswith("Spectrogram, narrow band (Hann 40 ms")
    narrow = ink(driver, "spectrogram")
    show(driver, "envelope")
    envelope = ink(driver, "spectrogram")
    assert label.text.startswith("Spectral envelope")
    assert len({wide[1], narrow[1], envelope[1]}) == 3 and envelope[0] > 0.5
    pressed = driver.execute_script(
        "return [...document.querySelectorAll('#image-kind button')]"
        ".map(b => [b.dataset.kind, b.getAttribute('aria-pressed')])")
    assert pressed == [["wide", "false"], ["narrow", "false"], ["envelope", "true"]]
    show(driver, "narrow")
    assert ink(driver, "spectrogram") == narrow
    show(driver, "wide")
    assert ink(driver, "spectrogram") == wide


def test_audio_durations_match_the_clips(browser, page):
    driver, _ = browser
    clips = {c["id"]: c["duration"] for c in page_data(page[0])["audio"]}
    got = driver.execute_script(
        "return Object.fromEntries([...document.querySelectorAll('audio')]"
        ".map(a => [a.id, a.duration]))")
    assert set(got) == {f"audio-{k}" for k in clips}
    for key, seconds in clips.items():
        # Chromium counts the Vorbis encoder's priming (half a short block,
        # at most 256 samples) into the duration; WAV is exact.
        assert got[f"audio-{key}"] == pytest.approx(seconds, abs=256 / FS + 1e-6), key
    # The labels give the lengths from the data.
    labels = driver.find_element("id", "players").text
    for seconds in clips.values():
        assert f"/ {seconds:.3f} s" in labels


def panel_x(driver, canvas, t):
    """Offset from the canvas's centre of time t (the pointer origin)."""
    c = driver.find_element("id", canvas)
    d = c.get_attribute
    t0, t1 = float(d("data-t0")), float(d("data-t1"))
    left, width = float(d("data-plot-left")), float(d("data-plot-width"))
    x = left + (t - t0) / (t1 - t0) * width
    return c, round(x - c.size["width"] / 2)


@pytest.mark.parametrize("kind, frames", [("narrow", (37, 190)), ("envelope", (61, 150))])
def test_click_on_the_spectrogram_shows_that_frame(browser, page, kind, frames):
    from selenium.webdriver import ActionChains

    driver, _ = browser
    show(driver, kind)
    fp = page_data(page[0])["summary"]["frame_period"] / 1000
    before = [ink(driver, c)[1] for c in ("frame-spectrum", "frame-aperiodicity")]
    for frame in frames:
        c, dx = panel_x(driver, "spectrogram", frame * fp)
        ActionChains(driver).move_to_element_with_offset(c, dx, 0).click().perform()
        settle(driver)
        panel = driver.find_element("id", "frame-panel")
        assert int(panel.get_attribute("data-frame")) == frame
        assert driver.find_element("id", "frame-title").text.startswith(f"{frame} ")
        after = [ink(driver, c)[1] for c in ("frame-spectrum", "frame-aperiodicity")]
        assert after[0] != before[0]
        before = after
    show(driver, "wide")


def test_spectrum_and_envelope_share_the_frame_panel(browser, page):
    # At the harmonics of a voiced frame the envelope, on the spectrum's
    # scale, meets the spectrum's peaks.
    driver, _ = browser
    fp = page_data(page[0])["summary"]["frame_period"] / 1000
    for t in (0.25, 0.9):
        c = driver.execute_script("return window.kalvoReport.frameCurves(arguments[0])",
                                  round(t / fp))
        g = c["f0"]
        assert g > 0 and not c["aperiodic"]
        sf, sdb = np.array(c["spectrum"]["freqs"]), np.array(c["spectrum"]["db"])
        ef, edb = np.array(c["envelope"]["freqs"]), np.array(c["envelope"]["db"])
        for k in range(1, 6):
            near = np.abs(sf - k * g) < g / 3
            peak = sdb[near].max()
            assert abs(np.interp(k * g, ef, edb) - peak) < 4, (t, k)


def views(driver):
    return {p: (float(driver.find_element("id", p).get_attribute("data-t0")),
                float(driver.find_element("id", p).get_attribute("data-t1")))
            for p in (*PANELS, "ruler", "voicing", "axis")}


def test_ctrl_wheel_zooms_and_drag_pans_every_panel_together(browser, page):
    from selenium.webdriver import ActionChains
    from selenium.webdriver.common.actions.wheel_input import ScrollOrigin
    from selenium.webdriver.common.keys import Keys

    driver, _ = browser
    duration = page_data(page[0])["summary"]["duration"]
    assert set(views(driver).values()) == {(0.0, duration)}
    pixels = [ink(driver, p)[1] for p in PANELS]
    c, dx = panel_x(driver, "spectrogram", 0.6)
    ActionChains(driver).key_down(Keys.CONTROL).scroll_from_origin(
        ScrollOrigin.from_element(c, dx, 0), 0, -400).key_up(Keys.CONTROL).perform()
    settle(driver)
    zoomed = set(views(driver).values())
    assert len(zoomed) == 1
    t0, t1 = zoomed.pop()
    assert t1 - t0 < 0.7 * duration and t0 < 0.6 < t1
    assert all(ink(driver, p)[1] != h for p, h in zip(PANELS, pixels))
    # Dragging the waveform to the left shows later times everywhere.
    c = driver.find_element("id", "waveform")
    ActionChains(driver).move_to_element(c).click_and_hold().move_by_offset(-200, 0) \
        .release().perform()
    settle(driver)
    panned = set(views(driver).values())
    assert len(panned) == 1
    p0, p1 = panned.pop()
    assert p0 > t0 and p1 - p0 == pytest.approx(t1 - t0, abs=1e-5)
    driver.execute_script("document.getElementById('zoom-reset').click()")
    settle(driver)


def test_a_plain_wheel_scrolls_the_page(browser, page):
    from selenium.webdriver import ActionChains
    from selenium.webdriver.common.actions.wheel_input import ScrollOrigin

    driver, _ = browser
    driver.set_window_size(1400, 800)
    try:
        before = views(driver)
        driver.execute_script("window.scrollTo(0, 0)")
        c = driver.find_element("id", "spectrogram")
        ActionChains(driver).scroll_from_origin(ScrollOrigin.from_element(c), 0, 300).perform()
        settle(driver)
        time.sleep(0.3)
        assert driver.execute_script("return window.scrollY") > 100
        assert views(driver) == before
    finally:
        driver.execute_script("window.scrollTo(0, 0)")
        driver.set_window_size(1400, 1700)
        settle(driver)


def test_a_selection_plays_within_itself_and_zooms_every_panel(browser, page):
    from selenium.webdriver import ActionChains
    from selenium.webdriver.common.keys import Keys

    driver, _ = browser
    data = page_data(page[0])
    a, b = 0.2, 0.45
    c, x0 = panel_x(driver, "spectrogram", a)
    _, x1 = panel_x(driver, "spectrogram", b)
    ActionChains(driver).key_down(Keys.SHIFT).move_to_element_with_offset(c, x0, 0) \
        .click_and_hold().move_by_offset(x1 - x0, 0).release().key_up(Keys.SHIFT).perform()
    settle(driver)
    info = driver.find_element("id", "selection-info")
    start, end = float(info.get_attribute("data-start")), float(info.get_attribute("data-end"))
    width = float(c.get_attribute("data-plot-width"))
    pixel = data["summary"]["duration"] / width
    assert abs(start - a) < 2 * pixel and abs(end - b) < 2 * pixel
    fp = data["summary"]["frame_period"] / 1000
    f0 = np.array(data["f0"])[int(np.ceil(start / fp)):int(np.floor(end / fp)) + 1]
    assert float(info.get_attribute("data-mean-f0")) == pytest.approx(f0[f0 > 0].mean())
    assert f"duration {end - start:.3f} s" in info.text and "mean F0" in info.text
    # Plays from the start to the end of the selection, and no further.
    driver.execute_script("document.getElementById('audio-original').muted = true")
    driver.find_element("id", "play-selection").click()
    times = []
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        t, paused = driver.execute_script(
            "const a = document.getElementById('audio-original'); return [a.currentTime, a.paused]")
        times.append(t)
        if paused and len(times) > 3:
            break
        time.sleep(0.02)
    assert paused and times[-1] == pytest.approx(end, abs=1e-3)
    assert start - 0.01 <= min(times) and max(times) <= end + 0.03, times
    assert max(times) > start + 0.1
    # Zoom to the selection: every panel shows it.
    driver.find_element("id", "zoom-selection").click()
    settle(driver)
    assert set(views(driver).values()) == {(round(start, 6), round(end, 6))}
    # A drag on the time ruler selects too; a click clears it.
    driver.execute_script("document.getElementById('zoom-reset').click()")
    settle(driver)
    ruler, r0 = panel_x(driver, "ruler", 0.5)
    ActionChains(driver).move_to_element_with_offset(ruler, r0, 0).click_and_hold() \
        .move_by_offset(100, 0).release().perform()
    settle(driver)
    assert float(info.get_attribute("data-start")) == pytest.approx(0.5, abs=2 * pixel)
    ActionChains(driver).move_to_element(c).click().perform()
    settle(driver)
    assert info.get_attribute("data-start") is None


def test_readout_follows_the_pointer_and_clears_on_leave(browser):
    from selenium.webdriver import ActionChains

    driver, _ = browser
    c = driver.find_element("id", "spectrogram")
    ActionChains(driver).move_to_element(c).move_by_offset(5, 0).perform()
    readout = driver.find_element("id", "readout")
    assert " Hz · " in readout.text and " dB" in readout.text
    ActionChains(driver).move_to_element(driver.find_element("id", "title")).perform()
    assert readout.text == ""


def test_playing_moves_the_cursor(browser):
    driver, _ = browser
    driver.execute_script("const a = document.getElementById('audio-resynthesis');"
                          "a.muted = true; a.currentTime = 0.2; a.play();")
    wait(driver, "window.kalvoReport.state.cursor > 0.35")
    driver.execute_script("document.getElementById('audio-resynthesis').pause()")
    settle(driver)
    cursor = driver.execute_script("return window.kalvoReport.state.cursor")
    assert f"cursor {cursor:.3f} s" in driver.find_element("id", "view-range").text


def test_f0_csv_download_in_the_layout_of_kalvo_f0(browser, signal):
    driver, _ = browser
    link = driver.find_element("id", "download-f0")
    assert link.get_attribute("download") == "speech.f0.csv"
    text = driver.execute_async_script(
        "fetch(arguments[0]).then(r => r.text()).then(arguments[1])",
        link.get_attribute("href"))
    a = kalvo.analyze(signal, FS)
    assert text == "time,f0\n" + "".join(f"{t:.5f},{v:.5f}\n" for t, v in zip(a.t, a.f0))


def test_the_script_runs_by_its_hash_only(page):
    import hashlib

    text = open(page[0], encoding="utf-8").read()
    script = re.search(r"<script>(.*?)</script>", text, re.S).group(1)
    digest = base64.b64encode(hashlib.sha256(script.encode()).digest()).decode()
    policy = re.search(r'Content-Security-Policy" content="([^"]*)"', text).group(1)
    assert f"script-src 'sha256-{digest}';" in policy and "unsafe-inline" not in \
        policy.split("script-src")[1].split(";")[0]


def test_screenshot_console_and_network(browser):
    driver, url = browser
    folder = os.environ.get("KALVO_ARTIFACTS", os.getcwd())
    os.makedirs(folder, exist_ok=True)
    shot = os.path.join(folder, "report-page.png")
    assert driver.save_screenshot(shot) and os.path.getsize(shot) > 10000
    errors = [e for e in driver.get_log("browser") if e["level"] in ("SEVERE", "ERROR")]
    assert errors == []
    requests = [json.loads(e["message"])["message"]["params"]
                for e in driver.get_log("performance")]
    requests = [r for r in requests if "request" in r]
    every = {r["request"]["url"] for r in requests}
    assert not [u for u in every if re.match(r"(https?|wss?|ftp):", u)], every
    # The browser's own start page (chrome://) is not the report's.
    urls = {r["request"]["url"] for r in requests
            if not r.get("documentURL", "").startswith("chrome:")}
    assert url in urls
    assert {u.split(":", 1)[0] for u in urls - {url}} <= {"data", "blob"}, urls


LABELS = """
const out = {};
for (const [id, boxes] of Object.entries(window.kalvoReport.labels)) out[id] = boxes;
return out;
"""


def collisions(boxes):
    return [(a["text"], b["text"]) for i, a in enumerate(boxes) for b in boxes[i + 1:]
            if a["x0"] < b["x1"] and b["x0"] < a["x1"] and a["y0"] < b["y1"] and b["y0"] < a["y1"]]


def test_units_on_every_axis_and_no_colliding_labels(browser, tmp_path):
    # At each rate, with the top frequency at 8 kHz and at fs/2, in Hz and
    # in semitones; then a page with its own F0 axis.
    driver, url = browser
    try:
        for fs in (8000, 16000, 22050, 48000):
            x = voiced(fs, 0.8, 110.0, 180.0, 5)
            kalvo.report(x, fs, tmp_path / f"{fs}.html",
                         pitch_range=(50, 400) if fs == 8000 else None)
            driver.get((tmp_path / f"{fs}.html").as_uri())
            wait(driver, "window.kalvoReport")
            for top in driver.execute_script(
                    "return [...document.querySelectorAll('#top-frequency option')]"
                    ".map(o => o.value)"):
                for unit in ("hz", "st"):
                    driver.execute_script(
                        "for (const [id, v] of [['top-frequency', arguments[0]],"
                        "                       ['f0-unit', arguments[1]]]) {"
                        " const s = document.getElementById(id); s.value = v;"
                        " s.dispatchEvent(new Event('change')); }", top, unit)
                    settle(driver)
                    labels = driver.execute_script(LABELS)
                    for canvas, boxes in labels.items():
                        assert collisions(boxes) == [], (fs, top, unit, canvas)
                    texts = {k: [b["text"] for b in v] for k, v in labels.items()}
                    assert "kHz" in texts["spectrogram"] and "kHz" in texts["aperiodicity"]
                    f0_title = "F0 (Hz)" if unit == "hz" else "F0 (st re 100 Hz)"
                    assert f0_title in texts["spectrogram"]
                    assert "s" in texts["ruler"] and "s" in texts["axis"]
                    assert {"kHz", "dB"} <= set(texts["frame-spectrum"])
                    assert "dB" in texts["colorbar-aperiodicity"]
                    # The frame panel's frequency axis reaches the top frequency.
                    shown = [float(t) for t in texts["frame-spectrum"]
                             if re.fullmatch(r"[\d.]+", t)]
                    assert max(shown) > 0.7 * float(top) / 1000
            # The F0 axis: the analysis floor and ceiling, or the range asked for.
            driver.execute_script(
                "const s = document.getElementById('f0-unit'); s.value = 'hz';"
                "s.dispatchEvent(new Event('change'));")
            settle(driver)
            values = [int(b["text"]) for b in driver.execute_script(LABELS)["spectrogram"]
                      if b["x0"] > driver.find_element("id", "spectrogram").size["width"] - 52
                      and re.fullmatch(r"\d+", b["text"])]
            lo, hi = (50, 400) if fs == 8000 else (71, 800)
            assert driver.execute_script("return window.kalvoReport.state.pitch") == [lo, hi]
            assert lo <= min(values) < lo + 60 and hi - 110 < max(values) <= hi, (fs, values)
    finally:
        driver.get(url)
        wait(driver, "window.kalvoReport && [...document.querySelectorAll('audio')]"
                     ".every(a => a.readyState >= 1)")


def test_the_voicing_lane_is_shaded_by_the_strength(browser, signal, tmp_path):
    driver, url = browser
    frames = kalvo.analyze(signal, FS).f0.size
    kalvo.report(signal, FS, tmp_path / "s.html", strength=np.linspace(0.0, 1.0, frames))
    red = """
    const c = document.getElementById('voicing'), d = c.dataset;
    const x = Math.round(+d.plotLeft + arguments[0] / (d.t1 - d.t0) * +d.plotWidth);
    return c.getContext('2d').getImageData(x, Math.floor(c.height / 2), 1, 1).data[0];
    """
    try:
        driver.get((tmp_path / "s.html").as_uri())
        wait(driver, "window.kalvoReport")
        settle(driver)
        # Voiced frames at a third and near the end of the ramp.
        faint, strong = driver.execute_script(red, 0.4), driver.execute_script(red, 1.0)
        assert faint > strong + 60, (faint, strong)
        # Without strengths (the estimator's decision) every voiced frame is
        # drawn in full.
        kalvo.report(signal, FS, tmp_path / "e.html", voicing="estimator")
        driver.get((tmp_path / "e.html").as_uri())
        wait(driver, "window.kalvoReport")
        settle(driver)
        assert driver.execute_script(red, 0.4) == driver.execute_script(red, 1.0) < 30
    finally:
        driver.get(url)
        wait(driver, "window.kalvoReport && [...document.querySelectorAll('audio')]"
                     ".every(a => a.readyState >= 1)")


def test_corpus_writes_a_page_per_file_and_an_index(signal, tmp_path):
    from kalvo import corpus
    from kalvo.report import page_summary

    src, out = tmp_path / "in", tmp_path / "out"
    (src / "sub").mkdir(parents=True)
    kalvo.write_wav(src / "a.wav", signal, FS)
    kalvo.write_wav(src / "sub" / "b.wav", signal[:8000], FS)
    kalvo.write_wav(src / "short.wav", signal[:1], FS)  # too short for a page
    manifest = corpus.extract(src, out, workers=0, report=True, progress=False)
    index = (out / "index.html").read_text()
    for rel in ("a", "sub/b"):
        figures = page_summary(out / f"{rel}.html")
        assert figures["name"] == f"{rel}.wav"
        assert f'<a href="{rel}.html">{rel}.wav</a></td><td>{figures["duration"]:.2f}<' in index
    assert "short.wav" in index and "x is too short" in index
    assert [e.get("page") for e in manifest["files"]] == ["a.html", None, "sub/b.html"]
    # A rerun keeps the pages; a missing page is made again.
    (out / "a.html").unlink()
    again = corpus.extract(src, out, workers=0, report=True, progress=False)
    assert [e["status"] for e in again["files"]] == ["done", "error", "skipped"]
    assert again["files"][2]["summary"] == manifest["files"][2]["summary"]
    assert (out / "a.html").exists()
