// Rows of a fit: the experiment's melt and mineral turned into the program's
// single-cation fractions, iron split, end-member fractions, melt activities
// and melt parameters, all by the program's own routines. Also the evaluation
// of a loaded thermometer through the program's saturation-temperature routine.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "modules/_lib_chemistry.h"
#include "modules/_lib_fe.h"
#include "modules/_lib_thermometry.h"
#include "tools/calibrate/calib.h"

namespace {


/// Oxide wt% vector of the program from the columns of an experiment; total
/// iron as FeO. `keep_cr` keeps Cr2O3 (minerals); the melt drops it as the
/// sample set-up does.
RVec WT_VECTOR(const std::map<std::string, double>& cols, bool keep_cr) {
  RVec wt;
  ARR_ALLOCATE_F_1(wt, CHEM.noxides());
  for (const auto& [name, v] : cols) {
    if (name == "FeO" || name == "Fe2O3") continue;
    const std::string ox = name == "FeOt" ? "FeO" : name;
    if (ox == "Cr2O3" && !keep_cr) continue;
    const int i = CHEM_OXIDEINDEX(ox);
    if (i >= 1) wt(i) = v;
  }
  return wt;
}

double MASS_PER_CATION(int i) { return CHEM.oxides(i).mass / CHEM.oxides(i).cations; }

/// Ilmenite–hematite solid solution: divalent iron pairs with the Ti not
/// paired by Mg and Mn (charge balance on two cations and three oxygens), the
/// rest of the iron is ferric. Rewrites FeO and Fe2O3 of `wt`.
void ILMENITE_STOICHIOMETRIC_IRON(RVec& wt) {
  const CHEM_INDEX_T& ix = CHEM.ix;
  auto moles = [&](int i) { return wt(i) / MASS_PER_CATION(i); };
  const double fe = moles(ix.FeO) + moles(ix.Fe2O3);
  const double fe2 = std::clamp(moles(ix.TiO2) - moles(ix.MgO) - moles(ix.MnO), 0.0, fe);
  wt(ix.FeO) = fe2 * MASS_PER_CATION(ix.FeO);
  wt(ix.Fe2O3) = (fe - fe2) * MASS_PER_CATION(ix.Fe2O3);
}

void SET_SYSTEM(double T_K, double P_kbar, double logfo2, double fe_ratio) {
  SYSTEM_T& s = CHEM.system;
  s.t = T_K;
  s.p = P_kbar;
  s.log_fo2 = logfo2;
  s.buffer_index = CHEM.ix.QFM;
  s.buffer_shift = 0.0;
  s.fe_ratio = fe_ratio;
}

}  // namespace

void CALIB_SET_MELT(const EXPT_T& e, RVec& x, RVec& ml, double& fe_ratio) {
  const double T_K = e.T_C + kZeroCelsius_K;
  PHASE_T& melt = CHEM.melt();
  melt.wt = WT_VECTOR(e.liq, false);
  // The water of a hydrous liquid is the melt's oxide H2O, as a sample's column is.
  if (e.hydrous) melt.wt(CHEM.ix.H2O) = e.h2o_wt;
  CHEM_PHASEFROMWT(melt);
  // As the sample set-up does for a known temperature: split on x, then on ml
  // with the ratio of the split x.
  const double r1 = FERAT_GETRATIO(FERAT.FE_MODEL, melt.x, T_K, e.logfo2, e.P_kbar);
  FERAT_CALC(melt.x, r1);
  const double r2 = FERAT_GETRATIO(FERAT.FE_MODEL, melt.x, T_K, e.logfo2, e.P_kbar);
  FERAT_CALC(melt.ml, r2);
  x = melt.x;
  ml = melt.ml;
  fe_ratio = r2;
}

bool CALIB_AL_PARTITION(const PHASE_DEF& def, const std::string& member, int model) {
  return model == 1 && member == "Al" && (def.code == "Ag" || def.code == "Pg" || def.code == "Op");
}

void CALIB_LOAD(const std::string& dir) {
  const std::filesystem::path here = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  CHEM_RESET();
  CHEM_INIT();
  std::filesystem::current_path(here);
}

int CALIB_PHASE_INDEX(const std::string& code) {
  for (int i = 1; i <= CHEM.nphases(); ++i)
    if (CHEM.phases(i).code == code) return i;
  return -1;
}

