// Internals of the calibration fit shared by its stages: the form of one
// end-member equation (which terms it has and how its coefficients are held
// inside the physical bounds), its design rows, and stage 1's result.
// See calib_fit.cpp for the procedure and the bounds.
#pragma once

#include <limits>
#include <string>
#include <vector>

#include "tools/calibrate/calib.h"

namespace calib_fit {

/// Number of publication groups of the inner cross-validation.
inline constexpr int kInnerFolds = 5;
/// A term is kept only if it lowers the inner cross-validated mean squared
/// error of ln(x/a) by at least this fraction.
inline constexpr double kMinGain = 0.02;
/// Largest number of composition terms of a major / minor end-member.
inline constexpr int kMaxTermsMajor = 5;
inline constexpr int kMaxTermsMinor = 2;
/// Largest number of melt terms of an Fe-Mg exchange part.
inline constexpr int kMaxTermsExchange = 3;
/// Largest number of terms the whole objective may add after stage 1 (stage 3).
inline constexpr int kMaxAddedTerms = 2;
/// Least data for an end-member equation: rows and publications.
inline constexpr int kMinRows = 15;
inline constexpr int kMinCitations = 3;
/// Scale of 1/T in the design matrix (keeps the columns comparable).
inline constexpr double kInvTScale = 1.0e4;
/// A-priori uncertainty of an experimental temperature, K, and floor of the
/// ln(x/a) scatter, used to weigh the two kinds of residual in the refinement.
inline constexpr double kSigmaT = 20.0;
inline constexpr double kSigmaLnFloor = 0.02;
/// Residual given to an experiment whose saturation temperature cannot be
/// found, K (keeps the refinement from trading rows for failures).
inline constexpr double kFailResidualK = 300.0;
/// Hottest one-bar saturation temperature, K, at which the bound on the
/// pressure slope must still hold (a picrite's olivine liquidus is below it).
inline constexpr double kSlopeBoundT0K = 1700.0;
/// Gauss-Newton iterations, step halvings and the relative gain that ends it.
inline constexpr int kMaxIterations = 12;
inline constexpr int kMaxHalvings = 6;
inline constexpr double kMinObjectiveGain = 1.0e-4;

/// Which terms an end-member equation has.
struct FORM_T {
  bool use_p = true;
  bool use_inv_t = true;
  bool use_lf = false;
  // B held at a bound of the pressure slope, B = p_alpha A + p_gamma C: one
  // coefficient A for both temperature columns (and C for both log fO2 ones).
  bool p_tied = false;
  double p_alpha = 0.0, p_gamma = 0.0;
  // log fO2 coefficient fixed beforehand (NaN: fitted when use_lf).
  double lf_fixed = std::numeric_limits<double>::quiet_NaN();
  // Largest pressure slope B_eff / A_eff, per bar / K (kappa of the header).
  double kappa = 0.0;
  // >= 0: this is the exchange part of an equation that is end-member
  // `base`'s plus this part (no pressure or logfO2 term of its own).
  int base = -1;
  std::vector<int> terms;  // candidate indices
};

bool LF_FIXED(const FORM_T& s);
double QFM_INV_T();
double QFM_P_T();
int NCOEF(const FORM_T& s);
std::vector<double> DESIGN_AT(const ROW_T& r, const FORM_T& s, double T_K);
std::vector<double> DESIGN(const ROW_T& r, const FORM_T& s);
double FIXED_PART(const ROW_T& r, const FORM_T& s, double T_K);
double COEF_A(const FORM_T& s, const std::vector<double>& b);
double COEF_B(const FORM_T& s, const std::vector<double>& b);
double COEF_C(const FORM_T& s, const std::vector<double>& b);
double SLOPE(const FORM_T& s, const std::vector<double>& b, double P_kbar);
double B_LOWEST(double C);
double B_HIGHEST(const FORM_T& s, double A, double C);
double A_LOWEST(const FORM_T& s, double B, double C);
void CLAMP_OWN(const FORM_T& s, std::vector<double>& b);
void PROJECT(const std::vector<FORM_T>& forms, int j, std::vector<std::vector<double>>& b);
bool LSQ(const std::vector<std::vector<double>>& X, const std::vector<double>& y, std::vector<double>& b);
double DOT(const std::vector<double>& a, const std::vector<double>& b);
std::vector<int> MEMBER_ROWS(const std::vector<ROW_T>& rows, const std::vector<int>& train, int j, int m);
double TARGET(const ROW_T& r, int j, int m);
double FORM_TARGET(const ROW_T& r, int j, int m, const FORM_T& s);
bool EXCLUDED(const PHASE_DEF& def, const std::string& name);
bool OFFERED(const PHASE_DEF& def, const MEMBER_DEF& md, int t);
MEMBER_FIT TO_FIT(const FORM_T& s, const std::vector<double>& b);
std::vector<double> SCALED(const MEMBER_FIT& f);
MEMBER_FIT COMPOSE(const MEMBER_FIT& base, const MEMBER_FIT& part);

/// Stage 1 for one activity model: selection and least squares per end-member.
struct STAGE1_T {
  PHASE_FIT fit;                  // the equations as the files give them
  std::vector<MEMBER_FIT> parts;  // each equation's own coefficients (an exchange part alone)
  std::vector<double> own_rms;    // rms of each equation's own fit target
  std::vector<FORM_T> forms;
  std::vector<std::vector<int>> member_rows;
  double major_mse = 0.0;
};

STAGE1_T STAGE1(const PHASE_DEF& def, const std::vector<ROW_T>& rows, const std::vector<int>& train, int m);

}  // namespace calib_fit
