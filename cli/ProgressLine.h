#pragma once
// The one-line progress display of a run on a terminal.
#include <string>

namespace varnholt::cli {

// The progress line for a terminal `columns` wide: the caption cut or padded to the room
// the counts leave, counts dropped from the right when even that does not fit (a negative
// fraction shows only the time passed); always
// shorter than `columns` so it never wraps.
std::string progressLine(const std::string& caption, double fraction, const std::string& elapsed,
                         const std::string& left, size_t columns);
// `text` cut or padded to exactly `columns` characters (UTF-8 sequences count as one,
// control bytes become "?").
std::string fitColumns(const std::string& text, size_t columns);

}  // namespace varnholt::cli
