// SPDX-License-Identifier: BSD-3-Clause
// The JACK test client of test_live: a player that plays a file of raw
// float samples (then silence) and a recorder that records a given number
// of samples, two JACK clients so that the graph has no loop (player, then
// the client under test, then recorder, all in one cycle). Both start in
// the first cycle after their ports are connected; the JACK frame time of
// each start goes to standard output.
//
//   kalvo_live_client IN.f32 OUT.f32 SAMPLES
//
// Prints "ready" once its ports exist. Exits 0 after writing OUT, 1 on a
// failure or a 60 s timeout.
#include <jack/jack.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Side {
  jack_client_t *client = nullptr;
  jack_port_t *port = nullptr;
  std::vector<float> samples;
  size_t at = 0;
  std::atomic<long long> start{-1};
};

std::atomic<bool> g_go{false};
std::atomic<bool> g_recorded{false};

int Play(jack_nframes_t n, void *context) {
  Side *side = static_cast<Side *>(context);
  float *out = static_cast<float *>(jack_port_get_buffer(side->port, n));
  for (jack_nframes_t i = 0; i < n; ++i) out[i] = 0.0f;
  if (!g_go.load()) return 0;
  if (side->start.load() < 0) side->start.store(jack_last_frame_time(side->client));
  for (jack_nframes_t i = 0; i < n && side->at < side->samples.size(); ++i)
    out[i] = side->samples[side->at++];
  return 0;
}

int Record(jack_nframes_t n, void *context) {
  Side *side = static_cast<Side *>(context);
  const float *in = static_cast<const float *>(jack_port_get_buffer(side->port, n));
  if (!g_go.load() || g_recorded.load()) return 0;
  if (side->start.load() < 0) side->start.store(jack_last_frame_time(side->client));
  for (jack_nframes_t i = 0; i < n && side->at < side->samples.size(); ++i)
    side->samples[side->at++] = in[i];
  if (side->at == side->samples.size()) g_recorded.store(true);
  return 0;
}

double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

void Pause() {
  timespec t = {0, 10 * 1000 * 1000};
  nanosleep(&t, nullptr);
}

// Opens a client, waiting for the server to come up.
jack_client_t *Open(const char *name, double deadline) {
  while (Now() < deadline) {
    jack_status_t status;
    if (jack_client_t *c = jack_client_open(name, JackNoStartServer, &status)) return c;
    Pause();
  }
  return nullptr;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: kalvo_live_client IN.f32 OUT.f32 SAMPLES\n");
    return 1;
  }
  const double deadline = Now() + 60.0;
  Side player, recorder;
  FILE *in = std::fopen(argv[1], "rb");
  if (in == nullptr) return 1;
  for (float v; std::fread(&v, sizeof v, 1, in) == 1;) player.samples.push_back(v);
  std::fclose(in);
  recorder.samples.assign(static_cast<size_t>(std::atol(argv[3])), 0.0f);

  player.client = Open("kt_player", deadline);
  recorder.client = Open("kt_recorder", deadline);
  if (player.client == nullptr || recorder.client == nullptr) {
    std::fprintf(stderr, "kalvo_live_client: no JACK server\n");
    return 1;
  }
  player.port = jack_port_register(player.client, "out", JACK_DEFAULT_AUDIO_TYPE,
                                   JackPortIsOutput, 0);
  recorder.port = jack_port_register(recorder.client, "in", JACK_DEFAULT_AUDIO_TYPE,
                                     JackPortIsInput, 0);
  jack_set_process_callback(player.client, Play, &player);
  jack_set_process_callback(recorder.client, Record, &recorder);
  if (player.port == nullptr || recorder.port == nullptr || jack_activate(player.client) != 0 ||
      jack_activate(recorder.client) != 0)
    return 1;
  std::printf("ready\n");
  std::fflush(stdout);

  bool ok = false;
  while (Now() < deadline) {
    if (!g_go.load() && jack_port_connected(player.port) > 0 &&
        jack_port_connected(recorder.port) > 0)
      g_go.store(true);
    if (g_recorded.load()) {
      ok = true;
      break;
    }
    Pause();
  }
  jack_deactivate(player.client);
  jack_deactivate(recorder.client);
  jack_client_close(player.client);
  jack_client_close(recorder.client);
  if (!ok) {
    std::fprintf(stderr, "kalvo_live_client: timed out\n");
    return 1;
  }
  FILE *out = std::fopen(argv[2], "wb");
  if (out == nullptr ||
      std::fwrite(recorder.samples.data(), sizeof(float), recorder.samples.size(), out) !=
          recorder.samples.size() ||
      std::fclose(out) != 0)
    return 1;
  std::printf("player %lld\nrecorder %lld\n", player.start.load(), recorder.start.load());
  return 0;
}
