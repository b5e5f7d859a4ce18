// The olivine routes, ROUTE PEC (melt inclusions corrected to their host
// olivine) and ROUTE PRIMARY (olivine added to a target Fo): one sample's
// correction, its console notes and its one result row.
#pragma once

#include "core/TORVELIX_RunRecord.h"

/// Corrects the sample DATA_DATAREAD set up and writes its row to
/// OUTPUT/00000001.Z7.TXT and its line to OUTPUT/OUTPUT.TXT; a sample that
/// cannot be corrected is reported by name and line, gets no row, and the
/// run is marked to end with status 1.
void OLIVINE_ROUTE_SAMPLE(RUN_RECORD_T& run);