std::vector<ROW_T> CALIB_BUILD_ROWS(const PHASE_DEF& def, const std::vector<EXPT_T>& ex,
                                    const std::vector<std::string>& model_dirs) {
  std::vector<ROW_T> rows;
  const int nm = static_cast<int>(def.members.size());
  for (int m = 0; m < kActivityModels; ++m) {
    CALIB_LOAD(model_dirs[m]);
    const int ip = CALIB_PHASE_INDEX(def.code);
    int ir = 0;
    for (int k = 0; k < static_cast<int>(ex.size()); ++k) {
      const EXPT_T& e = ex[k];
      if (m == 0) {
        ROW_T r;
        r.expt = k;
        r.citation = e.citation;
        r.hydrous = e.hydrous;
        r.liq_wt = e.liq;
        r.T_K = e.T_C + kZeroCelsius_K;
        r.P_kbar = e.P_kbar;
        r.logfo2 = e.logfo2;
        CALIB_SET_MELT(e, r.melt_x, r.melt_ml, r.fe_ratio);
        PHASE_T mineral = CHEM.phases(ip);
        mineral.wt = WT_VECTOR(e.min, true);
        if (mineral.index == CHEM.ix.Il) ILMENITE_STOICHIOMETRIC_IRON(mineral.wt);
        CHEM_PHASEFROMWT(mineral);
        for (int j = 1; j <= nm; ++j) r.xm.push_back(mineral.minals(j).x);
        SET_SYSTEM(r.T_K, r.P_kbar, r.logfo2, r.fe_ratio);
        for (const std::string& name : CALIB_CANDIDATES()) r.par.push_back(CHEM_PARAMSGET(r.melt_x, CHEM.system, name));
        rows.push_back(std::move(r));
      }
      ROW_T& r = rows[ir++];
      for (int j = 1; j <= nm; ++j)
        r.act[m].push_back(CHEM_PHASEMINALGETACTIVITY(CHEM.phases(ip).minals(j), r.melt_x));
      r.melt_al = r.melt_x(CHEM.ix.Al2O3);
      r.xfit[m] = r.xm;
      for (int j = 0; j < nm; ++j)
        if (CALIB_AL_PARTITION(def, def.members[j].name, m))
          for (int o = 0; o < nm; ++o)
            if (o != j) r.xfit[m][o] = r.xm[j] < 1.0 ? r.xm[o] / (1.0 - r.xm[j]) : 0.0;
    }
  }
  return rows;
}

PRED_T CALIB_PREDICT_MELT(int iphase, const RVec& x, const RVec& ml, double T_K, double P_kbar, double logfo2,
                          double fe_ratio) {
  PRED_T out;
  CHEM.melt().x = x;
  CHEM.melt().ml = ml;
  SET_SYSTEM(T_K, P_kbar, logfo2, fe_ratio);
  PHASE_T& ph = CHEM.phases(iphase);
  ph.t = T_K;
  int status = 0;
  THERMO_PHASEGET(ph, ph.t, status);
  if (status != 0 || !std::isfinite(ph.t)) return out;
  out.ok = true;
  out.T_K = ph.t;
  for (const MINAL_T& m : ph.minals) out.x_sat.push_back(m.x);
  THERMO_PHASEGETCOMPOS(T_K);
  double s = 0.0;
  for (const MINAL_T& m : ph.minals) s += m.x;
  for (const MINAL_T& m : ph.minals) out.x_texp.push_back(s > 0.0 ? m.x / s : 0.0);
  return out;
}

PRED_T CALIB_PREDICT(int iphase, const ROW_T& row) {
  return CALIB_PREDICT_MELT(iphase, row.melt_x, row.melt_ml, row.T_K, row.P_kbar, row.logfo2, row.fe_ratio);
}

void CALIB_APPLY(int iphase, const PHASE_FIT& fit) {
  PHASE_T& ph = CHEM.phases(iphase);
  for (int j = 1; j <= ph.minals.size(); ++j) {
    MINAL_T& m = ph.minals(j);
    const MEMBER_FIT& f = fit.members[j - 1];
    if (!f.has_block) continue;
    if (m.term_coef.size() != 4 + static_cast<int>(f.coefs.size()))
      throw std::logic_error("coefficients of " + ph.code + " do not match the loaded equations");
    m.term_coef(1) = f.c1;
    m.coef_inv_t = f.inv_t;
    m.coef_p_t = f.coef_p;
    m.coef_logfo2 = f.use_logfo2 ? f.logfo2 : 0.0;
    for (std::size_t k = 0; k < f.coefs.size(); ++k) m.term_coef(5 + static_cast<int>(k)) = f.coefs[k];
  }
}
