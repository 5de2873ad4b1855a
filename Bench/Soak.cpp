/*
 * Steps a virtual board through rounds of about one virtual second: each sets the phase's fault,
 * schedules host-notify messages, runs EEPROM traffic and perhaps ARP, then lets the rest of the
 * second pass. Data checks rest on a shared copy of the EEPROM, which Traffic() updates after a
 * successful write and Call() reloads after a failure. A broken check adds a text to the report
 * through Fault() and the run goes on. After the last round the counts kept by the sources, the
 * controller and the callbacks are set against one another.
 */
#include "Bench/Soak.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Bench/BenchBoard.h"
#include "Platform/Host/HostBackend.h"
#include "Sim/Board.h"
#include "Sim/Smbus/ArpDevice.h"
#include "Sim/Smbus/Eeprom.h"
#include "Sim/Smbus/NotifySource.h"
#include "Sim/Smbus/SmbusController.h"
#include "Tools/Smbus/Host/BoardImages.h"

namespace bench {

namespace {

constexpr uint8_t kEeprom = 0x50;
constexpr uint8_t kSourceAddress[2] = {0x30, 0x31};
constexpr uint16_t kSourceWord[2] = {0x1234, 0xBEEF};
constexpr unsigned kArpDevices = 3;
constexpr uint64_t kSecondNs = 1000000000ull;
// Later texts are dropped uncounted, so the length of the list is not the number of failures.
constexpr size_t kMostFaultsKept = 8;

// Run() cycles through these in order, and kCount stays last because it is the divisor. With
// phases of 600 s, round 1300 gives 1300 / 600 = 2, Busy, and round 3000 is Quiet again.
enum class Phase : uint8_t { Quiet, Collisions, Busy, QuietWithPec, InUseAndTimer, kCount };

const char *PhaseName(Phase phase) {
  switch (phase) {
    case Phase::Quiet:
      return "quiet";
    case Phase::Collisions:
      return "collisions";
    case Phase::Busy:
      return "controller left busy";
    case Phase::QuietWithPec:
      return "quiet, PEC";
    default:
      return "InUse held, PM timer stopped";
  }
}

class Soak;
// The callbacks get no context argument, so they find their object here. Run() sets it for its own
// duration, which allows one running Soak at a time.
Soak *gSoak = nullptr;  // for the notify callbacks

class Soak {
 public:
  explicit Soak(const SoakOptions &options) : options_(options) {}
  SoakReport Run();

  static EFI_STATUS EFIAPI SourceCallback(EFI_SMBUS_DEVICE_ADDRESS address, UINTN data);
  static EFI_STATUS EFIAPI ReadingCallback(EFI_SMBUS_DEVICE_ADDRESS address, UINTN data);
  static EFI_STATUS EFIAPI StrayCallback(EFI_SMBUS_DEVICE_ADDRESS address, UINTN data);

 private:
  void Build();
  void Fault(const std::string &what);
  // One call on the EEPROM; checks the status against the phase, and the
  // data read against the copy. `expected` is what a read gives.
  EFI_STATUS Call(EFI_SMBUS_OPERATION operation, uint8_t command, UINTN length, const uint8_t *send,
                  const std::vector<uint8_t> &expected, const char *name);
  void Traffic(uint64_t round);
  void Arp(uint64_t round);
  void CheckMap(const char *when);
  void SendNotifies(uint64_t round);
  void SamplePool(uint64_t round);
  void Resync() { copy_ = eeprom_->Contents(); }

