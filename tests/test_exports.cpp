// SPDX-License-Identifier: BSD-3-Clause
// The shared library's dynamic symbol table: the C interface under plain
// names, the FFT kernels with C++ linkage, the inline helpers as weak
// definitions, and no internal step.
#include <gtest/gtest.h>

#include <cxxabi.h>
#include <elf.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Decodes the ELF dynamic symbol table of the built libkalvo.so into a map from name to binding,
// type and size, then checks that map against fixed name lists. LibrarySymbols picks the 32-bit or
// 64-bit layout for the reader template, and the fixture keeps the result in one static map that
// the tests only read. An image the reader rejects leaves the map empty. The checks for leaked
// names would then find nothing to report, so a separate test for an empty map exposes a failed
// read.
struct Symbol {
  unsigned char binding;  // STB_GLOBAL, STB_WEAK, ...
  unsigned char type;     // STT_FUNC, STT_OBJECT, ...
  unsigned long size;
};

// Defined entries of the .dynsym section, by name.
template <typename Ehdr, typename Shdr, typename Sym>
bool ReadDefinedDynamicSymbols(const std::vector<char> &image,
                               std::map<std::string, Symbol> *symbols) {
  if (image.size() < sizeof(Ehdr)) return false;
  Ehdr header;
  // Copying into a local header avoids reading the struct through a char buffer that need not be
  // aligned for it.
  std::memcpy(&header, image.data(), sizeof header);
  // The section table is copied as an array of Shdr below, so its stride in the file must equal
  // the struct size: 64 bytes for ELF64, 40 for ELF32.
  if (header.e_shentsize != sizeof(Shdr)) return false;
  if (header.e_shoff + header.e_shnum * sizeof(Shdr) > image.size())
    return false;
  std::vector<Shdr> sections(header.e_shnum);
  std::memcpy(sections.data(), image.data() + header.e_shoff,
              header.e_shnum * sizeof(Shdr));
  for (const Shdr &section : sections) {
    if (section.sh_type != SHT_DYNSYM) continue;
    // For a SHT_DYNSYM section, sh_link is the index of the string table that holds its names, so
    // it has to be in range before it is used as a subscript.
    if (section.sh_link >= sections.size()) return false;
    const Shdr &strings = sections[section.sh_link];
    if (section.sh_offset + section.sh_size > image.size() ||
        strings.sh_offset + strings.sh_size > image.size())
      return false;
    const char *names = image.data() + strings.sh_offset;
    // Integer division drops a partial entry at the end of the section.
    const size_t count = section.sh_size / sizeof(Sym);
    for (size_t i = 0; i < count; ++i) {
      Sym sym;
      std::memcpy(&sym, image.data() + section.sh_offset + i * sizeof(Sym),
                  sizeof sym);
      // SHN_UNDEF marks symbols the library imports, and also the reserved null entry at index 0.
      // Only definitions count as exports.
      if (sym.st_shndx == SHN_UNDEF || sym.st_name >= strings.sh_size)
        continue;
      std::string name(names + sym.st_name);
      if (name.empty()) continue;
      // st_info packs the binding in the high four bits and the type in the low four, in both ELF
      // classes: 0x12 gives 1 (STB_GLOBAL) and 2 (STT_FUNC). If a name occurs twice, the later
      // entry replaces the earlier one.
      unsigned char info = sym.st_info;
      (*symbols)[name] = Symbol{static_cast<unsigned char>(info >> 4),
                                static_cast<unsigned char>(info & 0xf),
                                static_cast<unsigned long>(sym.st_size)};
    }
    // Only the first dynamic symbol section is read. Entries are added only on the way to this
    // return, so a false result means nothing was stored.
    return true;
  }
  return false;
}

// The reader's result can be ignored here because a failure shows up as an empty map.
std::map<std::string, Symbol> LibrarySymbols() {
  std::ifstream file(KALVO_BINARY_DIR "/libkalvo.so", std::ios::binary);
  std::vector<char> image((std::istreambuf_iterator<char>(file)),
                          std::istreambuf_iterator<char>());
  std::map<std::string, Symbol> symbols;
  // ELFMAG fills bytes 0 to 3 and the class byte is at index 4 (EI_CLASS), so a size above 4
  // covers both the comparison and the lookup after it.
  if (image.size() > EI_CLASS && std::memcmp(image.data(), ELFMAG, SELFMAG) == 0) {
    if (image[EI_CLASS] == ELFCLASS64)
      ReadDefinedDynamicSymbols<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym>(image,
                                                                   &symbols);
    else
      ReadDefinedDynamicSymbols<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym>(image,
                                                                   &symbols);
  }
  return symbols;
}

