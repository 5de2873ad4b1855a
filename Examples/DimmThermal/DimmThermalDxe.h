// DimmThermalDxe: a client of EFI_SMBUS_HC_PROTOCOL, kept small as a worked
// example. At its start it
//   1. locates the SMBus host controller protocol (EFI_NOT_FOUND without it:
//      a firmware build orders it after the SMBus driver);
//   2. looks for DIMM thermal sensors (the JC-42.4 register set) at 0x18-0x1F:
//      a device there is one when its manufacturer ID, device ID and
//      capabilities registers answer word reads, neither ID reads all ones
//      (what a part without those registers tends to give) and the
//      capabilities have the mandatory alarm-and-critical bit (0) set and
//      their reserved bits (15:8) clear;
//   3. writes each one's critical limit (DIMM_THERMAL_CRITICAL_SIXTEENTHS)
//      and reads it back: a sensor whose critical lock was set earlier keeps
//      its old limit, and the driver says so;
//   4. installs DIMM_THERMAL_PROTOCOL (DimmThermalProtocol.h) on a new handle;
//   5. registers for host notify: the board's thermal monitor at
//      DIMM_THERMAL_EVENT_SENDER sends a message whose data word is the
//      7-bit address of the sensor that crossed a limit; each one for a
//      sensor found is counted;
//   6. writes one line on the console (ConOut), such as
//      "DimmThermalDxe: 2 DIMM thermal sensors (0x18 0x1a), critical limit
//      85.00 C" or "DimmThermalDxe: no DIMM thermal sensors".
// Its result is EFI_SUCCESS also when it finds no sensor: the protocol is
// then installed with a count of 0.
#pragma once

#include "Uefi.h"

// 85 degC, in sixteenths of a degree (the register keeps quarter degrees).
constexpr INT32 DIMM_THERMAL_CRITICAL_SIXTEENTHS = 85 * 16;
// The 7-bit address whose host-notify messages announce thermal events.
constexpr UINT8 DIMM_THERMAL_EVENT_SENDER = 0x2C;
// The addresses a DIMM thermal sensor can have.
constexpr UINT8 DIMM_THERMAL_FIRST_ADDRESS = 0x18;
constexpr UINT8 DIMM_THERMAL_LAST_ADDRESS = 0x1F;

// The image's entry point (also the host build's, which a test boots on a
// virtual board as a linked image). Every module variable is set afresh here.
extern "C" EFI_STATUS EFIAPI DimmThermalDxeEntryPoint(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);
