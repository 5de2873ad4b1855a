// PMBus data formats and status bits. Pure: no I/O.
#pragma once

#include "Uefi/UefiBaseType.h"

// A value in thousandths (1.25 V is 1250), rounded to nearest.
// LINEAR11: a 5-bit two's-complement exponent N in bits 15:11 and an 11-bit
// two's-complement mantissa Y: Y x 2^N.
INT64 PmbusLinear11Milli(IN UINT16 Raw);
// LINEAR16: an unsigned mantissa with VOUT_MODE's exponent.
INT64 PmbusLinear16Milli(IN UINT16 Raw, IN INT32 Exponent);
// VOUT_MODE: the mode (bits 7:5, 0 for linear) and the exponent (bits 4:0,
// two's complement).
UINT8 PmbusVoutModeMode(IN UINT8 VoutMode);
INT32 PmbusVoutModeExponent(IN UINT8 VoutMode);

// The name of STATUS_WORD bit Bit (0-15): "NONE_OF_THE_ABOVE" ... "VOUT".
CONST CHAR8 *PmbusStatusBitName(IN UINT32 Bit);
