#include "WorstCaseTime.h"

#include <algorithm>

#include "DebugConsole/SerialConsole.h"
#include "Platform/Debug/Debug.h"
#include "Platform/PlatformSettings.h"
#include "Smbus/Common/PchSmbusExec.h"
#include "Smbus/Common/PchSmbusTimer.h"
#include "Smbus/Dxe/PchSmbusArp.h"
#include "Smbus/Dxe/PchSmbusEntry.h"

namespace test {
namespace {

// The PM timer's rate, in ticks per second.
constexpr uint64_t kPmTimerHz = 3579545;

// Register accesses of the longest attempt before its completion wait: two
// data registers, AuxControl, the HostControl read, a full block buffer, the
// address, the command byte and the start.
constexpr uint64_t kAttemptSetUpAccesses = 2 + 1 + 1 + SMBUS_BLOCK_MAX + 3;
// The clean-up's three writes.
constexpr uint64_t kCleanUpAccesses = 3;

// Debug lines an operation can write around its work.
constexpr uint64_t kExecuteMessages = 1;     // the Start line
constexpr uint64_t kArpDeviceMessages = 2;   // SmbusArpDevice Start and End
constexpr uint64_t kArpRoutineMessages = 2;  // Start and End of full/directed ARP
constexpr uint64_t kArpCommandMessages = 2;  // Start and End of each ARP command
constexpr uint64_t kNotifyMessages = 3;      // Start, then End or the error line
constexpr uint64_t kPollMessages = 2;        // Start and End

uint64_t PrepareControllerBoundNs(const BoundConditions &conditions) {
  // Read and write of PciCommand and HostConfiguration, then HostStatus.
  return 4 * conditions.costs.mmioNs + RegisterAccessBoundNs(conditions);
}

uint64_t ReadBackBoundNs(const BoundConditions &conditions, uint32_t operation, UINTN length) {
  const uint64_t access = RegisterAccessBoundNs(conditions);
  if (operation == EfiSmbusReadByte && length >= 2 && length <= SMBUS_I2C_READ_MAX) {
    // Per byte: the data, LastByte's read and write, the ByteDone clear; and
    // before every byte but the first, the wait for ByteDone.
    const uint64_t byteWait = SMBUS_BYTE_POLLS * (access + DelayBoundNs(conditions));
    return length * 4 * access + (length - 1) * byteWait;
  }
  if (operation == EfiSmbusReadBlock || operation == EfiSmbusBWBRProcessCall) {
    return (1 + SMBUS_BLOCK_MAX) * access;  // the count and the bytes
  }
  return 3 * access;
}

}  // namespace

uint64_t DelayBoundNs(const BoundConditions &conditions) {
  const uint64_t io = std::max<uint64_t>(conditions.costs.ioNs, 1);
  // A stopped timer: the first read, then the reads without progress after
  // which the delay gives up.
  const uint64_t stoppedReads = 1 + PM_TIMER_STALL_READS;
  // A running one: the reads it takes for the target (the ticks of 10 us
  // plus one) to pass, each read letting the clock run by one access, plus
  // the first read and one for rounding.
  const uint64_t ticks = SMBUS_POLL_INTERVAL_US * PM_TIMER_TICKS_PER_100_US / 100 + 1;
  const uint64_t runningReads = (ticks * 1000000000ull + kPmTimerHz * io - 1) / (kPmTimerHz * io) + 2;
  // The ACPI base read first.
  return conditions.costs.mmioNs + std::max(stoppedReads, runningReads) * conditions.costs.ioNs;
}

uint64_t ConsoleMessageBoundNs(const BoundConditions &conditions) {
  // The console sends a message in bursts of the FIFO's size; before each it
  // reads IIR and waits for an empty transmitter, and before each byte it
  // waits for the flow-control lines when they are used; a writer that
  // interrupted another waits for an empty transmitter once more at the end.
  // Every wait gives up after its reads; at its longest each wait ends,
  // successfully, on its last read.
  const PLATFORM_SETTINGS &settings = gPlatformSettings;
  uint64_t burst = 1;
  if ((settings.ConsoleFifoControl & 0x01) != 0) {
    burst = (settings.ConsoleFifoControl & 0x20) == 0 ? 16 : std::max<uint64_t>(settings.ConsoleTxFifoDepth, 1);
  }
  const uint64_t bursts = (MAX_DEBUG_MESSAGE_LENGTH + burst - 1) / burst;
  const uint64_t byteWait = settings.ConsoleFlowControl ? kSerialWaitReads : 0;
  const uint64_t uart = std::max(conditions.costs.ioNs, conditions.costs.mmioNs);
  return ((bursts + 1) * (1 + kSerialWaitReads) + MAX_DEBUG_MESSAGE_LENGTH * (byteWait + 1)) * uart;
}

uint64_t RegisterAccessBoundNs(const BoundConditions &conditions) {
  // The base register's configuration read, then the port access; with an
  // invalid base the report of the base check takes the port access's place.
  return conditions.costs.mmioNs + conditions.costs.ioNs +
         (conditions.invalidIoBase ? ConsoleMessageBoundNs(conditions) : 0);
}

uint64_t CompletionWaitBoundNs(const BoundConditions &conditions) {
  return SMBUS_COMPLETION_POLLS * (RegisterAccessBoundNs(conditions) + DelayBoundNs(conditions));
}

uint64_t TransactionBoundNs(const BoundConditions &conditions, uint32_t operation, UINTN length) {
  const uint64_t access = RegisterAccessBoundNs(conditions);
  // After the wait: AuxStatus on a device error, or the bus-error recovery
  // (three writes and the pause).
  const uint64_t afterWait = std::max(access, 3 * access + DelayBoundNs(conditions));
  const uint64_t attempt = kAttemptSetUpAccesses * access + CompletionWaitBoundNs(conditions) + afterWait;
  // AcquireHost's read and write; every attempt at its longest; the
  // read-back, which ends the attempts; the clean-up.
  return 2 * access + SMBUS_ATTEMPTS * attempt + ReadBackBoundNs(conditions, operation, length) +
         kCleanUpAccesses * access;
}

uint64_t ExecuteBoundNs(const BoundConditions &conditions, uint32_t operation, UINTN length) {
  return kExecuteMessages * ConsoleMessageBoundNs(conditions) + PrepareControllerBoundNs(conditions) +
         TransactionBoundNs(conditions, operation, length);
}

uint64_t ArpDeviceBoundNs(const BoundConditions &conditions, bool arpAll, UINTN deviceCount) {
  const uint64_t message = ConsoleMessageBoundNs(conditions);
  const uint64_t assign =
      kArpCommandMessages * message + TransactionBoundNs(conditions, EfiSmbusWriteBlock, SMBUS_ARP_UDID_BLOCK_LENGTH);
  uint64_t work = kArpRoutineMessages * message;
  if (!arpAll) {
    work += assign;
  } else {
    const uint64_t prepare = kArpCommandMessages * message + TransactionBoundNs(conditions, EfiSmbusSendByte, 1);
    const uint64_t getUdid =
        kArpCommandMessages * message + TransactionBoundNs(conditions, EfiSmbusReadBlock, SMBUS_ARP_UDID_BLOCK_LENGTH);
    // Each commit may follow up to the bound of failed assignments less one;
    // the last group ends in a failed Get UDID or the bound's last failure.
    const uint64_t free = SMBUS_DEVICE_MAP_CAPACITY - std::min<uint64_t>(deviceCount, SMBUS_DEVICE_MAP_CAPACITY);
    const uint64_t passes = (free + 1) * SMBUS_ARP_ASSIGN_FAILURES_MAX + 1;
    work += prepare + passes * (getUdid + assign);
  }
  return kArpDeviceMessages * message + PrepareControllerBoundNs(conditions) + work;
}

uint64_t NotifyBoundNs(const BoundConditions &conditions) {
  return kNotifyMessages * ConsoleMessageBoundNs(conditions);
}

uint64_t GetArpMapBoundNs(const BoundConditions &conditions) {
  return 0;  // no access at all
}

uint64_t PollBoundNs(const BoundConditions &conditions, UINTN registrations, uint64_t callbackExecuteNs) {
  const uint64_t access = RegisterAccessBoundNs(conditions);
  // SlaveStatus and NotifyDeviceAddress, the data registers and a callback
  // per entry, the final clear.
  return kPollMessages * ConsoleMessageBoundNs(conditions) + PrepareControllerBoundNs(conditions) + 2 * access +
         registrations * (2 * access + callbackExecuteNs) + access;
}

}  // namespace test
