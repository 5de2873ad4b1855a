// Fuzz target: the HOB list the driver is handed, built from the input. The
// list starts with a hand-off HOB that records where the list ends (as the
// phase before DXE writes it); after it come HOBs of any type and length
// field, the device-map GUID HOB anywhere (none, several, short, long, with
// a length that runs past the list), other GUID HOBs, an end HOB in the
// middle or none at all. The list lies in a heap block of exactly its size,
// so AddressSanitizer reports any read past its end. The driver then starts
// on a board with that list in the configuration table, and its map must be
// what the first well-formed device-map HOB within the list carries (whole
// entries, at most the map's capacity), or empty.
//
// Input: flags (bit 0: an end HOB closes the list), then HOBs until the
// input ends (at most 64), each a kind % 4 and its fields:
//   0 any HOB: type (u16), length field (u16), body size (u8), body bytes;
//   1 the device-map HOB: length field (u16; 0: its true length), data size
//     (u16 % 3000), the first 64 data bytes (the rest a pattern);
//   2 another GUID HOB: name (16 bytes), length field (u16; 0: true), data
//     size (u8), data bytes;
//   3 an end HOB.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Guid/ArpMapHob.h"
#include "Platform/Host/HostBackend.h"
#include "ProtocolFuzzInput.h"
#include "Sim/Board.h"
#include "Smbus/Dxe/PchSmbusContext.h"
#include "Tools/Smbus/Host/BoardImages.h"

namespace {

[[noreturn]] void Broken(const char *what, unsigned long long a = 0, unsigned long long b = 0) {
  std::fprintf(stderr, "invariant broken: %s (%llx, %llx)\n", what, a, b);
  std::abort();
}

void PutHeader(std::vector<uint8_t> &bytes, uint16_t type, uint16_t length) {
  const EFI_HOB_GENERIC_HEADER header = {type, length, 0};
  const size_t at = bytes.size();
  bytes.resize(at + sizeof(header));
  std::memcpy(&bytes[at], &header, sizeof(header));
}

void PutGuidHob(std::vector<uint8_t> &bytes, const EFI_GUID &name, uint16_t length, const std::vector<uint8_t> &data) {
  const size_t whole = sizeof(EFI_HOB_GUID_TYPE) + data.size();
  PutHeader(bytes, EFI_HOB_TYPE_GUID_EXTENSION, length != 0 ? length : static_cast<uint16_t>((whole + 7) & ~7u));
  const size_t at = bytes.size();
  bytes.resize(at + sizeof(EFI_GUID));
  std::memcpy(&bytes[at], &name, sizeof(name));
  bytes.insert(bytes.end(), data.begin(), data.end());
  while ((bytes.size() & 7) != 0 && length == 0) bytes.push_back(0);
}

// The device map a driver should take from the list `bytes` (hand-off HOB
// first, `end` the offset the hand-off HOB records): the first GUID HOB
// with the map's name that the walk reaches, the walk ending at an end HOB,
// at a length below a header or not a multiple of 8, or at the list's end.
std::vector<uint8_t> ExpectedMap(const std::vector<uint8_t> &bytes, size_t end) {
  size_t at = 0;
  while (at + sizeof(EFI_HOB_GENERIC_HEADER) <= end) {
    EFI_HOB_GENERIC_HEADER header;
    std::memcpy(&header, &bytes[at], sizeof(header));
    if (header.HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) break;
    if (header.HobLength < sizeof(header) || header.HobLength > end - at) break;
    if (header.HobType == EFI_HOB_TYPE_GUID_EXTENSION && header.HobLength >= sizeof(EFI_HOB_GUID_TYPE) &&
        std::memcmp(&bytes[at + sizeof(header)], &gArpMapHobGuid, sizeof(EFI_GUID)) == 0) {
      size_t data = header.HobLength - sizeof(EFI_HOB_GUID_TYPE);
      data = std::min(data, SMBUS_DEVICE_MAP_CAPACITY * sizeof(EFI_SMBUS_DEVICE_MAP));
      data -= data % sizeof(EFI_SMBUS_DEVICE_MAP);
      const uint8_t *first = &bytes[at + sizeof(EFI_HOB_GUID_TYPE)];
      return std::vector<uint8_t>(first, first + data);
    }
    if ((header.HobLength & 7) != 0) break;
    at += header.HobLength;
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzinput::Reader in(data, size);
  const bool endHob = (in.U8() & 1) != 0;

  std::vector<uint8_t> bytes(sizeof(EFI_HOB_HANDOFF_INFO_TABLE));  // the hand-off HOB, filled in below
  for (unsigned hob = 0; hob < 64 && !in.AtEnd(); ++hob) {
    switch (in.U8() % 4) {
      case 0: {
        const uint16_t type = in.U16();
        const uint16_t length = in.U16();
        const unsigned body = in.U8();
        PutHeader(bytes, type, length);
        for (unsigned i = 0; i < body; ++i) bytes.push_back(in.U8());
        break;
      }
      case 1: {
        const uint16_t length = in.U16();
        std::vector<uint8_t> map(in.U16() % 3000);
        for (size_t i = 0; i < map.size(); ++i) map[i] = i < 64 ? in.U8() : static_cast<uint8_t>(i * 7);
        PutGuidHob(bytes, gArpMapHobGuid, length, map);
        break;
      }
      case 2: {
        EFI_GUID name;
        uint8_t *nameBytes = reinterpret_cast<uint8_t *>(&name);
        for (size_t i = 0; i < sizeof(name); ++i) nameBytes[i] = in.U8();
        const uint16_t length = in.U16();
        std::vector<uint8_t> body(in.U8());
        for (uint8_t &byte : body) byte = in.U8();
        PutGuidHob(bytes, name, length, body);
        break;
      }
      default:
        PutHeader(bytes, EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER));
        break;
    }
  }
  const size_t end = bytes.size();  // where the hand-off HOB says the list ends
  if (endHob) PutHeader(bytes, EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER));

