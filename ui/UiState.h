#pragma once
// The windows' own globals (hooks between windows, the shared font, the single windows of a
// run, timer intervals, the viewer's shared picture cache) put back to their start values,
// beside ResetEngineState for the engine's: what tests call so that each starts as a new run would.
void ResetUiState();
