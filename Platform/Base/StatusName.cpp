// The status codes' own names, as the tool prints them. Apart from the
// formatter, so that an image which never asks for them does not carry them.
#include "Platform/Base/Base.h"
#include "Platform/Base/StatusNameTable.h"

namespace {

constexpr STATUS_NAME_ENTRY kStatusCodeNames[] = {STATUS_NAME_TABLE(STATUS_NAME_CODE)};

}  // namespace

CONST CHAR8 *StatusCodeName(IN EFI_STATUS Status) {
  for (const STATUS_NAME_ENTRY &Entry : kStatusCodeNames) {
    if (Entry.Status == Status) {
      return Entry.Name;
    }
  }
  return NULL;
}
