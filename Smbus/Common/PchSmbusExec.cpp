// The host controller engine: locating the controller, byte-wide register
// access, preparing and claiming the controller, the completion wait, and the
// transaction engine through which every bus transaction passes.
#include "Smbus/Common/PchSmbusExec.h"

#include "Platform/Debug/Debug.h"
#include "Smbus/Common/PchSmbusTimer.h"

namespace {

constexpr const CHAR8 *kSourceUnit = "Smbus/Common/PchSmbusExec";
// The line an assertion report names is a fixed number, not the line the
// assertion stands on: reports read the same whatever is edited above it, so
// the number must not follow the file.
constexpr UINTN kInvalidBaseAssertLine = 279;

// Base values that cannot address the controller: all ones after masking
// (the function is absent) and zero (no window assigned).
constexpr UINT32 kAbsentSmbusIoBase = 0xFFE0;

UINTN SmbusConfigAddress(UINTN Register) {
  return PciExpressAddress(SMBUS_PCI_BUS, SMBUS_PCI_DEVICE, SMBUS_PCI_FUNCTION, Register);
}

BOOLEAN IsValidSmbusIoBase(UINT32 SmbusIoBase) {
  return SmbusIoBase != kAbsentSmbusIoBase && SmbusIoBase != 0;
}

// What one attempt loads, as the plan of the operation works it out.
struct AttemptSetup {
  UINT8 AddressByte;
  UINT8 CommandByte;
  UINT8 CommandCode;
  UINT8 AuxControlValue;
  BOOLEAN LoadData1;  // HostData1 is loaded with Data1 (before HostData0)
  UINT8 Data1;
  BOOLEAN LoadData0;  // HostData0 is loaded with Data0
  UINT8 Data0;
  UINTN BlockCount;  // bytes loaded into the block buffer before the start
  BOOLEAN I2cRead;   // the command byte goes to HostData1
};

// The operations whose address byte says write; the others read, or (a
// process call) write and then read under a repeated start.
constexpr UINT32 kWriteOperations = (1U << EfiSmbusQuickWrite) | (1U << EfiSmbusSendByte) | (1U << EfiSmbusWriteByte) |
                                    (1U << EfiSmbusWriteWord) | (1U << EfiSmbusWriteBlock);

// The plan of an operation, with no register access: the length checks and
// what the attempt loads. Length is updated as the operation prescribes, also
// when its check fails.
EFI_STATUS PlanOperation(IN EFI_SMBUS_OPERATION Operation, IN BOOLEAN Pec, IN OUT UINTN *Length, IN CONST UINT8 *Buffer,
                         IN OUT AttemptSetup *Setup) {
  if (Operation < 32 && ((kWriteOperations >> Operation) & 1) != 0) {
    Setup->AddressByte &= static_cast<UINT8>(~TransmitSlaveAddress::ReadDirection);
  }
  switch (Operation) {
    case EfiSmbusQuickRead:
    case EfiSmbusQuickWrite:
      Setup->CommandCode = HostControl::CommandQuick;
      return Pec ? EFI_UNSUPPORTED : EFI_SUCCESS;

    case EfiSmbusReceiveByte:
    case EfiSmbusSendByte: {
      BOOLEAN TooSmall = (*Length == 0);
      *Length = 1;
      if (TooSmall) {
        return EFI_BUFFER_TOO_SMALL;
      }
      Setup->CommandCode = HostControl::CommandByte;
      if (Operation == EfiSmbusSendByte) {
        Setup->CommandByte = Buffer[0];
      }
      return EFI_SUCCESS;
    }

    case EfiSmbusReadByte:
      if (*Length == 0) {
        return EFI_BUFFER_TOO_SMALL;
      }
      if (*Length > SMBUS_I2C_READ_MAX) {
        return EFI_INVALID_PARAMETER;
      }
      if (*Length == 1) {
        Setup->CommandCode = HostControl::CommandByteData;
        return EFI_SUCCESS;
      }
      Setup->CommandCode = HostControl::CommandI2cRead;
      Setup->I2cRead = TRUE;
      return Pec ? EFI_UNSUPPORTED : EFI_SUCCESS;

    case EfiSmbusWriteByte:
      Setup->CommandCode = HostControl::CommandByteData;
      Setup->LoadData0 = TRUE;
      Setup->Data0 = Buffer[0];
      *Length = 1;
      return EFI_SUCCESS;

    case EfiSmbusReadWord:
    case EfiSmbusWriteWord:
    case EfiSmbusProcessCall: {
      BOOLEAN TooSmall = (*Length < 2);
      *Length = 2;
      if (TooSmall) {
        return EFI_BUFFER_TOO_SMALL;
      }
      Setup->CommandCode =
          (Operation == EfiSmbusProcessCall) ? HostControl::CommandProcessCall : HostControl::CommandWordData;
      if (Operation != EfiSmbusReadWord) {
        Setup->LoadData1 = TRUE;
        Setup->Data1 = Buffer[1];
        Setup->LoadData0 = TRUE;
        Setup->Data0 = Buffer[0];
      }
      return EFI_SUCCESS;
    }

    case EfiSmbusReadBlock:
    case EfiSmbusWriteBlock:
    case EfiSmbusBWBRProcessCall:
      if (*Length == 0 || *Length > SMBUS_BLOCK_MAX) {
        return EFI_INVALID_PARAMETER;
      }
      Setup->CommandCode =
          (Operation == EfiSmbusBWBRProcessCall) ? HostControl::CommandBlockProcessCall : HostControl::CommandBlock;
      Setup->AuxControlValue = AuxControl::BlockBuffer;
      if (Operation != EfiSmbusReadBlock) {
        Setup->LoadData0 = TRUE;
        Setup->Data0 = static_cast<UINT8>(*Length);
        Setup->BlockCount = *Length;
      }
      return EFI_SUCCESS;

    default:
      return EFI_INVALID_PARAMETER;
  }
}

// The load step: writes what the plan holds, in the order the controller
// takes it, everything but the start.
VOID LoadOperation(IN CONST AttemptSetup &Setup, IN CONST UINT8 *Buffer) {
  if (Setup.LoadData1) {
    SmbusRegisterWrite(HostData1::Offset, Setup.Data1);
  }
  if (Setup.LoadData0) {
    SmbusRegisterWrite(HostData0::Offset, Setup.Data0);
  }
  SmbusRegisterWrite(AuxControl::Offset, Setup.AuxControlValue);
  // Restarts the block buffer index, so the block bytes below start at its
  // first byte.
  (VOID) SmbusRegisterRead(HostControl::Offset);
  for (UINTN Index = 0; Index < Setup.BlockCount; Index++) {
    SmbusRegisterWrite(HostBlockData::Offset, Buffer[Index]);
  }
  SmbusRegisterWrite(TransmitSlaveAddress::Offset, Setup.AddressByte);
  SmbusRegisterWrite(Setup.I2cRead ? HostData1::Offset : HostCommand::Offset, Setup.CommandByte);
}

// Takes the bytes of an I2C-style read one by one. The controller holds each
// byte until ByteDone is cleared; LastByte, set before the clear that fetches
// the final byte, makes the controller answer it with NACK and a stop.
EFI_STATUS ReadI2cBytes(IN UINTN Count, OUT UINT8 *Buffer) {
  for (UINTN Index = 0; Index < Count; Index++) {
    Buffer[Index] = SmbusRegisterRead(HostBlockData::Offset);
    if (Index == Count - 2) {
      SmbusRegisterWrite(HostControl::Offset,
                         static_cast<UINT8>(SmbusRegisterRead(HostControl::Offset) | HostControl::LastByte));
    } else if (Index == Count - 1) {
      SmbusRegisterWrite(HostControl::Offset,
                         static_cast<UINT8>(SmbusRegisterRead(HostControl::Offset) & ~HostControl::LastByte));
    }
    SmbusRegisterWrite(HostStatus::Offset, HostStatus::ByteDone);

    if (Index < Count - 1) {
      BOOLEAN Arrived = FALSE;
      for (UINTN Poll = 0; Poll < SMBUS_BYTE_POLLS; Poll++) {
        if ((SmbusRegisterRead(HostStatus::Offset) & HostStatus::ByteDone) != 0) {
          Arrived = TRUE;
          break;
        }
        DelayMicroseconds(SMBUS_POLL_INTERVAL_US);
      }
      if (!Arrived) {
        return EFI_TIMEOUT;
      }
    }
  }
  return EFI_SUCCESS;
}

VOID ReadBlockBuffer(IN UINTN Count, OUT UINT8 *Buffer) {
  for (UINTN Index = 0; Index < Count; Index++) {
    Buffer[Index] = SmbusRegisterRead(HostBlockData::Offset);
  }
}

// The read-back table, after a completion without DeviceError or BusError.
EFI_STATUS ReadBack(IN EFI_SMBUS_OPERATION Operation, IN CONST AttemptSetup &Setup, IN OUT UINTN *Length,
                    IN OUT UINT8 *Buffer) {
  switch (Operation) {
    case EfiSmbusReceiveByte:
      Buffer[0] = SmbusRegisterRead(HostData0::Offset);
      *Length = 1;
      return EFI_SUCCESS;

    case EfiSmbusReadByte:
      if (Setup.I2cRead) {
        return ReadI2cBytes(*Length, Buffer);
      }
      Buffer[0] = SmbusRegisterRead(HostData0::Offset);
      *Length = 1;
      return EFI_SUCCESS;

    case EfiSmbusReadWord:
    case EfiSmbusProcessCall:
      Buffer[1] = SmbusRegisterRead(HostData1::Offset);
      Buffer[0] = SmbusRegisterRead(HostData0::Offset);
      *Length = 2;
      return EFI_SUCCESS;

    case EfiSmbusWriteBlock:
      SmbusRegisterWrite(HostStatus::Offset, HostStatus::ByteDone);
      return EFI_SUCCESS;

    case EfiSmbusReadBlock: {
      UINTN Announced = SmbusRegisterRead(HostData0::Offset);
      if (Announced > *Length) {
        *Length = Announced;
        return EFI_BUFFER_TOO_SMALL;
      }
      ReadBlockBuffer(Announced, Buffer);
      *Length = Announced;
      return EFI_SUCCESS;
    }

    case EfiSmbusBWBRProcessCall: {
      UINTN Reply = SmbusRegisterRead(HostData0::Offset);
      if (Reply == 0) {
        return EFI_BUFFER_TOO_SMALL;
      }
      // The sent and the received bytes share the 32-byte block buffer.
      if (*Length + Reply > SMBUS_BLOCK_MAX) {
        return EFI_DEVICE_ERROR;
      }
      ReadBlockBuffer(Reply, Buffer);
      *Length = Reply;
      return EFI_SUCCESS;
    }

    default:
      return EFI_SUCCESS;
  }
}

enum class AttemptResult : UINT8 { Done, Retry };

// One attempt: set-up, start, completion wait, and either the read-back or
// the bus-error recovery. Status receives the attempt's status.
AttemptResult RunAttempt(IN EFI_SMBUS_DEVICE_ADDRESS SlaveAddress, IN EFI_SMBUS_DEVICE_COMMAND Command,
                         IN EFI_SMBUS_OPERATION Operation, IN BOOLEAN Pec, IN OUT UINTN *Length, IN OUT UINT8 *Buffer,
                         OUT EFI_STATUS *Status) {
  AttemptSetup Setup = {};
  Setup.AddressByte = static_cast<UINT8>((SlaveAddress.SmbusDeviceAddress << 1) | TransmitSlaveAddress::ReadDirection);
  Setup.CommandByte = static_cast<UINT8>(Command & 0xFF);

  *Status = PlanOperation(Operation, Pec, Length, Buffer, &Setup);
  if (EFI_ERROR(*Status)) {
    return AttemptResult::Done;
  }
  if (Pec) {
    Setup.AuxControlValue |= AuxControl::AppendCrc;
  }

  LoadOperation(Setup, Buffer);
  SmbusRegisterWrite(HostControl::Offset, static_cast<UINT8>(Setup.CommandCode | HostControl::Start));

  UINT8 StatusByte = 0;
  if (!WaitForCompletion(&StatusByte)) {
    *Status = EFI_TIMEOUT;
    return AttemptResult::Done;
  }

  // A device error wins over a bus error reported with it, and is final.
  if ((StatusByte & HostStatus::DeviceError) != 0) {
    *Status = ((SmbusRegisterRead(AuxStatus::Offset) & AuxStatus::CrcError) != 0) ? EFI_CRC_ERROR : EFI_DEVICE_ERROR;
    return AttemptResult::Done;
  }
  if ((StatusByte & HostStatus::BusError) != 0) {
    *Status = EFI_DEVICE_ERROR;
    SmbusRegisterWrite(HostStatus::Offset, HostStatus::BusError);
    SmbusRegisterWrite(HostStatus::Offset, HostStatus::AllStatusFlags);
    SmbusRegisterWrite(AuxStatus::Offset, AuxStatus::CrcError);
    DelayMicroseconds(SMBUS_BUS_ERROR_PAUSE_US);
    return AttemptResult::Retry;
  }

  *Status = ReadBack(Operation, Setup, Length, Buffer);
  return AttemptResult::Done;
}

}  // namespace

