#pragma once
// Text for a person's console, as the platform wants it: a stream buffer that hands its
// UTF-8 text to platform::writeText (UTF-16 to a Windows console, the bytes elsewhere).
#include <cstdio>
#include <streambuf>
#include <string>

namespace varnholt::host {

// Passes what is written to `stream` (not owned) at every line end and flush. A flush
// keeps back the start of a UTF-8 sequence whose rest has not come yet, so a character
// never reaches a console in two halves.
class ConsoleTextBuffer : public std::streambuf {
 public:
  explicit ConsoleTextBuffer(std::FILE* stream) : stream_(stream) {}
  ~ConsoleTextBuffer() override;
  ConsoleTextBuffer(const ConsoleTextBuffer&) = delete;
  ConsoleTextBuffer& operator=(const ConsoleTextBuffer&) = delete;

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  bool pass(size_t count);

  std::FILE* stream_;
  std::string waiting_;
};

}  // namespace varnholt::host
