/*
 * Turns IPMI bytes into text and fields. Two functions look names up in constant tables, one by
 * searching for a code and one by indexing with a bit number, while the third unpacks a Get Device
 * ID response into the caller's struct. They share no changing state and can be called in any
 * order. The names are string literals, so the caller must not free them.
 */
#include "Tools/Smbus/Decode/Ipmi.h"

#include "Platform/Base/Base.h"

namespace {

struct CompletionEntry {
  UINT8 Code;
  CONST CHAR8 *Text;
};

// The generic completion codes every command may return.
CONST CompletionEntry mCompletionCodes[] = {
    {0x00, "success"},
    {0xC0, "node busy"},
    {0xC1, "invalid command"},
    {0xC2, "invalid for the LUN"},
    {0xC3, "time-out"},
    {0xC4, "out of space"},
    {0xC5, "reservation cancelled"},
    {0xC6, "request data truncated"},
    {0xC7, "request data length invalid"},
    {0xC8, "request data field length limit exceeded"},
    {0xC9, "parameter out of range"},
    {0xCA, "cannot return the number of bytes requested"},
    {0xCB, "requested sensor, data or record not present"},
    {0xCC, "invalid data field in request"},
    {0xCD, "command illegal for this sensor or record"},
    {0xCE, "response could not be provided"},
    {0xCF, "duplicated request"},
    {0xD0, "SDR repository in update mode"},
    {0xD1, "firmware in update mode"},
    {0xD2, "BMC initialisation in progress"},
    {0xD3, "destination unavailable"},
    {0xD4, "insufficient privilege"},
    {0xD5, "not supported in the present state"},
    {0xD6, "sub-function disabled"},
    {0xFF, "unspecified error"},
};

constexpr UINTN kDeviceIdRequired = 11;
// Lengths 11 to 14 decode without the auxiliary bytes, since a partial set is ignored.
constexpr UINTN kDeviceIdWithAux = 15;

}  // namespace

CONST CHAR8 *IpmiCompletionText(IN UINT8 Code) {
  for (CONST CompletionEntry &Entry : mCompletionCodes) {
    if (Entry.Code == Code) {
      return Entry.Text;
    }
  }
  // A code outside the table, such as 0x80, ends here, so callers need a fallback text.
  return NULL;
}

EFI_STATUS IpmiDecodeDeviceId(IN CONST UINT8 *Data, IN UINTN Length, OUT IpmiDeviceId *Id) {
  if (Data == NULL || Id == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // Cleared before the length check, so a short response leaves zeros instead of stale fields.
  ZeroMem(Id, sizeof *Id);
  if (Length < kDeviceIdRequired) {
    return EFI_BAD_BUFFER_SIZE;
  }
  Id->DeviceId = Data[0];
  Id->DeviceRevision = Data[1] & 0x0F;
  Id->ProvidesSdrs = (Data[1] & 0x80) != 0;
  Id->FirmwareMajor = Data[2] & 0x7F;
  Id->FirmwareAvailable = (Data[2] & 0x80) == 0;
  Id->FirmwareMinor = Data[3];
  // The major digit is in the low nibble: 0x51 is version 1.5.
  Id->IpmiMajor = Data[4] & 0x0F;
  Id->IpmiMinor = Data[4] >> 4;
  Id->AdditionalSupport = Data[5];
  // Bytes 57 01 00 give 0x00157; the mask drops the upper four bits of the third byte.
  Id->ManufacturerId = ((UINT32)Data[6] | ((UINT32)Data[7] << 8) | ((UINT32)Data[8] << 16)) & 0xFFFFFU;
  Id->ProductId = (UINT16)(Data[9] | (Data[10] << 8));
  if (Length >= kDeviceIdWithAux) {
    Id->HasAuxRevision = TRUE;
    CopyMem(Id->AuxRevision, Data + kDeviceIdRequired, sizeof Id->AuxRevision);
  }
  return EFI_SUCCESS;
}

CONST CHAR8 *IpmiSupportName(IN UINT32 Bit) {
  static CONST CHAR8 *CONST Names[] = {
      "sensor", "SDR repository", "SEL", "FRU inventory", "IPMB event receiver", "IPMB event generator",
      "bridge", "chassis"};
  return Bit < 8 ? Names[Bit] : NULL;
}