// Gives an empty string for a name that does not demangle. __cxa_demangle allocates the text with
// malloc, hence the free; freeing null does nothing.
std::string Demangle(const std::string &name) {
  int status = 0;
  char *text = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  std::string result = status == 0 && text != nullptr ? text : "";
  std::free(text);
  return result;
}

// The identifier before the argument list of a demangled function name.
std::string BaseName(const std::string &demangled) {
  // Without a parenthesis find returns npos and the whole text is kept, so a data symbol or
  // "typeinfo for X" comes back unchanged and matches no kernel.
  return demangled.substr(0, demangled.find('('));
}

// Used in both directions: each name here must be exported, and each mangled export must be named
// here. A new kernel therefore needs an entry.
const char *const kKernels[] = {
    "cdft",    "rdft",    "makewt",     "makeipt", "makect",   "cftfsub",
    "cftbsub", "bitrv2",  "bitrv2conj", "bitrv216", "bitrv216neg",
    "bitrv208", "bitrv208neg", "cftf1st", "cftb1st", "cftrec4", "cfttree",
    "cftleaf", "cftmdl1", "cftmdl2",    "cftfx41", "cftf161",  "cftf162",
    "cftf081", "cftf082", "cftf040",    "cftb040", "cftx020",  "rftfsub",
    "rftbsub", "dctsub",  "dstsub"};

class Exports : public ::testing::Test {
 protected:
  // Parsing the library once per suite is enough because the tests do not modify the map.
  static void SetUpTestSuite() { symbols_ = new auto(LibrarySymbols()); }
  static void TearDownTestSuite() {
    delete symbols_;
    symbols_ = nullptr;
  }
  static std::map<std::string, Symbol> *symbols_;
};

std::map<std::string, Symbol> *Exports::symbols_ = nullptr;

TEST_F(Exports, TheLibraryHasADynamicSymbolTable) {
  EXPECT_FALSE(symbols_->empty())
      << "no dynamic symbols read from " KALVO_BINARY_DIR "/libkalvo.so";
}

TEST_F(Exports, CInterfaceUnderPlainNames) {
  const char *const names[] = {
      "fft_plan_dft_1d", "fft_plan_dft_r2c_1d", "fft_plan_dft_c2r_1d",
      "fft_execute", "fft_destroy_plan",
      "GetSuitableFFTSize", "DCCorrection", "LinearSmoothing",
      "NuttallWindow", "InitializeForwardRealFFT", "DestroyForwardRealFFT",
      "InitializeInverseRealFFT", "DestroyInverseRealFFT",
      "InitializeInverseComplexFFT", "DestroyInverseComplexFFT",
      "InitializeMinimumPhaseAnalysis", "DestroyMinimumPhaseAnalysis",
      "GetMinimumPhaseSpectrum", "fast_fftfilt",
      "fftshift", "histc", "interp1", "decimate", "matlab_round", "diff",
      "interp1Q", "randn_reseed", "randn", "matlab_std",
      "getKalvoLibraryInfo", "InitializeVoicingOption", "RefineVoicing",
      "GetVoicingOptionError", "RefineVoicingWithStrength",
      "GetKalvoMaxThreads", "GetKalvoHardwareThreads", "CreateKalvoPool", "DestroyKalvoPool",
      "GetKalvoPoolThreads", "DioParallel", "HarvestParallel",
      "StoneMaskParallel", "CheapTrickParallel", "D4CParallel",
      "SynthesisParallel", "CheapTrickFramesParallel", "D4CVoicingParallel",
      "D4CFramesParallel", "RefineVoicingParallel",
      "RefineVoicingWithStrengthParallel", "OpenRowWriter", "WriteRows",
      "CloseRowWriter", "OpenRowReader", "ReadRows", "CloseRowReader",
      "GetRowReaderMessage", "GetParameterFileTag", "FinishSynthesizer", "GetKalvoVersion",
      "KalvoStatusText", "KalvoInitializeAnalysisSettings", "KalvoInitializeParameterSet",
      "KalvoFreeParameterSet", "KalvoAnalyze", "KalvoInitializeTransformSettings",
      "KalvoTransform", "KalvoTransformedLength", "KalvoSynthesize", "KalvoWriteParameterSet",
      "KalvoReadParameterSet", "KalvoCreateStreamAnalyzer", "KalvoDestroyStreamAnalyzer",
      "KalvoGetStreamAnalyzerInfo", "KalvoPushSamples", "KalvoFinishStreamAnalyzer",
      "KalvoPullFrame"};
  for (const char *name : names) {
    // The assertion ends the test on an absent name, before the iterator is dereferenced.
    auto it = symbols_->find(name);
    ASSERT_NE(it, symbols_->end()) << name << " not exported";
    EXPECT_EQ(it->second.type, STT_FUNC) << name;
    EXPECT_EQ(it->second.binding, STB_GLOBAL) << name;
  }
}

