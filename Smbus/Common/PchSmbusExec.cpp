// The host controller engine: locating the controller, byte-wide register
// access, preparing and claiming the controller, the completion wait, and the
// transaction engine through which every bus transaction passes.
#include "Smbus/Common/PchSmbusExec.h"

#include "Smbus/Common/PchSmbusTimer.h"

namespace {

constexpr const CHAR8 *kSourceUnit = "Smbus/Common/PchSmbusExec";

// Base values that cannot address the controller: all ones after masking
// (the function is absent) and zero (no window assigned).
constexpr UINT32 AbsentSmbusIoBase = 0xFFE0;

UINTN SmbusConfigAddress(UINTN Register) {
  return PciExpressAddress(SMBUS_PCI_BUS, SMBUS_PCI_DEVICE, SMBUS_PCI_FUNCTION, Register);
}

BOOLEAN IsValidSmbusIoBase(UINT32 SmbusIoBase) {
  return SmbusIoBase != AbsentSmbusIoBase && SmbusIoBase != 0;
}

// What one attempt loads, as worked out by the set-up of the operation.
struct AttemptSetup {
  UINT8 AddressByte;
  UINT8 CommandByte;
  UINT8 CommandCode;
  UINT8 AuxControlValue;
  UINTN BlockCount;  // bytes loaded into the block buffer before the start
  BOOLEAN I2cRead;   // the command byte goes to HostData1
};

constexpr UINT8 ReadDirection = 0x01;

// The set-up table: length checks first, then the data registers. Length is
// updated as the operation prescribes, also when its check fails.
EFI_STATUS SetUpOperation(IN EFI_SMBUS_OPERATION Operation, IN BOOLEAN Pec, IN OUT UINTN *Length, IN OUT UINT8 *Buffer,
                          IN OUT AttemptSetup *Setup) {
  switch (Operation) {
    case EfiSmbusQuickRead:
    case EfiSmbusQuickWrite:
      if (Operation == EfiSmbusQuickWrite) {
        Setup->AddressByte &= static_cast<UINT8>(~ReadDirection);
      }
      Setup->CommandCode = CommandQuick;
      return Pec ? EFI_UNSUPPORTED : EFI_SUCCESS;

    case EfiSmbusReceiveByte:
    case EfiSmbusSendByte: {
      BOOLEAN TooSmall = (*Length == 0);
      *Length = 1;
      if (TooSmall) {
        return EFI_BUFFER_TOO_SMALL;
      }
      Setup->CommandCode = CommandByte;
      if (Operation == EfiSmbusSendByte) {
        Setup->AddressByte &= static_cast<UINT8>(~ReadDirection);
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
        Setup->CommandCode = CommandByteData;
        return EFI_SUCCESS;
      }
      Setup->CommandCode = CommandI2cRead;
      Setup->I2cRead = TRUE;
      return Pec ? EFI_UNSUPPORTED : EFI_SUCCESS;

    case EfiSmbusWriteByte:
      Setup->AddressByte &= static_cast<UINT8>(~ReadDirection);
      Setup->CommandCode = CommandByteData;
      SmbusRegisterWrite(HostData0, Buffer[0]);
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
      Setup->CommandCode = (Operation == EfiSmbusProcessCall) ? CommandProcessCall : CommandWordData;
      if (Operation == EfiSmbusWriteWord) {
        Setup->AddressByte &= static_cast<UINT8>(~ReadDirection);
      }
      if (Operation != EfiSmbusReadWord) {
        SmbusRegisterWrite(HostData1, Buffer[1]);
        SmbusRegisterWrite(HostData0, Buffer[0]);
      }
      return EFI_SUCCESS;
    }

    case EfiSmbusReadBlock:
    case EfiSmbusWriteBlock:
    case EfiSmbusBWBRProcessCall:
      if (*Length == 0 || *Length > SMBUS_BLOCK_MAX) {
        return EFI_INVALID_PARAMETER;
      }
      Setup->CommandCode = (Operation == EfiSmbusBWBRProcessCall) ? CommandBlockProcessCall : CommandBlock;
      Setup->AuxControlValue = BlockBuffer;
      if (Operation == EfiSmbusWriteBlock) {
        Setup->AddressByte &= static_cast<UINT8>(~ReadDirection);
      }
      if (Operation != EfiSmbusReadBlock) {
        SmbusRegisterWrite(HostData0, static_cast<UINT8>(*Length));
        Setup->BlockCount = *Length;
      }
      return EFI_SUCCESS;

    default:
      return EFI_INVALID_PARAMETER;
  }
}

// Takes the bytes of an I2C-style read one by one. The controller holds each
// byte until ByteDone is cleared; LastByte, set before the clear that fetches
// the final byte, makes the controller answer it with NACK and a stop.
EFI_STATUS ReadI2cBytes(IN UINTN Count, OUT UINT8 *Buffer) {
  for (UINTN Index = 0; Index < Count; Index++) {
    Buffer[Index] = SmbusRegisterRead(HostBlockData);
    if (Index == Count - 2) {
      SmbusRegisterWrite(HostControl, static_cast<UINT8>(SmbusRegisterRead(HostControl) | LastByte));
    } else if (Index == Count - 1) {
      SmbusRegisterWrite(HostControl, static_cast<UINT8>(SmbusRegisterRead(HostControl) & ~LastByte));
    }
    SmbusRegisterWrite(HostStatus, ByteDone);

    if (Index < Count - 1) {
      BOOLEAN Arrived = FALSE;
      for (UINTN Poll = 0; Poll < SMBUS_BYTE_POLLS; Poll++) {
        if ((SmbusRegisterRead(HostStatus) & ByteDone) != 0) {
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
    Buffer[Index] = SmbusRegisterRead(HostBlockData);
  }
}

// The read-back table, after a completion without DeviceError or BusError.
EFI_STATUS ReadBack(IN EFI_SMBUS_OPERATION Operation, IN CONST AttemptSetup &Setup, IN OUT UINTN *Length,
                    IN OUT UINT8 *Buffer) {
  switch (Operation) {
    case EfiSmbusReceiveByte:
      Buffer[0] = SmbusRegisterRead(HostData0);
      *Length = 1;
      return EFI_SUCCESS;

    case EfiSmbusReadByte:
      if (Setup.I2cRead) {
        return ReadI2cBytes(*Length, Buffer);
      }
      Buffer[0] = SmbusRegisterRead(HostData0);
      *Length = 1;
      return EFI_SUCCESS;

    case EfiSmbusReadWord:
    case EfiSmbusProcessCall:
      Buffer[1] = SmbusRegisterRead(HostData1);
      Buffer[0] = SmbusRegisterRead(HostData0);
      *Length = 2;
      return EFI_SUCCESS;

    case EfiSmbusWriteBlock:
      SmbusRegisterWrite(HostStatus, ByteDone);
      return EFI_SUCCESS;

    case EfiSmbusReadBlock: {
      UINTN Announced = SmbusRegisterRead(HostData0);
      if (Announced > *Length) {
        *Length = Announced;
        return EFI_BUFFER_TOO_SMALL;
      }
      ReadBlockBuffer(Announced, Buffer);
      *Length = Announced;
      return EFI_SUCCESS;
    }

    case EfiSmbusBWBRProcessCall: {
      UINTN Reply = SmbusRegisterRead(HostData0);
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
  Setup.AddressByte = static_cast<UINT8>((SlaveAddress.SmbusDeviceAddress << 1) | ReadDirection);
  Setup.CommandByte = static_cast<UINT8>(Command & 0xFF);

  *Status = SetUpOperation(Operation, Pec, Length, Buffer, &Setup);
  if (EFI_ERROR(*Status)) {
    return AttemptResult::Done;
  }
  if (Pec) {
    Setup.AuxControlValue |= AppendCrc;
  }

  SmbusRegisterWrite(AuxControl, Setup.AuxControlValue);
  // Restarts the block buffer index, so the block bytes below start at its
  // first byte.
  (VOID) SmbusRegisterRead(HostControl);
  for (UINTN Index = 0; Index < Setup.BlockCount; Index++) {
    SmbusRegisterWrite(HostBlockData, Buffer[Index]);
  }
  SmbusRegisterWrite(TransmitSlaveAddress, Setup.AddressByte);
  SmbusRegisterWrite(Setup.I2cRead ? HostData1 : HostCommand, Setup.CommandByte);
  SmbusRegisterWrite(HostControl, static_cast<UINT8>(Setup.CommandCode | Start));

  UINT8 StatusByte = 0;
  if (!WaitForCompletion(&StatusByte)) {
    *Status = EFI_TIMEOUT;
    return AttemptResult::Done;
  }

  // A device error wins over a bus error reported with it, and is final.
  if ((StatusByte & DeviceError) != 0) {
    *Status = ((SmbusRegisterRead(AuxStatus) & CrcError) != 0) ? EFI_CRC_ERROR : EFI_DEVICE_ERROR;
    return AttemptResult::Done;
  }
  if ((StatusByte & BusError) != 0) {
    *Status = EFI_DEVICE_ERROR;
    SmbusRegisterWrite(HostStatus, BusError);
    SmbusRegisterWrite(HostStatus, AllStatusFlags);
    SmbusRegisterWrite(AuxStatus, CrcError);
    DelayMicroseconds(SMBUS_BUS_ERROR_PAUSE_US);
    return AttemptResult::Retry;
  }

  *Status = ReadBack(Operation, Setup, Length, Buffer);
  return AttemptResult::Done;
}

}  // namespace

UINT32 ReadSmbusIoBase(VOID) {
  UINT32 SmbusIoBase = PciExpressRead32(SmbusConfigAddress(SmbusBaseRegister)) & SmbusBaseMask;
  ASSERT_AT(kSourceUnit, __LINE__, IsValidSmbusIoBase(SmbusIoBase), "SmbusIoBase != 0x0000FFE0 && SmbusIoBase != 0");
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
  UINTN CommandAddress = SmbusConfigAddress(PciCommand);
  PciExpressWrite8(CommandAddress, static_cast<UINT8>(PciExpressRead8(CommandAddress) | IoSpaceEnable));

  UINTN ConfigurationAddress = SmbusConfigAddress(HostConfiguration);
  UINT8 Configuration = PciExpressRead8(ConfigurationAddress);
  Configuration = static_cast<UINT8>((Configuration & ~(SmiEnable | I2cEnable)) | HostEnable);
  PciExpressWrite8(ConfigurationAddress, Configuration);

  SmbusRegisterWrite(HostStatus, AllStatusFlags);
}

EFI_STATUS AcquireHost(VOID) {
  // The read that finds InUse clear is what claims the controller.
  UINT8 Status = SmbusRegisterRead(HostStatus);
  if ((Status & InUse) != 0) {
    return EFI_TIMEOUT;
  }
  if ((Status & HostBusy) != 0) {
    SmbusRegisterWrite(HostStatus, AllStatusFlags);
    return EFI_TIMEOUT;
  }
  // Clears the stale flags; InUse stays set, so the claim holds.
  SmbusRegisterWrite(HostStatus, Status);
  return EFI_SUCCESS;
}

BOOLEAN WaitForCompletion(OUT UINT8 *StatusByte) {
  for (UINTN Poll = 0; Poll < SMBUS_COMPLETION_POLLS; Poll++) {
    *StatusByte = SmbusRegisterRead(HostStatus);
    if ((*StatusByte & CompletionMask) != 0) {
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
  }

  // Frees the claim and leaves the controller clean for the next user.
  SmbusRegisterWrite(HostStatus, AllStatusFlags);
  SmbusRegisterWrite(AuxStatus, CrcError);
  SmbusRegisterWrite(AuxControl, 0x00);
  return Status;
}
