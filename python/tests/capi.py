# SPDX-License-Identifier: BSD-3-Clause
"""Direct ctypes calls into the C interface: the independent path the
bindings are compared with. Each function takes numpy arrays, allocates the
outputs itself and returns them."""

import ctypes
import os

import numpy as np

D = ctypes.c_double
I = ctypes.c_int
P = ctypes.POINTER(D)
PP = ctypes.POINTER(P)
S = ctypes.c_char_p


class DioOption(ctypes.Structure):
    _fields_ = [("f0_floor", D), ("f0_ceil", D), ("channels_in_octave", D),
                ("frame_period", D), ("speed", I), ("allowed_range", D)]


class HarvestOption(ctypes.Structure):
    _fields_ = [("f0_floor", D), ("f0_ceil", D), ("frame_period", D)]


class CheapTrickOption(ctypes.Structure):
    _fields_ = [("q1", D), ("f0_floor", D), ("fft_size", I)]


class D4COption(ctypes.Structure):
    _fields_ = [("threshold", D)]


class KalvoSynthesizer(ctypes.Structure):
    _fields_ = [
        ("fs", I), ("frame_period_sec", D), ("buffer_size", I),
        ("ring_size", I), ("fft_size", I), ("buffer", P),
        ("pulse_slot", I), ("pulse_in_slot", I), ("dc_window", P),
        ("slot_f0_length", ctypes.c_void_p),
        ("slot_first_frame", ctypes.c_void_p),
        ("slot_spectrogram", ctypes.c_void_p),
        ("slot_aperiodicity", ctypes.c_void_p),
        ("oldest_slot", I), ("head_slot", I), ("synthesized_samples", I),
        ("carry_over", I), ("carry_phase", D), ("carry_f0", D),
        ("last_pulse_location", I), ("last_frame", I),
        ("slot_vuv", ctypes.c_void_p), ("slot_pulse_times", ctypes.c_void_p),
        ("slot_pulse_locations", ctypes.c_void_p),
        ("slot_number_of_pulses", ctypes.c_void_p),
        ("pulse_response", P), ("minimum_phase_analysis", ctypes.c_void_p),
        ("inverse_real_fft", ctypes.c_void_p),
        ("forward_real_fft", ctypes.c_void_p),
    ]


_SIGNATURES = {
    "InitializeDioOption": (None, [ctypes.POINTER(DioOption)]),
    "GetSamplesForDIO": (I, [I, I, D]),
    "Dio": (None, [P, I, I, ctypes.POINTER(DioOption), P, P]),
    "InitializeHarvestOption": (None, [ctypes.POINTER(HarvestOption)]),
    "GetSamplesForHarvest": (I, [I, I, D]),
    "Harvest": (None, [P, I, I, ctypes.POINTER(HarvestOption), P, P]),
    "StoneMask": (None, [P, I, I, P, P, I, P]),
    "InitializeCheapTrickOption": (None, [I, ctypes.POINTER(CheapTrickOption)]),
    "CheapTrick": (None, [P, I, I, P, P, I, ctypes.POINTER(CheapTrickOption),
                          PP]),
    "InitializeD4COption": (None, [ctypes.POINTER(D4COption)]),
    "D4C": (None, [P, I, I, P, P, I, I, ctypes.POINTER(D4COption), PP]),
    "Synthesis": (None, [P, I, PP, PP, I, D, I, I, P]),
    "CodeSpectralEnvelope": (None, [PP, I, I, I, I, PP]),
    "DecodeSpectralEnvelope": (None, [PP, I, I, I, I, PP]),
    "GetNumberOfAperiodicities": (I, [I]),
    "CodeAperiodicity": (None, [PP, I, I, I, PP]),
    "DecodeAperiodicity": (None, [PP, I, I, I, PP]),
    "GetAudioLength": (I, [S]),
    "wavread": (None, [S, ctypes.POINTER(I), ctypes.POINTER(I), P]),
    "wavwrite": (None, [P, I, I, I, S]),
    "WriteF0": (None, [S, I, D, P, P, I]),
    "WriteSpectralEnvelope": (None, [S, I, I, D, I, I, PP]),
    "WriteAperiodicity": (None, [S, I, I, D, I, I, PP]),
    "getKalvoLibraryInfo": (ctypes.c_char_p, []),
    "randn_reseed": (None, []),
    "InitializeSynthesizer": (None, [I, D, I, I, I,
                                     ctypes.POINTER(KalvoSynthesizer)]),
    "AddParameters": (I, [P, I, PP, PP, ctypes.POINTER(KalvoSynthesizer)]),
    "Synthesis2": (I, [ctypes.POINTER(KalvoSynthesizer)]),
    "DestroySynthesizer": (None, [ctypes.POINTER(KalvoSynthesizer)]),
}


def load(path):
    lib = ctypes.CDLL(path)
    for name, (restype, argtypes) in _SIGNATURES.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
    return lib


def ptr(a):
    return a.ctypes.data_as(P)


def rows(m):
    """Row pointers of a C-contiguous 2-D array (keep m alive)."""
    table = (P * m.shape[0])()
    for i in range(m.shape[0]):
        table[i] = ctypes.cast(m.ctypes.data + i * m.strides[0], P)
    return table


