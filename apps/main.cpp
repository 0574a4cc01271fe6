// SPDX-License-Identifier: BSD-3-Clause
// kalvo: command-line front end of the Kalvo vocoder library.
//
// This layer validates everything a user gives it and reports clear errors;
// the library underneath trusts its callers. Exit codes: 0 success, 1 a run
// that failed, 2 a usage error. Each subcommand lives in its own
// cmd_NAME.cpp; adding one is a declaration in commands.h and a row here.
#include <kalvo/kalvo.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands.h"
#include "frontend/json.h"
#include "frontend/safe_output.h"
#include "man_page.h"
#include "options.h"

namespace {

using kalvo_cli::UsageError;

struct Subcommand {
  const char *name;
  const char *synopsis;  // arguments and one line of help
  int (*run)(int argc, char **argv);
};

const Subcommand kSubcommands[] = {
    {"analyze", "IN [IN...]   estimate F0, spectral envelope and aperiodicity; write\n"
                "                       PREFIX.f0, PREFIX.sp, PREFIX.ap",
     kalvo_cli::RunAnalyze},
    {"synth", "PREFIX         synthesize a waveform from parameter files", kalvo_cli::RunSynth},
    {"resynth", "IN           analyse, optionally transform, and synthesize",
     kalvo_cli::RunResynth},
    {"f0", "IN                print the F0 track as \"time f0\" lines", kalvo_cli::RunF0},
    {"info", "FILE            describe an audio, parameter or F0 text file", kalvo_cli::RunInfo},
    {"dump", "FILE            print a parameter file as text", kalvo_cli::RunDump},
    {"report", "IN            write one self-contained HTML page to look at and listen\n"
               "                       to the analysis",
     kalvo_cli::RunReport},
    {"stream", "IN OUT        the live pipeline over a file, block by block: streaming\n"
               "                       analysis, pitch and formant changes, realtime synthesis",
     kalvo_cli::RunStream},
    {"live", "                the live pipeline as a voice changer on a JACK server, with\n"
             "                       a fixed latency, until Ctrl-C",
     kalvo_cli::RunLive},
};

void PrintMainHelp(FILE *out) {
  std::fprintf(out,
               "Usage: kalvo COMMAND [OPTIONS]\n"
               "\n"
               "Speech analysis and synthesis with the Kalvo vocoder.\n"
               "\n"
               "Commands:\n");
  for (const Subcommand &c : kSubcommands) std::fprintf(out, "  %s %s\n", c.name, c.synopsis);
  std::fprintf(out,
               "\n"
               "Options:\n"
               "  -h, --help           show this help (or 'kalvo COMMAND --help')\n"
               "  --version            show the release and build id (1.1.11+6ea4955)\n"
               "\n"
               "Exit status: 0 success, 1 a failed run, 2 a usage error.\n");
}

// The one-line summary of a subcommand: its synopsis after the arguments.
std::string Summary(const Subcommand &c) {
  std::string text = c.synopsis;
  const size_t gap = text.find("  ");
  text = gap == std::string::npos ? text : text.substr(text.find_first_not_of(' ', gap));
  std::string summary;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') {
      summary += text[i];
      continue;
    }
    while (i + 1 < text.size() && text[i + 1] == ' ') ++i;
    summary += ' ';
  }
  return summary;
}

void PrintCommandHelp(void *context) {
  const Subcommand *c = static_cast<const Subcommand *>(context);
  std::string name = c->name, help = "--help";
  char *argv[] = {&name[0], &help[0], nullptr};
  c->run(2, argv);
}

void PrintMainHelpToStdout(void *) { PrintMainHelp(stdout); }

// Help texts that mention this machine's core count say "every core" only.
std::string MachineFree(const std::string &help) {
  return std::regex_replace(help, std::regex(", [0-9]+ here\\)"), ")");
}

// kalvo --man-pages DIR (used by the build): DIR/kalvo.1 and DIR/kalvo-NAME.1
// for every subcommand, made from the help texts.
int WriteManPages(const std::string &dir) {
  std::string see_also;
  for (const Subcommand &c : kSubcommands)
    see_also += std::string(see_also.empty() ? "" : ",\n") + "\\fBkalvo\\-" + c.name + "\\fR(1)";
  struct Page {
    std::string name, summary, help, see_also;
  };
  std::vector<Page> pages = {{"kalvo", "speech analysis and synthesis with the Kalvo vocoder",
                              kalvo_cli::CaptureStandardOutput(PrintMainHelpToStdout, nullptr),
                              see_also}};
  for (const Subcommand &c : kSubcommands)
    pages.push_back({std::string("kalvo-") + c.name, Summary(c),
                     kalvo_cli::CaptureStandardOutput(PrintCommandHelp,
                                                      const_cast<Subcommand *>(&c)),
                     "\\fBkalvo\\fR(1)"});
  for (const Page &page : pages) {
    const std::string path = dir + "/" + page.name + ".1";
    std::ofstream out(path, std::ios::binary);
    out << kalvo_cli::ManPage(page.name, page.summary, MachineFree(page.help), GetKalvoVersion(),
                              page.see_also);
    if (!out.flush()) {
      std::fprintf(stderr, "kalvo: error: %s: cannot be written\n", path.c_str());
      return kalvo_cli::kExitFailure;
    }
  }
  return 0;
}

int Dispatch(int argc, char **argv) {
  const std::string command = argv[1];
  try {
    if (command == "--help" || command == "-h" || command == "help") {
      PrintMainHelp(stdout);
      return 0;
    }
    if (command == "--man-pages" && argc == 3) return WriteManPages(argv[2]);
    if (command == "--version") {
      std::printf("kalvo %s\n", GetKalvoVersion());
      return 0;
    }
    for (const Subcommand &c : kSubcommands)
      if (command == c.name) return c.run(argc - 1, argv + 1);
    throw UsageError{"unknown command '" + command + "' (see 'kalvo --help')"};
  } catch (const UsageError &e) {
    std::fprintf(stderr, "kalvo: %s\n", kalvo_frontend::TerminalText(e.message).c_str());
    return kalvo_cli::kExitUsage;
  } catch (const std::bad_alloc &) {
    std::fprintf(stderr, "kalvo: error: out of memory\n");
    return kalvo_cli::kExitFailure;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "kalvo: error: %s\n", kalvo_frontend::TerminalText(e.what()).c_str());
    return kalvo_cli::kExitFailure;
  }
}

// What could not reach standard output (a full disk, a closed pipe) fails
// the run, whatever the command.
int CloseStandardOutput(int status) {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0 && !std::ferror(stdout);
  const int flush_error = errno;
  // A closed descriptor with nothing left to write is no loss.
  const bool closed = std::fclose(stdout) == 0 || (flushed && errno == EBADF);
  if (closed && flushed) return status;
  std::fprintf(stderr, "kalvo: error: cannot write to standard output (%s)\n",
               std::strerror(flushed ? errno : flush_error));
  return status == 0 ? kalvo_cli::kExitFailure : status;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    PrintMainHelp(stderr);
    return kalvo_cli::kExitUsage;
  }
  kalvo_frontend::InstallTempCleanup();
  return CloseStandardOutput(Dispatch(argc, argv));
}
