// JEP106 manufacturer identification codes as serial presence detect stores
// them: a bank byte (the number of continuation codes 0x7F before the code,
// with odd parity in bit 7) and the code itself (odd parity in bit 7). Pure:
// no I/O, usable by any decoder of the tool.
#pragma once

#include "Uefi/UefiBaseType.h"

// A maker's ID as SPD stores it (bank byte with parity, code) and its name
// (NULL when the table does not know it).
struct Jep106Maker {
  UINT8 Bank;
  UINT8 Code;
  CONST CHAR8 *Name;
};

// TRUE when Byte has an odd number of bits set, as every JEP106 byte must.
BOOLEAN Jep106OddParity(IN UINT8 Byte);

// The bank a bank byte names, 1 for the first (parity bit dropped).
UINT32 Jep106Bank(IN UINT8 BankByte);

// The maker's name for a code, or NULL when the table does not know it (or a
// byte's parity is wrong: such an ID names nobody).
CONST CHAR8 *Jep106Name(IN UINT8 BankByte, IN UINT8 Code);

// The ID whose bank byte is at Bytes[0] and code at Bytes[1], with its name.
Jep106Maker Jep106MakerAt(IN CONST UINT8 *Bytes);