  SoakOptions options_;
  SoakReport report_;
  std::unique_ptr<sim::Board> board_;
  std::unique_ptr<ScopedHostBackend> backend_;
  std::unique_ptr<sim::NotifySource> sources_[2];
  EFI_SMBUS_HC_PROTOCOL *protocol_ = nullptr;
  // Not owned: eeprom_ and arp_ point at devices of board_ and are valid only as long as it is.
  sim::Eeprom *eeprom_ = nullptr;
  std::vector<sim::ArpDevice *> arp_;
  std::vector<uint8_t> copy_;  // what the EEPROM should hold
  // The map as CheckMap() last saw it; empty until the first one is read, after which each new map
  // must equal it.
  std::vector<EFI_SMBUS_DEVICE_MAP> map_;
  Phase phase_ = Phase::Quiet;
  bool pec_ = false;
  uint64_t warmUpRounds_ = 0;
  bool poolSampled_ = false;
};

// The time stamp is virtual and comes from the board, so this may be called only while board_
// exists.
void Soak::Fault(const std::string &what) {
  if (report_.faults.size() < kMostFaultsKept) {
    char at[64];
    std::snprintf(at, sizeof(at),
                  "at %.3f s (%s): ", static_cast<double>(board_->GetMachine().Clock().Now()) / kSecondNs,
                  PhaseName(phase_));
    report_.faults.push_back(at + what);
  }
}

void Soak::Build() {
  sim::BoardDescription description;
  description.reserved = std::vector<uint8_t>{};
  sim::DeviceDescription eeprom;
  eeprom.kind = sim::DeviceKind::Eeprom;
  eeprom.address = kEeprom;
  eeprom.pec = true;
  // As 13 is odd, the 256 cells hold each byte value once, so a read from a wrong offset shows up.
  // Offset 2 holds 33.
  for (unsigned i = 0; i < 256; ++i) eeprom.contents.push_back(static_cast<uint8_t>(i * 13 + 7));
  description.devices.push_back(eeprom);
  AddNumberedArpDevices(description, kArpDevices);
  board_ = std::make_unique<sim::Board>(description);
  backend_ = std::make_unique<ScopedHostBackend>(board_->GetMachine());
  for (unsigned i = 0; i < 2; ++i) {
    sources_[i] =
        std::make_unique<sim::NotifySource>(kSourceAddress[i], board_->Controller().Bus(), board_->GetMachine());
    board_->Controller().Bus().Attach(sources_[i].get());
  }
  board_->Boot({smbustool::DriverImage()});
  protocol_ = board_->Protocol();
  // The casts rest on the order of the description: the EEPROM was added first and is device 0,
  // and ARP device i is device 1 + i. A device added in front would shift them.
  eeprom_ = static_cast<sim::Eeprom *>(board_->Devices()[0].get());
  for (unsigned i = 0; i < kArpDevices; ++i)
    arp_.push_back(static_cast<sim::ArpDevice *>(board_->Devices()[1 + i].get()));
  Resync();
}

// Address and word must belong to the same source; source 0's address with source 1's word is a
// fault. ReadingCallback() ends here too, so both sources are counted in one place.
EFI_STATUS EFIAPI Soak::SourceCallback(EFI_SMBUS_DEVICE_ADDRESS address, UINTN data) {
  for (unsigned i = 0; i < 2; ++i) {
    if (address.SmbusDeviceAddress == kSourceAddress[i] && data == kSourceWord[i]) {
      ++gSoak->report_.sources[i].callbacks;
      return EFI_SUCCESS;
    }
  }
  gSoak->Fault("a callback with an address or word no registration names");
  return EFI_SUCCESS;
}

// What a caller does on a notification: reads the device it is about (here
// the EEPROM), from the poll.
EFI_STATUS EFIAPI Soak::ReadingCallback(EFI_SMBUS_DEVICE_ADDRESS address, UINTN data) {
  Soak &soak = *gSoak;
  EFI_SMBUS_DEVICE_ADDRESS eeprom = {};
  eeprom.SmbusDeviceAddress = kEeprom;
  uint8_t byte = 0;
  UINTN length = 1;
  const EFI_STATUS status =
      soak.protocol_->Execute(soak.protocol_, eeprom, 0x07, EfiSmbusReadByte, FALSE, &length, &byte);
  // A failed read is no fault here, as a fault phase may be on. The message is counted either way
  // by the call below.
  if (status == EFI_SUCCESS && byte != soak.copy_[0x07]) soak.Fault("a read from a callback gave other data");
  return SourceCallback(address, data);
}

// Registered for source 0's address with a word that source does not send, so a call here means
// the word was not matched.
EFI_STATUS EFIAPI Soak::StrayCallback(EFI_SMBUS_DEVICE_ADDRESS address, UINTN data) {
  ++gSoak->report_.strayCallbacks;
  return EFI_SUCCESS;
}

// On success the caller must bring copy_ up to date itself; on failure it has been reloaded before
// this returns. An empty `expected` turns the data check off, as writes need.
EFI_STATUS Soak::Call(EFI_SMBUS_OPERATION operation, uint8_t command, UINTN length, const uint8_t *send,
                      const std::vector<uint8_t> &expected, const char *name) {
  uint8_t buffer[256] = {};
  if (send != nullptr) std::memcpy(buffer, send, std::min<size_t>(length, sizeof(buffer)));
  EFI_SMBUS_DEVICE_ADDRESS address = {};
  address.SmbusDeviceAddress = kEeprom;
  const bool quick = operation == EfiSmbusQuickRead || operation == EfiSmbusQuickWrite;
  const bool i2c = operation == EfiSmbusReadByte && length > 1;
  // Quick commands and I2C-style reads go without PEC even in the PEC phase.
  const bool pec = pec_ && !quick && !i2c;
  const EFI_STATUS status =
      protocol_->Execute(protocol_, address, command, operation, pec ? TRUE : FALSE, &length, buffer);
  ++report_.calls;
  if (status != EFI_SUCCESS) {
    // What each fault phase may give; the quiet phases give nothing else.
    const bool allowed = (phase_ == Phase::Collisions && status == EFI_DEVICE_ERROR) ||
                         ((phase_ == Phase::Busy || phase_ == Phase::InUseAndTimer) && status == EFI_TIMEOUT);
    if (!allowed) {
      char text[96];
      std::snprintf(text, sizeof(text), "%s returned %#llx", name, static_cast<unsigned long long>(status));
      Fault(text);
    } else {
      ++report_.failedAsFaultsMake;
    }
    Resync();  // a failed write may have stored part of its bytes
    return status;
  }
  // `length` now holds what the driver returned. It is compared first, so a block of the wrong
  // size is a fault even if its first bytes agree.
  if (!expected.empty() && (length != expected.size() || std::memcmp(buffer, expected.data(), expected.size()) != 0)) {
    Fault(std::string(name) + " read other data than the EEPROM holds");
  }
  return status;
}

// The operations on the EEPROM, at offsets that move with the round; the
// copy follows every write.
void Soak::Traffic(uint64_t round) {
  // Clearing bit 6 keeps base within 0x00-0x3F or 0x80-0xBF: round 2 gives 74 = 0x4A, which
  // becomes 0x0A. The calls below reach base + 59 at most, so even 0xBF ends at 0xFA and no offset
  // wraps.
  const uint8_t base = static_cast<uint8_t>((round * 37) & 0xBF);  // room for 64 bytes above it
  const uint8_t value = static_cast<uint8_t>(round * 7 + 1);
  // Looks into copy_ anew at each use, so it stays valid after Call() has replaced the contents.
  auto at = [&](unsigned offset) -> uint8_t & { return copy_[(base + offset) & 0xFF]; };
  // Returns a snapshot, so a reload inside Call() does not change what that call expects.
  auto bytes = [&](unsigned offset, unsigned count) {
    std::vector<uint8_t> out;
    for (unsigned i = 0; i < count; ++i) out.push_back(at(offset + i));
    return out;
  };

  Call(EfiSmbusQuickWrite, 0, 0, nullptr, {}, "QuickWrite");
  Call(EfiSmbusQuickRead, 0, 0, nullptr, {}, "QuickRead");
  const uint8_t offset = base;
  // The byte sent sets the offset that the receive byte reads from. If it failed, that offset is
  // not known and the read is skipped.
  if (Call(EfiSmbusSendByte, 0, 1, &offset, {}, "SendByte") == EFI_SUCCESS) {
    Call(EfiSmbusReceiveByte, 0, 1, nullptr, bytes(0, 1), "ReceiveByte");
  }
  // The copy changes only on success; after a failure it already shows what the EEPROM really
  // holds.
  if (Call(EfiSmbusWriteByte, base, 1, &value, {}, "WriteByte") == EFI_SUCCESS) at(0) = value;
  Call(EfiSmbusReadByte, base, 1, nullptr, bytes(0, 1), "ReadByte");
  const uint8_t word[2] = {static_cast<uint8_t>(value + 1), static_cast<uint8_t>(value + 2)};
  if (Call(EfiSmbusWriteWord, base + 1, 2, word, {}, "WriteWord") == EFI_SUCCESS) {
    at(1) = word[0];
    at(2) = word[1];
  }
  Call(EfiSmbusReadWord, base + 1, 2, nullptr, bytes(1, 2), "ReadWord");
  // A process call writes two bytes at the command's offset and reads the
  // two after them.
  const uint8_t call[2] = {static_cast<uint8_t>(value ^ 0x5A), static_cast<uint8_t>(value ^ 0xA5)};
  std::vector<uint8_t> reply = bytes(5, 2);
  if (Call(EfiSmbusProcessCall, base + 3, 2, call, reply, "ProcessCall") == EFI_SUCCESS) {
    at(3) = call[0];
    at(4) = call[1];
  }
  // A block write stores its count and data from the offset; the block read
  // there gives them back.
  uint8_t block[32];
  // From 1 to 32 bytes: round 31 gives 32 and round 32 gives 1. The data ends at +40 at the
  // latest, below the block process call's area at +42.
  const unsigned count = 1 + round % 32;
  for (unsigned i = 0; i < count; ++i) block[i] = static_cast<uint8_t>(value + 3 * i);
  if (Call(EfiSmbusWriteBlock, base + 8, count, block, {}, "WriteBlock") == EFI_SUCCESS) {
    at(8) = static_cast<uint8_t>(count);
    for (unsigned i = 0; i < count; ++i) at(9 + i) = block[i];
  }
  // Asks for the 32-byte maximum and expects as many bytes as the count at +8 says. After a failed
  // write that cell may hold other data; above 32 the expectation is empty and nothing is
  // compared.
  Call(EfiSmbusReadBlock, base + 8, 32, nullptr, bytes(9, at(8) <= 32 ? at(8) : 0), "ReadBlock");
  // The block process call: 8 bytes written at +42 (count, data), its reply
  // (count 8 at +51, data after it) read back; the reply's count is put in
  // place first.
  const uint8_t eight = 8;
  if (Call(EfiSmbusWriteByte, base + 51, 1, &eight, {}, "WriteByte") == EFI_SUCCESS) at(51) = 8;
  // The copy decides, not the status: after a failed write the cell may hold 8 all the same. With
  // another count the reply would not be the 8 bytes expected.
  if (at(51) == 8) {
    if (Call(EfiSmbusBWBRProcessCall, base + 42, 8, block, bytes(52, 8), "BWBRProcessCall") == EFI_SUCCESS) {
      at(42) = 8;
      for (unsigned i = 0; i < 8; ++i) at(43 + i) = block[i];
    }
  }
  // A length of 32 makes this ReadByte an I2C-style read. It covers +0 to +31 and so checks again,
  // in one transfer, much of what was written above.
  Call(EfiSmbusReadByte, base, 32, nullptr, bytes(0, 32), "I2C-style read");
}

void Soak::CheckMap(const char *when) {
  UINTN length = 0;
  EFI_SMBUS_DEVICE_MAP *map = nullptr;
  if (protocol_->GetArpMap(protocol_, &length, &map) != EFI_SUCCESS) {
    Fault(std::string("GetArpMap failed ") + when);
    return;
  }
  const size_t count = length / sizeof(EFI_SMBUS_DEVICE_MAP);
  report_.mapEntries = count;
  if (count != kArpDevices) Fault(std::string("the map does not hold each ARP device once ") + when);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t address = map[i].SmbusDeviceAddress.SmbusDeviceAddress;
    for (size_t j = 0; j < i; ++j) {
      if (map[j].SmbusDeviceAddress.SmbusDeviceAddress == address)
        Fault(std::string("two entries, one address ") + when);
    }
    // The low 16 bits are the number NumberedUdid() put in, so an entry finds its simulated device
    // whatever its place in the map. The range test comes first because it guards the index into
    // arp_.
    const unsigned index = map[i].SmbusDeviceUdid.VendorSpecificId & 0xFFFF;
    if (index >= kArpDevices || !arp_[index]->AddressValid() || arp_[index]->Address() != address) {
      Fault(std::string("an entry's address is not its device's ") + when);
    }
  }
  // The entry counts are compared first, so memcmp stays within both maps. Equal bytes also mean
  // the same order of entries.
  if (!map_.empty() && (map_.size() != count || std::memcmp(map_.data(), map, length) != 0)) {
    Fault(std::string("the map changed ") + when);
  }
  map_.assign(map, map + count);
}

void Soak::Arp(uint64_t round) {
  // Full ARP once a minute, directed ARP for a mapped device half a minute
  // later; in the quiet phases only, where each must succeed.
  if (phase_ != Phase::Quiet && phase_ != Phase::QuietWithPec) return;
  // Round 0 is quiet, so a full ARP comes before the first fault phase and fills map_ for the
  // directed runs.
  if (round % 60 == 0) {
    ++report_.arpRuns;
    if (protocol_->ArpDevice(protocol_, TRUE, nullptr, nullptr) != EFI_SUCCESS) Fault("full ARP failed");
    CheckMap("after full ARP");
  } else if (round % 60 == 30 && !map_.empty()) {
    ++report_.arpRuns;
    // Takes the entries in turn: of three, round 30 picks entry 0, round 90 entry 1, round 150
    // entry 2 and round 210 entry 0 again.
    EFI_SMBUS_UDID udid = map_[round / 60 % map_.size()].SmbusDeviceUdid;
    EFI_SMBUS_DEVICE_ADDRESS address = {};
    if (protocol_->ArpDevice(protocol_, FALSE, &udid, &address) != EFI_SUCCESS) Fault("directed ARP failed");
    CheckMap("after directed ARP");
  }
}

// Source 0 every 2 s, source 1 every 3 s, at offsets within the second that
// move, so that some messages meet a full latch and some a busy bus.
void Soak::SendNotifies(uint64_t round) {
  const uint64_t now = board_->GetMachine().Clock().Now();
  if (round % 2 == 0) {
    // The delay is a whole number of milliseconds from 0 to 999: round 2 gives 15838 % 1000 = 838.
    // In round 6 both sources send, at 514 and 374 ms. A message counts as sent once scheduled,
    // before its fate is known.
    sources_[0]->SendAt(now + (round * 7919 % 1000) * 1000000ull, kSourceWord[0]);
    ++report_.sources[0].sent;
  }
  if (round % 3 == 0) {
    sources_[1]->SendAt(now + (round * 104729 % 1000) * 1000000ull, kSourceWord[1]);
    ++report_.sources[1].sent;
  }
}

void Soak::SamplePool(uint64_t round) {
  if (round < warmUpRounds_) return;
  sim::Firmware &firmware = board_->GetFirmware();
  const size_t bytes = firmware.LivePoolBytes(), blocks = firmware.LivePoolBlocks();
  // The first sample sets both ends; a minimum left at its initial 0 would never rise to the real
  // value.
  if (!poolSampled_) {
    report_.poolBytesAfterWarmUpMin = report_.poolBytesAfterWarmUpMax = bytes;
    report_.poolBlocksAfterWarmUpMin = report_.poolBlocksAfterWarmUpMax = blocks;
    poolSampled_ = true;
    return;
  }
  report_.poolBytesAfterWarmUpMin = std::min(report_.poolBytesAfterWarmUpMin, bytes);
  report_.poolBytesAfterWarmUpMax = std::max(report_.poolBytesAfterWarmUpMax, bytes);
  report_.poolBlocksAfterWarmUpMin = std::min(report_.poolBlocksAfterWarmUpMin, blocks);
  report_.poolBlocksAfterWarmUpMax = std::max(report_.poolBlocksAfterWarmUpMax, blocks);
}

SoakReport Soak::Run() {
  const auto started = std::chrono::steady_clock::now();
  gSoak = this;
  Build();
  if (protocol_ == nullptr) {
    report_.faults.push_back("the driver did not start");
    gSoak = nullptr;
    return report_;
  }
  // One registration for each source's message (one of them reads the
  // EEPROM from the poll), and one that no message matches.
  for (unsigned i = 0; i < 2; ++i) {
    EFI_SMBUS_DEVICE_ADDRESS address = {};
    address.SmbusDeviceAddress = kSourceAddress[i];
    if (protocol_->Notify(protocol_, address, kSourceWord[i], i == 0 ? &SourceCallback : &ReadingCallback) !=
        EFI_SUCCESS) {
      Fault("Notify failed");
    }
  }
  EFI_SMBUS_DEVICE_ADDRESS stray = {};
  stray.SmbusDeviceAddress = kSourceAddress[0];
  if (protocol_->Notify(protocol_, stray, 0x0BAD, &StrayCallback) != EFI_SUCCESS) Fault("Notify failed");

  sim::Machine &machine = board_->GetMachine();
  sim::SmbusController &controller = board_->Controller();
  sim::ControllerFaults &faults = controller.Faults();
  const uint64_t rounds = options_.virtualSeconds;
  // A tenth of the run but at least 60 rounds: 86400 give 8640. A run of 60 rounds or fewer takes
  // no sample and leaves the pool figures at 0.
  warmUpRounds_ = std::max<uint64_t>(60, rounds / 10);
  for (uint64_t round = 0; round < rounds; ++round) {
    const uint64_t roundStart = machine.Clock().Now();
    // phaseSeconds must not be 0, as it divides. phase_ starts as Quiet, which is what round 0
    // gives, so the first switch comes with the second phase.
    const Phase phase = static_cast<Phase>(round / options_.phaseSeconds % static_cast<unsigned>(Phase::kCount));
    if (phase != phase_) {
      // Leaving a phase switches its fault off.
      faults.collisionStarts.clear();
      faults.hostBusyStuck = false;
      faults.inUseHeld = false;
      machine.StopPmTimer(false);
      phase_ = phase;
      pec_ = phase == Phase::QuietWithPec;
    }
    switch (phase_) {
      case Phase::Collisions:
        // The next command loses arbitration once (the retry succeeds);
        // every tenth round three times in a row (the call fails).
        for (unsigned i = 1; i <= (round % 10 == 0 ? 3u : 1u); ++i)
          faults.collisionStarts.insert(controller.Starts() + i);
        break;
      case Phase::Busy:
        // Stuck in even rounds only, so the driver also meets a controller that has come free
        // again. Call() accepts a timeout in the odd rounds too, since it looks at the phase
        // alone.
        faults.hostBusyStuck = round % 2 == 0;
        break;
      case Phase::InUseAndTimer:
        // Held when round % 4 is 0, with the timer stopped when it is 2, so the two faults are
        // never on together and odd rounds have neither.
        faults.inUseHeld = round % 4 == 0;
        machine.StopPmTimer(round % 4 == 2);
        break;
      default:
        break;
    }
    SendNotifies(round);
    Traffic(round);
    Arp(round);
    // Start numbers not used up would otherwise hit later commands, such as the read made from a
    // callback.
    faults.collisionStarts.clear();
    const uint64_t used = machine.Clock().Now() - roundStart;
    // Work that took 0.3 s leaves 0.7 s to pass. A round longer than a second adds 0, because the
    // unsigned difference would wrap to a huge time; the next round then starts late.
    board_->GetFirmware().AdvanceTime(used < kSecondNs ? kSecondNs - used : 0);
    SamplePool(round);
  }
  // Faults off, then time for the last scheduled messages and polls.
  faults.hostBusyStuck = false;
  faults.inUseHeld = false;
  machine.StopPmTimer(false);
  board_->GetFirmware().AdvanceTime(3 * kSecondNs);

  unsigned delivered = 0, callbacks = 0;
  for (unsigned i = 0; i < 2; ++i) {
    SoakSource &source = report_.sources[i];
    source.delivered = sources_[i]->Delivered();
    source.gaveUpBusBusy = sources_[i]->GaveUpBusBusy();
    // Refused() covers both kinds, so those given up on a busy bus are taken off: 5 refused with 2
    // given up leave 3 for the full latch.
    source.refusedLatchFull = sources_[i]->Refused() - source.gaveUpBusBusy;
    delivered += source.delivered;
    callbacks += source.callbacks;
    if (source.sent != source.delivered + source.refusedLatchFull + source.gaveUpBusBusy) {
      Fault("a message was neither delivered nor counted refused");
    }
  }
  report_.stillLatched = controller.HostNotifyLatched() ? 1 : 0;
  // Each message matches one registration, so 100 delivered need 100 callbacks, or 99 with one
  // still in the latch.
  if (delivered != callbacks + report_.stillLatched) Fault("a latched message did not reach its registration");
  if (controller.HostNotifiesLatched() != delivered) Fault("the controller latched other messages than were sent");
  if (controller.HostNotifiesRefused() != report_.sources[0].refusedLatchFull + report_.sources[1].refusedLatchFull) {
    Fault("the controller counted other refusals than the sources");
  }
  if (report_.strayCallbacks != 0) Fault("a registration no message matched was called");
  // Equal ends mean that no two samples differed, so a drop in use is reported as well as growth.
  if (report_.poolBytesAfterWarmUpMin != report_.poolBytesAfterWarmUpMax ||
      report_.poolBlocksAfterWarmUpMin != report_.poolBlocksAfterWarmUpMax) {
    Fault("pool use grew after the warm-up");
  }
  // Must come before the teardown, as it asks the driver and the ARP devices. It also compares
  // with the map of the last ARP run.
  CheckMap("at the end");
  report_.virtualNs = machine.Clock().Now();
  // The backend was built on the board's machine, so it goes before the board. The sources leave
  // the bus while the bus still exists, and gSoak is cleared once no board is left to call back.
  backend_.reset();
  for (auto &source : sources_) board_->Controller().Bus().Detach(source.get());
  board_.reset();
  gSoak = nullptr;
  report_.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return report_;
}

}  // namespace

// A Soak serves one run, since its report, map and ARP list are not reset. Calls must not overlap,
// as they would share gSoak.
SoakReport RunSoak(const SoakOptions &options) {
  Soak soak(options);
  return soak.Run();
}

}  // namespace bench
