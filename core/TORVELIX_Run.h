// The calculation run: configuration, sample loop, crystallization steps.
#pragma once

/// Runs every sample of the composition table; returns at the end of the run.
void TORVELIX_RUN();
