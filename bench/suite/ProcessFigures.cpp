/*
 * Takes the process figures from Linux's /proc text files and counts catalog rows through a
 * read-only connection. Where a /proc file cannot be opened the figures stay zero and nothing is
 * raised.
 */
#include "bench/suite/ProcessFigures.h"

#include <fstream>
#include <sstream>

#include "host/db/KxSQLiteDatabase.h"

namespace varnholt::bench {

IOFigures IOFigures::now() {
  IOFigures figures;
  std::ifstream in("/proc/self/io");
  std::string key;
  std::int64_t value = 0;
  // The file is pairs of a key with its colon and a number; keys not named below are passed over.
  while (in >> key >> value) {
    if (key == "wchar:") figures.callBytes = value;
    if (key == "write_bytes:") figures.storageBytes_ = value;
    if (key == "cancelled_write_bytes:") figures.cancelledBytes = value;
  }
  return figures;
}

void resetPeakRSS() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
}

std::int64_t peakRSS() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // The kernel gives this line in kB: "VmHWM: 2048 kB" returns 2097152.
    if (line.rfind("VmHWM:", 0) == 0) {
      std::istringstream fields(line.substr(6));
      std::int64_t kb = 0;
      fields >> kb;
      return kb * 1024;
    }
  }
  return 0;
}

std::int64_t catalogRows(const std::string& path) {
  host::KxSQLiteDatabase db(path, host::OpenMode::readOnly);
  std::int64_t rows = 0;
  for (const host::Value& table : db.gatherArray("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'")) {
    rows += db.firstRow("SELECT count(*) FROM \"" + table.toString() + "\"")->at(0).integer().value_or(0);
  }
  return rows;
}

}  // namespace varnholt::bench
