#pragma once
// What the commands print for a person goes through a filter that escapes control
// characters (KxStringUtils::escapeControlCharacters): paths and names come from catalogs
// and file systems, and must not reach a terminal as commands to it. JSON needs no such
// care (its strings are escaped) and passes through unchanged.
#include <iostream>
#include <streambuf>
#include <string>

namespace varnholt::cli {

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

// Puts a PrintableBuffer in front of std::cout and std::cerr for the life of the object.
class PrintableStandardStreams {
 public:
  PrintableStandardStreams() : out_(std::cout.rdbuf()), err_(std::cerr.rdbuf()) {
    std::cout.rdbuf(&out_);
    std::cerr.rdbuf(&err_);
  }
  ~PrintableStandardStreams() {
    std::cout.flush();
    std::cerr.flush();
    std::cout.rdbuf(out_.target());
    std::cerr.rdbuf(err_.target());
  }
  PrintableStandardStreams(const PrintableStandardStreams&) = delete;
  PrintableStandardStreams& operator=(const PrintableStandardStreams&) = delete;

 private:
  PrintableBuffer out_, err_;
};

}  // namespace varnholt::cli
