// The CIPW norm: the melt's oxides, in moles, allotted to the normative
// minerals in the usual order, then weighed.
#include "modules/_lib_norm.h"

#include <algorithm>

#include "modules/_lib_chemistry.h"

namespace {

/// CaO per P2O5 of apatite, Ca5(PO4)3(OH, F) without its anion, mol/mol.
constexpr double kApatiteCaPerP = 10.0 / 3.0;

/// Oxide moles of the norm; `fe` is FeO + MnO, `mg` MgO + NiO.
struct OXIDE_MOLES_T {
  double si = 0, ti = 0, al = 0, fe3 = 0, fe = 0, mg = 0, ca = 0, na = 0, k = 0, p = 0;
};

/// Molar masses of the norm's oxides, g/mol; `fe` and `mg` are the means of
/// their groups, so that the norm weighs what the melt weighs.
struct OXIDE_MASSES_T {
  double si = 0, ti = 0, al = 0, fe3 = 0, fe = 0, mg = 0, ca = 0, na = 0, k = 0, p = 0;
};

/// The norm in moles of each mineral's formula (as written in CIPW_NORM_T);
/// `x_mg` is Mg / (Mg + Fe2+) of diopside, hypersthene and olivine.
struct NORM_MOLES_T {
  double q = 0, c = 0, or_ = 0, ab = 0, an = 0, lc = 0, ne = 0, kp = 0, ac = 0, ns = 0, ks = 0, di = 0, wo = 0,
         hy = 0, ol = 0, cs = 0, mt = 0, hm = 0, il = 0, ru = 0, ap = 0;
  double x_mg = 0;
  double si_lacking = 0;
};

double MOLES(const RVec& wt, int i) { return i > 0 && wt(i) > 0.0 ? wt(i) / CHEM.oxides(i).mass : 0.0; }
double WT(const RVec& wt, int i) { return i > 0 && wt(i) > 0.0 ? wt(i) : 0.0; }

/// Mean molar mass of a group of two oxides, or the first's for none.
double GROUP_MASS(const RVec& wt, int a, int b) {
  const double moles = MOLES(wt, a) + MOLES(wt, b);
  return moles > 0.0 ? (WT(wt, a) + WT(wt, b)) / moles : CHEM.oxides(a).mass;
}

void READ_OXIDES(const RVec& wt, OXIDE_MOLES_T& n, OXIDE_MASSES_T& m) {
  const CHEM_INDEX_T& ix = CHEM.ix;
  n = {MOLES(wt, ix.SiO2), MOLES(wt, ix.TiO2), MOLES(wt, ix.Al2O3), MOLES(wt, ix.Fe2O3),
       MOLES(wt, ix.FeO) + MOLES(wt, ix.MnO), MOLES(wt, ix.MgO) + MOLES(wt, ix.NiO), MOLES(wt, ix.CaO),
       MOLES(wt, ix.Na2O), MOLES(wt, ix.K2O), MOLES(wt, ix.P2O5)};
  const auto mass = [](int i) { return CHEM.oxides(i).mass; };
  m = {mass(ix.SiO2), mass(ix.TiO2), mass(ix.Al2O3), mass(ix.Fe2O3), GROUP_MASS(wt, ix.FeO, ix.MnO),
       GROUP_MASS(wt, ix.MgO, ix.NiO), mass(ix.CaO), mass(ix.Na2O), mass(ix.K2O), mass(ix.P2O5)};
}

/// Takes up to `want` from `left`; returns what it took.
double TAKE(double& left, double want) {
  const double t = std::max(0.0, std::min(left, want));
  left -= t;
  return t;
}

/// Apatite, ilmenite, feldspars, acmite, magnetite, anorthite, corundum,
/// diopside, hypersthene: everything but the silica.
void ALLOT_CATIONS(OXIDE_MOLES_T& n, NORM_MOLES_T& r) {
  r.ap = TAKE(n.p, n.ca / kApatiteCaPerP);
  n.ca -= kApatiteCaPerP * r.ap;
  r.il = TAKE(n.fe, n.ti);
  r.ru = n.ti - r.il;
  r.or_ = TAKE(n.al, n.k);
  r.ks = n.k - r.or_;
  r.ab = TAKE(n.al, n.na);
  const double na_left = n.na - r.ab;
  r.ac = TAKE(n.fe3, na_left);
  r.ns = na_left - r.ac;
  r.mt = TAKE(n.fe, n.fe3);
  r.hm = n.fe3 - r.mt;
  r.an = TAKE(n.al, n.ca);
  n.ca -= r.an;
  r.c = n.al;
  double fm = n.fe + n.mg;
  r.x_mg = fm > 0.0 ? n.mg / fm : 0.0;
  r.di = TAKE(fm, n.ca);
  r.wo = n.ca - r.di;
  r.hy = fm;
}

double SILICA_NEEDED(const NORM_MOLES_T& r) {
  return 6.0 * (r.or_ + r.ab) + 2.0 * (r.an + r.di) + r.wo + r.hy + 4.0 * r.ac + r.ns + r.ks;
}

/// Turns up to all of `from` into `to` (`to_per_from` formula units each),
/// each freeing `freed` silica, until the lacking silica `d` is made good.
void DESILICATE(double& from, double& to, double to_per_from, double freed, double& d) {
  const double n = std::min(from, d / freed);
  from -= n;
  to += to_per_from * n;
  d -= freed * n;
}

/// The silica-deficiency steps, in their order, until no silica is lacking.
void MAKE_GOOD_SILICA(NORM_MOLES_T& r, double d) {
  DESILICATE(r.hy, r.ol, 0.5, 0.5, d);  // 2 Hy -> Ol + SiO2
  DESILICATE(r.ab, r.ne, 1.0, 4.0, d);  // Ab -> Ne + 4 SiO2
  DESILICATE(r.or_, r.lc, 1.0, 2.0, d);  // Or -> Lc + 2 SiO2
  DESILICATE(r.wo, r.cs, 0.5, 0.5, d);  // 2 Wo -> Cs + SiO2
  double di_to_ol = 0.0;
  DESILICATE(r.di, di_to_ol, 0.5, 1.0, d);  // 2 Di -> Cs + Ol + 2 SiO2
  r.cs += di_to_ol;
  r.ol += di_to_ol;
  DESILICATE(r.lc, r.kp, 1.0, 2.0, d);  // Lc -> Kp + 2 SiO2
  r.si_lacking = d;
}

CIPW_NORM_T WEIGH(const NORM_MOLES_T& r, const OXIDE_MASSES_T& m, double scale) {
  const double fm = r.x_mg * m.mg + (1.0 - r.x_mg) * m.fe;
  CIPW_NORM_T w;
  w.Q = r.q * m.si * scale;
  w.C = r.c * m.al * scale;
  w.Or = r.or_ * (m.k + m.al + 6.0 * m.si) * scale;
  w.Ab = r.ab * (m.na + m.al + 6.0 * m.si) * scale;
  w.An = r.an * (m.ca + m.al + 2.0 * m.si) * scale;
  w.Lc = r.lc * (m.k + m.al + 4.0 * m.si) * scale;
  w.Ne = r.ne * (m.na + m.al + 2.0 * m.si) * scale;
  w.Kp = r.kp * (m.k + m.al + 2.0 * m.si) * scale;
  w.Ac = r.ac * (m.na + m.fe3 + 4.0 * m.si) * scale;
  w.Ns = r.ns * (m.na + m.si) * scale;
  w.Ks = r.ks * (m.k + m.si) * scale;
  w.Di = r.di * (m.ca + fm + 2.0 * m.si) * scale;
  w.Wo = r.wo * (m.ca + m.si) * scale;
  w.Hy = r.hy * (fm + m.si) * scale;
  w.Ol = r.ol * (2.0 * fm + m.si) * scale;
  w.Cs = r.cs * (2.0 * m.ca + m.si) * scale;
  w.Mt = r.mt * (m.fe + m.fe3) * scale;
  w.Hm = r.hm * m.fe3 * scale;
  w.Il = r.il * (m.fe + m.ti) * scale;
  w.Ru = r.ru * m.ti * scale;
  w.Ap = r.ap * (kApatiteCaPerP * m.ca + m.p) * scale;
  w.silica_lacking = r.si_lacking * m.si * scale;
  return w;
}

}  // namespace

CIPW_NORM_T CIPW_NORM(const RVec& wt) {
  const CHEM_INDEX_T& ix = CHEM.ix;
  OXIDE_MOLES_T n;
  OXIDE_MASSES_T m;
  READ_OXIDES(wt, n, m);
  double total = 0.0;
  for (int i : {ix.SiO2, ix.TiO2, ix.Al2O3, ix.Fe2O3, ix.FeO, ix.MnO, ix.MgO, ix.CaO, ix.Na2O, ix.K2O, ix.P2O5, ix.NiO})
    total += WT(wt, i);
  if (!(total > 0.0)) return CIPW_NORM_T{};
  NORM_MOLES_T r;
  ALLOT_CATIONS(n, r);
  const double needed = SILICA_NEEDED(r);
  if (n.si >= needed)
    r.q = n.si - needed;
  else
    MAKE_GOOD_SILICA(r, needed - n.si);
  return WEIGH(r, m, 100.0 / total);
}

double CIPW_RESIDUA(const CIPW_NORM_T& norm) { return norm.Q + norm.Or + norm.Ab + norm.Ne + norm.Lc + norm.Kp; }
