/*
 * Makes random UUIDs as upper-case text with libuuid.
 */
#include "host/KxUUID.h"

#include <uuid/uuid.h>

namespace varnholt::host::KxUUID {

std::string generateUUID() {
  uuid_t id;
  uuid_generate_random(id);
  // 36 characters and the closing zero.
  char text[37];
  uuid_unparse_upper(id, text);
  return text;
}

}  // namespace varnholt::host::KxUUID
