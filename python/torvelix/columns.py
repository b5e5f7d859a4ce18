"""Column titles of the program's result tables and the package's names for them.

Naming scheme (see the README): ``<subject>_<quantity>_<unit>``. The subject
is ``melt`` or a mineral code (Ol, Pl, Ag, Pg, Op, Il, Mt, Sf). Unit endings:
``_C`` degrees Celsius, ``_K`` a temperature difference in kelvin, ``_kbar``,
``_wt`` wt% of an oxide (or element) in that phase, ``_wt_pct`` / ``_mol_pct``
/ ``_vol_pct`` percent of the system, ``_prop_pct`` percent of one step's
crystals, ``_rel`` a trace-element concentration relative to the starting
melt. End-members (``Ol_Fo``, ``Pl_An``, ``Ag_Wo``, ``Sf_NiS``) are mol%, Mg
numbers (``_Mg_number``) are 100 Mg/(Mg+Fe2+), molar.
"""

import re
from typing import NamedTuple, Optional

from .oxides import OXIDES
from .phases import SULFIDE, prefix

# Kinds of column: they decide the dtype and which cells stand for "not present".
ID = "id"
CONDITION = "condition"
SATURATION_T = "saturation_T"
SATURATION_DT = "saturation_dT"
AMOUNT = "amount"
PROPORTION = "proportion"
PRESENCE = "presence"
ASSEMBLAGE = "assemblage"
OXIDE = "oxide"
END_MEMBER = "end_member"
MG_NUMBER = "mg_number"
MELT_MG_FRACTION = "melt_mg_fraction"
TRACE = "trace"
SULFIDE_RATIO = "sulfide_ratio"
OLIVINE_SULFIDE_KD = "olivine_sulfide_kd"
TOTAL_IRON = "total_iron"
GIVEN = "given"
OTHER = "other"
DROP = "drop"

#: Kinds that describe the composition of a phase.
COMPOSITION_KINDS = (OXIDE, END_MEMBER, MG_NUMBER, TRACE)


class Column(NamedTuple):
    name: Optional[str]
    kind: str
    phase: Optional[str] = None


_FIXED = {
    "#": Column("sample_no", ID),
    "Sample": Column("sample", ID),
    "%cryst(mol%)": Column("cryst_mol_pct", CONDITION),
    "%cryst(wt%)": Column("cryst_wt_pct", CONDITION),
    "%cryst(vol%)": Column("cryst_vol_pct", CONDITION),
    "T(C)": Column("T_C", CONDITION),
    "P(kb)": Column("P_kbar", CONDITION),
    "log(fO2)": Column("log_fO2", CONDITION),
    "dQFM": Column("dQFM", CONDITION),
    "dNNO": Column("dNNO", CONDITION),
    "dIW": Column("dIW", CONDITION),
    "Melt(wt%)": Column("melt_wt_pct", AMOUNT, "Lq"),
    "Sil/Sf": Column("silicate_sulfide_ratio", SULFIDE_RATIO, SULFIDE),
    # The program's title is cut to its 10-character field.
    "Sil/Sf.Pro": Column("silicate_sulfide_step_ratio", SULFIDE_RATIO, SULFIDE),
    "Sil/Sf.Prop": Column("silicate_sulfide_step_ratio", SULFIDE_RATIO, SULFIDE),
    "SCSS(wt%)": Column("melt_SCSS_wt", CONDITION),
    "S6-/SCSS": Column("melt_SCSS_S6_fraction", CONDITION),
    "MG#": Column("melt_Mg_number", MELT_MG_FRACTION, "Lq"),
    "Fe2/Fe*": Column("melt_Fe2_Fe_total", CONDITION),
    "FeO*(wt%)": Column("melt_FeOt_wt", TOTAL_IRON, "Lq"),
    "ID(SQ)": Column("assemblage_id", ASSEMBLAGE),
    "SUM(mol)": Column("system_mol", CONDITION),
    "SF(Ni/(Ni+Fe))": Column("Sf_Ni_NiFe_molar", SULFIDE_RATIO, SULFIDE),
    "SF(Ni/(Ni+Fe)),wt%": Column("Sf_Ni_NiFe_mass", SULFIDE_RATIO, SULFIDE),
    "OL/SF(Fe-Ni)": Column("KD_FeNi_Ol_Sf", OLIVINE_SULFIDE_KD, SULFIDE),
    # The H2O fluid exsolved since the start (wt% of the starting melt) and the
    # melt's H2O solubility at the row's T and P (0 for a dry melt).
    "Fl(wt%)": Column("fluid_wt_pct", CONDITION),
    "H2Osat(wt%)": Column("melt_H2O_saturation_wt", CONDITION),
    # The olivine routes (PEC, PRIMARY): one row per sample. T(C) is the
    # corrected melt's olivine saturation (an inclusion's entrapment
    # temperature), T0(C) the melt's as analysed; Fo0 and Fo the equilibrium
    # olivine's Fo, 100 Mg/(Mg+Fe2+), as analysed and corrected (its Mg
    # number, not the Fo end-member's mol%); the olivine added is wt% of the
    # melt as analysed (negative: removed); FeOt (all iron as FeO) as
    # analysed, corrected and their difference.
    "T0(C)": Column("T_analysed_C", CONDITION),
    "Fo(host)": Column("Fo_host", CONDITION),
    "Fo(target)": Column("Fo_target", CONDITION),
    "Fo0": Column("Ol_Mg_number_analysed", CONDITION),
    "Fo": Column("Ol_Mg_number", CONDITION),
    "Ol.add(wt%)": Column("Ol_added_wt_pct", CONDITION),
    "MgO0(wt%)": Column("melt_MgO_analysed_wt", CONDITION),
    "FeOt0(wt%)": Column("melt_FeOt_analysed_wt", CONDITION),
    "FeOt(wt%)": Column("melt_FeOt_wt", TOTAL_IRON, "Lq"),
    "dFeOt(wt%)": Column("melt_FeOt_correction_wt", CONDITION),
    "Kd(Fe-Mg)": Column("KD_FeMg_Ol_melt", CONDITION),
    "Fe3/Fe2": Column("melt_Fe3_Fe2", CONDITION),
    "Steps": Column("steps", ID),
}

