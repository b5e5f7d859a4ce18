// MLIB_NORM: the CIPW norm of a melt (Cross, Iddings, Pirsson & Washington
// 1902, J. Geol. 10, 555-690), anhydrous, in wt%.
#pragma once

#include "modules/_lib_calc.h"

/// Normative minerals, wt% of the anhydrous norm (they sum to 100).
struct CIPW_NORM_T {
  double Q = 0.0;   // quartz SiO2
  double C = 0.0;   // corundum Al2O3
  double Or = 0.0;  // orthoclase K2O.Al2O3.6SiO2
  double Ab = 0.0;  // albite Na2O.Al2O3.6SiO2
  double An = 0.0;  // anorthite CaO.Al2O3.2SiO2
  double Lc = 0.0;  // leucite K2O.Al2O3.4SiO2
  double Ne = 0.0;  // nepheline Na2O.Al2O3.2SiO2
  double Kp = 0.0;  // kalsilite K2O.Al2O3.2SiO2
  double Ac = 0.0;  // acmite Na2O.Fe2O3.4SiO2
  double Ns = 0.0;  // sodium metasilicate Na2O.SiO2
  double Ks = 0.0;  // potassium metasilicate K2O.SiO2
  double Di = 0.0;  // diopside CaO.(Mg,Fe)O.2SiO2
  double Wo = 0.0;  // wollastonite CaO.SiO2
  double Hy = 0.0;  // hypersthene (Mg,Fe)O.SiO2
  double Ol = 0.0;  // olivine 2(Mg,Fe)O.SiO2
  double Cs = 0.0;  // calcium orthosilicate 2CaO.SiO2
  double Mt = 0.0;  // magnetite FeO.Fe2O3
  double Hm = 0.0;  // hematite Fe2O3
  double Il = 0.0;  // ilmenite FeO.TiO2
  double Ru = 0.0;  // rutile TiO2 (titanium beyond the ferrous iron)
  double Ap = 0.0;  // apatite 10/3 CaO.P2O5 (anhydrous, without F)
  /// Silica still lacking after every silica-deficiency step, wt% (0 for any
  /// natural melt; the norm is then not a full one).
  double silica_lacking = 0.0;
};

/// The CIPW norm of oxide wt% `wt` (indexed as CHEM.oxides; S and H2O are left
/// out, MnO counts with FeO and NiO with MgO). The usual order: apatite,
/// ilmenite, orthoclase, albite (acmite and alkali metasilicates for alkalis
/// beyond Al2O3), magnetite from the given Fe2O3 (hematite beyond FeO),
/// anorthite, corundum or diopside (wollastonite beyond MgO + FeO),
/// hypersthene, quartz; with too little silica: olivine, nepheline, leucite,
/// calcium orthosilicate, kalsilite, in that order. All zero for a melt
/// without any of these oxides.
CIPW_NORM_T CIPW_NORM(const RVec& wt);
/// Q + Or + Ab + Ne + Lc + Kp, wt%: the norm's share in the petrogeny's
/// residua system (Bowen 1937; Tuttle & Bowen 1958, GSA Memoir 74).
double CIPW_RESIDUA(const CIPW_NORM_T& norm);
