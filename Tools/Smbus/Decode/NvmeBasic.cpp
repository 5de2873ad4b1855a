/*
 * Decodes the two blocks into structs and turns a decoded status into words. Both block decoders
 * clear their output before checking the length, so a short block leaves zeros. The status decoder
 * hands its temperature byte to NvmeBasicDecodeTemperature and inverts the active-low warnings,
 * and NvmeBasicConditions relies on that inverted form.
 */
#include "Tools/Smbus/Decode/NvmeBasic.h"

#include "Platform/Base/Base.h"

// Celsius stays 0 for no data, a sensor failure and reserved codes, so look at Kind before using
// it.
VOID NvmeBasicDecodeTemperature(IN UINT8 Code, OUT NvmeTemperatureKind *Kind, OUT INT32 *Celsius) {
  *Celsius = 0;
  // The tests run upwards, so each branch needs only its upper bound. Codes above 0xC4 are
  // negative: 0xC5 is 197 - 256 = -59.
  if (Code <= 0x7E) {
    *Kind = NvmeTemperatureKind::Celsius;
    *Celsius = Code;
  } else if (Code == 0x7F) {
    *Kind = NvmeTemperatureKind::AtLeast127;
    *Celsius = 127;
  } else if (Code == 0x80) {
    *Kind = NvmeTemperatureKind::NoData;
  } else if (Code == 0x81) {
    *Kind = NvmeTemperatureKind::SensorFailure;
  } else if (Code < 0xC4) {
    *Kind = NvmeTemperatureKind::Reserved;
  } else if (Code == 0xC4) {
    *Kind = NvmeTemperatureKind::AtMostMinus60;
    *Celsius = -60;
  } else {
    *Kind = NvmeTemperatureKind::Celsius;
    *Celsius = (INT32)Code - 256;
  }
}

EFI_STATUS NvmeBasicDecodeStatus(IN CONST UINT8 *Data, IN UINTN Length, OUT NvmeBasicStatus *Status) {
  if (Data == NULL || Status == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  ZeroMem(Status, sizeof *Status);
  if (Length < 4) {
    return EFI_BAD_BUFFER_SIZE;
  }
  Status->Flags = Data[0];
  Status->ArbitrationComplete = (Data[0] & NVME_BASIC_FLAG_ARBITRATION) != 0 ? TRUE : FALSE;
  Status->DriveNotReady = (Data[0] & NVME_BASIC_FLAG_NOT_READY) != 0 ? TRUE : FALSE;
  Status->DriveFunctional = (Data[0] & NVME_BASIC_FLAG_FUNCTIONAL) != 0 ? TRUE : FALSE;
  Status->SmartWarnings = Data[1];
  // A raw 0xFD becomes 0x02, the temperature warning alone; 0xFF becomes 0, no warning.
  Status->Warnings = (UINT8)(~Data[1] & NVME_BASIC_WARNING_ALL);
  Status->TemperatureCode = Data[2];
  NvmeBasicDecodeTemperature(Data[2], &Status->TemperatureKind, &Status->Celsius);
  Status->PercentageUsed = Data[3];
  return EFI_SUCCESS;
}

EFI_STATUS NvmeBasicDecodeIdentity(IN CONST UINT8 *Data, IN UINTN Length, OUT NvmeBasicIdentity *Identity) {
  if (Data == NULL || Identity == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  ZeroMem(Identity, sizeof *Identity);
  if (Length < NVME_BASIC_IDENTITY_LENGTH) {
    return EFI_BAD_BUFFER_SIZE;
  }
  // The most significant byte comes first: 0x12, 0x34 gives 0x1234.
  Identity->VendorId = (UINT16)((Data[0] << 8) | Data[1]);
  UINTN End = 0;
  for (UINTN Index = 0; Index < 20; Index++) {
    CONST UINT8 Byte = Data[2 + Index];
    Identity->SerialNumber[Index] = Byte >= 0x20 && Byte < 0x7F ? (CHAR8)Byte : '?';
    // End follows the last byte that is not a space, so inner spaces stay. A zero byte becomes '?'
    // and counts as text.
    if (Byte != ' ') {
      End = Index + 1;
    }
  }
  // End is at most 20, the last element of the array; an all-space serial number becomes an empty
  // string.
  Identity->SerialNumber[End] = '\0';
  return EFI_SUCCESS;
}

CONST CHAR8 *NvmeBasicWarningName(IN UINT8 WarningBit) {
  switch (WarningBit) {
    case NVME_BASIC_WARNING_SPARE:
      return "spare below threshold";
    case NVME_BASIC_WARNING_TEMPERATURE:
      return "temperature out of range";
    case NVME_BASIC_WARNING_RELIABILITY:
      return "reliability degraded";
    case NVME_BASIC_WARNING_READ_ONLY:
      return "media read-only";
    case NVME_BASIC_WARNING_BACKUP:
      return "volatile memory backup failed";
    default:
      return NULL;
  }
}

UINTN NvmeBasicConditions(IN CONST NvmeBasicStatus *Status, OUT CONST CHAR8 **Names, IN UINTN Capacity) {
  if (Status == NULL) {
    return 0;
  }
  UINTN Count = 0;
  auto Add = [&](CONST CHAR8 *Name) {
    if (Names != NULL && Count < Capacity) {
      Names[Count] = Name;
    }
    // Counts past Capacity too, so the result can exceed the names stored. With Names NULL the
    // call only counts.
    Count++;
  };
  if (Status->DriveNotReady) {
    Add("drive not ready");
  }
  if (!Status->DriveFunctional) {
    Add("drive not functional");
  }
  for (UINT8 Bit = 1; Bit <= NVME_BASIC_WARNING_BACKUP; Bit = (UINT8)(Bit << 1)) {
    if ((Status->Warnings & Bit) != 0) {
      Add(NvmeBasicWarningName(Bit));
    }
  }
  return Count;
}