#: The sulfide's FeO, NiO and S cells hold the wt% of the elements Fe, Ni and S.
_SULFIDE_ELEMENTS = {"FeO": "Fe", "NiO": "Ni", "S": "S"}

_PHASE = r"(?P<ph>[A-Z][a-z])"
_OXIDE = "(?P<ox>" + "|".join(re.escape(o) for o in OXIDES) + ")"
_PATTERNS = [
    (re.compile(rf"^{_PHASE}\.T\(C\)$"), lambda m: Column(f"{m['ph']}_T_C", SATURATION_T, m["ph"])),
    (re.compile(rf"^{_PHASE}\.dT$"), lambda m: Column(f"{m['ph']}_dT_K", SATURATION_DT, m["ph"])),
    (re.compile(rf"^{_PHASE}\(wt%\)$"), lambda m: Column(f"{m['ph']}_wt_pct", AMOUNT, m["ph"])),
    (re.compile(rf"^{_PHASE}\.Prop\(%\)$"), lambda m: Column(f"{m['ph']}_prop_pct", PROPORTION, m["ph"])),
    (re.compile(rf"^{_PHASE}\(SQ\)$"), lambda m: Column(f"{m['ph']}_present", PRESENCE, m["ph"])),
    (re.compile(rf"^{_PHASE}\(CUM\)$"), lambda m: Column(None, DROP, m["ph"])),
    (re.compile(rf"^{_PHASE}\(mg#\)$"), lambda m: Column(f"{m['ph']}_Mg_number", MG_NUMBER, m["ph"])),
    (re.compile(rf"^{_PHASE}\.{_OXIDE}\(wt%\)$"), lambda m: _oxide_column(m["ph"], m["ox"])),
    (re.compile(rf"^{_PHASE}\.X(?P<em>\w+)$"), lambda m: _end_member_column(m["ph"], m["em"])),
    (re.compile(rf"^{_PHASE}\.{_OXIDE}\(exp\)$"),
     lambda m: Column(f"{m['ph']}_{m['ox']}_wt_given", GIVEN, m["ph"])),
    (re.compile(rf"^d{_PHASE}\.(?P<em>\w+)\(exp\)$"),
     lambda m: Column(f"{m['ph']}_{m['em']}_given_minus_model", GIVEN, m["ph"])),
    (re.compile(rf"^{_PHASE}\.(?P<em>\w+)\(exp\)$"), lambda m: Column(f"{m['ph']}_{m['em']}_given", GIVEN, m["ph"])),
    (re.compile(rf"^{_PHASE}\.(?P<el>[A-Z][a-z]?)$"),
     lambda m: Column(f"{prefix(m['ph'])}_{m['el']}_rel", TRACE, m["ph"])),
]


def describe(title):
    """The package's Column for a result-table title (blanks around it ignored)."""
    text = str(title).strip()
    if not text or text.startswith("Unnamed:"):
        return Column(None, DROP)
    if text in _FIXED:
        return _FIXED[text]
    for pattern, make in _PATTERNS:
        match = pattern.match(text)
        if match:
            return make(match)
    return Column(re.sub(r"\W+", "_", text).strip("_"), OTHER)


def melt_oxide(oxide):
    """Column of an oxide (or FeOt) in the melt, e.g. ``melt_MgO_wt``."""
    return f"{prefix('Lq')}_{oxide}_wt"


def _oxide_column(code, oxide):
    if code == SULFIDE:
        element = _SULFIDE_ELEMENTS.get(oxide)
        return Column(f"Sf_{element}_wt", OXIDE, code) if element else Column(None, DROP, code)
    return Column(f"{prefix(code)}_{oxide}_wt", OXIDE, code)


def _end_member_column(code, end_member):
    if code == SULFIDE:
        return Column(f"Sf_{end_member}S", END_MEMBER, code)  # FeS and NiS, mol%
    return Column(f"{code}_{end_member}", END_MEMBER, code)
