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
    spec = data["spectrogram"]
    assert spec["columns"] == env["columns"] and spec["hop_ms"] == a.frame_period
    assert spec["freqs"][-1] == FS / 2 and spec["window_ms"] == 40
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


def spectrogram_db(data):
    """The spectrogram image as dB, columns x rows, and its row frequencies."""
    spec = data["spectrogram"]
    q = np.frombuffer(base64.b64decode(spec["data"]), np.uint8).astype(float)
    db = spec["lo"] + q.reshape(spec["columns"], -1) / 255 * (spec["hi"] - spec["lo"])
    return db, np.array(spec["freqs"])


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
    assert summary["frames"] == 6601 and data["step"] == 2
    for image in ("spectrogram", "envelope", "aperiodicity"):
        assert data[image]["columns"] == 3301, image
    assert data["spectrogram"]["hop_ms"] == 1.0
    db, freqs = spectrogram_db(data)
    assert np.all(np.abs(db[25:-25, np.argmin(np.abs(freqs - 150))] - 20 * np.log10(0.3)) < 1)


def test_long_hops_average_windows_over_the_hop(tmp_path):
    # A 10 ms burst halfway between columns 100 ms apart: a single 40 ms
    # window at each column would miss it entirely.
    fs = 16000
    t = np.arange(int(0.4 * fs)) / fs
    x = np.where(np.abs(t - 0.15) < 0.005, 0.5 * np.sin(2 * np.pi * 3000 * t), 0.0)
    kalvo.report(x, fs, tmp_path / "p.html", frame_period=100.0)
    data = page_data(tmp_path / "p.html")
    db, freqs = spectrogram_db(data)
    assert data["spectrogram"]["hop_ms"] == 100
    burst = [level(db, freqs, c, 3000) for c in range(db.shape[0])]
    assert burst[1] > -40 and burst[2] > -40
    assert burst[0] < burst[1] - 40 and burst[3] < burst[2] - 40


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


def test_every_canvas_is_drawn(browser):
    driver, _ = browser
    ids = driver.execute_script("return [...document.querySelectorAll('canvas')].map(c => c.id)")
    assert set(ids) == {*PANELS, "axis", "frame-spectrum", "frame-envelope",
                        "frame-aperiodicity"}
    for canvas in ids:
        share, _ = ink(driver, canvas)
        least = 0.5 if canvas in ("spectrogram", "aperiodicity") else 0.005
        assert share > least, canvas
    # The F0 contour is drawn over the envelope and can be hidden.
    before = ink(driver, "spectrogram")[1]
    driver.find_element("id", "show-f0").click()
    settle(driver)
    assert ink(driver, "spectrogram")[1] != before
    driver.find_element("id", "show-f0").click()


def show(driver, kind):
    driver.find_element("css selector", f'#image-kind [data-kind="{kind}"]').click()
    settle(driver)


def test_the_switch_shows_the_envelope_and_back(browser):
    driver, _ = browser
    label = driver.find_element("id", "image-label")
    assert label.text.startswith("Spectrogram (dB")
    spectrogram = ink(driver, "spectrogram")
    show(driver, "envelope")
    envelope = ink(driver, "spectrogram")
    assert label.text.startswith("Spectral envelope (dB")
    assert envelope[1] != spectrogram[1] and envelope[0] > 0.5
    pressed = driver.execute_script(
        "return [...document.querySelectorAll('#image-kind button')]"
        ".map(b => b.getAttribute('aria-pressed'))")
    assert pressed == ["false", "true"]
    show(driver, "spectrogram")
    assert ink(driver, "spectrogram") == spectrogram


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


def panel_x(driver, canvas, t):
    """Offset from the canvas's centre of time t (the pointer origin)."""
    c = driver.find_element("id", canvas)
    d = c.get_attribute
    t0, t1 = float(d("data-t0")), float(d("data-t1"))
    left, width = float(d("data-plot-left")), float(d("data-plot-width"))
    x = left + (t - t0) / (t1 - t0) * width
    return c, round(x - c.size["width"] / 2)


@pytest.mark.parametrize("kind, frames", [("spectrogram", (37, 190)), ("envelope", (61, 150))])
def test_click_on_the_spectrogram_shows_that_frame(browser, page, kind, frames):
    from selenium.webdriver import ActionChains

    driver, _ = browser
    show(driver, kind)
    fp = page_data(page[0])["summary"]["frame_period"] / 1000
    before = [ink(driver, c)[1] for c in ("frame-spectrum", "frame-envelope")]
    for frame in frames:
        c, dx = panel_x(driver, "spectrogram", frame * fp)
        ActionChains(driver).move_to_element_with_offset(c, dx, 0).click().perform()
        settle(driver)
        panel = driver.find_element("id", "frame-panel")
        assert int(panel.get_attribute("data-frame")) == frame
        assert driver.find_element("id", "frame-title").text.startswith(f"{frame} ")
        after = [ink(driver, c)[1] for c in ("frame-spectrum", "frame-envelope")]
        assert after[0] != before[0] and after[1] != before[1]
        before = after
    show(driver, "spectrogram")


def views(driver):
    return {p: (float(driver.find_element("id", p).get_attribute("data-t0")),
                float(driver.find_element("id", p).get_attribute("data-t1")))
            for p in (*PANELS, "axis")}


def test_zoom_and_pan_move_every_panel_together(browser, page):
    from selenium.webdriver import ActionChains
    from selenium.webdriver.common.actions.wheel_input import ScrollOrigin

    driver, _ = browser
    duration = page_data(page[0])["summary"]["duration"]
    assert set(views(driver).values()) == {(0.0, duration)}
    pixels = [ink(driver, p)[1] for p in PANELS]
    c, dx = panel_x(driver, "spectrogram", 0.6)
    ActionChains(driver).scroll_from_origin(
        ScrollOrigin.from_element(c, dx, 0), 0, -400).perform()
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


def test_playing_moves_the_cursor(browser):
    driver, _ = browser
    driver.execute_script("const a = document.getElementById('audio-resynthesis');"
                          "a.muted = true; a.currentTime = 0.2; a.play();")
    wait(driver, "window.kalvoReport.state.cursor > 0.35")
    driver.execute_script("document.getElementById('audio-resynthesis').pause()")
    settle(driver)
    cursor = driver.execute_script("return window.kalvoReport.state.cursor")
    assert f"cursor {cursor:.3f} s" in driver.find_element("id", "view-range").text


def test_f0_csv_download_holds_the_contour(browser, signal):
    driver, _ = browser
    link = driver.find_element("id", "download-f0")
    assert link.get_attribute("download") == "speech.f0.csv"
    text = driver.execute_async_script(
        "fetch(arguments[0]).then(r => r.text()).then(arguments[1])",
        link.get_attribute("href"))
    lines = text.splitlines()
    assert lines[0] == "time_s,f0_hz"
    table = np.array([[float(v) for v in line.split(",")] for line in lines[1:]])
    a = kalvo.analyze(signal, FS)
    np.testing.assert_allclose(table[:, 0], a.t, atol=5e-6)
    np.testing.assert_allclose(table[:, 1], a.f0, atol=0.005)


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
