/*
 * Converts a snapshot of nine sensor registers into flags and temperatures in whole sixteenths of
 * a degree, which hold the finest step, 0.0625 degC, exactly. Jc42Decode checks the reserved bits
 * first and fills the reading only when they are all 0. The ambient value and the three limits
 * then go through the same sign conversion.
 */
#include "Tools/Smbus/Decode/Jc42.h"

#include "Platform/Base/Base.h"

namespace {

// Bits each register keeps at 0.
constexpr UINT16 kCapabilitiesReserved = 0xFF00;
constexpr UINT16 kConfigurationReserved = 0xF800;
constexpr UINT16 kLimitReserved = 0xE003;  // the limits have 0.25 degC steps in bits 12:2
constexpr UINT16 kResolutionReserved = 0xFFFC;

}  // namespace

INT32 Jc42Sixteenths(IN UINT16 Raw) {
  CONST INT32 Value = (INT32)(Raw & 0x1FFF);
  // Bit 12 is the sign: 0x0194 is 404 (25.25 degC), and 0x1FF0 is 8176 - 8192 = -16 (-1 degC).
  return (Value & 0x1000) != 0 ? Value - 0x2000 : Value;
}

EFI_STATUS Jc42Decode(IN CONST UINT16 Registers[JC42_REGISTERS], OUT Jc42Reading *Reading) {
  if (Registers == NULL || Reading == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  ZeroMem(Reading, sizeof *Reading);
  // The ambient register is left out because its top three bits are flags. A refusal leaves
  // Reading zeroed.
  if ((Registers[JC42_CAPABILITIES] & kCapabilitiesReserved) != 0 ||
      (Registers[JC42_CONFIGURATION] & kConfigurationReserved) != 0 ||
      (Registers[JC42_HIGH_LIMIT] & kLimitReserved) != 0 || (Registers[JC42_LOW_LIMIT] & kLimitReserved) != 0 ||
      (Registers[JC42_CRITICAL_LIMIT] & kLimitReserved) != 0 ||
      (Registers[JC42_RESOLUTION] & kResolutionReserved) != 0) {
    return EFI_UNSUPPORTED;
  }
  CONST UINT16 Ambient = Registers[JC42_AMBIENT];
  Reading->Sixteenths = Jc42Sixteenths(Ambient);
  Reading->AtOrAboveCritical = (Ambient & 0x8000) != 0;
  Reading->AboveHigh = (Ambient & 0x4000) != 0;
  Reading->BelowLow = (Ambient & 0x2000) != 0;
  // 0: 0.5, 1: 0.25, 2: 0.125, 3: 0.0625 degC.
  Reading->ResolutionSixteenths = 8 >> (Registers[JC42_RESOLUTION] & 3);
  Reading->HighSixteenths = Jc42Sixteenths(Registers[JC42_HIGH_LIMIT]);
  Reading->LowSixteenths = Jc42Sixteenths(Registers[JC42_LOW_LIMIT]);
  Reading->CriticalSixteenths = Jc42Sixteenths(Registers[JC42_CRITICAL_LIMIT]);
  CONST UINT16 Configuration = Registers[JC42_CONFIGURATION];
  Reading->Shutdown = (Configuration & 0x0100) != 0;
  Reading->EventOutputEnabled = (Configuration & 0x0008) != 0;
  Reading->EventAsserted = (Configuration & 0x0010) != 0;
  return EFI_SUCCESS;
}
