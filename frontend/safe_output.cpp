// SPDX-License-Identifier: BSD-3-Clause
// Temp-and-rename outputs, direct writes to devices, signal cleanup.
#include "frontend/safe_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

namespace kalvo_frontend {

namespace {

// Temporaries the signal handler removes: fixed storage, so the handler
// only reads memory and calls unlink.
constexpr int kSlots = 128;
constexpr size_t kPathBytes = 4096;
char g_paths[kSlots][kPathBytes];
std::atomic<int> g_used[kSlots];

// Claims a free slot by moving it from 0 to 2, copies the path, then sets 1. The handler unlinks
// only slots at 1, so it never sees a half-copied path. Returns -1 when the path and its
// terminator do not fit or no slot is free; the output can still be written, but a signal then
// leaves its temporary behind.
int Register(const std::string &path) {
  if (path.size() >= kPathBytes) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int expected = 0;
    if (g_used[i].compare_exchange_strong(expected, 2)) {  // 2: being filled
      std::memcpy(g_paths[i], path.c_str(), path.size() + 1);
      g_used[i].store(1);
      return i;
    }
  }
  return -1;
}

// Accepts -1, so callers need not check whether Register found a slot. The file itself is left
// alone.
void Unregister(int slot) {
  if (slot >= 0) g_used[slot].store(0);
}

extern "C" void RemoveTempsAndDie(int sig) {
  for (int i = 0; i < kSlots; ++i)
    if (g_used[i].load() == 1) unlink(g_paths[i]);
  // The signal is blocked while its handler runs, so the raised one is delivered on return and the
  // process ends by that signal, as its parent expects to see.
  signal(sig, SIG_DFL);
  raise(sig);
}

// "a/b/x.wav" gives "a/b", "/x.wav" gives "/" and "x.wav" gives ".".
std::string Parent(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Name(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ".NAME.tmp-PID-XXXXXX": the pid of the writer, -1 when name is not one.
long TempOwner(const char *name) {
  const char *tag = std::strstr(name, ".tmp-");
  if (name[0] != '.' || tag == nullptr) return -1;
  // The tag nearest the end: NAME itself may contain ".tmp-".
  for (const char *t = tag; (t = std::strstr(t + 1, ".tmp-")) != nullptr;) tag = t;
  char *end = nullptr;
  const long pid = std::strtol(tag + 5, &end, 10);
  // For ".x.wav.tmp-412-a1B2c3" the number read is 412, it stops at '-' and six characters follow,
  // so 412 is returned.
  if (end == tag + 5 || *end != '-' || std::strlen(end + 1) != 6 || pid <= 0) return -1;
  return pid;
}

void RemoveStaleTemps(const std::string &dir, std::string *notes) {
  // Once per folder and process: a batch writes many outputs into one.
  static std::mutex mutex;
  static std::set<std::string> scanned;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // The lock covers only the set, and the folder is marked before the scan, so a second thread
    // goes on without waiting for it.
    if (!scanned.insert(dir).second) return;
  }
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return;
  const long self = static_cast<long>(getpid());
  // Names are collected first and unlinked after closedir, so the folder does not change while it
  // is being read.
  std::vector<std::string> stale;
  while (const dirent *e = readdir(d)) {
    const long pid = TempOwner(e->d_name);
    if (pid <= 0 || pid == self) continue;
    // Signal 0 only tests for existence. ESRCH alone proves the process gone; EPERM means it runs
    // under another user, so its file stays.
    if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    stale.push_back(e->d_name);
  }
  closedir(d);
  for (const std::string &name : stale) {
    const std::string path = dir + "/" + name;
    struct stat s;
    // lstat does not follow links, so a symlink or folder that happens to have such a name is
    // kept.
    if (lstat(path.c_str(), &s) != 0 || !S_ISREG(s.st_mode)) continue;
    if (unlink(path.c_str()) == 0 && notes != nullptr)
      *notes += "kalvo: note: removed " + path + ", left by process " +
                std::to_string(TempOwner(name.c_str())) + " which no longer runs\n";
  }
}

}  // namespace

void InstallTempCleanup() {
  for (int sig : {SIGINT, SIGTERM, SIGPIPE}) {
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = RemoveTempsAndDie;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
  }
}

// A path that does not exist ends the loop too, so a dangling link yields the file it would
// create.
std::string ResolveOutputPath(const std::string &path) {
  std::string p = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat s;
    if (lstat(p.c_str(), &s) != 0 || !S_ISLNK(s.st_mode)) break;
    // Some links, such as those in /proc, report size 0, hence the fallback. readlink adds no
    // terminator, so the string below is built from n.
    std::vector<char> buf(static_cast<size_t>(s.st_size > 0 ? s.st_size : 4096) + 1);
    const ssize_t n = readlink(p.c_str(), buf.data(), buf.size() - 1);
    if (n <= 0) break;
    const std::string link(buf.data(), static_cast<size_t>(n));
    // A relative link counts from its own folder: "out/a.wav" pointing to "b.wav" becomes
    // "out/b.wav".
    p = link[0] == '/' ? link : Parent(p) + "/" + link;
  }
  return p;
}

