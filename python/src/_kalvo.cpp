// SPDX-License-Identifier: BSD-3-Clause
// Extension module of the Python package: thin wrappers that run the
// library's calls on numpy buffers with the GIL released.
//
// Types, shapes and ranges are checked in the Python package; the rules on
// values that the command-line tool applies too (samples, parameter values,
// parameter sets, stage output) are the shared layer's checks, bound here,
// and kalvo.analyze is the shared layer's pipeline. Here the shapes and
// sizes the C calls rely on are enforced as well, so that a direct call into
// this module can never read or write outside its arrays; violations raise
// ValueError. Every result is a fresh numpy array that owns its memory.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "audio_bindings.h"
#include "report_bindings.h"
#include "stream_bindings.h"
#include "frontend/analysis_files.h"
#include "frontend/parameter_set.h"
#include "frontend/segments.h"
#include "frontend/period_contour.h"
#include "frontend/set_files.h"
#include "frontend/transform.h"
#include "frontend/validate.h"
#include "kalvo/kalvo.h"

namespace py = pybind11;

namespace {

// Any array-like comes in as a C-contiguous float64 array; the Python layer
// passes arrays that already are, so no copy is made on that path.
using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;

int CheckedLength(py::ssize_t n, const char *what);
int VectorLength(const Array &a, const char *name);
void CheckMatrix(const Array &a, const char *name, int rows, int cols);
int FrameCount(int fs, int x_length, double frame_period);
bool IsPowerOfTwo(int n);
py::array_t<double> NewVector(int n);
py::array_t<double> NewMatrix(int rows, int cols);
std::vector<double *> RowPointers(py::array_t<double> &m);
std::vector<const double *> ConstRowPointers(const Array &m);
void FillNaN(py::array_t<double> &a);

class PoolLease;
py::tuple IdlePoolThreads();
py::tuple RunDio(const Array &x, int fs, double f0_floor, double f0_ceil,
                 double channels_in_octave, double frame_period, int speed,
                 double allowed_range, int threads);
py::tuple RunHarvest(const Array &x, int fs, double f0_floor, double f0_ceil,
                     double frame_period, int threads);
py::array_t<double> RunStoneMask(const Array &x, int fs, const Array &t,
                                 const Array &f0, int threads);
py::tuple RunRefineVoicing(const Array &x, int fs, const Array &t,
                           const Array &f0, const py::dict &options);
py::dict VoicingOptionsFor(double f0_floor, double f0_ceil);
py::array_t<double> RunPeriodContour(const Array &x, int fs, const Array &t, const Array &f0);
py::array_t<double> RunFloorAperiodicity(const Array &x, int fs, const Array &t, const Array &f0,
                                         const Array &ap);
void ReadVoicingOption(const py::dict &options, VoicingOption *option);
py::array_t<double> RunCheapTrick(const Array &x, int fs, const Array &t,
                                  const Array &f0, double q1, double f0_floor,
                                  int fft_size, int threads);
py::array_t<double> RunD4C(const Array &x, int fs, const Array &t,
                           const Array &f0, double threshold, int fft_size,
                           int threads);
py::array_t<double> RunSynthesis(const Array &f0, const Array &sp,
                                 const Array &ap, int fs, double frame_period,
                                 int length, int threads);
py::array_t<double> RunCodeSpectralEnvelope(const Array &sp, int fs,
                                            int number_of_dimensions);
py::array_t<double> RunDecodeSpectralEnvelope(const Array &coded, int fs,
                                              int fft_size);
py::array_t<double> RunCodeAperiodicity(const Array &ap, int fs);
py::array_t<double> RunSpToMcep(const Array &sp, int order, double alpha);
py::array_t<double> RunMcepToSp(const Array &mcep, double alpha, int fft_size);
py::array_t<double> RunDecodeAperiodicity(const Array &coded, int fs,
                                          int fft_size);
int RunGetFFTSizeForCheapTrick(int fs, double f0_floor);
py::dict DefaultOptions();
std::string WaveformNotice(const Array &x, int fs);
py::tuple RunAnalyze(const Array &x, int fs, const std::string &method, bool refined,
                     bool periods, bool input_periodicity, double frame_period, double f0_floor,
                     double f0_ceil, double segment, double q1, double threshold, int fft_size,
                     int threads);
std::string RunAnalyzeToFiles(const Array &x, int fs, const std::string &method, bool refined,
                              bool periods, bool input_periodicity, double frame_period,
                              double f0_floor, double f0_ceil, double segment,
                              const std::string &prefix, const std::string &input, int code_sp,
                              bool code_ap, int mcep, double alpha, int threads);
py::object ParameterValuesError(const Array &f0, const Array &sp, const Array &ap, int fs);
py::object SetGridError(const py::dict &f0, const py::dict &sp, const py::dict &ap,
                        const std::string &prefix);

int RunGetAudioLength(const std::string &filename);
py::tuple RunWavRead(const std::string &filename, int x_length);
std::string RunWavWrite(const Array &x, int fs, const std::string &filename);
std::string RunWriteF0(const std::string &filename, const Array &f0, double frame_period,
                       const Array &t);
py::object RunReadF0(const std::string &filename, int f0_length);
std::string RunWriteMatrix(const std::string &filename, bool aperiodicity, const Array &m,
                           int fs, double frame_period, int fft_size, int number_of_dimensions);
std::string RunWriteParameterSet(const std::string &prefix, const Array &f0, const Array &sp,
                                 const Array &ap, int fs, double frame_period,
                                 const py::object &between_blocks);
py::object RunReadMatrix(const std::string &filename, bool aperiodicity,
                         int rows, int cols);
double RunGetHeaderInformation(const std::string &filename,
                               const std::string &tag);
py::tuple RunReadParameterHeader(const std::string &filename);
py::dict Ranges();
py::tuple RunTransform(const Array &f0, const Array &t, const Array &sp,
                       const Array &ap, int fs, double frame_period,
                       double semitones, double formant_ratio, double speed,
                       bool tempo_periodicity);

// Realtime synthesizer with the parameter sets it has to keep alive: the C
// record holds the row arrays of every queued set until its slot is
// released, so each slot keeps its arrays and row pointers here. A mutex
// serialises the calls, which the C record does not allow concurrently.
struct HeldSet {
  Array spectrogram;
  Array aperiodicity;
  // The record is handed the address of this vector's block of row pointers, not just the rows. A
  // swap or move of the HeldSet carries the heap block along unchanged, so those addresses stay
  // valid when a set goes from a local variable into its slot.
  std::vector<double *> spectrogram_rows;
  std::vector<double *> aperiodicity_rows;
};

// Open from construction until Close. After that Add, Next, Finish, Locked and Refresh raise
// RuntimeError, a second Close does nothing, and Closed and buffer_size still answer. Add, Next
// and Finish do their library work with the GIL released; the short calls keep it.
class Synthesizer {
 public:
  Synthesizer(int fs, double frame_period, int fft_size, int buffer_size,
              int ring_size);
  ~Synthesizer();
  bool Add(const Array &f0, const Array &sp, const Array &ap);
  py::object Next();
  py::array_t<double> Finish(int length);
  bool Locked();
  void Refresh();
  void Close();
  bool Closed();
  int buffer_size() const { return buffer_size_; }

 private:
  KalvoSynthesizer record_;
  // One entry per ring slot, indexed as the record indexes its own ring (head_slot modulo
  // ring_size). An entry keeps the numpy arrays of its set referenced until another set takes the
  // slot, or Refresh or Close empties the table.
  std::vector<HeldSet> slots_;
  // Guards record_, slots_ and open_. Code that holds it must not wait for the GIL: Locked,
  // Refresh, Close and Closed take it while holding the GIL, so the two waits would block each
  // other.
  std::mutex mutex_;
  // Fixed at construction; Add derives from it the row width that every set must have, fft_size /
  // 2 + 1, such as 513 for 1024.
  int fft_size_;
  int buffer_size_;
  // Read and written under mutex_. The calls that release the GIL copy it to a local variable
  // under the lock and raise from the copy afterwards, once the lock is gone and the GIL is back.
  bool open_;
  void CheckOpen() const;
};

}  // namespace

