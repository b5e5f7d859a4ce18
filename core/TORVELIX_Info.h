// The "-info" description report for front-ends.
#pragma once

/// Prints the description report on standard output.
void TORVELIX_INFO();
