#include "formats/phase_format.h"

// Placeholder until the engine exists: filled in by the engine work.
void PhaseFormat::writePatterns(const InferenceEngine&, const std::string&) {}