// The table binds the functions declared above, whose bodies follow in a second block of the same
// unnamed namespace. No argument names are given, so the calls are positional and a change of
// parameter order in a wrapper has to be made in the Python package too.
PYBIND11_MODULE(_kalvo, m) {
  m.doc() = "Low-level bindings of the Kalvo library (use the kalvo package).";
  m.def("dio", &RunDio);
  m.def("harvest", &RunHarvest);
  m.def("stonemask", &RunStoneMask);
  m.def("refine_voicing", &RunRefineVoicing);
  m.def("period_contour", &RunPeriodContour);
  m.def("floor_aperiodicity", &RunFloorAperiodicity);
  m.def("voicing_options_for", &VoicingOptionsFor);
  // Returns the message instead of raising it, so that a caller can test a set of options without
  // running anything. Keys left out of the dict are checked at their default value.
  m.def("voicing_option_error", [](const py::dict &options) -> py::object {
    VoicingOption option;
    ReadVoicingOption(options, &option);
    const char *problem = GetVoicingOptionError(&option);
    return problem ? py::object(py::str(problem)) : py::object(py::none());
  });
  m.def("waveform_notice", &WaveformNotice);
  m.def("analyze", &RunAnalyze);
  m.def("analyze_to_files", &RunAnalyzeToFiles);
  m.def("parameter_values_error", &ParameterValuesError);
  m.def("set_grid_error", &SetGridError);
  m.def("cheaptrick", &RunCheapTrick);
  m.def("d4c", &RunD4C);
  m.def("synthesis", &RunSynthesis);
  m.def("max_threads", &GetKalvoMaxThreads);
  m.def("idle_pool_threads", &IdlePoolThreads);
  m.def("hardware_threads", &GetKalvoHardwareThreads);
  m.def("code_spectral_envelope", &RunCodeSpectralEnvelope);
  m.def("decode_spectral_envelope", &RunDecodeSpectralEnvelope);
  m.def("code_aperiodicity", &RunCodeAperiodicity);
  m.def("decode_aperiodicity", &RunDecodeAperiodicity);
  m.def("number_of_aperiodicities", &GetNumberOfAperiodicities);
  m.def("sp_to_mcep", &RunSpToMcep);
  m.def("mcep_to_sp", &RunMcepToSp);
  m.def("mcep_alpha", &GetMelCepstrumAlpha);
  m.def("cheaptrick_fft_size", &RunGetFFTSizeForCheapTrick);
  m.def("cheaptrick_f0_floor", &GetF0FloorForCheapTrick);
  m.def("default_options", &DefaultOptions);
  m.def("audio_length", &RunGetAudioLength);
  m.def("wavread", &RunWavRead);
  m.def("wavwrite", &RunWavWrite);
  m.def("write_f0", &RunWriteF0);
  m.def("read_f0", &RunReadF0);
  m.def("write_matrix", &RunWriteMatrix);
  m.def("write_parameter_set", &RunWriteParameterSet);
  m.def("read_matrix", &RunReadMatrix);
  m.def("header_information", &RunGetHeaderInformation);
  m.def("parameter_header", &RunReadParameterHeader);
  // The tag comes as bytes, as parameter_file_tag returns it, because it is compared as raw file
  // content and not as text. The header read along the way is dropped; parameter_header is the
  // call that returns it.
  m.def("parameter_file_error", [](const std::string &path, const py::bytes &tag) -> py::object {
    const CLocaleScope c_locale;
    KalvoParameterHeader h;
    const std::string error =
        kalvo_frontend::CheckParameterFile(path, std::string(tag).c_str(), &h);
    return error.empty() ? py::object(py::none()) : py::object(py::str(error));
  });
  m.def("ranges", &Ranges);
  m.attr("F0_FILE") = static_cast<int>(kKalvoF0File);
  m.attr("ENVELOPE_FILE") = static_cast<int>(kKalvoEnvelopeFile);
  m.attr("APERIODICITY_FILE") = static_cast<int>(kKalvoAperiodicityFile);
  // Returned as bytes so that it can go straight back into parameter_file_error without an
  // encoding step.
  m.def("parameter_file_tag",
        [](int kind) { return py::bytes(GetParameterFileTag(kind)); });
  m.def("synthesis_length", &GetSynthesisLength);
  m.def("f0_ceil_limit_harvest", &GetF0CeilLimitForHarvest);
  m.def("f0_ceil_limit_dio", &GetF0CeilLimitForDio);
  m.def("cheaptrick_unvoiced_f0", &GetUnvoicedF0ForCheapTrick);
  m.def("cheaptrick_window_length", &GetWindowLengthForCheapTrick);
  // The library answers with an int; the comparison makes Python see a bool.
  m.def("cheaptrick_fft_size_usable", [](int fs, int fft_size) {
    return IsFFTSizeUsableForCheapTrick(fs, fft_size) != 0;
  });
  m.def("f0_floor_limit_cheaptrick", &GetF0FloorLimitForCheapTrick);
  m.def("max_sample_magnitude", &GetMaxSampleMagnitude);
  // Fills in just the method and the frame period and leaves the other settings at their defaults
  // before Resolve. x_length is a long long, so the cost of an input can be asked for even when
  // its length would not fit the int that the analysis calls take.
  m.def("analysis_memory_estimate", [](long long x_length, int fs, const std::string &method,
                                       double frame_period) {
    kalvo_frontend::AnalysisSettings settings;
    // Any method name other than "dio" selects Harvest here, so an unknown name raises nothing at
    // this level.
    settings.method =
        method == "dio" ? kalvo_frontend::F0Method::kDio : kalvo_frontend::F0Method::kHarvest;
    settings.frame_period = frame_period;
    return kalvo_frontend::EstimateAnalysisBytes(x_length, fs, kalvo_frontend::Resolve(settings));
  });
  m.def("transform", &RunTransform);
  m.def("library_info", [] { return std::string(getKalvoLibraryInfo()); });
  m.def("version", [] { return std::string(GetKalvoVersion()); });
  // The lambda drops whatever the library call gives back, so Python gets None.
  m.def("randn_reseed", [] { randn_reseed(); });
  AddAudioBindings(m);
  AddReportBindings(m);
  AddStreamBindings(m);

  py::class_<Synthesizer>(m, "Synthesizer")
      .def(py::init<int, double, int, int, int>())
      .def("add", &Synthesizer::Add)
      .def("next", &Synthesizer::Next)
      .def("finish", &Synthesizer::Finish)
      .def("locked", &Synthesizer::Locked)
      .def("refresh", &Synthesizer::Refresh)
      .def("close", &Synthesizer::Close)
      .def("closed", &Synthesizer::Closed)
      .def_property_readonly("buffer_size", &Synthesizer::buffer_size);
}

namespace {

// ---- analysis ----

// Library threads for one call, kept between calls: a call takes an idle
// pool of the size it wants (making one only when none is idle) and gives it
// back at the end, so concurrent calls never share a pool and, once the
// pools exist, no call starts threads (the Python layer may run each call on
// a fresh thread of its own). The idle pools hold at most
// IdleThreadLimit() threads in all: a pool given back beyond that is
// destroyed. threads 0 means every core; one thread holds no pool.
class PoolLease {
 public:
  // A request below 1 becomes the hardware thread count and a larger one is cut to the library's
  // maximum. The clamped number is also the key of the idle table, so two requests that clamp to
  // the same size share the same stock of pools.
  explicit PoolLease(int threads)
      : threads_(threads < 1 ? GetKalvoHardwareThreads()
                             : std::min(threads, GetKalvoMaxThreads())) {
    // With one thread pool_ stays null, and the null pointer is what the library's parallel calls
    // receive. The destructor then has nothing to give back, and no lock is taken on this path.
    if (threads_ == 1) return;
    std::lock_guard<std::mutex> lock(Mutex());
    // Creates an empty list the first time a size is asked for. The reference stays valid while
    // other sizes are added, since a std::map does not move its nodes.
    std::vector<KalvoPool *> &idle = Idle()[threads_];
    if (!idle.empty()) {
      // Takes the pool given back last. Removing it from the list under the lock is what makes it
      // exclusive to this lease.
      pool_ = idle.back();
      idle.pop_back();
    }
    if (pool_ == nullptr) pool_ = CreateKalvoPool(threads_);
  }
  // Runs after the library call has returned, because the wrappers declare the lease outside the
  // block that releases the GIL. The pool therefore has no work left when it goes back to the list
  // or is destroyed.
  ~PoolLease() {
    if (pool_ == nullptr) return;
    {
      std::lock_guard<std::mutex> lock(Mutex());
      // Counts threads, not pools. With a limit of 16 and 12 idle threads, a pool of 4 is kept (12
      // + 4 = 16) and a further pool of 4 is destroyed (16 + 4 = 20). A pool larger than the limit
      // itself is not kept even when the list is empty.
      if (CountIdleThreads() + threads_ <= IdleThreadLimit()) {
        Idle()[threads_].push_back(pool_);
        return;
      }
    }
    // Reached with the lock already released, so other calls can lease or return pools while this
    // one is being torn down.
    DestroyKalvoPool(pool_);
  }
  // Twice the CPUs this process may use (when first asked), at least 16.
  static int IdleThreadLimit() {
    // The static is set up once, on the first call, and C++ makes that setup thread-safe. With 4
    // hardware threads the limit is max(16, 8) = 16, with 12 it is max(16, 24) = 24.
    static const int limit = std::max(16, 2 * GetKalvoHardwareThreads());
    return limit;
  }
  static int IdleThreads() {
    std::lock_guard<std::mutex> lock(Mutex());
    return CountIdleThreads();
  }
  // A copy would return the same pool twice, after which two later calls could lease it at the
  // same time.
  PoolLease(const PoolLease &) = delete;
  PoolLease &operator=(const PoolLease &) = delete;
  KalvoPool *get() const { return pool_; }

