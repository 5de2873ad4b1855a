#include "Tools/Smbus/Decode/Jep106.h"

namespace {

struct Jep106Entry {
  UINT8 Bank;  // 1 for the first bank
  UINT8 Code;  // with its parity bit
  CONST CHAR8 *Name;
};

// Makers of DRAM, memory modules and the parts on them (SPD hubs, clock
// drivers, power management), as the JEP106 list assigns them.
CONST Jep106Entry mJep106Table[] = {
    {1, 0x2C, "Micron Technology"},
    {1, 0x89, "Intel"},
    {1, 0xAD, "SK hynix"},
    {1, 0xB3, "IDT"},
    {1, 0xCE, "Samsung"},
    {1, 0xDA, "Winbond Electronics"},
    {1, 0xFE, "Elpida"},
    {2, 0x4F, "Transcend Information"},
    {2, 0x7A, "Apacer Technology"},
    {2, 0x98, "Kingston"},
    {3, 0x9E, "Corsair"},
    {4, 0x0B, "Nanya Technology"},
    {5, 0xCB, "A-DATA Technology"},
    {5, 0xCD, "G.Skill Intl"},
    {5, 0xEF, "Team Group"},
    {6, 0x9B, "Crucial Technology"},
};

}  // namespace

BOOLEAN Jep106OddParity(IN UINT8 Byte) {
  UINT32 Bits = 0;
  for (UINT32 Bit = 0; Bit < 8; Bit++) {
    Bits += (Byte >> Bit) & 1U;
  }
  return (Bits & 1U) != 0 ? TRUE : FALSE;
}

UINT32 Jep106Bank(IN UINT8 BankByte) {
  return (BankByte & 0x7FU) + 1U;
}

CONST CHAR8 *Jep106Name(IN UINT8 BankByte, IN UINT8 Code) {
  if (!Jep106OddParity(BankByte) || !Jep106OddParity(Code)) {
    return NULL;
  }
  CONST UINT32 Bank = Jep106Bank(BankByte);
  for (CONST Jep106Entry &Entry : mJep106Table) {
    if (Entry.Bank == Bank && Entry.Code == Code) {
      return Entry.Name;
    }
  }
  return NULL;
}

Jep106Maker Jep106MakerAt(IN CONST UINT8 *Bytes) {
  return {Bytes[0], Bytes[1], Jep106Name(Bytes[0], Bytes[1])};
}
