// SPDX-License-Identifier: BSD-3-Clause
// Output files that never replace what they should not and never leave a
// truncated file or a stray temporary behind.
//
//   OutputFile out;
//   if (!out.Open("dir/x.wav", &error, &notes)) fail;
//   write the file at out.path();
//   if (!out.Commit(&error)) fail;      // or let it go out of scope: discarded
//
// A regular (or new) target is written to a temporary file beside it,
// ".NAME.tmp-PID-XXXXXX", and renamed over it when complete. A symlink is
// followed first, so the temporary and the rename happen beside the file it
// points to and the link stays a link. A device, FIFO or socket is written
// directly (path() is the target; nothing is renamed or removed).
// Temporaries of processes that no longer run, found beside a target, are
// removed when it is opened.
#ifndef KALVO_FRONTEND_SAFE_OUTPUT_H_
#define KALVO_FRONTEND_SAFE_OUTPUT_H_

#include <functional>
#include <string>

namespace kalvo_frontend {

// For a program's main: SIGINT, SIGTERM and SIGPIPE remove the temporaries
// of every open OutputFile, then take their default effect. Not for a
// host process (Python) that handles these signals itself.
void InstallTempCleanup();

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;
  ~OutputFile() { Discard(); }

  // False with a one-line reason in *error (a directory, no permission...).
  // Notices of removed stale temporaries are appended to *notes as
  // "kalvo: note: ..." lines.
  bool Open(const std::string &target, std::string *error, std::string *notes = nullptr);
  // Where to write: the temporary, or the target itself when direct.
  const std::string &path() const { return direct_ ? target_ : temp_; }
  bool direct() const { return direct_; }
  // The file the output becomes (the symlink's target for a link).
  const std::string &target() const { return target_; }
  // Renames the temporary into place (nothing to do when direct).
  bool Commit(std::string *error);
  // Removes the temporary, if any; never touches a direct target.
  void Discard();

 private:
  std::string target_;
  std::string temp_;
  int slot_ = -1;  // in the signal handler's table
  bool direct_ = false;
};

// For a direct target: `write` produces the whole file at the path it is
// given (an in-memory file, no name in any directory), then its bytes are
// copied into target with every write checked, so a full device or a
// closed FIFO is reported. False with a reason in *error.
bool WriteDirect(const std::string &target, const std::function<void(const char *path)> &write,
                 std::string *error);

// The whole file at target through an OutputFile: write(path, error)
// produces it at the path it is given and returns false with a reason when
// it cannot. A regular target is written to the temporary and renamed into
// place only when write succeeded (the old file stays otherwise); a device
// or FIFO gets the bytes directly (WriteDirect). Nothing that was there
// before is ever removed. Notices as for Open. False with a reason in
// *error, which names target rather than the temporary.
using FileWriter = std::function<bool(const char *path, std::string *error)>;
bool WriteOutput(const std::string &target, const FileWriter &write, std::string *error,
                 std::string *notes = nullptr);

// The bytes as the whole file at target through an OutputFile (directly
// into a device or FIFO). Notices of removed stale temporaries are appended
// to *notes when given. False with a reason in *error.
bool WriteFileSafely(const std::string &target, const std::string &bytes, std::string *error,
                     std::string *notes = nullptr);

// Follows symlinks (up to 40) to the file a write would reach; the path
// itself when it is no link. A loop ends on a link, which OutputFile::Open
// refuses (ELOOP).
std::string ResolveOutputPath(const std::string &path);

}  // namespace kalvo_frontend

#endif  // KALVO_FRONTEND_SAFE_OUTPUT_H_
