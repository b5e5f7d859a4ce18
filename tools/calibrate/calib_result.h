// Results of the calibration of one mineral, the check of the physics rules
// on the written set, and the validation report written from them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tools/calibrate/calib.h"

/// One liquid of the assemblage file, made ready once.
struct LIQ_T {
  const EXPT_T* e = nullptr;
  RVec x, ml;
  double fe_ratio = 0.0;
  std::map<std::string, int> flag;  // phase code -> CALIB_ASSEMBLAGE_FLAG
  bool dry = false;                 // water reported at most 0.5 wt%, or a 1-atm run
  int water_class = 0;              // CALIB_WATER_CLASS
};

/// Everything measured for one mineral.
struct RESULT_T {
  const PHASE_DEF* def = nullptr;
  int n_expt = 0, n_cit = 0;
  int n_hydrous = 0;                      // of the experiments, from the hydrous set
  std::vector<int> water_class;           // per row: CALIB_WATER_CLASS of its experiment
  int fo2_given = 0, fo2_buffer = 0, fo2_qfm = 0;
  std::vector<ROW_T> rows;
  std::vector<PRED_T> cv, fit;            // per row: held-out and in-sample predictions
  std::vector<bool> strict;               // per row: passes the stricter water filter
  std::vector<PRED_T> cv_strict;          // per row: held out of the fit on strict rows only
  int n_cit_strict = 0;
  std::map<int, double> liq_T;            // liquid index -> predicted saturation T (K), out of publication
  int n_assemblage_limits = 0, n_rule_limits = 0;
  PHASE_FIT final_fit;
};

/// One physics rule checked on the written set over the reference melts.
struct RULE_CHECK_T {
  std::string rule;       // what must hold
  int cases = 0;          // melt, phase and condition combinations checked
  int violations = 0;
  std::string worst;      // the largest violation, in words
};

/// Checks the physics rules on the thermometer files in `dir` (loads them).
std::vector<RULE_CHECK_T> CALIB_CHECK_RULES(const std::vector<REF_MELT_T>& melts, const std::string& dir);

/// Saturation temperatures of every phase in the reference melts at QFM,
/// 1 bar and 5 kbar, by the files in `dir` (a Markdown table).
std::string CALIB_REFERENCE_MELTS_MD(const std::vector<REF_MELT_T>& melts, const std::string& dir);
/// Saturation temperatures of every phase in the MORB reference melts dry and
/// with 3 wt% H2O at 2 kbar and QFM, and their depression (a Markdown table).
std::string CALIB_WATER_MD(const std::vector<REF_MELT_T>& melts, const std::string& dir);
/// Response of each saturation temperature of the reference melts to fO2 at 1 bar, per mineral.
std::string CALIB_FO2_SENSITIVITY_MD(const std::vector<REF_MELT_T>& melts, const std::string& dir);

void CALIB_WRITE_PLOT_DATA(const std::vector<RESULT_T>& res, const std::vector<LIQ_T>& liquids, const std::string& work);
void CALIB_WRITE_REPORT(const std::vector<RESULT_T>& res, const std::vector<LIQ_T>& liquids,
                        const std::vector<RULE_CHECK_T>& rules, const std::string& melts_md, const std::string& docs,
                        const std::string& notes);
/// One console line of a phase's cross-validated figures.
std::string CALIB_SUMMARY_LINE(const RESULT_T& R);
