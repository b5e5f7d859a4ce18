// The "-info" description report, run through the real program.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/test_support.h"

namespace {

// Runs the program with "-info" and compares its output, line by line, with a list written out
// here. ExpectedReport builds the part up to the buffer section; the first test adds the section
// line and 16 buffers of 4 lines to get the full length, then checks buffers by offset. The
// comparison goes by index, so the order of sections and of the keys within them is part of what
// is tested. The second test gives other argument lists and uses the output, the exit status and
// the OUTPUT directory to tell whether a calculation was started.
std::vector<std::string> ExpectedReport() {
  std::vector<std::string> r = {"[PARAMETERS-INPUT]", "Sample=true", "logfO2=true", "T(C)=true", "P(b)=true",
                                "H2O_SATURATED=true", "Fo(host)=true", "FeOt(initial)=true", "Fo(target)=true",
                                "[PARAMETERS-RESULT]"};
  for (const char* k : {"#", "Sample", "T(C)", "P(kb)", "log(fO2)", "%cryst(wt%)", "%cryst(mol%)", "%cryst(vol%)",
                        "dQFM", "dNNO", "Melt(wt%)", "Lq(Fe2/Fe*)", "Lq.FeO*(wt%)", "Lq.MG#", "SCSS(wt%)",
                        "S6-/SCSS", "Fl(wt%)", "H2Osat(wt%)"})
    r.push_back(std::string(k) + "=true");
  r.push_back("[PARAMETERS-RESULT-COMMON]");
  for (const char* k : {"%cryst(wt%)", "T(C)", "P(kb)", "log(fO2)"}) r.push_back(std::string(k) + "=true");
  r.push_back("[ROUTES]");
  for (const char* k : {"CRYST", "THERM", "PEC", "PRIMARY"}) r.push_back(std::string(k) + "=true");
  r.push_back("[PARAMETERS-RESULT-OLIVINE-ROUTES]");
  for (const char* k : {"#", "Sample", "T(C)", "T0(C)", "P(kb)", "log(fO2)", "dQFM", "Fo(host)", "Fo(target)", "Fo0",
                        "Fo", "Ol.add(wt%)", "MgO0(wt%)", "FeOt0(wt%)", "FeOt(wt%)", "dFeOt(wt%)", "Kd(Fe-Mg)",
                        "Fe2/Fe*", "Fe3/Fe2", "Steps"})
    r.push_back(std::string(k) + "=true");
  r.push_back("[OXIDES]");
  for (const char* k : {"SiO2", "TiO2", "Al2O3", "Fe2O3", "FeO", "MnO", "MgO", "CaO", "Na2O", "K2O", "P2O5",
                        "Cr2O3", "NiO", "S", "H2O"})
    r.push_back(std::string(k) + "=true");
  r.push_back("[TRACES]");
  for (const char* k : {"Sc", "V", "Sr", "Ba", "Rb", "La", "Ce", "Nd", "Sm", "Eu", "Gd", "Dy", "Er", "Yb", "Lu"})
    r.push_back(std::string(k) + "=true");
  r.push_back("[PHASESLIST]");
  // One quoted line holds all the full names here. Melt is not among them, although it heads the
  // table below.
  r.push_back("list=\"Olivine,Plagioclase,Augite,Pigeonite,Orthopyroxene,Ilmenite,Magnetite,Sulfide\"");
  r.push_back("[PHASES]");
  const std::vector<std::pair<std::string, std::vector<std::string>>> phases = {
      {"Melt=Lq", {}},
      {"Olivine=Ol", {"Fo", "Fa", "Mn", "Ca", "Ni"}},
      {"Plagioclase=Pl", {"An", "Ab", "Or", "Fe"}},
      {"Augite=Ag", {"En", "Fs", "Wo", "Al", "Mn", "Ni"}},
      {"Pigeonite=Pg", {"En", "Fs", "Wo", "Al", "Mn", "Ni"}},
      {"Orthopyroxene=Op", {"En", "Fs", "Wo", "Al", "Mn", "Ni"}},
      {"Ilmenite=Il", {"Ti", "Fe3", "Fe2", "Al", "Mg"}},
      {"Magnetite=Mt", {"Ti", "Fe3", "Fe2", "Al", "Mg"}},
      {"Sulfide=Sf", {"Fe", "Ni", "S"}},
  };
  // A phase gives its head line and then one line per endmember; Melt has no endmembers and gives
  // the head alone.
  for (const auto& [head, minals] : phases) {
    r.push_back(head);
    // Only the part before '=' goes into the path: "Olivine=Ol" with "Fo" becomes
    // "Olivine/endmembers/Fo=true".
    const std::string name = head.substr(0, head.find('='));
    for (const auto& m : minals) r.push_back(name + "/endmembers/" + m + "=true");
  }
  return r;
}

}  // namespace

