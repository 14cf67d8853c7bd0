#pragma once
// The floor of a conversion: the rows of a catalog written into an empty copy of its
// schema (same tables and indexes, same page size) with prepared statements in one
// transaction, under the same connection settings as a conversion and one sync at the end.
#include <cstdint>
#include <string>

#include "bench/suite/ProcessFigures.h"

namespace varnholt::bench {

struct FloorFigures {
  double seconds = 0;  // the writing alone: reading the rows is not counted
  std::int64_t rows = 0;
  IOFigures io;
};

// Writes the rows of `catalog` into a new database at `floorPath` (which must not exist).
FloorFigures writeFloor(const std::string& catalog, const std::string& floorPath);

}  // namespace varnholt::bench
