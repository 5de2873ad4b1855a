/*
 * Computes the CRC bit by bit, without a table.
 */
#include "Tools/Smbus/Decode/SpdCrc.h"

UINT16 SpdCrc16(IN CONST UINT8 *Data, IN UINTN Length) {
  UINT32 Crc = 0;
  for (UINTN Index = 0; Index < Length; Index++) {
    Crc ^= (UINT32)Data[Index] << 8;
    for (UINT32 Bit = 0; Bit < 8; Bit++) {
      Crc = (Crc & 0x8000U) != 0 ? (Crc << 1) ^ 0x1021U : Crc << 1;
    }
  }
  // Bits shifted above bit 15 are dropped only here.
  return (UINT16)(Crc & 0xFFFFU);
}