 private:
  // Never destroyed: the idle pools' threads sleep until the process ends.
  static std::mutex &Mutex() {
    // Allocated with new and deliberately not freed, so no static destructor runs at exit while
    // another thread may still be giving a pool back.
    static std::mutex *mutex = new std::mutex;
    return *mutex;
  }
  static std::map<int, std::vector<KalvoPool *>> &Idle() {
    static auto *idle = new std::map<int, std::vector<KalvoPool *>>;
    return *idle;
  }
  // Reads the table without locking, so the caller must hold Mutex(). It cannot lock for itself:
  // the destructor calls it with the lock held, and a std::mutex must not be locked twice by one
  // thread.
  static int CountIdleThreads() {
    int n = 0;
    // Size times number of pools, summed: two idle pools of 4 and one of 8 give 2 * 4 + 1 * 8 =
    // 16. Lists that have become empty stay in the map and add 0.
    for (const auto &size : Idle()) n += size.first * static_cast<int>(size.second.size());
    return n;
  }
  // The size after clamping, not the number the caller asked for.
  int threads_;
  KalvoPool *pool_ = nullptr;
};

// (threads held by idle pools, their limit)
py::tuple IdlePoolThreads() {
  return py::make_tuple(PoolLease::IdleThreads(), PoolLease::IdleThreadLimit());
}

// The parameters go into the record unchecked except for what the frame count needs; their ranges
// are the Python layer's job. The sequence used here recurs in the wrappers below: measure the
// inputs, allocate the outputs, take raw pointers, lease a pool, and only then release the GIL.
py::tuple RunDio(const Array &x, int fs, double f0_floor, double f0_ceil,
                 double channels_in_octave, double frame_period, int speed,
                 double allowed_range, int threads) {
  const int x_length = VectorLength(x, "x");
  DioOption option;
  InitializeDioOption(&option);
  option.f0_floor = f0_floor;
  option.f0_ceil = f0_ceil;
  option.channels_in_octave = channels_in_octave;
  option.frame_period = frame_period;
  option.speed = speed;
  option.allowed_range = allowed_range;
  // Must use the same fs, length and frame period as the option record: DioParallel is not told
  // the size of its output arrays, so this count is what makes them long enough.
  const int f0_length = FrameCount(fs, x_length, frame_period);
  py::array_t<double> f0 = NewVector(f0_length);
  py::array_t<double> t = NewVector(f0_length);
  // Taken while the GIL is still held, because mutable_data checks the array's writeable flag and
  // may raise. Past this point the library sees plain memory.
  double *f0_data = f0.mutable_data();
  double *t_data = t.mutable_data();
  const PoolLease lease(threads);
  KalvoPool *pool = lease.get();
  {
    // Other Python threads run during the estimation. The block must not create, copy or drop a
    // Python object; the GIL is taken again at its closing brace, before the result tuple is
    // built.
    py::gil_scoped_release release;
    DioParallel(x.data(), x_length, fs, &option, pool, t_data, f0_data);
  }
  return py::make_tuple(f0, t);
}

// Works like RunDio with the Harvest record, which has neither speed nor channel settings. The
// frame count comes from the same function, so the contours of both estimators have equal length
// for equal fs, input and frame period.
py::tuple RunHarvest(const Array &x, int fs, double f0_floor, double f0_ceil,
                     double frame_period, int threads) {
  const int x_length = VectorLength(x, "x");
  HarvestOption option;
  InitializeHarvestOption(&option);
  option.f0_floor = f0_floor;
  option.f0_ceil = f0_ceil;
  option.frame_period = frame_period;
  // Also rejects fs below 1 and a frame period that is not positive before any array is allocated.
  const int f0_length = FrameCount(fs, x_length, frame_period);
  py::array_t<double> f0 = NewVector(f0_length);
  py::array_t<double> t = NewVector(f0_length);
  double *f0_data = f0.mutable_data();
  double *t_data = t.mutable_data();
  const PoolLease lease(threads);
  KalvoPool *pool = lease.get();
  {
    py::gil_scoped_release release;
    HarvestParallel(x.data(), x_length, fs, &option, pool, t_data, f0_data);
  }
  return py::make_tuple(f0, t);
}

// Refines an existing contour, so the output size comes from f0 and not from the input length. t
// and f0 must have equal length because the library is given a single count for both and reads
// that many values from each.
py::array_t<double> RunStoneMask(const Array &x, int fs, const Array &t,
                                 const Array &f0, int threads) {
  const int x_length = VectorLength(x, "x");
  const int f0_length = VectorLength(f0, "f0");
  if (VectorLength(t, "t") != f0_length)
    throw std::invalid_argument("t and f0 differ in length");
  if (fs < 1) throw std::invalid_argument("fs must be positive");
  // A new array, so the caller's f0 keeps the unrefined values.
  py::array_t<double> refined = NewVector(f0_length);
  double *refined_data = refined.mutable_data();
  const PoolLease lease(threads);
  KalvoPool *pool = lease.get();
  {
    py::gil_scoped_release release;
    StoneMaskParallel(x.data(), x_length, fs, t.data(), f0.data(), f0_length,
                      pool, refined_data);
  }
  return refined;
}

// The record's fields by name, in its order; a dict of the same names
// goes back into the record.
#define KALVO_VOICING_FIELDS(X)                                              \
  X(f0_floor) X(f0_ceil) X(voiced_threshold) X(periodicity_weight)           \
  X(level_range) X(level_weight) X(switch_cost) X(min_voiced_run)            \
  X(min_unvoiced_run) X(max_extension) X(search_range)                       \
  X(extension_threshold) X(window_periods) X(min_window)                     \
  X(candidate_threshold) X(octave_cost) X(level_reach)

// Each field name is turned into both the dict key and the member access, so the two cannot drift
// apart. A field added to VoicingOption has to be added to the list above, or Python neither sees
// it nor can set it.
py::dict VoicingOptionDict(const VoicingOption &option) {
  py::dict d;
#define KALVO_PUT(name) d[#name] = option.name;
  KALVO_VOICING_FIELDS(KALVO_PUT)
#undef KALVO_PUT
  return d;
}

// Starts from the F0 range of an analysis instead of the plain defaults that DefaultOptions
// returns. The shared layer fills in the record, so Python gets the same values as the pipeline's
// own callers of that function.
py::dict VoicingOptionsFor(double f0_floor, double f0_ceil) {
  VoicingOption option;
  kalvo_frontend::GetVoicingOptionFor(f0_floor, f0_ceil, &option);
  return VoicingOptionDict(option);
}

void ReadVoicingOption(const py::dict &options, VoicingOption *option) {
  // Defaults first: a key missing from the dict leaves its field at the default, and an empty dict
  // gives the default record. Keys that match no field are ignored.
  InitializeVoicingOption(option);
#define KALVO_GET(name) \
  if (options.contains(#name)) option->name = options[#name].cast<double>();
  KALVO_VOICING_FIELDS(KALVO_GET)
#undef KALVO_GET
}

// The refined contour and the voicing strength of every frame.
py::tuple RunRefineVoicing(const Array &x, int fs, const Array &t,
                           const Array &f0, const py::dict &options) {
  const int x_length = VectorLength(x, "x");
  const int f0_length = VectorLength(f0, "f0");
  if (VectorLength(t, "t") != f0_length)
    throw std::invalid_argument("t and f0 differ in length");
  VoicingOption option;
  ReadVoicingOption(options, &option);
  // Checked before the outputs are allocated and the GIL is released, because RefineVoicing
  // requires a record that passes this check. The message names the first bad field and becomes
  // the text of the ValueError.
  if (const char *problem = GetVoicingOptionError(&option))
    throw std::invalid_argument(problem);
  py::array_t<double> refined = NewVector(f0_length);
  // Has to be an array of its own, since the library does not allow the strength to alias either
  // contour.
  py::array_t<double> strength = NewVector(f0_length);
  double *refined_data = refined.mutable_data();
  double *strength_data = strength.mutable_data();
  {
    py::gil_scoped_release release;
    RefineVoicingWithStrength(x.data(), x_length, fs, t.data(), f0.data(),
                              f0_length, &option, refined_data, strength_data);
  }
  return py::make_tuple(refined, strength);
}

// Takes no thread count and leases no pool: the measurement runs on the calling thread, with the
// GIL released so that other Python threads can go on.
py::array_t<double> RunPeriodContour(const Array &x, int fs, const Array &t, const Array &f0) {
  const int x_length = VectorLength(x, "x");
  const int f0_length = VectorLength(f0, "f0");
  if (VectorLength(t, "t") != f0_length)
    throw std::invalid_argument("t and f0 differ in length");
  py::array_t<double> refined = NewVector(f0_length);
  double *refined_data = refined.mutable_data();
  {
    py::gil_scoped_release release;
    kalvo_frontend::MeasurePeriodContour(x.data(), x_length, fs, t.data(), f0.data(), f0_length,
                                         refined_data);
  }
  return refined;
}

// A floored copy of ap (f0_length rows).
py::array_t<double> RunFloorAperiodicity(const Array &x, int fs, const Array &t, const Array &f0,
                                         const Array &ap) {
  const int x_length = VectorLength(x, "x");
  const int f0_length = VectorLength(f0, "f0");
  if (VectorLength(t, "t") != f0_length)
    throw std::invalid_argument("t and f0 differ in length");
  if (ap.ndim() != 2 || ap.shape(0) != f0_length)
    throw std::invalid_argument("ap needs one row per frame");
  // The width is taken from ap itself and passed on with the rows. No fft_size is asked for, and
  // the width is not required to be that of a power-of-two transform.
  const int bins = static_cast<int>(ap.shape(1));
  py::array_t<double> floored = NewMatrix(f0_length, bins);
  // FloorAperiodicity changes the rows in place, so it gets a copy and the caller's matrix stays
  // as it was. The cast keeps the element count out of int arithmetic: 3,000,000 frames of 1025
  // bins are 3,075,000,000 values, more than an int can hold.
  std::copy(ap.data(), ap.data() + static_cast<size_t>(f0_length) * bins,
            floored.mutable_data());
  std::vector<double *> rows = RowPointers(floored);
  {
    py::gil_scoped_release release;
    // The pair 0, f0_length is the range of frames to treat, here the whole contour.
    kalvo_frontend::FloorAperiodicity(x.data(), x_length, fs, t.data(), f0.data(), 0, f0_length,
                                      bins, rows.data());
  }
  return floored;
}

py::array_t<double> RunCheapTrick(const Array &x, int fs, const Array &t,
                                  const Array &f0, double q1, double f0_floor,
                                  int fft_size, int threads) {
  const int x_length = VectorLength(x, "x");
  const int f0_length = VectorLength(f0, "f0");
  if (VectorLength(t, "t") != f0_length)
    throw std::invalid_argument("t and f0 differ in length");
  if (x_length < 1 || fs < 1 || fft_size < 4 || !IsPowerOfTwo(fft_size))
    throw std::invalid_argument("invalid CheapTrick arguments");
  CheapTrickOption option;
  // The initialiser fills every field for this rate, fft_size included; the three the caller
  // controls are then overwritten. The order matters, since a later initialisation would discard
  // the caller's values.
  InitializeCheapTrickOption(fs, &option);
  option.q1 = q1;
  option.f0_floor = f0_floor;
  option.fft_size = fft_size;
  // One row per frame with the bins from 0 to fs / 2, fft_size / 2 + 1 of them: 513 for an
  // fft_size of 1024.
  py::array_t<double> sp = NewMatrix(f0_length, fft_size / 2 + 1);
  // A rejected call writes no row: the NaN left in place reveals it.
  FillNaN(sp);
  std::vector<double *> rows = RowPointers(sp);
  const PoolLease lease(threads);
  KalvoPool *pool = lease.get();
  {
    py::gil_scoped_release release;
    CheapTrickParallel(x.data(), x_length, fs, t.data(), f0.data(), f0_length,
                       &option, pool, rows.data());
  }
  // One element is enough, because a rejected call leaves the whole matrix untouched. With an
  // empty contour there is no rows[0] to look at, so the length is tested first and an empty
  // matrix is returned.
  if (f0_length > 0 && std::isnan(rows[0][0]))
    throw std::invalid_argument(
        "CheapTrick rejected the call: fft_size too small for an F0 of the "
        "contour (or for 500 Hz), or an F0 too high for fs");
  return sp;
}

py::array_t<double> RunD4C(const Array &x, int fs, const Array &t,
                           const Array &f0, double threshold, int fft_size,
                           int threads) {
  const int x_length = VectorLength(x, "x");
  const int f0_length = VectorLength(f0, "f0");
  if (VectorLength(t, "t") != f0_length)
    throw std::invalid_argument("t and f0 differ in length");
  // The size only has to be even, unlike in RunCheapTrick: it fixes the output width fft_size / 2
  // + 1 and is not required here to be a power of two.
  if (x_length < 1 || fs < 1 || fft_size < 2 || fft_size % 2 != 0)
    throw std::invalid_argument("invalid D4C arguments");
  D4COption option;
  InitializeD4COption(&option);
  option.threshold = threshold;
  py::array_t<double> ap = NewMatrix(f0_length, fft_size / 2 + 1);
  // The pointers refer to the memory of ap and are valid while ap is alive, which it is until the
  // return. The vector must likewise outlive the parallel call that is given its data.
  std::vector<double *> rows = RowPointers(ap);
  const PoolLease lease(threads);
  KalvoPool *pool = lease.get();
  {
    py::gil_scoped_release release;
    D4CParallel(x.data(), x_length, fs, t.data(), f0.data(), f0_length,
                fft_size, &option, pool, rows.data());
  }
  return ap;
}

// ---- the shared checks and the analysis pipeline ----

// The command-line tool's check of input samples: ValueError for NaN,
// infinite or huge samples ("2 samples NaN or infinite, the first at sample
// 300 (0.01875 s)"), else the notice for samples above full scale ("" when
// there are none), which the caller gives once per call.
std::string WaveformNotice(const Array &x, int fs) {
  // Declared ahead of everything that builds a message, so it covers the formatting of numbers in
  // both the error and the notice.
  const CLocaleScope c_locale;
  const int x_length = VectorLength(x, "x");
  kalvo_frontend::WaveformFaults faults;
  {
    py::gil_scoped_release release;
    // The scan over the samples is the long part and needs no Python object, so it runs without
    // the GIL. It only collects findings; the two calls below turn them into text.
    faults = kalvo_frontend::InspectWaveform(x.data(), x_length);
  }
  const std::string error = kalvo_frontend::WaveformError(faults, fs);
  if (!error.empty()) throw std::invalid_argument(error);
  return kalvo_frontend::WaveformNotice(faults);
}

// The settings of python's analyze and analyze_to_files, resolved once and
// checked as the tool checks them once their ranges are: the frame count
// and the pieces.
kalvo_frontend::ResolvedSettings CheckedAnalysisSettings(
    int fs, int x_length, const std::string &method, bool refined, bool periods,
    bool input_periodicity, double frame_period, double f0_floor, double f0_ceil,
    double segment) {
  // Stands in front of the divisions by fs and rejects an empty input before any setting is
  // resolved.
  if (x_length < 1 || fs < 1) throw std::invalid_argument("invalid analysis arguments");
  kalvo_frontend::AnalysisSettings settings;
  // As in the memory estimate, any name but "dio" means Harvest, so the caller has to check the
  // spelling.
  settings.method = method == "dio" ? kalvo_frontend::F0Method::kDio
                                    : kalvo_frontend::F0Method::kHarvest;
  // The four flags are independent of each other: refined decides about voicing, periods about the
  // F0 values, and input_periodicity about the aperiodicity. A false flag keeps the estimator's
  // own result in each case.
  settings.voicing = refined ? kalvo_frontend::Voicing::kRefined
                             : kalvo_frontend::Voicing::kEstimator;
  settings.contour = periods ? kalvo_frontend::Contour::kPeriods
                             : kalvo_frontend::Contour::kEstimator;
  settings.periodicity = input_periodicity ? kalvo_frontend::Periodicity::kInput
                                           : kalvo_frontend::Periodicity::kEstimator;
  settings.frame_period = frame_period;
  settings.f0_floor = f0_floor;
  settings.f0_ceil = f0_ceil;
  settings.segment = segment;
  const kalvo_frontend::ResolvedSettings resolved = kalvo_frontend::Resolve(settings);
  // Called for its exception alone; the count is not used. It takes the frame period after
  // Resolve, so that the value checked is the one the analysis will run with.
  FrameCount(fs, x_length, resolved.frame_period);
  // Needs the resolved settings and the rate together, so it cannot be part of the plain range
  // checks done in Python.
  const std::string unusable = kalvo_frontend::SegmentError(resolved, fs);
  if (!unusable.empty()) throw std::invalid_argument(unusable);
  return resolved;
}

// kalvo analyze's pipeline (frontend PrepareAnalysis and AnalyzeFrames) over
// the whole input: (f0, t, sp, ap), the bytes of `kalvo analyze` for the
// same settings. q1, threshold and fft_size (0: sized by f0_floor) replace
// the stages' defaults. The caller has checked the values against the
// library's ranges; the input and the result get the tool's checks.
py::tuple RunAnalyze(const Array &x, int fs, const std::string &method, bool refined,
                     bool periods, bool input_periodicity, double frame_period, double f0_floor,
                     double f0_ceil, double segment, double q1, double threshold, int fft_size,
                     int threads) {
  const CLocaleScope c_locale;
  const int x_length = VectorLength(x, "x");
  kalvo_frontend::ResolvedSettings settings =
      CheckedAnalysisSettings(fs, x_length, method, refined, periods, input_periodicity,
                              frame_period, f0_floor, f0_ceil, segment);
  const PoolLease lease(threads);
  // The settings only borrow the pool. The lease is a local variable of this function and
  // therefore outlives every stage that uses it.
  settings.pool = lease.get();
  kalvo_frontend::ParameterSet p;
  kalvo_frontend::PreparedAnalysis prepared;
  {
    py::gil_scoped_release release;
    // Fills p with the contour, the frame times and the transform size, and prepared with what the
    // frame stages need. The overrides that follow have to sit between this call and
    // AnalyzeFrames: earlier they would be overwritten, later they would have no effect.
    kalvo_frontend::PrepareAnalysis(x.data(), x_length, fs, settings, &p, &prepared);
    prepared.cheaptrick_q1 = q1;
    prepared.d4c_threshold = threshold;
    // Sets the width of both matrices as well, so it must be settled before the frames are
    // analysed. 0 keeps the size that PrepareAnalysis chose.
    if (fft_size > 0) p.fft_size = fft_size;
    // The range 0 to f0_length covers the whole contour in one go, since the result is returned in
    // memory and nothing is written block by block.
    kalvo_frontend::AnalyzeFrames(x.data(), x_length, settings, p, prepared, 0, p.f0_length(),
                                  &p.spectrogram, &p.aperiodicity);
    // Comes last because it needs the finished spectrogram and aperiodicity; it then adjusts the
    // F0 values in p, so f0 must not be copied out before this point.
    if (periods)
      kalvo_frontend::MatchSynthesizedContour(p.spectrogram.Rows(), p.aperiodicity.Rows(),
                                              p.f0_length(), p.fft_size, p.frame_period, fs,
                                              settings.pool, p.f0.data());
  }
  // Runs with the GIL held again and before any array is made, so a failed analysis raises
  // RuntimeError and no partly filled result reaches Python.
  const std::string failed = kalvo_frontend::CheckAnalysisOutput(p);
  if (!failed.empty()) throw std::runtime_error("analysis failed: " + failed);
  const int n = p.f0_length();
  // Read from p and not from the fft_size argument, which may be 0. The rows copied below are this
  // wide, so 1024 gives 513 values per frame.
  const int bins = p.fft_size / 2 + 1;
  py::array_t<double> f0 = NewVector(n), t = NewVector(n);
  py::array_t<double> sp = NewMatrix(n, bins), ap = NewMatrix(n, bins);
  std::copy(p.f0.begin(), p.f0.end(), f0.mutable_data());
  std::copy(p.temporal_positions.begin(), p.temporal_positions.end(), t.mutable_data());
  // sp.size() is n * bins, computed by numpy in 64 bits. The copy is one block, which requires the
  // rows of p's matrix to lie one after another without gaps.
  std::copy(p.spectrogram.data(), p.spectrogram.data() + sp.size(), sp.mutable_data());
  std::copy(p.aperiodicity.data(), p.aperiodicity.data() + ap.size(), ap.mutable_data());
  py::object strength = py::none();
  // The strength is the fifth item of the tuple. It is None when the pipeline produced no values,
  // so the tuple has five items in either case.
  if (!p.strength.empty()) {
    py::array_t<double> values = NewVector(n);
    std::copy(p.strength.begin(), p.strength.end(), values.mutable_data());
    strength = values;
  }
  return py::make_tuple(f0, t, sp, ap, strength);
}

// kalvo analyze's writing of one input (frontend AnalyzeToFiles): PREFIX.f0,
// .sp, .ap, .json and, with mcep > 0, .mcep, byte for byte the tool's for
// the same options and `input` (the name PREFIX.json records). alpha is
// used when finite, else the rate's. Returns the notices of removed stale
// temporaries; ValueError for outputs the rate cannot hold, OSError for a
// file, RuntimeError when a stage left rows unwritten.
std::string RunAnalyzeToFiles(const Array &x, int fs, const std::string &method, bool refined,
                              bool periods, bool input_periodicity, double frame_period,
                              double f0_floor, double f0_ceil, double segment,
                              const std::string &prefix, const std::string &input, int code_sp,
                              bool code_ap, int mcep, double alpha, int threads) {
  const CLocaleScope c_locale;
  const int x_length = VectorLength(x, "x");
  kalvo_frontend::ResolvedSettings settings =
      CheckedAnalysisSettings(fs, x_length, method, refined, periods, input_periodicity,
                              frame_period, f0_floor, f0_ceil, segment);
  kalvo_frontend::AnalysisOutput output;
  output.coding.spectral_dimensions = code_sp;
  output.coding.code_aperiodicity = code_ap;
  output.mcep_order = mcep;
  // A non-finite alpha, such as NaN, is how the caller says that none was given. The stored value
  // is then set to 0.0, so no NaN travels on in the record.
  output.mcep_alpha_given = std::isfinite(alpha);
  output.mcep_alpha = output.mcep_alpha_given ? alpha : 0.0;
  output.input = input;
  const PoolLease lease(threads);
  settings.pool = lease.get();
  kalvo_frontend::ParameterSet p;
  std::string error, notes;
  KalvoStatus status;
  {
    py::gil_scoped_release release;
    // The shared layer does the analysis and the writing in one call and reports through status,
    // error and notes. All three are plain C++ values, so they can be filled without the GIL.
    status = kalvo_frontend::AnalyzeToFiles(x.data(), x_length, fs, settings, prefix, output,
                                            &p, &error, &notes);
  }
  // The GIL is back at this point, as raising a Python exception requires. Two status codes are
  // about files and become OSError, a bad argument becomes ValueError, and whatever else is not
  // KALVO_OK ends as RuntimeError.
  if (status == KALVO_ERROR_ARGUMENT) throw std::invalid_argument(error);
  if (status == KALVO_ERROR_OPEN || status == KALVO_ERROR_WRITE) ThrowOSError(error);
  if (status != KALVO_OK) throw std::runtime_error(error);
  return notes;
}

// f0, sp and ap as one set's contour: fs and the F0 values (the matrices
// left empty), once sp and ap hold a row per frame, of one width.
kalvo_frontend::ParameterSet SetContour(const Array &f0, const Array &sp, const Array &ap,
                                        int fs) {
  const int f0_length = VectorLength(f0, "f0");
  if (sp.ndim() != 2) throw std::invalid_argument("sp must be 2-D");
  // The width is taken from sp and then demanded of ap, so the two matrices cannot differ. The
  // check of sp against its own width still tests the number of rows.
  const int width = CheckedLength(sp.shape(1), "sp");
  CheckMatrix(sp, "sp", f0_length, width);
  CheckMatrix(ap, "ap", f0_length, width);
  kalvo_frontend::ParameterSet contour;
  contour.fs = fs;
  // A copy, so the checks and the writer can read the contour from p without going back to the
  // numpy array.
  contour.f0.assign(f0.data(), f0.data() + f0_length);
  return contour;
}

// kalvo synth's check of parameter values (F0 finite, 0 or more and below
// fs / 2; envelope finite and > 0; aperiodicity in (0, 1]) on full rows:
// the reason naming frame and bin, or None.
py::object ParameterValuesError(const Array &f0, const Array &sp, const Array &ap, int fs) {
  const CLocaleScope c_locale;
  // Raises ValueError for wrong shapes, while wrong values come back as a string. Callers
  // therefore have to handle both outcomes.
  const kalvo_frontend::ParameterSet contour = SetContour(f0, sp, ap, fs);
  const int f0_length = contour.f0_length();
  const int width = static_cast<int>(sp.shape(1));
  const std::vector<const double *> sp_rows = ConstRowPointers(sp);
  const std::vector<const double *> ap_rows = ConstRowPointers(ap);
  std::string error;
  {
    py::gil_scoped_release release;
    // The contour is checked first and the rows only if it passes, so a bad F0 value is reported
    // ahead of a bad bin, and the long pass over the matrices is skipped in that case.
    error = kalvo_frontend::CheckParameterValues(contour, "f0", "sp", "ap");
    if (error.empty())
      error = kalvo_frontend::CheckParameterRows(sp_rows.data(), ap_rows.data(), 0, f0_length,
                                                 width, "sp", "ap");
  }
  return error.empty() ? py::object(py::none()) : py::object(py::str(error));
}

// kalvo synth's check that three parameter files make one set, on their
// headers as parameter_header gives them: the reason, or None.
py::object SetGridError(const py::dict &f0, const py::dict &sp, const py::dict &ap,
                        const std::string &prefix) {
  const CLocaleScope c_locale;
  auto header = [](const py::dict &d) {
    // Value-initialised, so a field missing from the dict is 0 in the header instead of whatever
    // the stack held.
    KalvoParameterHeader h = KalvoParameterHeader();
    // f0_length and frame_period are required and raise KeyError when absent. The three fields
    // below are optional.
    h.f0_length = d["f0_length"].cast<int>();
    h.frame_period = d["frame_period"].cast<double>();
    if (d.contains("fs")) h.fs = d["fs"].cast<int>();
    if (d.contains("fft_size")) h.fft_size = d["fft_size"].cast<int>();
    if (d.contains("number_of_dimensions"))
      h.number_of_dimensions = d["number_of_dimensions"].cast<int>();
    return h;
  };
  const std::string error = kalvo_frontend::CheckSetGrid(header(f0), header(sp), header(ap),
                                                         prefix);
  return error.empty() ? py::object(py::none()) : py::object(py::str(error));
}

// ---- synthesis ----

// length 0 gives the frame grid's length; any other (>= 1) is passed to
// the shared layer, which pads past what Synthesis covers.
py::array_t<double> RunSynthesis(const Array &f0, const Array &sp,
                                 const Array &ap, int fs, double frame_period,
                                 int length, int threads) {
  const int f0_length = VectorLength(f0, "f0");
  if (sp.ndim() != 2) throw std::invalid_argument("sp must be 2-D");
  const int bins = CheckedLength(sp.shape(1), "sp");
  // The inverse of fft_size / 2 + 1: 513 bins give 1024. With 0 or 1 bins the result is -2 or 0,
  // which the test of fft_size below rejects.
  const int fft_size = (bins - 1) * 2;
  CheckMatrix(sp, "sp", f0_length, bins);
  CheckMatrix(ap, "ap", f0_length, bins);
  // The frame period is tested as not greater than 0, which also catches NaN; a plain "<= 0.0"
  // would let NaN through. At least two frames are required.
  if (fft_size < 2 || !IsPowerOfTwo(fft_size) || fs < 1 ||
      !(frame_period > 0.0) || f0_length < 2)
    throw std::invalid_argument("invalid synthesis arguments");
  // A negative length is treated like 0 and takes the grid's length. GetSynthesisLength signals a
  // length it cannot represent with a negative number, which the next test turns into an error
  // before NewVector sees it.
  const int y_length =
      length > 0 ? length : GetSynthesisLength(f0_length, frame_period, fs);
  if (y_length < 0) throw std::invalid_argument("output too long");
  std::vector<const double *> sp_rows = ConstRowPointers(sp);
  std::vector<const double *> ap_rows = ConstRowPointers(ap);
  py::array_t<double> y = NewVector(y_length);
  double *y_data = y.mutable_data();
  const PoolLease lease(threads);
  KalvoPool *pool = lease.get();
  {
    py::gil_scoped_release release;
    kalvo_frontend::SynthesizeWithLength(f0.data(), f0_length, sp_rows.data(),
                                         ap_rows.data(), fft_size, frame_period,
                                         fs, y_length, y_data, pool);
  }
  return y;
}

// ---- codec ----

py::array_t<double> RunCodeSpectralEnvelope(const Array &sp, int fs,
                                            int number_of_dimensions) {
  if (sp.ndim() != 2) throw std::invalid_argument("sp must be 2-D");
  const int f0_length = CheckedLength(sp.shape(0), "sp");
  const int bins = CheckedLength(sp.shape(1), "sp");
  const int fft_size = (bins - 1) * 2;
  // The limit on dimensions depends on the transform size: for an fft_size of 1024 it is 1024 / 4
  // + 1 = 257. The test that fft_size divides by 4 keeps that quotient exact.
  if (fs <= 80 || fft_size < 8 || fft_size % 4 != 0 ||
      number_of_dimensions < 1 || number_of_dimensions > fft_size / 4 + 1)
    throw std::invalid_argument("invalid envelope coding arguments");
  std::vector<const double *> rows = ConstRowPointers(sp);
  // The width must be number_of_dimensions, the count the library is told to write into each row.
  py::array_t<double> coded = NewMatrix(f0_length, number_of_dimensions);
  std::vector<double *> coded_rows = RowPointers(coded);
  {
    py::gil_scoped_release release;
    CodeSpectralEnvelope(rows.data(), f0_length, fs, fft_size,
                         number_of_dimensions, coded_rows.data());
  }
  return coded;
}

// The reverse of RunCodeSpectralEnvelope. The coded width says nothing about the original
// transform size, so the caller passes fft_size, and the same limits are applied to the pair as
// when coding.
py::array_t<double> RunDecodeSpectralEnvelope(const Array &coded, int fs,
                                              int fft_size) {
  if (coded.ndim() != 2) throw std::invalid_argument("coded must be 2-D");
  const int f0_length = CheckedLength(coded.shape(0), "coded");
  const int number_of_dimensions = CheckedLength(coded.shape(1), "coded");
  if (fs <= 80 || fft_size < 8 || fft_size % 4 != 0 ||
      number_of_dimensions < 1 || number_of_dimensions > fft_size / 4 + 1)
    throw std::invalid_argument("invalid envelope decoding arguments");
  std::vector<const double *> rows = ConstRowPointers(coded);
  py::array_t<double> sp = NewMatrix(f0_length, fft_size / 2 + 1);
  std::vector<double *> sp_rows = RowPointers(sp);
  {
    py::gil_scoped_release release;
    DecodeSpectralEnvelope(rows.data(), f0_length, fs, fft_size,
                           number_of_dimensions, sp_rows.data());
  }
  return sp;
}

// The coded width depends on the rate alone, through GetNumberOfAperiodicities, and not on the
// number of bins. Decoding must therefore use the same fs as coding.
py::array_t<double> RunCodeAperiodicity(const Array &ap, int fs) {
  if (ap.ndim() != 2) throw std::invalid_argument("ap must be 2-D");
  const int f0_length = CheckedLength(ap.shape(0), "ap");
  const int bins = CheckedLength(ap.shape(1), "ap");
  const int fft_size = (bins - 1) * 2;
  if (fs < 1 || fft_size < 2)
    throw std::invalid_argument("invalid aperiodicity coding arguments");
  std::vector<const double *> rows = ConstRowPointers(ap);
  py::array_t<double> coded =
      NewMatrix(f0_length, GetNumberOfAperiodicities(fs));
  std::vector<double *> coded_rows = RowPointers(coded);
  {
    py::gil_scoped_release release;
    CodeAperiodicity(rows.data(), f0_length, fs, fft_size, coded_rows.data());
  }
  return coded;
}

py::array_t<double> RunDecodeAperiodicity(const Array &coded, int fs,
                                          int fft_size) {
  if (coded.ndim() != 2) throw std::invalid_argument("coded must be 2-D");
  const int f0_length = CheckedLength(coded.shape(0), "coded");
  // The width is compared with the number of bands for this rate because the library receives no
  // width and would read that many values from each row.
  if (fs < 1 || fft_size < 2 || fft_size % 2 != 0 ||
      coded.shape(1) != GetNumberOfAperiodicities(fs))
    throw std::invalid_argument("invalid aperiodicity decoding arguments");
  std::vector<const double *> rows = ConstRowPointers(coded);
  py::array_t<double> ap = NewMatrix(f0_length, fft_size / 2 + 1);
  std::vector<double *> ap_rows = RowPointers(ap);
  {
    py::gil_scoped_release release;
    DecodeAperiodicity(rows.data(), f0_length, fs, fft_size, ap_rows.data());
  }
  return ap;
}

// ---- mel-cepstrum ----

py::array_t<double> RunSpToMcep(const Array &sp, int order, double alpha) {
  if (sp.ndim() != 2) throw std::invalid_argument("sp must be 2-D");
  const int f0_length = CheckedLength(sp.shape(0), "sp");
  // Computed in one step from the width: 513 columns give (513 - 1) * 2 = 1024, and an empty
  // matrix gives -2, which the next test refuses.
  const int fft_size = (CheckedLength(sp.shape(1), "sp") - 1) * 2;
  // The order may go up to half the transform size, 512 for 1024. The condition on alpha is
  // written as a negated range, so NaN is refused together with -1 and 1.
  if (fft_size < 4 || !IsPowerOfTwo(fft_size) || order < 0 || order > fft_size / 2 ||
      !(alpha > -1.0 && alpha < 1.0))
    throw std::invalid_argument("invalid mel-cepstrum arguments");
  std::vector<const double *> rows = ConstRowPointers(sp);
  // An order of N means N + 1 coefficients per frame, counting the zeroth.
  py::array_t<double> mcep = NewMatrix(f0_length, order + 1);
  std::vector<double *> mcep_rows = RowPointers(mcep);
  {
    py::gil_scoped_release release;
    SpectralEnvelopeToMelCepstrum(rows.data(), f0_length, fft_size, order, alpha,
                                  mcep_rows.data());
  }
  return mcep;
}

py::array_t<double> RunMcepToSp(const Array &mcep, double alpha, int fft_size) {
  if (mcep.ndim() != 2) throw std::invalid_argument("mcep must be 2-D");
  const int f0_length = CheckedLength(mcep.shape(0), "mcep");
  // The order follows from the matrix: 25 columns mean order 24. A matrix without columns gives -1
  // and is refused below.
  const int order = CheckedLength(mcep.shape(1), "mcep") - 1;
  if (fft_size < 4 || !IsPowerOfTwo(fft_size) || order < 0 || order > fft_size / 2 ||
      !(alpha > -1.0 && alpha < 1.0))
    throw std::invalid_argument("invalid mel-cepstrum arguments");
  std::vector<const double *> rows = ConstRowPointers(mcep);
  py::array_t<double> sp = NewMatrix(f0_length, fft_size / 2 + 1);
  std::vector<double *> sp_rows = RowPointers(sp);
  {
    py::gil_scoped_release release;
    MelCepstrumToSpectralEnvelope(rows.data(), f0_length, order, alpha, fft_size,
                                  sp_rows.data());
  }
  return sp;
}

// Only f0_floor matters to the caller here; the initialiser gives the rest of the record defined
// values before the library reads it.
int RunGetFFTSizeForCheapTrick(int fs, double f0_floor) {
  CheapTrickOption option;
  InitializeCheapTrickOption(fs, &option);
  option.f0_floor = f0_floor;
  return GetFFTSizeForCheapTrick(fs, &option);
}

// The defaults of every option initialiser; CheapTrick's fft_size depends on
// fs and is left out.
py::dict DefaultOptions() {
  DioOption dio;
  InitializeDioOption(&dio);
  HarvestOption harvest;
  InitializeHarvestOption(&harvest);
  CheapTrickOption cheaptrick;
  // The rate serves to fill in the fft_size, which is not returned, so another accepted rate would
  // do as well.
  InitializeCheapTrickOption(16000, &cheaptrick);
  D4COption d4c;
  InitializeD4COption(&d4c);
  py::dict options;
  options["dio"] = py::dict(
      py::arg("f0_floor") = dio.f0_floor, py::arg("f0_ceil") = dio.f0_ceil,
      py::arg("channels_in_octave") = dio.channels_in_octave,
      py::arg("frame_period") = dio.frame_period,
      py::arg("speed") = dio.speed,
      py::arg("allowed_range") = dio.allowed_range);
  options["harvest"] = py::dict(py::arg("f0_floor") = harvest.f0_floor,
                                py::arg("f0_ceil") = harvest.f0_ceil,
                                py::arg("frame_period") = harvest.frame_period);
  options["cheaptrick"] = py::dict(py::arg("q1") = cheaptrick.q1,
                                   py::arg("f0_floor") = cheaptrick.f0_floor);
  options["d4c"] = py::dict(py::arg("threshold") = d4c.threshold);
  VoicingOption voicing;
  InitializeVoicingOption(&voicing);
  options["voicing"] = VoicingOptionDict(voicing);
  return options;
}

// ---- files ----

int RunGetAudioLength(const std::string &filename) {
  return GetAudioLength(filename.c_str());
}

py::tuple RunWavRead(const std::string &filename, int x_length) {
  if (x_length < 0) throw std::invalid_argument("negative length");
  py::array_t<double> x = NewVector(x_length);
  double *x_data = x.mutable_data();
  // Both start at 0, so that the tuple holds defined values even if wavread returns without
  // setting them. Nothing is raised here in that case.
  int fs = 0;
  int nbit = 0;
  {
    py::gil_scoped_release release;
    wavread(filename.c_str(), &fs, &nbit, x_data);
  }
  return py::make_tuple(x, fs, nbit);
}

// The library's writers report failure only on stdout: each file is read
// back (its header, its size) before it is renamed into place.
std::string RunWavWrite(const Array &x, int fs, const std::string &filename) {
  const int x_length = VectorLength(x, "x");
  return WriteSafely(filename, [&](const char *to, std::string *error) {
    wavwrite(x.data(), x_length, fs, 16, to);
    struct stat s;
    // A header of 44 bytes plus two bytes per 16-bit sample: 100 samples make 244 bytes. The
    // factor 2LL keeps the sum in 64 bits, as doubling a length above 1,073,741,823 would overflow
    // an int.
    const bool ok = stat(to, &s) == 0 && s.st_size == 44 + 2LL * x_length;
    if (!ok) *error = "cannot write the file completely";
    return ok;
  });
}

std::string RunWriteF0(const std::string &filename, const Array &f0, double frame_period,
                       const Array &t) {
  const int f0_length = VectorLength(f0, "f0");
  if (VectorLength(t, "t") != f0_length)
    throw std::invalid_argument("t and f0 differ in length");
  return WriteSafely(filename, [&](const char *to, std::string *error) {
    WriteF0(to, f0_length, frame_period, t.data(), f0.data(), 0);
    // An F0 file holds one value per frame, hence the width of 1. The check looks at the written
    // file, because WriteF0 reports its failures on stdout only.
    const bool ok = kalvo_frontend::IsParameterFileComplete(to, f0_length, 1);
    if (!ok) *error = "cannot write the file completely";
    return ok;
  });
}

// None when the reader fails.
py::object RunReadF0(const std::string &filename, int f0_length) {
  if (f0_length < 0) throw std::invalid_argument("negative length");
  py::array_t<double> f0 = NewVector(f0_length);
  py::array_t<double> t = NewVector(f0_length);
  double *f0_data = f0.mutable_data();
  double *t_data = t.mutable_data();
  int ok = 0;
  {
    py::gil_scoped_release release;
    ok = ReadF0(filename.c_str(), t_data, f0_data);
  }
  // None tells a failed read from a file with zero frames, which gives two empty arrays. The
  // arrays start uninitialised, so they must not be returned after a failure.
  if (!ok) return py::none();
  return py::make_tuple(f0, t);
}

std::string RunWriteMatrix(const std::string &filename, bool aperiodicity, const Array &m,
                           int fs, double frame_period, int fft_size, int number_of_dimensions) {
  if (m.ndim() != 2) throw std::invalid_argument("matrix must be 2-D");
  const int rows = CheckedLength(m.shape(0), "matrix");
  // A number of dimensions other than 0 marks coded rows and is their width; 0 means full rows.
  // With an fft_size of 1024, 0 gives 513 columns and 60 gives 60.
  const int width =
      number_of_dimensions != 0 ? number_of_dimensions : fft_size / 2 + 1;
  // The writers take the row width from these header values and not from the matrix, so a mismatch
  // has to be caught before the row pointers are handed over.
  if (number_of_dimensions < 0 || fft_size < 0 || m.shape(1) != width)
    throw std::invalid_argument("matrix width does not match the header");
  std::vector<const double *> row_pointers = ConstRowPointers(m);
  return WriteSafely(filename, [&](const char *to, std::string *error) {
    if (aperiodicity)
      WriteAperiodicity(to, fs, rows, frame_period, fft_size, number_of_dimensions,
                        row_pointers.data());
    else
      WriteSpectralEnvelope(to, fs, rows, frame_period, fft_size, number_of_dimensions,
                            row_pointers.data());
    const bool ok = kalvo_frontend::IsParameterFileComplete(to, rows, width);
    if (!ok) *error = "cannot write the file completely";
    return ok;
  });
}

// kalvo.save: PREFIX.f0, .sp, .ap and .json written by the tool's set
// writer (frontend/set_files.h), byte for byte kalvo analyze's set, the rows
// read from the arrays a block at a time. Before each block a pending Ctrl-C
// is looked for and between_blocks() is called, both with the GIL; what
// either raises stops the writing, which removes its temporaries and leaves
// the old set as it was. Returns the notices of removed stale temporaries;
// OSError when a file cannot be written.
std::string RunWriteParameterSet(const std::string &prefix, const Array &f0, const Array &sp,
                                 const Array &ap, int fs, double frame_period,
                                 const py::object &between_blocks) {
  kalvo_frontend::ParameterSet grid = SetContour(f0, sp, ap, fs);
  // SetContour has already confirmed that sp and ap share this width and that the width fits an
  // int, so the plain cast loses nothing.
  const int width = static_cast<int>(sp.shape(1));
  grid.frame_period = frame_period;
  grid.fft_size = (width - 1) * 2;
  // Zeros of the right length keep the set consistent with its frame count.
  grid.temporal_positions.assign(grid.f0.size(), 0.0);  // not stored in the file
  const std::vector<const double *> sp_rows = ConstRowPointers(sp);
  const std::vector<const double *> ap_rows = ConstRowPointers(ap);
  // Carries a Python exception across the writer, which knows only error strings. The callback
  // stores it here and returns a non-empty string to stop the writing; it is raised again once the
  // writer has cleaned up.
  std::optional<py::error_already_set> raised;
  auto rows = [&](int first, int count, kalvo_frontend::FrameMatrix *sp_block,
                  kalvo_frontend::FrameMatrix *ap_block) {
    {
      // The writer runs without the GIL, so it is taken just for the signal check and the
      // callback. The inner braces end before CopyRowBlock, so the copying of rows does not hold
      // up other Python threads.
      py::gil_scoped_acquire gil;
      try {
        // A non-zero result means a signal handler has raised, for example KeyboardInterrupt.
        // Constructing error_already_set picks up that pending exception, so it takes the same
        // path as one from between_blocks.
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        between_blocks();
      } catch (py::error_already_set &e) {
        raised = std::move(e);
        return std::string("interrupted");
      }
    }
    kalvo_frontend::CopyRowBlock(sp_rows.data(), ap_rows.data(), width, first, count, sp_block,
                                 ap_block);
    // An empty string tells the writer that the block is ready.
    return std::string();
  };
  // As KalvoWriteParameterSet: the record names no input or options, and no
  // voicing strength.
  kalvo_frontend::SetRecord record;
  record.strength = false;
  std::string error, notes;
  bool ok;
  {
    py::gil_scoped_release release;
    const CLocaleScope c_locale;
    ok = kalvo_frontend::WriteParametersInBlocks(prefix, grid, kalvo_frontend::CodingSettings(),
                                                 kalvo_frontend::kAnalysisBlockFrames, rows,
                                                 &error, record, &notes);
  }
  // Tested before ok: an interrupted write has failed too, and without this order the caller would
  // get an OSError saying "interrupted" instead of the original exception. By now the GIL is held
  // again.
  if (raised) throw std::move(*raised);
  if (!ok) ThrowOSError(error);
  return notes;
}

// rows x cols must be the shape the file's header promises (the reader
// checks the file against its header, the caller checks the header);
// None when the reader fails.
py::object RunReadMatrix(const std::string &filename, bool aperiodicity,
                         int rows, int cols) {
  if (rows < 0 || cols < 1) throw std::invalid_argument("invalid shape");
  py::array_t<double> m = NewMatrix(rows, cols);
  std::vector<double *> row_pointers = RowPointers(m);
  int ok = 0;
  {
    py::gil_scoped_release release;
    ok = aperiodicity ? ReadAperiodicity(filename.c_str(), row_pointers.data())
                      : ReadSpectralEnvelope(filename.c_str(),
                                             row_pointers.data());
  }
  // As in RunReadF0, the uninitialised matrix is dropped after a failure. The std::move below
  // passes the reference on into the py::object instead of adding one and releasing it again.
  if (!ok) return py::none();
  return std::move(m);
}

double RunGetHeaderInformation(const std::string &filename,
                               const std::string &tag) {
  // Counts bytes, and blanks or NUL bytes count too. It ensures that the library has four bytes to
  // compare with the file.
  if (tag.size() != 4) throw std::invalid_argument("a tag has four bytes");
  return GetHeaderInformation(filename.c_str(), tag.c_str());
}

// (result code, header fields as a dict or None); code -1: cannot open.
py::tuple RunReadParameterHeader(const std::string &filename) {
  KalvoParameterHeader h;
  // Remains -1 when the file cannot be opened; any other value is the reader's own result code.
  int code = -1;
  FILE *fp = std::fopen(filename.c_str(), "rb");
  if (fp != nullptr) {
    code = ReadParameterHeader(fp, &h);
    std::fclose(fp);
  }
  // The fields of h are used only after a successful read, since h starts uninitialised and a
  // failed read may leave it so.
  if (code != kKalvoHeaderOk) return py::make_tuple(code, py::none());
  // The type is built with an explicit length of 4, because it is a fixed field and not a
  // NUL-terminated string. in_ranges is reported separately: a header can be read correctly and
  // still hold values outside the accepted settings.
  py::dict d(py::arg("type") = py::bytes(h.type, 4),
             py::arg("f0_length") = h.f0_length,
             py::arg("frame_period") = h.frame_period,
             py::arg("fft_size") = h.fft_size,
             py::arg("number_of_dimensions") = h.number_of_dimensions,
             py::arg("fs") = h.fs, py::arg("row_width") = h.row_width,
             py::arg("file_bytes") = h.file_bytes,
             py::arg("in_ranges") = CheckParameterHeaderRanges(&h) != 0);
  return py::make_tuple(code, d);
}

// The library's table of accepted settings, and the transform ranges.
py::dict Ranges() {
  KalvoRanges r;
  GetKalvoRanges(&r);
  return py::dict(py::arg("fs_min") = r.fs_min, py::arg("fs_max") = r.fs_max,
                  py::arg("f0_floor_min") = r.f0_floor_min,
                  py::arg("f0_floor_max") = r.f0_floor_max,
                  py::arg("frame_period_min") = r.frame_period_min,
                  py::arg("frame_period_max") = r.frame_period_max,
                  py::arg("max_frames") = r.max_frames,
                  py::arg("max_fft_size") = r.max_fft_size,
                  py::arg("max_pitch_shift") = kalvo_frontend::kMaxPitchShift,
                  py::arg("min_ratio") = kalvo_frontend::kMinRatio,
                  py::arg("max_ratio") = kalvo_frontend::kMaxRatio,
                  py::arg("min_segment") = kalvo_frontend::kMinSegmentSeconds,
                  py::arg("max_segment") = kalvo_frontend::kMaxSegmentSeconds);
}

// ---- transform ----

// The command-line tool's transform on copies of the arrays (speed != 1
// puts the frames on a new grid of frame_period ms); returns
// (f0, t, sp, ap) of the new frame grid.
py::tuple RunTransform(const Array &f0, const Array &t, const Array &sp,
                       const Array &ap, int fs, double frame_period,
                       double semitones, double formant_ratio, double speed,
                       bool tempo_periodicity) {
  const int f0_length = VectorLength(f0, "f0");
  if (VectorLength(t, "t") != f0_length)
    throw std::invalid_argument("t and f0 differ in length");
  if (sp.ndim() != 2) throw std::invalid_argument("sp must be 2-D");
  const int bins = CheckedLength(sp.shape(1), "sp");
  CheckMatrix(sp, "sp", f0_length, bins);
  CheckMatrix(ap, "ap", f0_length, bins);
  // At least one frame and two bins are needed; two bins are the smallest width that gives a
  // positive fft_size, (2 - 1) * 2 = 2.
  if (f0_length < 1 || bins < 2)
    throw std::invalid_argument("invalid transform arguments");
  kalvo_frontend::ParameterSet p;
  p.fs = fs;
  p.frame_period = frame_period;
  p.fft_size = (bins - 1) * 2;
  // Has to follow the assignment of fft_size, which determines the width of the matrices. The
  // copies below rely on the storage being exactly f0_length rows of that width.
  p.Allocate(f0_length);
  // The transform works in place on p, so these copies are what keeps the caller's arrays
  // unchanged.
  std::copy(f0.data(), f0.data() + f0_length, p.f0.begin());
  std::copy(sp.data(), sp.data() + sp.size(), p.spectrogram.data());
  std::copy(ap.data(), ap.data() + ap.size(), p.aperiodicity.data());
  std::copy(t.data(), t.data() + f0_length, p.temporal_positions.begin());
  kalvo_frontend::TransformSettings settings;
  settings.semitones = semitones;
  settings.formant_ratio = formant_ratio;
  settings.speed = speed;
  settings.tempo_periodicity = tempo_periodicity;
  {
    py::gil_scoped_release release;
    kalvo_frontend::Transform(settings, &p);
  }
  // Read again after the transform, because a speed other than 1 changes the number of frames. The
  // outputs keep the bins of the input, as no setting here alters the transform size.
  const int n = p.f0_length();
  py::array_t<double> f0_out = NewVector(n), t_out = NewVector(n);
  py::array_t<double> sp_out = NewMatrix(n, bins), ap_out = NewMatrix(n, bins);
  std::copy(p.f0.begin(), p.f0.end(), f0_out.mutable_data());
  std::copy(p.temporal_positions.begin(), p.temporal_positions.end(),
            t_out.mutable_data());
  std::copy(p.spectrogram.data(), p.spectrogram.data() + sp_out.size(),
            sp_out.mutable_data());
  std::copy(p.aperiodicity.data(), p.aperiodicity.data() + ap_out.size(),
            ap_out.mutable_data());
  return py::make_tuple(f0_out, t_out, sp_out, ap_out);
}

// ---- realtime synthesizer ----

Synthesizer::Synthesizer(int fs, double frame_period, int fft_size,
                         int buffer_size, int ring_size)
    : fft_size_(fft_size), buffer_size_(buffer_size), open_(true) {
  // These checks come before the record is initialised. When a constructor throws, the destructor
  // does not run, so DestroySynthesizer is not called on a record that was never set up.
  if (fs < 1 || !(frame_period > 0.0) || fft_size < 2 ||
      !IsPowerOfTwo(fft_size) || buffer_size < 1 || ring_size < 1)
    throw std::invalid_argument("invalid synthesizer configuration");
  // Done before InitializeSynthesizer, so that a failed allocation here leaves no library memory
  // behind.
  slots_.resize(ring_size);
  InitializeSynthesizer(fs, frame_period, fft_size, buffer_size, ring_size,
                        &record_);
}

Synthesizer::~Synthesizer() { DestroySynthesizer(&record_); }

// The mutex is never held while waiting for the GIL, and Python objects are
// only released with the GIL held and the mutex free.
bool Synthesizer::Add(const Array &f0, const Array &sp, const Array &ap) {
  const int f0_length = VectorLength(f0, "f0");
  CheckMatrix(sp, "sp", f0_length, fft_size_ / 2 + 1);
  CheckMatrix(ap, "ap", f0_length, fft_size_ / 2 + 1);
  // Tested separately, since CheckMatrix accepts matrices with zero rows when f0 is empty as well.
  if (f0_length < 1) throw std::invalid_argument("an empty set");
  HeldSet set;
  // Takes a reference and copies no samples, so the row pointers below point into the numpy buffer
  // itself. The reference is what keeps that buffer alive after this call returns.
  set.spectrogram = sp;
  set.aperiodicity = ap;
  // The library only reads the rows and f0, through non-const pointers.
  for (int i = 0; i < f0_length; ++i) {
    set.spectrogram_rows.push_back(
        const_cast<double *>(set.spectrogram.data(i, 0)));
    set.aperiodicity_rows.push_back(
        const_cast<double *>(set.aperiodicity.data(i, 0)));
  }
  // The library gets a private, writable copy of f0. It lives until the end of this call and is
  // not stored in the slot, unlike the two matrices.
  std::vector<double> f0_copy(f0.data(), f0.data() + f0_length);
  bool open = false;
  int accepted = 0;
  {
    py::gil_scoped_release release;
    // Declared after the GIL release, so it is destroyed first: the mutex is unlocked before the
    // thread waits for the GIL. The other order could deadlock with a thread that holds the GIL
    // and waits for the mutex.
    std::lock_guard<std::mutex> lock(mutex_);
    open = open_;
    if (open) {
      // Read before AddParameters, which may advance head_slot. The modulo maps the running number
      // to a ring position: with a ring of 4, head_slot 6 is slot 2.
      const int slot = record_.head_slot % record_.ring_size;
      accepted = AddParameters(f0_copy.data(), f0_length,
                               set.spectrogram_rows.data(),
                               set.aperiodicity_rows.data(), &record_);
      // The ring was not full, so the set that held this slot was released;
      // it is swapped out (no reference count changes) and dropped below.
      if (accepted) std::swap(slots_[slot], set);
    }
  }
  if (!open) throw std::runtime_error("the synthesizer is closed");
  // False means that the ring had no room. The new arrays are then dropped again and nothing is
  // stored, so the caller can produce some blocks and offer the same set once more.
  return accepted != 0;
}

// The next block as a new array, or None when none can be produced yet.
py::object Synthesizer::Next() {
  // Allocated before the GIL is released, since creating an array needs it. When no block is
  // produced the array is simply discarded.
  py::array_t<double> block = NewVector(buffer_size_);
  double *block_data = block.mutable_data();
  bool open = false;
  int produced = 0;
  {
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> lock(mutex_);
    open = open_;
    if (open) produced = Synthesis2(&record_);
    // Copied while the mutex is still held, because record_.buffer is shared and a following
    // synthesis call from another thread would overwrite it. produced stays 0 when the synthesizer
    // is closed, so the buffer of a destroyed record is not read.
    if (produced)
      std::copy(record_.buffer, record_.buffer + buffer_size_, block_data);
  }
  if (!open) throw std::runtime_error("the synthesizer is closed");
  if (!produced) return py::none();
  return std::move(block);
}

// Every sample not delivered yet, up to length in all (FinishSynthesizer).
py::array_t<double> Synthesizer::Finish(int length) {
  std::vector<double> rest;
  bool open = false;
  {
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> lock(mutex_);
    open = open_;
    // Each round delivers up to a buffer of samples and the loop ends when none are left. The
    // mutex is held throughout, so no other call can take a block out of the middle. On a closed
    // synthesizer the body is not entered.
    for (int n; open && (n = FinishSynthesizer(length, &record_)) > 0;)
      rest.insert(rest.end(), record_.buffer, record_.buffer + n);
  }
  if (!open) throw std::runtime_error("the synthesizer is closed");
  // Made after the lock and the GIL release have ended, because the number of samples is known
  // only now. With nothing left to deliver the result is an empty array.
  py::array_t<double> out = NewVector(static_cast<int>(rest.size()));
  std::copy(rest.begin(), rest.end(), out.mutable_data());
  return out;
}

bool Synthesizer::Locked() {
  // Waits for the mutex with the GIL held. This cannot deadlock, since a thread inside the mutex
  // finishes and unlocks without asking for the GIL.
  std::lock_guard<std::mutex> lock(mutex_);
  CheckOpen();
  return IsLocked(&record_) != 0;
}

void Synthesizer::Refresh() {
  // Created at full size outside the lock. After the swap slots_ still has one empty entry per
  // ring position, and the old sets sit in this local, which drops their references once the mutex
  // is free.
  std::vector<HeldSet> released(slots_.size());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    CheckOpen();
    RefreshSynthesizer(&record_);
    slots_.swap(released);
  }
}

void Synthesizer::Close() {
  std::vector<HeldSet> released;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Makes a second Close harmless and keeps the record from being destroyed twice by repeated
    // calls.
    if (!open_) return;
    DestroySynthesizer(&record_);
    open_ = false;
    // Follows the destruction of the record, which held pointers into these arrays. slots_ is left
    // with no entries at all; Add tests open_ before it indexes them.
    slots_.swap(released);
  }
}

bool Synthesizer::Closed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return !open_;
}