UINT32 ReadSmbusIoBase(VOID) {
  UINT32 SmbusIoBase = PciExpressRead32(SmbusConfigAddress(SmbusPciConfig::SmbusBaseRegister::Offset)) &
                       SmbusPciConfig::SmbusBaseRegister::SmbusBaseMask;
  ASSERT_AT(kSourceUnit, kInvalidBaseAssertLine, IsValidSmbusIoBase(SmbusIoBase),
            "SmbusIoBase != 0x0000FFE0 && SmbusIoBase != 0");
  return SmbusIoBase;
}

// An invalid base would put the register block over the low legacy ports, which
// belong to other legacy devices; such accesses are skipped whether or not
// assertions are enabled.
UINT8 SmbusRegisterRead(IN UINT8 Offset) {
  UINT32 SmbusIoBase = ReadSmbusIoBase();
  if (!IsValidSmbusIoBase(SmbusIoBase)) {
    return 0xFF;
  }
  return IoRead8(static_cast<UINT16>(SmbusIoBase + Offset));
}

UINT8 SmbusRegisterWrite(IN UINT8 Offset, IN UINT8 Value) {
  UINT32 SmbusIoBase = ReadSmbusIoBase();
  if (!IsValidSmbusIoBase(SmbusIoBase)) {
    return Value;
  }
  return IoWrite8(static_cast<UINT16>(SmbusIoBase + Offset), Value);
}

