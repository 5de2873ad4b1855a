// The host controller engine: controller location, register access,
// preparation and claim, completion wait, the microsecond delay and the
// transaction engine through which every bus transaction passes.
#pragma once

#include "Platform/Platform.h"

// Location of the controller and of the LPC function in PCI configuration space.
constexpr UINTN SMBUS_PCI_BUS = 0;
constexpr UINTN SMBUS_PCI_DEVICE = 31;
constexpr UINTN SMBUS_PCI_FUNCTION = 3;
constexpr UINTN LPC_PCI_FUNCTION = 0;

// Configuration registers.
constexpr UINTN PciCommand = 0x04;
constexpr UINT8 IoSpaceEnable = 0x01;
constexpr UINTN SmbusBaseRegister = 0x20;
constexpr UINT32 SmbusBaseMask = 0xFFE0;
constexpr UINTN HostConfiguration = 0x40;
constexpr UINT8 HostEnable = 0x01;
constexpr UINT8 SmiEnable = 0x02;
constexpr UINT8 I2cEnable = 0x04;
constexpr UINTN AcpiBaseRegister = 0x40;
constexpr UINT16 AcpiBaseMask = 0xFFFC;
constexpr UINTN PmTimerOffset = 0x08;

// Controller I/O registers, offsets from SmbusIoBase.
constexpr UINT8 HostStatus = 0x00;
constexpr UINT8 HostControl = 0x02;
constexpr UINT8 HostCommand = 0x03;
constexpr UINT8 TransmitSlaveAddress = 0x04;
constexpr UINT8 HostData0 = 0x05;
constexpr UINT8 HostData1 = 0x06;
constexpr UINT8 HostBlockData = 0x07;
constexpr UINT8 AuxStatus = 0x0C;
constexpr UINT8 AuxControl = 0x0D;
constexpr UINT8 SlaveStatus = 0x10;
constexpr UINT8 NotifyDeviceAddress = 0x14;
constexpr UINT8 NotifyDataLow = 0x16;
constexpr UINT8 NotifyDataHigh = 0x17;

// HostStatus bits.
constexpr UINT8 HostBusy = 0x01;
constexpr UINT8 CommandComplete = 0x02;
constexpr UINT8 DeviceError = 0x04;
constexpr UINT8 BusError = 0x08;
constexpr UINT8 InUse = 0x40;
constexpr UINT8 ByteDone = 0x80;
constexpr UINT8 CompletionMask = ByteDone | BusError | DeviceError | CommandComplete;  // 0x8E
constexpr UINT8 AllStatusFlags = 0xFF;

// HostControl bits and CommandCode values (field in place).
constexpr UINT8 LastByte = 0x20;
constexpr UINT8 Start = 0x40;
constexpr UINT8 CommandQuick = 0x00;
constexpr UINT8 CommandByte = 0x04;
constexpr UINT8 CommandByteData = 0x08;
constexpr UINT8 CommandWordData = 0x0C;
constexpr UINT8 CommandProcessCall = 0x10;
constexpr UINT8 CommandBlock = 0x14;
constexpr UINT8 CommandI2cRead = 0x18;
constexpr UINT8 CommandBlockProcessCall = 0x1C;

// AuxStatus and AuxControl bits.
constexpr UINT8 CrcError = 0x01;
constexpr UINT8 AppendCrc = 0x01;
constexpr UINT8 BlockBuffer = 0x02;

// SlaveStatus bits.
constexpr UINT8 HostNotifyStatus = 0x01;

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
