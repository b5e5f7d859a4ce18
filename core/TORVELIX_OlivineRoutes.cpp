// The olivine routes: the correction asked of a sample (its host's or its
// target Fo, the trapped melt's FeOt from its row, the run's PEC_FEOT or the
// suite's trend), the notes on what the result means, and the sample's row.
#include "core/TORVELIX_OlivineRoutes.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "core/TORVELIX_Data.h"
#include "core/TORVELIX_Pec.h"
#include "modules/_lib_calc.h"
#include "modules/_lib_chemistry.h"
#include "modules/_lib_data.h"
#include "modules/_lib_names.h"
#include "modules/_lib_text.h"

namespace {

/// Characters of the "#" cell, as on the other routes.
constexpr int kSampleNoWidth = 4;

bool PEC_ROUTE() { return CONFIG.route == CONFIG.route_pec; }

OLIVINE_TARGET_T TARGET() {
  const SYSTEM_T& s = CHEM.system;
  OLIVINE_TARGET_T t;
  if (!PEC_ROUTE()) {
    t.fo = s.fo_target.value_or(CONFIG.fo_target);
    return t;
  }
  t.fo = *s.fo_host;
  t.feot_wt = s.feot_initial ? s.feot_initial : CONFIG.pec_feot;
  t.trend_a = CONFIG.pec_feot_a;
  t.trend_b = CONFIG.pec_feot_b;
  return t;
}

std::string SAMPLE_NAMED() { return "sample \"" + NAME_SAFE(TEXT_TRIM(CHEM.system.name)) + "\""; }

/// What the sample's result means beyond its numbers: olivine removed, no
/// olivine on the liquidus as analysed, another mineral above olivine at the end.
void NOTES(const OLIVINE_CORRECTION_T& r, const OLIVINE_TARGET_T& t) {
  const std::string who = PEC_ROUTE() ? "host" : "target";
  if (r.added_wt < 0.0)
    CONSOLE_LINE(" [note] " + SAMPLE_NAMED() +
                 fmt::format(": its melt is more primitive than its {} (its olivine Fo{:.2f} above Fo{:.2f}): olivine "
                             "is removed, {:.2f} wt% of the melt as analysed",
                             who, r.analysed.fo, t.fo, -r.added_wt));
  if (!r.olivine_on_liquidus_at_start)
    CONSOLE_LINE(" [note] " + SAMPLE_NAMED() +
                 fmt::format(": the melt as analysed has no olivine on its liquidus ({} is {:.1f} K above it)",
                             TEXT_TRIM(CHEM.phases(r.start_hotter_phase).name), r.start_hotter_t_k - r.analysed.t_k) +
                 (PEC_ROUTE() ? "" : ": it is not olivine-saturated, and the result is no primary melt"));
  if (r.hotter_phase != 0)
    CONSOLE_LINE(" [note] " + SAMPLE_NAMED() +
                 fmt::format(": the corrected melt has {} on its liquidus, {:.1f} K above olivine",
                             TEXT_TRIM(CHEM.phases(r.hotter_phase).name), r.hotter_t_k - r.melt.t_k) +
                 (PEC_ROUTE() ? std::string() : std::string(": the result is no primary melt")));
}

void CELL_F(std::string_view format, int width, const std::string& title, double value) {
  DATA_OUTPUTROWF(format, width, title, value);
}

void CELLS_CONDITIONS(const OLIVINE_CORRECTION_T& r, const OLIVINE_TARGET_T& t) {
  const SYSTEM_T& s = CHEM.system;
  const int width = std::max(kSampleNoWidth, static_cast<int>(std::to_string(s.sample_no).size()));
  DATA_OUTPUTROWI("(I" + std::to_string(width) + ")", width, "#", s.sample_no);
  DATA_OUTPUTROWS("(A64)", 64, "Sample", NAME_SAFE(s.name));
  CELL_F("(F8.2)", 8, "T(C)", r.melt.t_k - kZeroCelsius_K);
  CELL_F("(F8.2)", 8, "T0(C)", r.analysed.t_k - kZeroCelsius_K);
  CELL_F("(F7.3)", 7, "P(kb)", s.p);
  CELL_F("(F7.2)", 8, "log(fO2)", r.melt.log_fo2);
  CELL_F("(F6.2)", 6, "dQFM", r.melt.log_fo2 - CHEM_LOGFO2(r.melt.t_k, s.p, CHEM.ix.QFM));
  CELL_F("(F10.3)", 10, PEC_ROUTE() ? "Fo(host)" : "Fo(target)", t.fo);
  CELL_F("(F8.3)", 8, "Fo0", r.analysed.fo);
  CELL_F("(F8.3)", 8, "Fo", r.melt.fo);
}

void CELLS_CORRECTION(const OLIVINE_CORRECTION_T& r) {
  const CHEM_INDEX_T& ix = CHEM.ix;
  CELL_F("(F11.4)", 11, "Ol.add(wt%)", r.added_wt);
  const double feot0 = MELT_FEOT_WT(r.analysed.ml), feot = MELT_FEOT_WT(r.melt.ml);
  CELL_F("(F10.4)", 10, "MgO0(wt%)", MELT_OXIDE_WT(r.analysed.ml, ix.MgO));
  CELL_F("(F10.4)", 10, "FeOt0(wt%)", feot0);
  CELL_F("(F10.4)", 10, "FeOt(wt%)", feot);
  CELL_F("(F10.4)", 10, "dFeOt(wt%)", feot - feot0);
  CELL_F("(F10.6)", 10, "Kd(Fe-Mg)", MELT_KD_FE_MG(r.melt));
  CELL_F("(F8.4)", 8, "Fe2/Fe*", r.melt.fe_ratio);
  const double fe2 = r.melt.ml(ix.FeO), fe3 = r.melt.ml(ix.Fe2O3);
  CELL_F("(F8.4)", 8, "Fe3/Fe2", fe2 > 0.0 ? fe3 / fe2 : 0.0);
  DATA_OUTPUTROWI("(I6)", 6, "Steps", r.steps);
}

void CELLS_COMPOSITIONS(const OLIVINE_CORRECTION_T& r) {
  const RVec wt = CHEM_ML1_TO_WT(r.melt.ml);
  for (int j = 1; j <= CHEM.noxides(); ++j)
    CELL_F("(F14.4)", 14, "Lq." + std::string(TEXT_TRIM(CHEM.oxides(j).name)) + "(wt%)", wt(j));
  for (int k = 1; k <= CHEM.ntraces(); ++k)
    CELL_F("(F14.4)", 14, "Lq." + std::string(TEXT_TRIM(CHEM.traces(k).name)), r.melt.trace(k));
  const RVec ol = CHEM_ML1_TO_WT(r.melt.ol_x);
  for (int j = 1; j <= CHEM.noxides(); ++j)
    CELL_F("(F14.4)", 14, "Ol." + std::string(TEXT_TRIM(CHEM.oxides(j).name)) + "(wt%)", ol(j));
}

void WRITE_ROW(const OLIVINE_CORRECTION_T& r, const OLIVINE_TARGET_T& t) {
  DATA_OUTPUTINIT();
  CELLS_CONDITIONS(r, t);
  CELLS_CORRECTION(r);
  CELLS_COMPOSITIONS(r);
  DATA_OUTPUTFILE(kFileAllRows);
  UTIL_COUNTER_DONE(0.0);  // as on the temperature-only route: no path of its own
  const std::string line = "[" + NAME_SAFE(TEXT_TRIM(CHEM.system.name)) + "] T = " +
                           FMT_F(r.melt.t_k - kZeroCelsius_K, 8, 1) + "  Fo" + FMT_F(r.melt.fo, 7, 2) + "  Ol " +
                           FMT_F(r.added_wt, 7, 2) + " wt%";
  const std::string trimmed(TEXT_TRIM(line));
  CONSOLE_LINE(trimmed);
  DATA_APPENDLINE(kFileSummary, trimmed);
  UTIL_CHECK_MARKERS_NOW();
}

}  // namespace

