// DimmThermalDxe: finds the DIMM thermal sensors through
// EFI_SMBUS_HC_PROTOCOL, sets their critical limit, counts their thermal
// events and offers their temperatures to other drivers (DimmThermalDxe.h).
// It uses the firmware's tables only, through the system table it is given.
#include "Examples/DimmThermal/DimmThermalDxe.h"

#include "Examples/DimmThermal/DimmThermalProtocol.h"
#include "Protocol/SimpleTextOut.h"
#include "Protocol/SmbusHc.h"

namespace {

// The JC-42.4 registers the driver uses. Each is 16 bits, sent and written
// most significant byte first.
constexpr UINT8 kCapabilitiesRegister = 0x00;
constexpr UINT8 kCriticalLimitRegister = 0x04;
constexpr UINT8 kAmbientRegister = 0x05;
constexpr UINT8 kManufacturerIdRegister = 0x06;
constexpr UINT8 kDeviceIdRegister = 0x07;

constexpr UINT16 kCapabilityAlarmAndCritical = 0x0001;  // mandatory on every such sensor
constexpr UINT16 kCapabilitiesReserved = 0xFF00;
constexpr UINT16 kTemperatureBits = 0x1FFF;  // bits 12:0, two's complement sixteenths
constexpr UINT16 kLimitBits = 0x1FFC;        // limits keep quarter degrees

constexpr UINTN kMaxSensors = DIMM_THERMAL_LAST_ADDRESS - DIMM_THERMAL_FIRST_ADDRESS + 1;

struct Sensor {
  UINT8 Address;   // 7-bit
  BOOLEAN Locked;  // the critical limit did not take (the sensor's critical lock is set)
};

// Module state. The image stays loaded for the rest of the boot, and the
// entry sets every variable afresh (a host test boots it more than once).
EFI_BOOT_SERVICES *mBootServices = NULL;
EFI_SMBUS_HC_PROTOCOL *mSmbus = NULL;
Sensor mSensors[kMaxSensors];
UINTN mSensorCount = 0;
// Written by the notify callback, which runs at TPL_CALLBACK and can land
// between any two instructions of a caller below it: one aligned 64-bit
// store, read whole by GetNotifyCount.
volatile UINT64 mNotifyCount = 0;

EFI_SMBUS_DEVICE_ADDRESS SlaveAddress(UINT8 Address) {
  EFI_SMBUS_DEVICE_ADDRESS Slave = {};
  Slave.SmbusDeviceAddress = Address;
  return Slave;
}

// A register read as the sensor sends it: the first byte on the wire is the
// most significant one.
EFI_STATUS ReadRegister(UINT8 Address, UINT8 Register, UINT16 *Value) {
  UINT8 Buffer[2] = {0, 0};
  UINTN Length = sizeof Buffer;
  EFI_STATUS Status =
      mSmbus->Execute(mSmbus, SlaveAddress(Address), Register, EfiSmbusReadWord, FALSE, &Length, Buffer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Length != sizeof Buffer) {
    return EFI_DEVICE_ERROR;
  }
  *Value = (UINT16)(Buffer[0] << 8 | Buffer[1]);
  return EFI_SUCCESS;
}

EFI_STATUS WriteRegister(UINT8 Address, UINT8 Register, UINT16 Value) {
  UINT8 Buffer[2] = {(UINT8)(Value >> 8), (UINT8)Value};
  UINTN Length = sizeof Buffer;
  return mSmbus->Execute(mSmbus, SlaveAddress(Address), Register, EfiSmbusWriteWord, FALSE, &Length, Buffer);
}

BOOLEAN IsThermalSensor(UINT8 Address) {
  UINT16 Manufacturer = 0, Device = 0, Capabilities = 0;
  // Nothing at the address fails the first read (EFI_DEVICE_ERROR), and the
  // scan goes on.
  if (EFI_ERROR(ReadRegister(Address, kManufacturerIdRegister, &Manufacturer)) ||
      EFI_ERROR(ReadRegister(Address, kDeviceIdRegister, &Device)) ||
      EFI_ERROR(ReadRegister(Address, kCapabilitiesRegister, &Capabilities))) {
    return FALSE;
  }
  return Manufacturer != 0xFFFF && Device != 0xFFFF && (Capabilities & kCapabilityAlarmAndCritical) != 0 &&
         (Capabilities & kCapabilitiesReserved) == 0;
}

// Writes the critical limit and reads it back; FALSE when it did not take.
BOOLEAN SetCriticalLimit(UINT8 Address) {
  CONST UINT16 Wanted = (UINT16)DIMM_THERMAL_CRITICAL_SIXTEENTHS & kLimitBits;
  UINT16 Now = 0;
  return !EFI_ERROR(WriteRegister(Address, kCriticalLimitRegister, Wanted)) &&
         !EFI_ERROR(ReadRegister(Address, kCriticalLimitRegister, &Now)) && (Now & kLimitBits) == Wanted;
}

INT32 DecodeTemperature(UINT16 Raw) {
  CONST INT32 Value = (INT32)(Raw & kTemperatureBits);
  return (Value & 0x1000) != 0 ? Value - 0x2000 : Value;
}

// -- The protocol ------------------------------------------------------------

EFI_STATUS EFIAPI GetSensorCount(IN DIMM_THERMAL_PROTOCOL *This, OUT UINTN *Count);
EFI_STATUS EFIAPI ReadTemperature(IN DIMM_THERMAL_PROTOCOL *This, IN UINTN Index, OUT INT32 *Sixteenths,
                                  OUT UINT8 *SlaveAddress OPTIONAL);
EFI_STATUS EFIAPI GetNotifyCount(IN DIMM_THERMAL_PROTOCOL *This, OUT UINT64 *Count);

// Constant-initialised (the loader relocates the pointers) and never written.
DIMM_THERMAL_PROTOCOL mDimmThermal = {DIMM_THERMAL_PROTOCOL_REVISION, GetSensorCount, ReadTemperature, GetNotifyCount};

EFI_STATUS EFIAPI GetSensorCount(IN DIMM_THERMAL_PROTOCOL *This, OUT UINTN *Count) {
  if (This != &mDimmThermal || Count == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Count = mSensorCount;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ReadTemperature(IN DIMM_THERMAL_PROTOCOL *This, IN UINTN Index, OUT INT32 *Temperature,
                                  OUT UINT8 *Address OPTIONAL) {
  if (This != &mDimmThermal || Index >= mSensorCount || Temperature == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINT16 Raw = 0;
  EFI_STATUS Status = ReadRegister(mSensors[Index].Address, kAmbientRegister, &Raw);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Temperature = DecodeTemperature(Raw);
  if (Address != NULL) {
    *Address = mSensors[Index].Address;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetNotifyCount(IN DIMM_THERMAL_PROTOCOL *This, OUT UINT64 *Count) {
  if (This != &mDimmThermal || Count == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Count = mNotifyCount;
  return EFI_SUCCESS;
}

// Called from the SMBus driver's poll for a message from the thermal monitor
// whose word names one of the sensors (a registration is made per sensor).
EFI_STATUS EFIAPI OnThermalEvent(IN EFI_SMBUS_DEVICE_ADDRESS Sender, IN UINTN Data) {
  mNotifyCount = mNotifyCount + 1;
  return EFI_SUCCESS;
}

// -- The console line ----------------------------------------------------------

struct Line {
  CHAR16 Text[160];
  UINTN Length;
};

VOID Append(Line *Out, CONST CHAR8 *Text) {
  while (*Text != '\0' && Out->Length + 1 < sizeof Out->Text / sizeof Out->Text[0]) {
    Out->Text[Out->Length++] = (CHAR16)*Text++;
  }
  Out->Text[Out->Length] = 0;
}

VOID AppendDecimal(Line *Out, UINTN Value, UINTN MinimumDigits) {
  CHAR8 Digits[24];
  UINTN Count = 0;
  do {
    Digits[Count++] = (CHAR8)('0' + Value % 10);
    Value /= 10;
  } while (Value != 0 || Count < MinimumDigits);
  CHAR8 Text[24];
  for (UINTN Index = 0; Index < Count; Index++) {
    Text[Index] = Digits[Count - 1 - Index];
  }
  Text[Count] = '\0';
  Append(Out, Text);
}

VOID AppendAddress(Line *Out, UINT8 Address) {
  CONST CHAR8 *Hex = "0123456789abcdef";
  CHAR8 Text[] = {'0', 'x', Hex[Address >> 4], Hex[Address & 0xF], '\0'};
  Append(Out, Text);
}

// Sixteenths of a degree as degrees with two decimals (the limits keep
// quarter degrees, which two decimals show exactly).
VOID AppendCelsius(Line *Out, INT32 Sixteenths) {
  if (Sixteenths < 0) {
    Append(Out, "-");
    Sixteenths = -Sixteenths;
  }
  AppendDecimal(Out, (UINTN)Sixteenths / 16, 1);
  Append(Out, ".");
  AppendDecimal(Out, (UINTN)(Sixteenths % 16) * 100 / 16, 2);
  Append(Out, " C");
}

VOID Report(EFI_SYSTEM_TABLE *SystemTable, BOOLEAN NotifyRegistered) {
  Line Out = {};
  Append(&Out, "DimmThermalDxe: ");
  if (mSensorCount == 0) {
    Append(&Out, "no DIMM thermal sensors");
  } else {
    AppendDecimal(&Out, mSensorCount, 1);
    Append(&Out, mSensorCount == 1 ? " DIMM thermal sensor (" : " DIMM thermal sensors (");
    for (UINTN Index = 0; Index < mSensorCount; Index++) {
      Append(&Out, Index == 0 ? "" : " ");
      AppendAddress(&Out, mSensors[Index].Address);
    }
    Append(&Out, "), critical limit ");
    AppendCelsius(&Out, DIMM_THERMAL_CRITICAL_SIXTEENTHS);
    // A sensor whose critical lock was set before keeps the limit it had.
    BOOLEAN AnyLocked = FALSE;
    for (UINTN Index = 0; Index < mSensorCount; Index++) {
      if (mSensors[Index].Locked) {
        Append(&Out, AnyLocked ? " " : "; limit locked: ");
        AppendAddress(&Out, mSensors[Index].Address);
        AnyLocked = TRUE;
      }
    }
    if (!NotifyRegistered) {
      Append(&Out, "; host notify not registered");
    }
  }
  Append(&Out, "\r\n");
  if (SystemTable->ConOut != NULL) {
    SystemTable->ConOut->OutputString(SystemTable->ConOut, Out.Text);
  }
}

}  // namespace

extern "C" EFI_STATUS EFIAPI DimmThermalDxeEntryPoint(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable) {
  if (SystemTable == NULL || SystemTable->BootServices == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  mBootServices = SystemTable->BootServices;
  mSmbus = NULL;
  mSensorCount = 0;
  mNotifyCount = 0;

  EFI_STATUS Status = mBootServices->LocateProtocol(&gEfiSmbusHcProtocolGuid, NULL, (VOID **)&mSmbus);
  if (EFI_ERROR(Status) || mSmbus == NULL) {
    return EFI_NOT_FOUND;
  }

  for (UINT8 Address = DIMM_THERMAL_FIRST_ADDRESS; Address <= DIMM_THERMAL_LAST_ADDRESS; Address++) {
    if (IsThermalSensor(Address)) {
      mSensors[mSensorCount].Address = Address;
      mSensors[mSensorCount].Locked = !SetCriticalLimit(Address);
      mSensorCount++;
    }
  }

  // The protocol goes in before the notify registrations: a registration
  // cannot be taken back, so an image whose start fails (and is unloaded)
  // must not have made one.
  EFI_HANDLE Handle = NULL;
  Status =
      mBootServices->InstallMultipleProtocolInterfaces(&Handle, &gDimmThermalProtocolGuid, &mDimmThermal, (VOID *)NULL);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  BOOLEAN NotifyRegistered = TRUE;
  for (UINTN Index = 0; Index < mSensorCount; Index++) {
    if (EFI_ERROR(
            mSmbus->Notify(mSmbus, SlaveAddress(DIMM_THERMAL_EVENT_SENDER), mSensors[Index].Address, OnThermalEvent))) {
      NotifyRegistered = FALSE;
    }
  }
  Report(SystemTable, NotifyRegistered);
  return EFI_SUCCESS;
}
