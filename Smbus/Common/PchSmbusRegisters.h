// The register map of the PCH SMBus host controller: where the controller
// lies, its configuration registers by PCI function, and its I/O registers.
// Each register is a namespace holding its offset and its bits, so that a
// bit's name says which register it belongs to: HostStatus::InUse,
// AuxStatus::CrcError and AuxControl::AppendCrc are told apart at the call.
#pragma once

#include "Uefi/UefiBaseType.h"

// Location of the controller and of the LPC function in PCI configuration space.
constexpr UINTN SMBUS_PCI_BUS = 0;
constexpr UINTN SMBUS_PCI_DEVICE = 31;
constexpr UINTN SMBUS_PCI_FUNCTION = 3;
constexpr UINTN LPC_PCI_FUNCTION = 0;

// ---------------------------------------------------------------------------
// Configuration registers of the SMBus function (SMBUS_PCI_FUNCTION).
namespace SmbusPciConfig {

namespace PciCommand {
constexpr UINTN Offset = 0x04;
constexpr UINT8 IoSpaceEnable = 0x01;
}  // namespace PciCommand

namespace SmbusBaseRegister {
constexpr UINTN Offset = 0x20;
constexpr UINT32 SmbusBaseMask = 0xFFE0;  // the I/O window is 32 bytes
}  // namespace SmbusBaseRegister

namespace HostConfiguration {
constexpr UINTN Offset = 0x40;
constexpr UINT8 HostEnable = 0x01;
constexpr UINT8 SmiEnable = 0x02;
constexpr UINT8 I2cEnable = 0x04;
}  // namespace HostConfiguration

}  // namespace SmbusPciConfig

// ---------------------------------------------------------------------------
// Configuration registers of the LPC function (LPC_PCI_FUNCTION).
namespace LpcPciConfig {

namespace AcpiBaseRegister {
constexpr UINTN Offset = 0x40;
constexpr UINT16 AcpiBaseMask = 0xFFFC;
}  // namespace AcpiBaseRegister

}  // namespace LpcPciConfig

// ---------------------------------------------------------------------------
// The ACPI I/O block at the LPC function's ACPI base.
namespace AcpiIo {

namespace PmTimer {
constexpr UINTN Offset = 0x08;
constexpr UINT32 CountMask = 0x00FFFFFF;  // a 24-bit counter at 3.579545 MHz
}  // namespace PmTimer

}  // namespace AcpiIo

// ---------------------------------------------------------------------------
// Controller I/O registers, offsets from the SMBus I/O base.

namespace HostStatus {
constexpr UINT8 Offset = 0x00;
constexpr UINT8 HostBusy = 0x01;
constexpr UINT8 CommandComplete = 0x02;
constexpr UINT8 DeviceError = 0x04;
constexpr UINT8 BusError = 0x08;
constexpr UINT8 InUse = 0x40;
constexpr UINT8 ByteDone = 0x80;
constexpr UINT8 CompletionMask = ByteDone | BusError | DeviceError | CommandComplete;  // 0x8E
constexpr UINT8 AllStatusFlags = 0xFF;
}  // namespace HostStatus

// The CommandCode values are the field in place (bits 4..2).
namespace HostControl {
constexpr UINT8 Offset = 0x02;
constexpr UINT8 CommandQuick = 0x00;
constexpr UINT8 CommandByte = 0x04;
constexpr UINT8 CommandByteData = 0x08;
constexpr UINT8 CommandWordData = 0x0C;
constexpr UINT8 CommandProcessCall = 0x10;
constexpr UINT8 CommandBlock = 0x14;
constexpr UINT8 CommandI2cRead = 0x18;
constexpr UINT8 CommandBlockProcessCall = 0x1C;
constexpr UINT8 LastByte = 0x20;
constexpr UINT8 Start = 0x40;
}  // namespace HostControl

namespace HostCommand {
constexpr UINT8 Offset = 0x03;
}  // namespace HostCommand

// The device address in bits 7..1 and the direction in bit 0.
namespace TransmitSlaveAddress {
constexpr UINT8 Offset = 0x04;
constexpr UINT8 ReadDirection = 0x01;
}  // namespace TransmitSlaveAddress

namespace HostData0 {
constexpr UINT8 Offset = 0x05;
}  // namespace HostData0

namespace HostData1 {
constexpr UINT8 Offset = 0x06;
}  // namespace HostData1

namespace HostBlockData {
constexpr UINT8 Offset = 0x07;
}  // namespace HostBlockData

namespace AuxStatus {
constexpr UINT8 Offset = 0x0C;
constexpr UINT8 CrcError = 0x01;
}  // namespace AuxStatus

namespace AuxControl {
constexpr UINT8 Offset = 0x0D;
constexpr UINT8 AppendCrc = 0x01;
constexpr UINT8 BlockBuffer = 0x02;
}  // namespace AuxControl

namespace SlaveStatus {
constexpr UINT8 Offset = 0x10;
constexpr UINT8 HostNotifyStatus = 0x01;
}  // namespace SlaveStatus

namespace NotifyDeviceAddress {
constexpr UINT8 Offset = 0x14;
}  // namespace NotifyDeviceAddress

namespace NotifyDataLow {
constexpr UINT8 Offset = 0x16;
}  // namespace NotifyDataLow

namespace NotifyDataHigh {
constexpr UINT8 Offset = 0x17;
}  // namespace NotifyDataHigh
