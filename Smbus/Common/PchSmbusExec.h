// The host controller engine: locating the controller, register access,
// preparation and claim, completion wait and the transaction engine through
// which every bus transaction passes. It waits with the delay of
// PchSmbusTimer; the register map is PchSmbusRegisters.h.
#pragma once

#include "Platform/Platform.h"
#include "Smbus/Common/PchSmbusRegisters.h"

// Limits of the engine.
constexpr UINTN SMBUS_ATTEMPTS = 3;
constexpr UINTN SMBUS_BUS_ERROR_PAUSE_US = 10;
constexpr UINTN SMBUS_POLL_INTERVAL_US = 10;
constexpr UINTN SMBUS_COMPLETION_POLLS = 100000;
constexpr UINTN SMBUS_BYTE_POLLS = 100;
constexpr UINTN SMBUS_BLOCK_MAX = 32;
constexpr UINTN SMBUS_I2C_READ_MAX = 256;

UINT32 ReadSmbusIoBase(VOID);
UINT8 SmbusRegisterRead(IN UINT8 Offset);
UINT8 SmbusRegisterWrite(IN UINT8 Offset, IN UINT8 Value);
VOID PrepareController(VOID);
EFI_STATUS AcquireHost(VOID);
BOOLEAN WaitForCompletion(OUT UINT8 *StatusByte);

EFI_STATUS RunTransaction(IN EFI_SMBUS_DEVICE_ADDRESS SlaveAddress, IN EFI_SMBUS_DEVICE_COMMAND Command,
                          IN EFI_SMBUS_OPERATION Operation, IN BOOLEAN PecCheck, IN OUT UINTN *Length,
                          IN OUT VOID *Buffer);