def dio(lib, x, fs, **fields):
    option = DioOption()
    lib.InitializeDioOption(ctypes.byref(option))
    for name, value in fields.items():
        setattr(option, name, value)
    n = lib.GetSamplesForDIO(fs, x.size, option.frame_period)
    f0, t = np.empty(n), np.empty(n)
    lib.Dio(ptr(x), x.size, fs, ctypes.byref(option), ptr(t), ptr(f0))
    return f0, t


def harvest(lib, x, fs, **fields):
    option = HarvestOption()
    lib.InitializeHarvestOption(ctypes.byref(option))
    for name, value in fields.items():
        setattr(option, name, value)
    n = lib.GetSamplesForHarvest(fs, x.size, option.frame_period)
    f0, t = np.empty(n), np.empty(n)
    lib.Harvest(ptr(x), x.size, fs, ctypes.byref(option), ptr(t), ptr(f0))
    return f0, t


def stonemask(lib, x, fs, t, f0):
    out = np.empty(f0.size)
    lib.StoneMask(ptr(x), x.size, fs, ptr(t), ptr(f0), f0.size, ptr(out))
    return out


def cheaptrick(lib, x, fs, t, f0, **fields):
    option = CheapTrickOption()
    lib.InitializeCheapTrickOption(fs, ctypes.byref(option))
    for name, value in fields.items():
        setattr(option, name, value)
    sp = np.empty((f0.size, option.fft_size // 2 + 1))
    lib.CheapTrick(ptr(x), x.size, fs, ptr(t), ptr(f0), f0.size,
                   ctypes.byref(option), rows(sp))
    return sp


def d4c(lib, x, fs, t, f0, fft_size, **fields):
    option = D4COption()
    lib.InitializeD4COption(ctypes.byref(option))
    for name, value in fields.items():
        setattr(option, name, value)
    ap = np.empty((f0.size, fft_size // 2 + 1))
    lib.D4C(ptr(x), x.size, fs, ptr(t), ptr(f0), f0.size, fft_size,
            ctypes.byref(option), rows(ap))
    return ap


def synthesis(lib, f0, sp, ap, fs, frame_period):
    fft_size = (sp.shape[1] - 1) * 2
    y = np.empty(int((f0.size - 1) * frame_period / 1000.0 * fs) + 1)
    lib.Synthesis(ptr(f0), f0.size, rows(sp), rows(ap), fft_size,
                  frame_period, fs, y.size, ptr(y))
    return y


def code_spectral_envelope(lib, sp, fs, number_of_dimensions):
    out = np.empty((sp.shape[0], number_of_dimensions))
    lib.CodeSpectralEnvelope(rows(sp), sp.shape[0], fs,
                             (sp.shape[1] - 1) * 2, number_of_dimensions,
                             rows(out))
    return out


def decode_spectral_envelope(lib, coded, fs, fft_size):
    out = np.empty((coded.shape[0], fft_size // 2 + 1))
    lib.DecodeSpectralEnvelope(rows(coded), coded.shape[0], fs, fft_size,
                               coded.shape[1], rows(out))
    return out


def code_aperiodicity(lib, ap, fs):
    out = np.empty((ap.shape[0], lib.GetNumberOfAperiodicities(fs)))
    lib.CodeAperiodicity(rows(ap), ap.shape[0], fs, (ap.shape[1] - 1) * 2,
                         rows(out))
    return out


def decode_aperiodicity(lib, coded, fs, fft_size):
    out = np.empty((coded.shape[0], fft_size // 2 + 1))
    lib.DecodeAperiodicity(rows(coded), coded.shape[0], fs, fft_size,
                           rows(out))
    return out


def wavread(lib, path):
    path = os.fsencode(path)
    x = np.empty(lib.GetAudioLength(path))
    fs, nbit = I(), I()
    lib.wavread(path, ctypes.byref(fs), ctypes.byref(nbit), ptr(x))
    return x, fs.value


def realtime(lib, f0, sp, ap, fs, frame_period, buffer_size, ring_size,
             chunk):
    """Feeds the frames in sets of chunk and collects every block."""
    fft_size = (sp.shape[1] - 1) * 2
    s = KalvoSynthesizer()
    lib.randn_reseed()
    lib.InitializeSynthesizer(fs, frame_period, fft_size, buffer_size,
                              ring_size, ctypes.byref(s))
    kept, blocks = [], []

    def drain():
        while lib.Synthesis2(ctypes.byref(s)):
            blocks.append(np.ctypeslib.as_array(s.buffer,
                                                (buffer_size,)).copy())

    for i in range(0, f0.size, chunk):
        f0_set = np.ascontiguousarray(f0[i:i + chunk])
        sets = (f0_set, rows(sp[i:i + chunk]), rows(ap[i:i + chunk]))
        kept.append(sets)
        while not lib.AddParameters(ptr(f0_set), f0_set.size, sets[1],
                                    sets[2], ctypes.byref(s)):
            drain()
        drain()
    drain()
    lib.DestroySynthesizer(ctypes.byref(s))
    return np.concatenate(blocks) if blocks else np.zeros(0)
