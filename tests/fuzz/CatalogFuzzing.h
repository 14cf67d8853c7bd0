#pragma once
// One fuzzing case: bytes that stand for an organizer catalog go through the probe and
// the whole upgrader list into a fresh destination. Shared by the libFuzzer target and
// the regression test that replays what the fuzzer once found.
#include <string_view>

namespace varnholt::fuzz {

// Runs the case in a temporary folder of its own and removes it. Aborts (so the fuzzer
// keeps the input) when the organizer bytes changed, when a failed run left a
// destination, or when a successful run left no finished catalog. Anything the toolkit
// raises is an expected refusal, not a finding.
void convertCatalogBytes(std::string_view bytes);

}  // namespace varnholt::fuzz
