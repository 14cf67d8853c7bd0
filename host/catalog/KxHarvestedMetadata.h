#pragma once
// The host's searchable metadata of an image: one Kavro_harvestedMetadata row, taken from
// the image's catalog rows and its XMP packet.
#include <cstdint>
#include <memory>
#include <string>

#include "host/catalog/KxLibraryImage.h"
#include "host/media/KxMetadata.h"

namespace varnholt::host::KxHarvestedMetadata {

// Makes (or replaces) the image's harvested row, inside the caller's write transaction:
// capture time, dimensions and rating of the image row (the packet's where the row has
// none), caption (the IPTC row's, else the packet's), GPS position in decimal degrees
// parsed from the packet's exif:GPSLatitude / exif:GPSLongitude, camera, lens and
// exposure, and the names of the image's keywords in name order, one per line.
// An image without an additional-metadata row is harvested from its catalog rows alone.
// Raises ScriptError when the stored packet is not XMP, or on an SQL error.
void harvestOneImage(KxLibraryImage& image);

// Told by the code that stores a packet, with the metadata it was written from: when that
// metadata reads back from the packet as it is, the harvest takes what it needs from it
// and spares itself a parse of the packet, as long as the image's stored packet is still
// this one (anything else is parsed). Kept for a bounded number of images, while a
// WrittenPacketsScope is in effect on this thread; nothing is kept without one.
void notePacketWritten(std::int64_t image, const std::string& packet, const KxMetadata& metadata);
// Drops what notePacketWritten kept on this thread.
void forgetWrittenPackets();

// Holds what notePacketWritten keeps on this thread for its lifetime (a run's), and drops
// it at the end. A scope rather than a thread_local map: MinGW runs the destructor of a
// thread_local object after its storage was freed, which corrupts the heap as the thread ends.
class WrittenPacketsScope {
 public:
  WrittenPacketsScope();
  ~WrittenPacketsScope();
  WrittenPacketsScope(const WrittenPacketsScope&) = delete;
  WrittenPacketsScope& operator=(const WrittenPacketsScope&) = delete;

  struct Packets;

 private:
  std::unique_ptr<Packets> packets_;
  Packets* saved_;
};

}  // namespace varnholt::host::KxHarvestedMetadata
