// SPDX-License-Identifier: BSD-3-Clause
// kalvo live: the live pipeline as a voice changer on a JACK server. The
// process callback only exchanges samples with the live engine's rings
// (frontend/live_engine.h); the engine's worker thread does the analysis,
// the transform and the synthesis. Ctrl-C (SIGINT or SIGTERM) stops it.
#include <kalvo/kalvo.h>
#include <kalvo/streamanalysis.h>

#include <atomic>
#include <memory>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "frontend/live_engine.h"
#include "options.h"

#if KALVO_HAVE_JACK
#include <jack/jack.h>
#include <jack/thread.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#endif

namespace kalvo_cli {

namespace {

#if KALVO_HAVE_JACK

// Set by the signal handler and polled by the main loop in RunOnJack.
std::atomic<bool> g_stop{false};
// The worker threads' nice value without realtime scheduling (the audio
// thread keeps the default).
constexpr int kWorkerNice = 5;

// Does nothing but store a flag, since very little is allowed inside a signal handler. The
// shutdown itself happens on the main thread.
extern "C" void OnStopSignal(int) { g_stop.store(true); }

// What the JACK callbacks see.
struct Live {
  // The client and the ports are set before activation and stay as they are, so the callbacks read
  // them without synchronisation. The atomics below are what the JACK threads and the main thread
  // exchange while running.
  jack_client_t *client = nullptr;
  jack_port_t *in = nullptr;
  jack_port_t *out = nullptr;
  // Null until the engine runs: till then the output is silence.
  std::atomic<kalvo_frontend::LiveEngine *> engine{nullptr};
  long long delay = 0;                      // the engine's, for the latency callback
  // Stays -1 until the first cycle that reaches the engine.
  std::atomic<long long> first_frame{-1};   // JACK frame time of the engine's first cycle
  std::atomic<long long> xruns{0};
  std::atomic<bool> shut_down{false};
  std::atomic<int> longest_period{0};       // samples per cycle, the most seen
};

// Runs on JACK's audio thread under a deadline, so it must not block, allocate or print. The work
// beyond this exchange belongs to the engine's worker.
extern "C" int OnProcess(jack_nframes_t n, void *context) {
  Live *live = static_cast<Live *>(context);
  const float *in = static_cast<const float *>(jack_port_get_buffer(live->in, n));
  float *out = static_cast<float *>(jack_port_get_buffer(live->out, n));
  // Pairs with the release store in RunOnJack: a pointer seen here comes with a fully built and
  // started engine behind it.
  kalvo_frontend::LiveEngine *engine = live->engine.load(std::memory_order_acquire);
  if (engine == nullptr) {
    // The port's buffer has to be filled in every cycle, or whatever it held before would be
    // played.
    std::fill(out, out + n, 0.0f);
    return 0;
  }
  // Only this callback writes first_frame, so a separate load and store are enough and later
  // cycles leave the value alone.
  if (live->first_frame.load(std::memory_order_relaxed) < 0)
    live->first_frame.store(jack_last_frame_time(live->client), std::memory_order_relaxed);
  engine->Exchange(in, out, static_cast<int>(n));
  return 0;
}

extern "C" int OnXrun(void *context) {
  static_cast<Live *>(context)->xruns.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

// A longer cycle than the one the latency was set for can underrun.
extern "C" int OnBufferSize(jack_nframes_t n, void *context) {
  Live *live = static_cast<Live *>(context);
  const int period = static_cast<int>(n);
  // Keeps the maximum: cycles of 512, 1024 and then 256 samples leave 1024. RunOnJack compares it
  // with the starting period at the end.
  if (period > live->longest_period.load()) live->longest_period.store(period);
  return 0;
}

// Only raises a flag, which the main loop sees at its next poll.
extern "C" void OnShutdown(void *context) {
  static_cast<Live *>(context)->shut_down.store(true);
}

// Our ports pass the latencies on, plus the engine's delay.
extern "C" void OnLatency(jack_latency_callback_mode_t mode, void *context) {
  // Capture latency travels from the input port to the output port, playback latency the other
  // way. With a delay of 1000 samples, a capture range of 256 to 256 at the input becomes 1256 to
  // 1256 at the output.
  Live *live = static_cast<Live *>(context);
  jack_latency_range_t range;
  const jack_nframes_t delay = static_cast<jack_nframes_t>(live->delay);
  if (mode == JackCaptureLatency) {
    jack_port_get_latency_range(live->in, JackCaptureLatency, &range);
    range.min += delay;
    range.max += delay;
    jack_port_set_latency_range(live->out, JackCaptureLatency, &range);
  } else {
    jack_port_get_latency_range(live->out, JackPlaybackLatency, &range);
    range.min += delay;
    range.max += delay;
    jack_port_set_latency_range(live->in, JackPlaybackLatency, &range);
  }
}

// The physical ports of this direction (JackPortIsOutput: capture).
std::vector<std::string> PhysicalPorts(jack_client_t *client, unsigned long direction) {
  // A capture device is an output from JACK's point of view, as it supplies samples to the graph.
  // The array ends with a null pointer and belongs to the caller, so the names are copied before
  // it is freed.
  std::vector<std::string> names;
  const char **ports =
      jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | direction);
  for (const char **p = ports; p != nullptr && *p != nullptr; ++p) names.push_back(*p);
  jack_free(ports);
  return names;
}

// The longest latency of this kind among the named ports.
unsigned LongestLatency(jack_client_t *client, const std::vector<std::string> &names,
                        jack_latency_callback_mode_t mode) {
  // Names that match no port are skipped, and an empty list gives 0.
  unsigned longest = 0;
  for (const std::string &name : names)
    if (jack_port_t *port = jack_port_by_name(client, name.c_str())) {
      jack_latency_range_t range;
      jack_port_get_latency_range(port, mode, &range);
      longest = std::max(longest, static_cast<unsigned>(range.max));
    }
  return longest;
}

// 480 samples at 48000 Hz are 10 ms.
double Ms(long long samples, int fs) { return 1000.0 * static_cast<double>(samples) / fs; }

// The order of the steps is the point here: block the signals, open and activate the client, build
// and start the engine, publish it to the callback, connect the ports, wait, and take things down
// in reverse. Returns the exit status of the command.
int RunOnJack(const KalvoAnalysisSettings &settings, double lookahead,
              const kalvo_frontend::TransformSettings &transform, const std::string &input,
              const std::string &output, bool quiet) {
  // Signals go to the main thread alone: the JACK library's threads (and
  // the engine's) start with them blocked.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Has to come before the client is opened, because a thread inherits the signal mask of its
  // creator. A signal arriving during the setup stays pending until the mask is lifted.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  // System calls cut short by the handler are resumed. nanosleep is an exception and returns
  // early, so the waiting loop notices Ctrl-C without sleeping out its pause.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  jack_status_t status;
  Live live;
  live.client = jack_client_open("kalvo", JackNoStartServer, &status);
  if (live.client == nullptr) {
    std::fprintf(stderr, "kalvo: error: no JACK server to connect to (status 0x%x); start one, "
                         "e.g. jackd -d alsa, or name it with JACK_DEFAULT_SERVER\n",
                 static_cast<unsigned>(status));
    return kExitFailure;
  }
  const int fs = static_cast<int>(jack_get_sample_rate(live.client));
  // The engine's latency is set for this cycle length, which is why a longer one is reported at
  // the end.
  const int period = static_cast<int>(jack_get_buffer_size(live.client));
  live.in = jack_port_register(live.client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  live.out = jack_port_register(live.client, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
  if (live.in == nullptr || live.out == nullptr) {
    std::fprintf(stderr, "kalvo: error: cannot register JACK ports\n");
    jack_client_close(live.client);
    return kExitFailure;
  }
  // JACK wants its callbacks registered before activation. They receive the address of a local
  // variable, so every return from here on has to close the client first.
  jack_set_process_callback(live.client, OnProcess, &live);
  jack_set_xrun_callback(live.client, OnXrun, &live);
  jack_set_latency_callback(live.client, OnLatency, &live);
  jack_set_buffer_size_callback(live.client, OnBufferSize, &live);
  jack_on_shutdown(live.client, OnShutdown, &live);
  // Cycles may begin at once, before there is an engine. OnProcess then finds a null pointer and
  // plays silence.
  if (jack_activate(live.client) != 0) {
    std::fprintf(stderr, "kalvo: error: cannot activate the JACK client\n");
    jack_client_close(live.client);
    return kExitFailure;
  }

  // The engine's threads (its worker and the synthesis thread it starts)
  // take their scheduling from this thread. On a realtime server they run
  // at a realtime priority below the audio thread's, so that the machine's
  // other work cannot make them late; elsewhere they compete with the audio
  // thread, and yield to it a little, or they would delay its cycles into
  // xruns.
  std::string worker = "nice " + std::to_string(kWorkerNice);
  const int audio_priority = jack_client_real_time_priority(live.client);
  // JACK's realtime priorities start at 1, so one below the audio thread exists only if that
  // thread is above 1: 10 gives 9 for the worker. If the priority is not granted, the nice value
  // is used instead.
  if (jack_is_realtime(live.client) != 0 && audio_priority > 1 &&
      jack_acquire_real_time_scheduling(pthread_self(), audio_priority - 1) == 0)
    worker = "realtime priority " + std::to_string(audio_priority - 1);
  else
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), kWorkerNice);
  std::unique_ptr<kalvo_frontend::LiveEngine> engine(
      new kalvo_frontend::LiveEngine(fs, &settings, lookahead, transform, period));
  // The engine has not been published yet, so the callback cannot hold a pointer to it when it is
  // destroyed on this return.
  if (engine->status() != KALVO_OK) {
    std::fprintf(stderr, "kalvo: error: the JACK server runs at %d Hz: %s with these settings\n",
                 fs, KalvoStatusText(engine->status()));
    jack_deactivate(live.client);
    jack_client_close(live.client);
    return kExitFailure;
  }
  // Set before the recomputation, which makes JACK call OnLatency, where this value is added.
  live.delay = engine->delay();
  jack_recompute_total_latencies(live.client);
  engine->Start();
  // Published only after Start, so the audio thread does not exchange samples with an engine that
  // is not running. From here until deactivation the engine must stay alive.
  live.engine.store(engine.get(), std::memory_order_release);
  // The engine's threads already have their scheduling by now, and the main thread only connects,
  // prints and waits.
  jack_drop_real_time_scheduling(pthread_self());
  // A Ctrl-C held back during the setup is delivered here and ends the waiting loop before its
  // first pause.
  pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);

