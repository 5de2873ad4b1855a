// Busy-wait delay on the ACPI power-management timer.
#include "Smbus/Common/PchSmbusTimer.h"

#include "Smbus/Common/PchSmbusRegisters.h"

namespace {

constexpr UINT64 kPmTimerPeriod = 1ULL << 24;

UINTN PmTimerPort(VOID) {
  // Located afresh on every call: the ACPI base belongs to the LPC function
  // and the platform may move it.
  UINT16 AcpiIoBase =
      static_cast<UINT16>(PciExpressRead16(PciExpressAddress(SMBUS_PCI_BUS, SMBUS_PCI_DEVICE, LPC_PCI_FUNCTION,
                                                             LpcPciConfig::AcpiBaseRegister::Offset)) &
                          LpcPciConfig::AcpiBaseRegister::AcpiBaseMask);
  return static_cast<UINTN>(AcpiIoBase) + AcpiIo::PmTimer::Offset;
}

UINT32 ReadPmTimer(UINTN Port) {
  return IoRead32(Port) & AcpiIo::PmTimer::CountMask;
}

}  // namespace

VOID DelayMicroseconds(IN UINTN Microseconds) {
  if (Microseconds == 0) {
    return;
  }

  UINTN Port = PmTimerPort();
  UINT32 First = ReadPmTimer(Port);
  UINT32 Last = First;
  UINT32 Current = First;

  UINT64 Ticks = static_cast<UINT64>(Microseconds) * PM_TIMER_TICKS_PER_100_US / 100;
  UINT64 Target = static_cast<UINT64>(First) + Ticks + 1;
  UINT64 Wraps = Target / kPmTimerPeriod;
  UINT32 TargetLow = static_cast<UINT32>(Target % kPmTimerPeriod);

  UINTN ReadsWithoutProgress = 0;
  for (;;) {
    if (Wraps == 0 && Current >= TargetLow) {
      return;
    }
    Current = ReadPmTimer(Port);
    if (Current < Last) {
      // Rolled over. With none outstanding the target has been passed.
      if (Wraps == 0) {
        return;
      }
      Wraps--;
    }
    if (Current == Last) {
      if (++ReadsWithoutProgress >= PM_TIMER_STALL_READS) {
        return;  // the timer has stopped; waiting longer would hang the caller
      }
    } else {
      ReadsWithoutProgress = 0;
    }
    Last = Current;
  }
}