  // Exactly the list's bytes, so that a read past them is reported.
  std::unique_ptr<uint8_t[]> list(new uint8_t[bytes.size()]);
  EFI_HOB_HANDOFF_INFO_TABLE handoff = {};
  handoff.Header = {EFI_HOB_TYPE_HANDOFF, sizeof(handoff), 0};
  handoff.Version = 9;
  handoff.EfiMemoryBottom = reinterpret_cast<uintptr_t>(list.get());
  handoff.EfiMemoryTop = handoff.EfiFreeMemoryTop = handoff.EfiFreeMemoryBottom =
      handoff.EfiMemoryBottom + bytes.size();
  handoff.EfiEndOfHobList = handoff.EfiMemoryBottom + end;
  std::memcpy(bytes.data(), &handoff, sizeof(handoff));
  std::memcpy(list.get(), bytes.data(), bytes.size());
  const std::vector<uint8_t> expected = ExpectedMap(bytes, end);

  sim::BoardDescription description;
  description.reserved = std::vector<uint8_t>{};
  description.hobList = false;
  sim::Board board(description);
  ScopedHostBackend backend(board.GetMachine());
  board.GetFirmware().AddConfigurationTable(gEfiHobListGuid, list.get());
  const sim::BootResult boot = board.Boot({smbustool::DriverImage()});
  EFI_SMBUS_HC_PROTOCOL *protocol = board.Protocol();
  if (boot.status != EFI_SUCCESS || protocol == nullptr) Broken("the driver did not start", boot.status);

  UINTN length = 0;
  EFI_SMBUS_DEVICE_MAP *map = nullptr;
  if (protocol->GetArpMap(protocol, &length, &map) != EFI_SUCCESS) Broken("GetArpMap failed");
  if (length != expected.size()) Broken("the map is not the hand-off HOB's whole entries", length, expected.size());
  if (length != 0 && std::memcmp(map, expected.data(), length) != 0) Broken("the map's entries are not the HOB's");
  return 0;
}
