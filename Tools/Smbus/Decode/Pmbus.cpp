/*
 * Converts PMBus numbers to integer thousandths without floating point, and names status bits.
 */
#include "Tools/Smbus/Decode/Pmbus.h"

namespace {

// Mantissa x 2^Exponent in thousandths, rounded to nearest (halves away from zero).
INT64 ScaledMilli(INT64 Mantissa, INT32 Exponent) {
  INT64 Milli = Mantissa * 1000;
  if (Exponent >= 0) {
    return Milli * ((INT64)1 << Exponent);
  }
  // VOUT_MODE and LINEAR11 exponents lie in -16..15, which keeps the shift within 64 bits.
  CONST INT64 Divisor = (INT64)1 << -Exponent;
  CONST INT64 Half = Divisor / 2;
  // Division truncates towards zero, so a negative value is rounded by its magnitude: -1 x 2^-4 is
  // -62.5 thousandths and gives -63.
  return Milli >= 0 ? (Milli + Half) / Divisor : -((-Milli + Half) / Divisor);
}

INT32 SignExtend(UINT32 Value, UINT32 Bits) {
  CONST UINT32 Sign = 1U << (Bits - 1);
  // For 5 bits, 0x1F becomes 0x0F - 0x10 = -1.
  return (INT32)((Value ^ Sign) - Sign);
}

}  // namespace

INT64 PmbusLinear11Milli(IN UINT16 Raw) {
  return ScaledMilli(SignExtend(Raw & 0x7FFU, 11), SignExtend(Raw >> 11, 5));
}

INT64 PmbusLinear16Milli(IN UINT16 Raw, IN INT32 Exponent) {
  return ScaledMilli(Raw, Exponent);
}

UINT8 PmbusVoutModeMode(IN UINT8 VoutMode) {
  return (UINT8)(VoutMode >> 5);
}

INT32 PmbusVoutModeExponent(IN UINT8 VoutMode) {
  return SignExtend(VoutMode & 0x1FU, 5);
}

CONST CHAR8 *PmbusStatusBitName(IN UINT32 Bit) {
  static CONST CHAR8 *CONST Names[] = {
      "NONE_OF_THE_ABOVE", "CML",           "TEMPERATURE", "VIN_UV_FAULT",
      "IOUT_OC_FAULT",     "VOUT_OV_FAULT", "OFF",         "BUSY",
      "UNKNOWN",           "OTHER",         "FANS",        "POWER_GOOD#",
      "MFR_SPECIFIC",      "INPUT",         "IOUT/POUT",   "VOUT",
  };
  return Bit < 16 ? Names[Bit] : NULL;
}
