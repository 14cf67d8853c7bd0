// The conversion suite: whole conversions of sample catalogs, one table per run, each
// against its floor (the finished catalog's rows written into an empty copy of its
// schema in one transaction with prepared statements). Usage:
//   varnholt_suite [--million] [--media N]... [--files absent|present|both] [--dir FOLDER]
//                  [--image-read-threads N]
// Default: 10,000 and 100,000 media, files absent and present. Linux only (it reads
// /proc/self for bytes written and peak memory).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/script/KxScriptState.h"
#include "bench/suite/Floor.h"
#include "bench/suite/ProcessFigures.h"
#include "host/app/KxHostSettings.h"
#include "host/app/TnLogger.h"
#include "host/catalog/KxCatalogFile.h"
#include "host/catalog/KxCatalogUpgrade.h"
#include "host/db/KxSQLiteDatabase.h"
#include "modules/pipeline/KxQVLCatalogFile.h"
#include "modules/pipeline/KxQVLCatalogFileUpgrade.h"
#include "tools/SampleCatalog.h"

namespace {

namespace fs = std::filesystem;

// The host script state of this thread, through which the conversion's steps call the host.
lua_State* runState() {
  // Shared by the source check and the steps, which run on this one thread; it lives until the
  // thread ends.
  thread_local varnholt::host::ScriptState state;
  return state.L();
}
namespace CU = varnholt::client::KxCatalogUpgrade;
using Clock = std::chrono::steady_clock;
using varnholt::bench::IOFigures;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The copy's sub-steps, named by the fraction its progress reports when each ends.
const std::map<double, const char*> kCopySubSteps = {
    {0.1, "folders"},          {0.45, "images"},       {0.5, "video durations"}, {0.55, "keywords"},
    {0.6, "faces"},            {0.7, "albums"},        {0.8, "stacks"},          {0.9, "keyword ids"},
    {1.0, "album ids"},
};

// One row of the printed table. Sub-step lines leave rows and peakRSS unset, and the table shows
// blanks for them.
struct Line {
  std::string name;
  double seconds = 0;
  std::optional<std::int64_t> rows;  // rows the step added (net)
  IOFigures io;
  bool sub = false;
  std::int64_t peakRSS = 0;  // the step's own peak (steps only)
};

// What convert() collects and printRun() prints. The conversion's time leaves out the suite's own
// work, so it can be less than the time that passed. copySeconds repeats the copy step's time, to
// be set against copyFloor.
struct RunFigures {
  std::int64_t media = 0;
  bool files = false;
  std::vector<Line> lines;
  double conversion = 0;
  IOFigures conversionIO;
  std::int64_t finalSize = 0;
  std::int64_t finalRows = 0;
  std::int64_t peakRSS = 0;
  varnholt::bench::FloorFigures floor, copyFloor;
  double copySeconds = 0;
};

// Uses decimal units, so 1,234,567 becomes "1.23 MB" and 999 stays "999 B". The limit on u keeps
// the index inside the list, so very large values stay in TB.
std::string human(double bytes) {
  char text[32];
  const char* units[] = {"B", "KB", "MB", "GB", "TB"};
  int u = 0;
  while (bytes >= 1000 && u < 4) {
    bytes /= 1000;
    ++u;
  }
  std::snprintf(text, sizeof text, u == 0 ? "%.0f %s" : "%.2f %s", bytes, units[u]);
  return text;
}

// Divides by the media count, the final size and the floors' times. main() rejects sizes below 1,
// so the first of these is not zero.
void printRun(const RunFigures& run) {
  std::printf("\n== %lld media, image files %s ==\n", static_cast<long long>(run.media), run.files ? "present" : "absent");
  std::printf("%-32s %10s %12s %12s %12s %12s %12s\n", "step", "seconds", "us/medium", "rows added", "written",
              "write calls", "peak RSS");
  // The texts made inside the call live until printf returns, which is why their c_str() pointers
  // can be passed directly. A missing row count and a peak of 0 are printed as blanks.
  auto row = [&](const std::string& name, double seconds, std::optional<std::int64_t> rows, const IOFigures& io,
                 std::int64_t peak = 0) {
    std::printf("%-32s %10.3f %12.1f %12s %12s %12s %12s\n", name.c_str(), seconds,
                seconds * 1e6 / static_cast<double>(run.media), rows ? std::to_string(*rows).c_str() : "",
                human(static_cast<double>(io.storageBytes())).c_str(), human(static_cast<double>(io.callBytes)).c_str(),
                peak ? human(static_cast<double>(peak)).c_str() : "");
  };
  for (const Line& line : run.lines)
    row((line.sub ? "  " : "") + line.name, line.seconds, line.rows, line.io, line.peakRSS);
  // The rows shown here are the total in the finished catalog, while the step lines above show
  // differences.
  row("conversion", run.conversion, run.finalRows, run.conversionIO);
  row("floor (finished catalog's rows)", run.floor.seconds, run.floor.rows, run.floor.io);
  row("floor (the copy's rows)", run.copyFloor.seconds, run.copyFloor.rows, run.copyFloor.io);
  std::printf("final catalog %s; written %.2fx its size (write calls %.2fx); peak RSS %s\n",
              human(static_cast<double>(run.finalSize)).c_str(),
              static_cast<double>(run.conversionIO.storageBytes()) / static_cast<double>(run.finalSize),
              static_cast<double>(run.conversionIO.callBytes) / static_cast<double>(run.finalSize),
              human(static_cast<double>(run.peakRSS)).c_str());
  // A conversion of 3 s against a floor of 1.5 s prints 2.00x.
  std::printf("conversion / floor %.2fx; copy / its floor %.2fx; %.1f us per medium\n", run.conversion / run.floor.seconds,
              run.copySeconds / run.copyFloor.seconds, run.conversion * 1e6 / static_cast<double>(run.media));
  // Shows the finished table at once, even when the output goes to a pipe or a file.
  std::fflush(stdout);
}

// Makes the sample, runs the steps one by one with figures for each, then writes the two floors.
// The work folder must be empty: copy_file below throws if its target exists. Any failure leaves
// as an exception, and main() cleans up.
RunFigures convert(const fs::path& work, std::int64_t media, bool files) {
  RunFigures run;
  run.media = media;
  run.files = files;
  const std::string source = (work / "catalog.qvl14db").string();
  const std::string destination = (work / "converted.tncat").string();
  varnholt::tools::SampleOptions options;
  options.media = media;
  if (files) options.filesDir = (work / "Pictures").string();
  std::fprintf(stderr, "making a sample of %lld media%s...\n", static_cast<long long>(media),
               files ? " with files" : "");
  // Made by a child process, so that the memory the maker leaves behind is not counted
  // in the conversion's peak.
  const pid_t maker = fork();
  if (maker == 0) {
    // An exception must not get out of the child, or it would go on into main()'s handling as a
    // second copy of the suite.
    try {
      varnholt::tools::makeSampleCatalog(source, options);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "cannot make the sample: %s\n", e.what());
      _exit(1);
    }
    // _exit ends the child without running exit handlers or flushing output buffers copied from
    // the parent.
    _exit(0);
  }
  int status = 0;
  // The test for a failed fork comes first, since waitpid with -1 would wait for any child. A
  // maker killed by a signal does not count as exited and is an error too.
  if (maker < 0 || waitpid(maker, &status, 0) != maker || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("cannot make the sample");

  varnholt::bench::resetPeakRSS();
  std::int64_t peak = 0;  // of the whole conversion, from the steps' own peaks
  // Returns the peak since the last reset, keeps the largest in peak and resets the mark for what
  // follows. A second call for the same step would therefore lose that step's figure.
  auto stepPeak = [&] {
    const std::int64_t p = varnholt::bench::peakRSS();
    peak = std::max(peak, p);
    varnholt::bench::resetPeakRSS();
    return p;
  };
  // The whole conversion is measured from here. The suite's own share is gathered in the two
  // variables below and taken off at the end.
  const IOFigures atStart = IOFigures::now();
  const auto start = Clock::now();
  // Row counting between steps and the snapshot of the copy are the suite's work.
  double excluded = 0;
  IOFigures excludedIO;

  std::int64_t rowsBefore = 0;
  // The time for counting goes into excluded. The calls stand after a step's figures are taken, so
  // counting is not charged to that step.
  auto countRows = [&]() {
    const auto countStart = Clock::now();
    std::int64_t rows = varnholt::bench::catalogRows(destination);
    excluded += secondsSince(countStart);
    return rows;
  };

  // The check of the source that every run makes before it creates anything.
  auto stepStart = Clock::now();
  // The I/O figures are running totals of the process, so a step's share is the difference between
  // two readings.
  IOFigures stepIO = IOFigures::now();
  if (std::string problem = varnholt::KxQVLCatalogFile::catalogProblemAtPath(runState(), source); !problem.empty())
    throw std::runtime_error(problem);
  // Values in braces are evaluated from left to right: the time is taken first, before the I/O
  // figures and the peak are read.
  run.lines.push_back({"source check", secondsSince(stepStart), std::nullopt, IOFigures::now() - stepIO, false, stepPeak()});

  stepStart = Clock::now();
  stepIO = IOFigures::now();
  if (!varnholt::host::KxCatalogFile::createAtPath(destination)) throw std::runtime_error("cannot create " + destination);
  run.lines.push_back({"create", secondsSince(stepStart), std::nullopt, IOFigures::now() - stepIO, false, stepPeak()});
  // Rows that a newly created catalog already holds form the base, so they are not credited to the
  // first step.
  rowsBefore = countRows();

  for (const CU::CustomUpgrader& upgrader : varnholt::KxQVLCatalogFileUpgrade::upgraderList(runState())) {
    // The sub-step lines and the snapshot for the second floor depend on this name. Without a
    // match copied.tncat is not made, and writeFloor() below has nothing to read for it.
    const bool isCopy = upgrader.funcName == "copyFromQVLImp";
    std::vector<Line> subs;
    auto subStart = Clock::now();
    IOFigures subIO = IOFigures::now();
    double lastFraction = 0;
    CU::StepProgress progress = [&](double fraction) {
      // The fraction is looked up by exact value, so it must equal a key of the table. At 0.45 the
      // time since 0.1 is booked as "images". A value between keys, such as 0.2, adds no line and
      // leaves the clock running for the next named one, and a value repeated in succession is
      // ignored.
      if (isCopy && fraction != lastFraction) {
        auto name = kCopySubSteps.find(fraction);
        if (name != kCopySubSteps.end()) {
          subs.push_back({name->second, secondsSince(subStart), std::nullopt, IOFigures::now() - subIO, true});
          subStart = Clock::now();
          subIO = IOFigures::now();
        }
        lastFraction = fraction;
      }
      return true;
    };
    stepStart = Clock::now();
    stepIO = IOFigures::now();
    // A step may return no value, which is accepted; only an explicit false ends the run.
    std::optional<bool> result = CU::callStep(runState(), upgrader, source, destination, progress);
    // Time, I/O and peak are read before anything else is done, so that the row count below does
    // not enter them.
    const double seconds = secondsSince(stepStart);
    const IOFigures io = IOFigures::now() - stepIO;
    const std::int64_t ownPeak = stepPeak();
    if (result && !*result) throw std::runtime_error("step " + upgrader.funcName + " failed");
    const std::int64_t rowsAfter = countRows();
    // The difference is negative when a step removes more rows than it adds.
    run.lines.push_back({upgrader.funcName, seconds, rowsAfter - rowsBefore, io, false, ownPeak});
    // Held back until now because the step's own line is pushed only when it ends, and its parts
    // should follow it in the table.
    for (Line& sub : subs) run.lines.push_back(sub);
    rowsBefore = rowsAfter;
    if (isCopy) {
      run.copySeconds = seconds;
      // The snapshot has to be taken before the next step changes the catalog. It writes as much
      // as the catalog holds, so its bytes are left out of the totals as well as its time.
      const auto copyStart = Clock::now();
      const IOFigures copyIO = IOFigures::now();
      fs::copy_file(destination, work / "copied.tncat");
      excluded += secondsSince(copyStart);
      excludedIO = excludedIO + (IOFigures::now() - copyIO);
    }
  }
  stepStart = Clock::now();
  stepIO = IOFigures::now();
  varnholt::host::KxCatalogFile::markFinished(destination);
  run.lines.push_back({"finish", secondsSince(stepStart), std::nullopt, IOFigures::now() - stepIO, false, stepPeak()});
  // Twelve seconds in all with 1.5 s of counting and copying give a conversion of 10.5 s.
  run.conversion = secondsSince(start) - excluded;
  run.conversionIO = IOFigures::now() - atStart - excludedIO;
  run.peakRSS = peak;
  // Size and rows are read after the finishing mark and after the totals, so this last count needs
  // no exclusion.
  run.finalSize = static_cast<std::int64_t>(fs::file_size(destination));
  run.finalRows = varnholt::bench::catalogRows(destination);

  std::fprintf(stderr, "writing the floors...\n");
  // The floors are written last, when the conversion's figures are complete. One starts from the
  // finished catalog, the other from the snapshot taken after the copy.
  run.floor = varnholt::bench::writeFloor(destination, (work / "floor.tncat").string());
  run.copyFloor = varnholt::bench::writeFloor((work / "copied.tncat").string(), (work / "copyfloor.tncat").string());
  return run;
}

// Ends with status 2, so a wrong command line can be told from a failed run, which gives 1.
[[noreturn]] void usage() {
  std::fprintf(stderr, "usage: varnholt_suite [--million] [--media N]... [--files absent|present|both] [--dir FOLDER]\n"
               "                     [--image-read-threads N]\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::int64_t> sizes;
  bool million = false;
  std::string files = "both";
  fs::path base = fs::temp_directory_path();
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--million") {
      // Only noted here, because adding the size at once would make the list non-empty and
      // suppress the defaults. With --million alone the sizes are 10,000, 100,000 and 1,000,000.
      million = true;
    } else if (arg == "--media" && i + 1 < argc) {
      // An option given without its value fails the test on i + 1 and ends in usage().
      sizes.push_back(std::atoll(argv[++i]));
    } else if (arg == "--files" && i + 1 < argc) {
      files = argv[++i];
      if (files != "absent" && files != "present" && files != "both") usage();
    } else if (arg == "--image-read-threads" && i + 1 < argc) {
      // Stored in the host's settings for the whole process, before the first run starts.
      varnholt::host::hostSettings().configuration["KxQuorvelUpgrade.imageReadThreads"] = std::atoll(argv[++i]);
    } else if (arg == "--dir" && i + 1 < argc) {
      base = argv[++i];
    } else {
      usage();
    }
  }
  if (sizes.empty()) sizes = {10000, 100000};
  if (million) sizes.push_back(1000000);
  varnholt::host::setLogThreshold(varnholt::host::LogLevel::error);

  for (std::int64_t media : sizes) {
    // Text that is not a number was read as 0 and is caught here too.
    if (media < 1) usage();
    for (bool withFiles : {false, true}) {
      // With "absent" the pass with files is skipped, with "present" the one without; "both" skips
      // neither.
      if ((withFiles && files == "absent") || (!withFiles && files == "present")) continue;
      const fs::path work = base / ("varnholt-suite-" + std::to_string(media) + (withFiles ? "-files" : ""));
      // Clears what an interrupted run left, because convert() needs an empty folder.
      fs::remove_all(work);
      fs::create_directories(work);
      try {
        printRun(convert(work, media, withFiles));
      } catch (const std::exception& e) {
        std::fprintf(stderr, "run of %lld media failed: %s\n", static_cast<long long>(media), e.what());
        // The folder is removed on failure too, and the remaining sizes are not tried. Tables
        // already printed stay valid.
        fs::remove_all(work);
        return 1;
      }
      fs::remove_all(work);
    }
  }
  return 0;
}