// The caller must hold mutex_, otherwise the answer could be outdated before it is used. Throwing
// from here unlocks the mutex through the caller's lock_guard.
void Synthesizer::CheckOpen() const {
  if (!open_) throw std::runtime_error("the synthesizer is closed");
}

// ---- shapes and buffers ----

int CheckedLength(py::ssize_t n, const char *what) {
  // Tests the upper bound only. numpy shapes are not negative, so the cast is then exact.
  if (n > INT_MAX)
    throw std::invalid_argument(std::string(what) +
                                " is too large for the library's 32-bit sizes");
  return static_cast<int>(n);
}

int VectorLength(const Array &a, const char *name) {
  if (a.ndim() != 1) throw std::invalid_argument(std::string(name) +
                                                 " must be 1-D");
  return CheckedLength(a.shape(0), name);
}

// Both dimensions must match exactly. The library receives bare row pointers without a width, so a
// narrower matrix would be read past its rows.
void CheckMatrix(const Array &a, const char *name, int rows, int cols) {
  if (a.ndim() != 2 || a.shape(0) != rows || a.shape(1) != cols)
    throw std::invalid_argument(std::string(name) + " has the wrong shape");
}

// Frame count of the F0 estimators, refusing grids too long for an int.
int FrameCount(int fs, int x_length, double frame_period) {
  if (fs < 1 || !(frame_period > 0.0))
    throw std::invalid_argument("fs and frame_period must be positive");
  // The factor 1000.0 makes this double arithmetic, where a long input cannot overflow. 16000
  // samples at 16000 Hz with a 5 ms period give 16000 * 1000 / 16000 / 5 = 200.
  const double frames = x_length * 1000.0 / fs / frame_period;
  // Written as a negated "less than" so that infinity and NaN are refused too. The margin below
  // INT_MAX leaves room for the grid to be slightly longer than this quotient.
  if (!(frames < INT_MAX - 1))
    throw std::invalid_argument("too many frames");
  return GetSamplesForDIO(fs, x_length, frame_period);
}