TEST(InfoReport, PrintsEveryLineInOrderAndLeavesTheDirectoryEmpty) {
  TempWorkDir wd;
  const RUN_RESULT run = RUN_TORVELIX(wd.dir, {"-info"});
  EXPECT_EQ(run.status, 0);
  const std::vector<std::string> lines = SPLIT_LINES(run.out);
  const std::vector<std::string> head = ExpectedReport();
  // This must be an ASSERT, because the code below indexes up to the last buffer line and a
  // shorter report would be read out of range.
  ASSERT_EQ(lines.size(), head.size() + 1 + 16 * 4);
  for (std::size_t i = 0; i < head.size(); ++i) EXPECT_EQ(lines[i], head[i]) << "line " << i + 1;
  EXPECT_EQ(lines[head.size()], "[BUFFERS]");
  // Buffer lines: the reference, then a0, a1, a2 as F25.16.
  const std::size_t b = head.size() + 1;
  // Buffer k, counted from 0, starts at b + 4 * k with its coefficients at + 1 to + 3, so b + 4 *
  // 11 + 1 below is a0 of the twelfth buffer.
  EXPECT_EQ(lines[b + 0], "IW=\"Myers&Eugster, 1983\"");
  // Sixteen decimals show the binary rounding of the stored double, hence the final 1 here and the
  // 7276 of -26834.7.
  EXPECT_EQ(lines[b + 1], "IW\\a0=       6.4710000000000001");
  EXPECT_EQ(lines[b + 2], "IW\\a1=  -26834.7000000000007276");
  EXPECT_EQ(lines[b + 3], "IW\\a2=       0.0550000000000000");
  EXPECT_EQ(lines[b + 4 * 11 + 1], "COC<5\\a0=      -0.0440000000000000");
  EXPECT_EQ(lines[b + 4 * 13 + 0], "AIR=\"Air\"");
  EXPECT_EQ(lines[b + 4 * 15 + 0], "CONST=\"Arbitary buffer for constant fugacity\"");
  EXPECT_EQ(lines.back(), "CONST\\a2=       0.0000000000000000");
  for (std::size_t k = 0; k < 16; ++k)
    for (std::size_t j = 1; j <= 3; ++j) {
      const std::string& l = lines[b + 4 * k + j];
      const std::size_t eq = l.find('=');
      // The number fills 25 columns after the first '=': 7 blanks and 18 characters for
      // 6.4710000000000001.
      EXPECT_EQ(l.size(), eq + 1 + 25) << l;
    }
  // Directories count as entries too, so an OUTPUT directory made before the report would also
  // fail the test.
  std::size_t entries = 0;
  for (auto it = std::filesystem::directory_iterator(wd.dir); it != std::filesystem::directory_iterator(); ++it)
    ++entries;
  EXPECT_EQ(entries, 0u) << "-info must not create files";
}

TEST(InfoReport, OnlyTheExactFirstArgumentAsksForTheReport) {
  TempWorkDir wd;
  // "-info" second, after the working directory: a calculation run
  const RUN_RESULT run = RUN_TORVELIX(wd.dir, {".", "-info"});
  EXPECT_EQ(run.out.find("[PARAMETERS-INPUT]"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(wd.dir / "OUTPUT")) << "a calculation run prepares OUTPUT/";
  // Without this, the directory from the first run would make the EXPECT_FALSE in the loop fail.
  std::filesystem::remove_all(wd.dir / "OUTPUT");
  // otherwise written, it is no working directory either: nothing is run
  for (const char* arg : {"-INFO", "x"}) {
    const RUN_RESULT other = RUN_TORVELIX(wd.dir, {arg, "-info"});
    EXPECT_EQ(other.status, 1) << arg;
    EXPECT_EQ(other.out.find("[PARAMETERS-INPUT]"), std::string::npos) << arg;
    EXPECT_FALSE(std::filesystem::exists(wd.dir / "OUTPUT")) << arg;
  }
}