TEST_F(Exports, KernelsKeepTheirArgumentTypes) {
  std::set<std::string> exported_kernels;
  for (const auto &entry : *symbols_) {
    if (entry.first.compare(0, 2, "_Z") != 0) continue;
    // Compares by base name, so overloads of one kernel collapse into a single set element.
    exported_kernels.insert(BaseName(Demangle(entry.first)));
  }
  for (const char *kernel : kKernels) {
    EXPECT_EQ(symbols_->count(kernel), 0u) << kernel << " exported with C linkage";
    EXPECT_EQ(exported_kernels.count(kernel), 1u) << kernel << " not exported";
  }
  // cdft(int, int, double*, int*, double*)
  EXPECT_EQ(symbols_->count("_Z4cdftiiPdPiS_"), 1u);
}

TEST_F(Exports, InlineHelpersAreWeakDefinitions) {
  const char *const helpers[] = {"MyMinInt", "MyMaxInt", "MyMinDouble",
                                 "MyMaxDouble", "GetSafeAperiodicity"};
  // Inline functions are emitted as weak definitions so that copies from several translation units
  // can be merged. They are looked up unmangled, which means they have C linkage.
  for (const char *name : helpers) {
    auto it = symbols_->find(name);
    ASSERT_NE(it, symbols_->end()) << name << " not exported";
    EXPECT_EQ(it->second.binding, STB_WEAK) << name;
    EXPECT_EQ(it->second.type, STT_FUNC) << name;
    EXPECT_GT(it->second.size, 0u) << name;
  }
}

TEST_F(Exports, NoInternalStepLeaks) {
  const char *const internal[] = {
      "FilterForDecimate", "SetParametersForLinearSmoothing", "ForwardFFT",
      "BackwardFFT", "TruncateToInt", "CompleteEvenLogSpectrum",
      "FoldAndConjugateCepstrum", "ExponentiateMinimumPhaseSpectrum",
      "g_randn", "GetWindowedWaveform", "CheapTrickGeneralBody",
      "D4CGeneralBody", "D4CLoveTrain", "GetRefinedF0", "FixStep",
      "SelectBestF0", "GetTimeBase", "ClearRingBuffer", "GetOneFrameSegment",
      "CodeOneFrame", "DecodeOneFrame", "WriteOneParameter", "CheckHeader",
      "LoadParameters", "GetParameters", "MyAbsInt", "kLibraryInfo"};
  // Matches substrings, which catches a step under its plain or its mangled name. A public name
  // that contains one of these words fails too: "InitializeForwardRealFFT" passes only because it
  // does not contain "ForwardFFT" in one piece.
  for (const auto &entry : *symbols_)
    for (const char *step : internal)
      EXPECT_EQ(entry.first.find(step), std::string::npos)
          << entry.first << " leaks " << step;
}

// Only the kernels have C++ linkage; anything else under a mangled name
// (a library template instantiation, a helper without internal linkage)
// has leaked.
TEST_F(Exports, EveryMangledSymbolIsAKernel) {
  const std::set<std::string> kernels(std::begin(kKernels), std::end(kKernels));
  for (const auto &entry : *symbols_) {
    if (entry.first.compare(0, 2, "_Z") != 0) continue;
    // A mangled name that cannot be demangled yields an empty base name, which is not in the set,
    // so it is reported as well.
    const std::string demangled = Demangle(entry.first);
    EXPECT_EQ(kernels.count(BaseName(demangled)), 1u)
        << entry.first << " (" << demangled << ") is not a kernel";
  }
}

}  // namespace
