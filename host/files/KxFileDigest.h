#pragma once
// A content digest of a file, so that a catalog can tell later which file it was made from.
#include <atomic>
#include <cstdint>
#include <string>

namespace varnholt::host::KxFileDigest {

// The SHA-256 of the file's bytes as lower-case hex, read in one pass. Raises
// ScriptError naming the file when it cannot be opened or read, or once `*cancel` reads
// true (checked between reads of 64 KiB).
std::string sha256OfFile(const std::string& path, const std::atomic<bool>* cancel = nullptr);

// The SHA-256 of `bytes` as lower-case hex.
std::string sha256(const std::string& bytes);

}  // namespace varnholt::host::KxFileDigest