void OLIVINE_ROUTE_SAMPLE(RUN_RECORD_T& run) {
  // a sample takes a fraction of a millisecond: __PAUSE and __STOP are looked at between samples
  UTIL_CHECKPAUSE();
  UTIL_CHECKSTOP();
  CONSOLE_LINE("   [" + NAME_SHOWN(TEXT_TRIM(CHEM.system.name)) + "]");
  const OLIVINE_TARGET_T target = TARGET();
  const OLIVINE_CORRECTION_T r = OLIVINE_CORRECT(target);
  if (!r.ok) {
    DATA_SKIP_SAMPLE(run, r.failure);
    return;
  }
  // An inclusion is corrected by olivine only where olivine crystallized:
  // without olivine on its liquidus, it must come to have it.
  if (PEC_ROUTE() && r.added_wt > 0.0 && !r.olivine_on_liquidus_at_start && r.hotter_phase != 0) {
    DATA_SKIP_SAMPLE(run, fmt::format("no olivine on its liquidus, and none within {:.0f} wt% of added olivine (after "
                                      "{:.2f} wt% its olivine has the host's Fo, and {} is {:.1f} K above it)",
                                      kLiquidusSearchMax_wt, r.added_wt, TEXT_TRIM(CHEM.phases(r.hotter_phase).name),
                                      r.hotter_t_k - r.melt.t_k));
    return;
  }
  NOTES(r, target);
  WRITE_ROW(r, target);
}