// Subtracting 1 flips the lowest set bit and all bits below it, so the AND is 0 when just one bit
// was set: 8 & 7 is 0, while 12 & 11 is 8. 1 counts as a power of two; zero and negative numbers
// do not.
bool IsPowerOfTwo(int n) { return n > 0 && (n & (n - 1)) == 0; }

// The values are uninitialised, so each caller has to fill the array or discard it. A length of 0
// gives an empty array.
py::array_t<double> NewVector(int n) {
  return py::array_t<double>(static_cast<py::ssize_t>(n));
}

// Uninitialised like NewVector, and laid out row by row without gaps, which the row pointers and
// the block copies above depend on.
py::array_t<double> NewMatrix(int rows, int cols) {
  return py::array_t<double>(
      {static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(cols)});
}

std::vector<double *> RowPointers(py::array_t<double> &m) {
  const py::ssize_t rows = m.shape(0);
  const py::ssize_t cols = m.shape(1);
  double *base = m.mutable_data();
  std::vector<double *> pointers(rows);
  // The index has type ssize_t, so the offset is computed in 64 bits on 64-bit platforms and stays
  // right for matrices with more elements than an int can count. For zero rows the vector is
  // empty.
  for (py::ssize_t i = 0; i < rows; ++i) pointers[i] = base + i * cols;
  return pointers;
}

// The read-only counterpart for inputs. The Array type guarantees C-contiguous doubles, so row i
// starts at i * cols even when Python passed a strided view, which arrives here as a converted
// copy.
std::vector<const double *> ConstRowPointers(const Array &m) {
  const py::ssize_t rows = m.shape(0);
  const py::ssize_t cols = m.shape(1);
  const double *base = m.data();
  std::vector<const double *> pointers(rows);
  for (py::ssize_t i = 0; i < rows; ++i) pointers[i] = base + i * cols;
  return pointers;
}

void FillNaN(py::array_t<double> &a) {
  double *data = a.mutable_data();
  std::fill(data, data + a.size(), std::numeric_limits<double>::quiet_NaN());
}

}  // namespace