bool WriteDirect(const std::string &target, const std::function<void(const char *path)> &write,
                 std::string *error) {
  const int memory = memfd_create("kalvo-output", 0);
  if (memory < 0) {
    *error = target + ": cannot prepare output (" + std::strerror(errno) + ")";
    return false;
  }
  write(("/proc/self/fd/" + std::to_string(memory)).c_str());
  const int fd = open(target.c_str(), O_WRONLY);
  bool ok = fd >= 0 && lseek(memory, 0, SEEK_SET) == 0;
  std::vector<char> buffer(1 << 16);
  while (ok) {
    const ssize_t n = read(memory, buffer.data(), buffer.size());
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    // A pipe or device may take fewer bytes than offered, so the rest is sent again from done.
    for (ssize_t done = 0; ok && done < n;) {
      const ssize_t w = ::write(fd, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      if (ok) done += w;
    }
  }
  if (!ok) *error = target + ": write failed (" + std::strerror(errno) + ")";
  // close can report a delayed write error. An earlier error keeps its message.
  if (fd >= 0 && close(fd) != 0 && ok) {
    *error = target + ": write failed (" + std::strerror(errno) + ")";
    ok = false;
  }
  close(memory);
  return ok;
}

bool OutputFile::Open(const std::string &target, std::string *error, std::string *notes) {
  // Reusing the object drops an uncommitted temporary and its slot first.
  Discard();
  target_ = ResolveOutputPath(target);
  direct_ = false;
  struct stat s;
  // Still a link after every hop: a loop, or a chain too long to follow.
  if (lstat(target_.c_str(), &s) == 0 && S_ISLNK(s.st_mode)) {
    *error = target + ": cannot create output (" + std::strerror(ELOOP) + ")";
    return false;
  }
  if (stat(target_.c_str(), &s) == 0) {
    if (S_ISDIR(s.st_mode)) {
      *error = target + ": is a directory";
      return false;
    }
    if (!S_ISREG(s.st_mode)) {
      direct_ = true;  // a device, FIFO or socket: never replaced
      return true;
    }
  }
  // rename works only within one filesystem, so the temporary goes into the target's own folder.
  const std::string dir = Parent(target_);
  RemoveStaleTemps(dir, notes);
  std::string pattern = dir + "/." + Name(target_) + ".tmp-" + std::to_string(getpid()) + "-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  // No cleanup signal between creating the temporary and registering it.
  sigset_t cleanup, previous;
  sigemptyset(&cleanup);
  for (int sig : {SIGINT, SIGTERM, SIGPIPE}) sigaddset(&cleanup, sig);
  pthread_sigmask(SIG_BLOCK, &cleanup, &previous);
  const int fd = mkstemp(buffer.data());
  // Kept because later calls may overwrite errno before the message is built.
  const int saved = errno;
  if (fd >= 0) {
    temp_ = buffer.data();
    slot_ = Register(temp_);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (fd < 0) {
    *error = target + ": cannot create output (" + std::strerror(saved) + ")";
    return false;
  }
  close(fd);
  return true;
}

bool OutputFile::Commit(std::string *error) {
  if (direct_) return true;
  // mkstemp creates 0600; give the output the usual permissions.
  const mode_t mask = umask(0);
  umask(mask);
  chmod(temp_.c_str(), 0666 & ~mask);
  if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
    *error = target_ + ": cannot write output (" + std::strerror(errno) + ")";
    Discard();
    return false;
  }
  // Released only after the rename, so a signal before it still removes the temporary. With temp_
  // empty, the destructor's Discard unlinks nothing.
  Unregister(slot_);
  slot_ = -1;
  temp_.clear();
  return true;
}

// Can be called repeatedly. For a direct target temp_ is empty, so nothing is unlinked.
void OutputFile::Discard() {
  if (!temp_.empty()) unlink(temp_.c_str());
  Unregister(slot_);
  slot_ = -1;
  temp_.clear();
}

bool WriteOutput(const std::string &target, const FileWriter &write, std::string *error,
                 std::string *notes) {
  OutputFile out;
  if (!out.Open(target, error, notes)) return false;
  bool written = true;
  std::string reason, written_at;
  // WriteDirect's callback returns nothing, so the outcome leaves through written and reason.
  auto write_to = [&](const char *to) {
    written_at = to;
    written = write(to, &reason);
  };
  const bool copied = out.direct() ? WriteDirect(out.path(), write_to, error) : true;
  if (!out.direct()) write_to(out.path().c_str());
  // Tested before copied, so the writer's own reason replaces any from the copy. If WriteDirect
  // fails before calling write, written is still true and its error stands.
  if (!written) {
    // The writer's reason names the temporary (or memory); the caller knows the target.
    const size_t at = reason.find(written_at);
    if (at != std::string::npos) *error = reason.replace(at, written_at.size(), target);
    else *error = target + ": " + (reason.empty() ? "write failed" : reason);
    return false;  // a temporary goes with out
  }
  return copied && out.Commit(error);
}

bool WriteFileSafely(const std::string &target, const std::string &bytes, std::string *error,
                     std::string *notes) {
  auto write = [&bytes](const char *to, std::string *reason) {
    FILE *f = std::fopen(to, "wb");
    bool ok = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first in the expression so that it runs even after a short write; it flushes
    // buffered bytes, and its failure counts.
    if (f != nullptr) ok = std::fclose(f) == 0 && ok;
    if (!ok) *reason = std::string("write failed (") + std::strerror(errno) + ")";
    return ok;
  };
  return WriteOutput(target, write, error, notes);
}

}  // namespace kalvo_frontend
