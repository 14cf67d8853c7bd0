#pragma once
// What the commands print for a person goes through a filter that escapes control
// characters (KxStringUtils::escapeControlCharacters): paths and names come from catalogs
// and file systems, and must not reach a terminal as commands to it. JSON needs no such
// care (its strings are escaped) and passes through unchanged.
#include <iostream>
#include <streambuf>
#include <string>

#include "cli/CommandPlatform.h"
#include "host/app/KxConsoleText.h"

namespace varnholt::cli {

enum class ShellQuoting { posix, windows };
// `argument` quoted so that a shell hands it back unchanged: in single quotes for a POSIX
// shell; in double quotes as cmd and PowerShell take them, with the C runtime's rules for
// a '"' (\") and the backslashes before one (doubled).
std::string quotedArgument(const std::string& argument,
                           ShellQuoting rules = kWindowsCommand ? ShellQuoting::windows : ShellQuoting::posix);
// `argument` as it stands in a suggested command: unchanged when the shell takes it as it
// is (letters, digits, non-ASCII text, "_-./:=@+,", and '\\' on Windows), else quoted.
std::string shellWord(const std::string& argument,
                      ShellQuoting rules = kWindowsCommand ? ShellQuoting::windows : ShellQuoting::posix);

// Passes everything to `target` with its control characters escaped. Text waits for the
// end of its line or a flush; a flush keeps back a last C2 byte, whose next byte says
// whether the two are a C1 character.
class PrintableBuffer : public std::streambuf {
 public:
  explicit PrintableBuffer(std::streambuf* target) : target_(target) {}
  ~PrintableBuffer() override;
  std::streambuf* target() const { return target_; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  void pass(size_t count);

  std::streambuf* target_;
  std::string waiting_;
};

// Puts a PrintableBuffer in front of std::cout and std::cerr for the life of the object,
// which passes the text on to stdout and stderr as the console wants it (UTF-16 to a
// Windows console, UTF-8 when redirected).
class PrintableStandardStreams {
 public:
  PrintableStandardStreams()
      : outConsole_(stdout), errConsole_(stderr), out_(&outConsole_), err_(&errConsole_),
        savedOut_(std::cout.rdbuf()), savedErr_(std::cerr.rdbuf()) {
    std::cout.rdbuf(&out_);
    std::cerr.rdbuf(&err_);
  }
  ~PrintableStandardStreams() {
    std::cout.flush();
    std::cerr.flush();
    std::cout.rdbuf(savedOut_);
    std::cerr.rdbuf(savedErr_);
  }
  PrintableStandardStreams(const PrintableStandardStreams&) = delete;
  PrintableStandardStreams& operator=(const PrintableStandardStreams&) = delete;

 private:
  host::ConsoleTextBuffer outConsole_, errConsole_;
  PrintableBuffer out_, err_;
  std::streambuf *savedOut_, *savedErr_;
};

}  // namespace varnholt::cli