VOID PrepareController(VOID) {
  UINTN CommandAddress = SmbusConfigAddress(SmbusPciConfig::PciCommand::Offset);
  PciExpressWrite8(CommandAddress,
                   static_cast<UINT8>(PciExpressRead8(CommandAddress) | SmbusPciConfig::PciCommand::IoSpaceEnable));

  UINTN ConfigurationAddress = SmbusConfigAddress(SmbusPciConfig::HostConfiguration::Offset);
  UINT8 Configuration = PciExpressRead8(ConfigurationAddress);
  Configuration = static_cast<UINT8>(
      (Configuration & ~(SmbusPciConfig::HostConfiguration::SmiEnable | SmbusPciConfig::HostConfiguration::I2cEnable)) |
      SmbusPciConfig::HostConfiguration::HostEnable);
  PciExpressWrite8(ConfigurationAddress, Configuration);

  SmbusRegisterWrite(HostStatus::Offset, HostStatus::AllStatusFlags);
}

EFI_STATUS AcquireHost(VOID) {
  // The read that finds InUse clear is what claims the controller.
  UINT8 Status = SmbusRegisterRead(HostStatus::Offset);
  if ((Status & HostStatus::InUse) != 0) {
    return EFI_TIMEOUT;
  }
  if ((Status & HostStatus::HostBusy) != 0) {
    SmbusRegisterWrite(HostStatus::Offset, HostStatus::AllStatusFlags);
    return EFI_TIMEOUT;
  }
  // Clears the stale flags; InUse stays set, so the claim holds.
  SmbusRegisterWrite(HostStatus::Offset, Status);
  return EFI_SUCCESS;
}