  // An empty name is a placeholder that the next lines replace with the physical ports.
  std::vector<std::string> sources = {input}, sinks = {output};
  if (input.empty()) sources = PhysicalPorts(live.client, JackPortIsOutput);
  if (output.empty()) sinks = PhysicalPorts(live.client, JackPortIsInput);
  // The pipeline has a single channel: one source feeds it, and up to two sinks play the same
  // signal, such as left and right.
  if (sources.size() > 1) sources.resize(1);
  if (sinks.size() > 2) sinks.resize(2);
  int exit_status = 0;
  // A failed connection does not end the loop, so the others are still tried and reported. The
  // exit status then skips the waiting and leads to the normal shutdown.
  for (const std::string &s : sources)
    if (jack_connect(live.client, s.c_str(), jack_port_name(live.in)) != 0) {
      std::fprintf(stderr, "kalvo: error: cannot connect %s to %s\n", s.c_str(),
                   jack_port_name(live.in));
      exit_status = kExitFailure;
    }
  for (const std::string &s : sinks)
    if (jack_connect(live.client, jack_port_name(live.out), s.c_str()) != 0) {
      std::fprintf(stderr, "kalvo: error: cannot connect %s to %s\n", jack_port_name(live.out),
                   s.c_str());
      exit_status = kExitFailure;
    }
  if (exit_status == 0 && !quiet) {
    // The capture latency before the input, the longest playback latency
    // after the output.
    const unsigned capture_max = LongestLatency(live.client, sources, JackCaptureLatency);
    const unsigned playback_max = LongestLatency(live.client, sinks, JackPlaybackLatency);
    const long long delay = live.delay;
    // With 2400 samples of delay, 256 of capture and 512 of playback the total is 3168 samples, or
    // 66.0 ms at 48 kHz.
    const long long total = delay + capture_max + playback_max;
    std::string from, to;
    for (const std::string &s : sources) from += (from.empty() ? "" : ", ") + s;
    for (const std::string &s : sinks) to += (to.empty() ? "" : ", ") + s;
    std::printf("kalvo live: %d Hz, %d samples per cycle; in from %s, out to %s; worker at %s\n",
                fs, period, from.empty() ? "nothing" : from.c_str(),
                to.empty() ? "nothing" : to.c_str(), worker.c_str());
    std::printf("latency: %lld samples (%.1f ms) in kalvo (lookahead %.1f ms, synthesis, two "
                "cycles, one analysis chunk) + capture %u + playback %u = %lld samples (%.1f ms) "
                "end to end\n",
                delay, Ms(delay, fs), lookahead, capture_max, playback_max, total, Ms(total, fs));
    std::printf("Ctrl-C stops.\n");
    // Without the flush the text could sit in the buffer for the whole run when stdout is a pipe.
    std::fflush(stdout);
  }
  // Ends on a signal, a server shutdown or an engine failure, and is not entered after a failed
  // connection. The 20 ms pause bounds how late the last two are noticed.
  while (exit_status == 0 && !g_stop.load() && !live.shut_down.load() &&
         !engine->figures().failed) {
    timespec pause = {0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  // Deactivating first ends the process cycles, so nothing calls Exchange while the engine is
  // being stopped. The engine object itself is destroyed at the return, after the client is
  // closed.
  jack_deactivate(live.client);
  engine->Stop();
  jack_client_close(live.client);

  // Taken after Stop, so that the counts printed below are final.
  const kalvo_frontend::LiveFigures f = engine->figures();
  if (f.failed) {
    std::fprintf(stderr, "kalvo: error: the live pipeline stopped: %s\n",
                 KalvoStatusText(engine->status()));
    exit_status = kExitFailure;
  }
  // The loss of the server counts as a failure, whereas a stop by signal keeps the status at 0.
  if (live.shut_down.load()) {
    std::fprintf(stderr, "kalvo: error: the JACK server shut down\n");
    exit_status = kExitFailure;
  }
  if (live.longest_period.load() > period && !quiet)
    std::fprintf(stderr, "kalvo: notice: JACK's cycle grew from %d to %d samples during the run; "
                         "the latency was set for %d\n",
                 period, live.longest_period.load(), period);
  // The frame number is -1 if no cycle reached the engine.
  if (!quiet)
    std::printf("stopped: %lld samples (%.2f s) from frame %lld; xruns: %lld; output "
                "underruns: %lld samples; input overruns: %lld samples\n",
                f.input_samples, static_cast<double>(f.input_samples) / fs,
                live.first_frame.load(), live.xruns.load(), f.underrun_samples,
                f.overrun_samples);
  return exit_status;
}

#endif  // KALVO_HAVE_JACK

}  // namespace

int RunLive(int argc, char **argv) {
  using namespace kalvo_frontend;
  Command command("live",
                  "[--pitch SEMITONES] [--formant RATIO] [--lookahead MS] [--input PORT]\n"
                  "                     [--output PORT] [OPTIONS]",
                  "Runs the live pipeline as a voice changer on a JACK server: streaming\n"
                  "analysis, the pitch and formant changes, realtime synthesis, from one input\n"
                  "port to the output ports until Ctrl-C. The output is that of 'kalvo stream'\n"
                  "on the same input, delayed by a fixed latency, printed at the start: the\n"
                  "lookahead, the synthesis' reach, two JACK cycles and one analysis chunk\n"
                  "(the worker's time to analyse it), plus the ports' own latencies. At the\n"
                  "end it reports the xruns, the output samples played as silence because\n"
                  "the worker was late (underruns) and the input samples lost.");
  TransformSettings transform;
  AnalysisOptions options;
  double lookahead = KALVO_STREAM_LOOKAHEAD_DEFAULT;
  std::string input, output;
  AddStreamOptions(&command, &transform, &lookahead);
  command.app()
      .add_option("--input", input, "JACK port to take the input from (default: the first "
                                    "physical capture port)")
      ->type_name("PORT");
  command.app()
      .add_option("--output", output, "JACK port to send the output to (default: the first two "
                                      "physical playback ports)")
      ->type_name("PORT");
  AddAnalysisOptions(&command, &options);
  if (!command.Parse(argc, argv)) return 0;
  // The resolved settings it returns are not used here. The call works on options, which
  // StreamAnalysisSettings then turns into the library's own settings.
  FinishAnalysisOptions(&options);
  const KalvoAnalysisSettings settings = StreamAnalysisSettings(options);
#if KALVO_HAVE_JACK
  return RunOnJack(settings, lookahead, transform, input, output, options.quiet);
#else
  (void)settings;
  // Reached only after parsing, so wrong options are reported in the same way whether or not JACK
  // is built in.
  std::fprintf(stderr, "kalvo: error: live needs JACK, and this kalvo was built without it "
                       "(install libjack-jackd2-dev and rebuild)\n");
  return kExitFailure;
#endif
}

}  // namespace kalvo_cli
