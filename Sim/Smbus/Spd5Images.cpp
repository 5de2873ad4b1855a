#include "Sim/Smbus/Spd5Images.h"

#include <cstring>

namespace sim {

uint16_t Spd5Crc16(const uint8_t *data, size_t length) {
  uint16_t crc = 0;
  for (size_t i = 0; i < length; ++i) {
    crc = static_cast<uint16_t>(crc ^ (data[i] << 8));
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000) != 0 ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
  }
  return crc;
}

void Spd5StoreCrc(std::vector<uint8_t> &image) {
  image.resize(1024, 0x00);
  const uint16_t crc = Spd5Crc16(image.data(), 510);
  image[510] = static_cast<uint8_t>(crc & 0xFF);
  image[511] = static_cast<uint8_t>(crc >> 8);
}

namespace {

// What differs between the two built-in modules.
struct Module {
  uint8_t moduleType;     // byte 3
  uint16_t tckPs;         // tCKAVGmin
  uint8_t casLatency[5];  // bytes 24-28: bit n stands for CL 20 + 2n
  uint16_t taaPs;         // tAAmin, tRCDmin and tRPmin
  uint8_t organization;   // byte 234
  uint8_t busWidth;       // byte 235
  uint8_t manufacturer[2];
  uint8_t year;  // BCD
  uint8_t week;  // BCD
  uint8_t serial[4];
  const char *partNumber;
};

void Put16(std::vector<uint8_t> &image, size_t at, uint16_t value) {
  image[at] = static_cast<uint8_t>(value & 0xFF);
  image[at + 1] = static_cast<uint8_t>(value >> 8);
}

std::vector<uint8_t> Build(const Module &module) {
  std::vector<uint8_t> image(1024, 0x00);
  image[0] = 0x30;  // 1024 bytes of SPD
  image[1] = 0x10;  // SPD revision 1.0
  image[2] = 0x12;  // DDR5 SDRAM
  image[3] = module.moduleType;
  image[4] = 0x04;  // one die per package, 16 Gb
  image[5] = 0x00;  // 10 column and 16 row address bits
  image[6] = 0x20;  // x8
  image[7] = 0x62;  // 8 bank groups of 4 banks
  // Bytes 8-11, the second device type, stay 0: the ranks are all alike.
  Put16(image, 20, module.tckPs);
  Put16(image, 22, 1010);  // tCKAVGmax
  for (size_t i = 0; i < 5; ++i) image[24 + i] = module.casLatency[i];
  Put16(image, 30, module.taaPs);                                 // tAAmin
  Put16(image, 32, module.taaPs);                                 // tRCDmin
  Put16(image, 34, module.taaPs);                                 // tRPmin
  Put16(image, 36, 32000);                                        // tRASmin
  Put16(image, 38, static_cast<uint16_t>(32000 + module.taaPs));  // tRCmin = tRAS + tRP
  Put16(image, 40, 30000);                                        // tWRmin
  Put16(image, 42, 295);                                          // tRFC1min, ns
  Put16(image, 44, 160);                                          // tRFC2min, ns
  Put16(image, 46, 130);                                          // tRFCsbmin, ns

  image[192] = 0x10;  // revision of the module-specific bytes
  image[194] = 0x80;  // SPD hub maker (bank 1, 0xB3) as the hub reports it
  image[195] = 0xB3;
  image[196] = 0x80;  // an SPD5118-class hub is fitted
  image[197] = 0x10;
  image[230] = 0x0F;  // 31 mm high
  image[231] = 0x11;  // 2 mm thick front and back
  image[234] = module.organization;
  image[235] = module.busWidth;
  Spd5StoreCrc(image);

  image[512] = module.manufacturer[0];
  image[513] = module.manufacturer[1];
  image[514] = 0x01;  // manufacturing location
  image[515] = module.year;
  image[516] = module.week;
  std::memcpy(&image[517], module.serial, 4);
  std::memset(&image[521], ' ', 30);
  std::memcpy(&image[521], module.partNumber, std::strlen(module.partNumber));
  image[551] = 0x01;                    // module revision
  image[552] = module.manufacturer[0];  // the DRAM's maker
  image[553] = module.manufacturer[1];
  image[554] = 0x01;  // DRAM stepping
  return image;
}

}  // namespace

std::vector<uint8_t> Ddr5RdimmImage() {
  return Build({.moduleType = 0x01,
                .tckPs = 416,
                .casLatency = {0x7A, 0x05, 0x00, 0x00, 0x00},  // CL 22, 26, 28, 30, 32, 36, 40
                .taaPs = 16666,
                .organization = 0x08,  // two package ranks
                .busWidth = 0x32,      // two sub-channels of 32 bits, 8 ECC bits each
                .manufacturer = {0x80, 0x2C},
                .year = 0x24,
                .week = 0x15,
                .serial = {0x12, 0x34, 0x56, 0x78},
                .partNumber = "SIM5R32G48B-2RX8"});
}

std::vector<uint8_t> Ddr5UdimmImage() {
  return Build({.moduleType = 0x02,
                .tckPs = 357,
                .casLatency = {0x7A, 0x2D, 0x00, 0x00, 0x00},  // CL 22, 26, 28, 30, 32, 36, 40, 42, 46
                .taaPs = 16428,
                .organization = 0x00,  // one package rank
                .busWidth = 0x22,      // two sub-channels of 32 bits, no ECC
                .manufacturer = {0x80, 0xAD},
                .year = 0x25,
                .week = 0x03,
                .serial = {0x0A, 0xBC, 0xDE, 0xF1},
                .partNumber = "SIM5U16G56B-1RX8"});
}

}  // namespace sim
