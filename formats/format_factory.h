#ifndef VARNEL_FORMATS_FORMAT_FACTORY_H
#define VARNEL_FORMATS_FORMAT_FACTORY_H

#include <cstddef>
#include <string>
#include <vector>

#include "formats/phase_format.h"

// Number of file names a format needs: 1, 2 or 3, and 0 for an unknown name (exact match).
int formatFileCount(const std::string& name);

// A new format object over names[first] and the names after it (at least formatFileCount of
// them); the caller owns it. Null for an unknown name.
PhaseFormat* createFormat(const std::string& name, const std::vector<std::string>& names,
                          size_t first);

#endif