BOOLEAN WaitForCompletion(OUT UINT8 *StatusByte) {
  for (UINTN Poll = 0; Poll < SMBUS_COMPLETION_POLLS; Poll++) {
    *StatusByte = SmbusRegisterRead(HostStatus::Offset);
    if ((*StatusByte & HostStatus::CompletionMask) != 0) {
      return TRUE;
    }
    DelayMicroseconds(SMBUS_POLL_INTERVAL_US);
  }
  return FALSE;
}

EFI_STATUS RunTransaction(IN EFI_SMBUS_DEVICE_ADDRESS SlaveAddress, IN EFI_SMBUS_DEVICE_COMMAND Command,
                          IN EFI_SMBUS_OPERATION Operation, IN BOOLEAN PecCheck, IN OUT UINTN *Length,
                          IN OUT VOID *Buffer) {
  if (Operation != EfiSmbusQuickRead && Operation != EfiSmbusQuickWrite && (Length == NULL || Buffer == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  EFI_STATUS Status = AcquireHost();
  if (EFI_ERROR(Status)) {
    return Status;
  }

  // Only the value TRUE asks for PEC.
  BOOLEAN Pec = (PecCheck == TRUE);
  UINT8 *Bytes = static_cast<UINT8 *>(Buffer);
  for (UINTN Attempt = 0; Attempt < SMBUS_ATTEMPTS; Attempt++) {
    if (RunAttempt(SlaveAddress, Command, Operation, Pec, Length, Bytes, &Status) == AttemptResult::Done) {
      break;
    }
    // A collision is otherwise silent: at the info level each lost
    // attempt is a line (compiled out below it).
    DEBUG((DEBUG_INFO, "SmbusExecute() bus collision at 0x%02x, attempt %d of %d\n",
           (UINT32)SlaveAddress.SmbusDeviceAddress, (UINT32)(Attempt + 1), (UINT32)SMBUS_ATTEMPTS));
  }

  // Frees the claim and leaves the controller clean for the next user.
  SmbusRegisterWrite(HostStatus::Offset, HostStatus::AllStatusFlags);
  SmbusRegisterWrite(AuxStatus::Offset, AuxStatus::CrcError);
  SmbusRegisterWrite(AuxControl::Offset, 0x00);
  return Status;
}
