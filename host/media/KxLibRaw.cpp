#include "host/media/KxLibRaw.h"

#if VARNHOLT_HAVE_LIBRAW
#include <libraw/libraw.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string_view>

#include "host/files/KxPlatformFiles.h"
#endif

namespace varnholt::host::KxLibRaw {

#if VARNHOLT_HAVE_LIBRAW

namespace {

// Text of a fixed-size field the library filled, which need not end in a NUL.
template <size_t N>
std::string fieldText(const char (&field)[N]) {
  std::string_view text(field, N);
  text = text.substr(0, text.find('\0'));
  while (!text.empty() && (text.back() == ' ')) text.remove_suffix(1);
  return std::string(text);
}

std::optional<double> positive(float value) {
  if (!std::isfinite(value) || value <= 0) return std::nullopt;
  return static_cast<double>(value);
}

// The EXIF orientation of the converter's flip code (which is "50132467"[orientation & 7]).
std::optional<int> orientationOfFlip(int flip) {
  static constexpr int kByFlip[8] = {1, 2, 4, 3, 5, 8, 6, 7};
  if (flip < 0 || flip > 7) return std::nullopt;
  return kByFlip[flip];
}

}  // namespace

bool available() { return true; }

std::optional<RawFile> read(const std::string& path) {
  // Large (its tables are in the object) and, without these options, noisy on stderr.
  auto raw = std::make_unique<LibRaw>(LIBRAW_OPIONS_NO_MEMERR_CALLBACK | LIBRAW_OPIONS_NO_DATAERR_CALLBACK);
#ifdef _WIN32
  const std::wstring wide = platform::fsPath(path).wstring();
  const int opened = raw->open_file(wide.c_str());
#else
  const int opened = raw->open_file(path.c_str());
#endif
  const libraw_data_t& d = raw->imgdata;
  // A file whose raw image the library cannot place (a damaged or pruned one) may still
  // have told it the camera: its facts count, without a size.
  const bool readWhole = opened == LIBRAW_SUCCESS;
  if (!readWhole && (opened != LIBRAW_FILE_UNSUPPORTED || fieldText(d.idata.make).empty())) return std::nullopt;
  RawFile out;
  out.make = fieldText(d.idata.make);
  out.model = fieldText(d.idata.model);
  // The library names the model without its maker ("EOS R6"); cameras write both.
  if (!out.make.empty() && !out.model.empty() && out.model.rfind(out.make, 0) != 0)
    out.model = out.make + " " + out.model;
  out.lens = fieldText(d.lens.Lens);
  if (out.lens.empty()) out.lens = fieldText(d.lens.makernotes.Lens);
  out.artist = fieldText(d.other.artist);
  out.iso = positive(d.other.iso_speed);
  out.aperture = positive(d.other.aperture);
  out.shutter = positive(d.other.shutter);
  out.focalLength = positive(d.other.focal_len);
  if (d.other.timestamp > 0) {
    // The library made the time with mktime from the camera's clock: localtime gives it back.
    std::tm local{};
    const std::time_t t = d.other.timestamp;
#ifdef _WIN32
    const bool ok = localtime_s(&local, &t) == 0;
#else
    const bool ok = localtime_r(&t, &local) != nullptr;
#endif
    if (ok && local.tm_year + 1900 >= 1900 && local.tm_year + 1900 <= 9999) {
      char text[32];
      std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                    local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
      out.captureTime = text;
    }
  }
  if (d.idata.xmpdata && d.idata.xmplen > 0 && d.idata.xmplen < (64u << 20))
    out.xmp.assign(d.idata.xmpdata, d.idata.xmplen);

  if (!readWhole) return out;
  out.exifOrientation = orientationOfFlip(d.sizes.flip);
  // The size the converter puts out (pixel aspect and sensor layout applied), before the
  // rotation, which the orientation tells.
  if (raw->adjust_sizes_info_only() == LIBRAW_SUCCESS) {
    std::int64_t w = raw->imgdata.sizes.iwidth, h = raw->imgdata.sizes.iheight;
    if (raw->imgdata.sizes.flip & 4) std::swap(w, h);
    if (w > 0 && h > 0) {
      out.width = w;
      out.height = h;
    }
  }
  return out;
}

#else

bool available() { return false; }

std::optional<RawFile> read(const std::string&) { return std::nullopt; }

#endif

}  // namespace varnholt::host::KxLibRaw
