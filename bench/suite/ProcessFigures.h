#pragma once
// What the suite reads about its own process and about a catalog: bytes written (from
// /proc/self/io), peak resident memory, and the rows of every table.
#include <cstdint>
#include <string>

namespace varnholt::bench {

struct IOFigures {
  std::int64_t callBytes = 0;       // wchar: bytes handed to write calls
  std::int64_t storageBytes_ = 0;   // write_bytes: bytes bound for storage
  std::int64_t cancelledBytes = 0;  // cancelled_write_bytes: dirty pages of files deleted or truncated first
  static IOFigures now();
  // Bytes that reached or will reach storage.
  std::int64_t storageBytes() const { return storageBytes_ - cancelledBytes; }
  IOFigures operator-(const IOFigures& o) const {
    return {callBytes - o.callBytes, storageBytes_ - o.storageBytes_, cancelledBytes - o.cancelledBytes};
  }
  IOFigures operator+(const IOFigures& o) const {
    return {callBytes + o.callBytes, storageBytes_ + o.storageBytes_, cancelledBytes + o.cancelledBytes};
  }
};

// Starts a new peak of resident memory (Linux's clear_refs); peakRSS() reads it in bytes.
void resetPeakRSS();
std::int64_t peakRSS();

// The rows of every table of the catalog.
std::int64_t catalogRows(const std::string& path);

}  // namespace varnholt::bench
