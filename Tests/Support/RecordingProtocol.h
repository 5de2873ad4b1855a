// An EFI_SMBUS_HC_PROTOCOL that records every Execute call and answers with
// what the test chooses, for checking what a tool command line turns into.
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Uefi.h"

namespace test {

struct ExecuteCall {
  UINT8 address;
  UINT8 command;
  EFI_SMBUS_OPERATION operation;
  bool pec;
  UINTN length;                // as passed in
  std::vector<UINT8> written;  // the bytes an operation that sends data sends

  bool operator==(const ExecuteCall &other) const {
    return address == other.address && command == other.command && operation == other.operation && pec == other.pec &&
           length == other.length && written == other.written;
  }
};

inline std::string Describe(const ExecuteCall &call) {
  std::string text = "{addr " + std::to_string(call.address) + ", cmd " + std::to_string(call.command) + ", op " +
                     std::to_string(call.operation) + (call.pec ? ", pec" : "") + ", len " +
                     std::to_string(call.length) + ", bytes";
  for (UINT8 byte : call.written) {
    text += " " + std::to_string(byte);
  }
  return text + "}";
}

class RecordingProtocol {
 public:
  // The reply to a call: the status, and the buffer and Length as the
  // operation leaves them. The default answers every call with EFI_SUCCESS,
  // Length unchanged and each byte read set to its index plus one.
  using Reply = std::function<EFI_STATUS(const ExecuteCall &call, UINTN *length, UINT8 *buffer)>;

  RecordingProtocol() {
    instance_.protocol.Execute = &RecordingProtocol::Execute;
    instance_.protocol.ArpDevice = nullptr;
    instance_.protocol.GetArpMap = nullptr;
    instance_.protocol.Notify = nullptr;
    instance_.self = this;
  }
  RecordingProtocol(const RecordingProtocol &) = delete;
  RecordingProtocol &operator=(const RecordingProtocol &) = delete;

  EFI_SMBUS_HC_PROTOCOL *Protocol() { return &instance_.protocol; }
  std::vector<ExecuteCall> calls;
  Reply reply = [](const ExecuteCall &call, UINTN *length, UINT8 *buffer) {
    if (!Sends(call.operation)) {
      for (UINTN i = 0; i < *length && i < 256; i++) {
        buffer[i] = static_cast<UINT8>(i + 1);
      }
    }
    return EFI_SUCCESS;
  };

  static bool Sends(EFI_SMBUS_OPERATION operation) {
    switch (operation) {
      case EfiSmbusSendByte:
      case EfiSmbusWriteByte:
      case EfiSmbusWriteWord:
      case EfiSmbusWriteBlock:
      case EfiSmbusProcessCall:
      case EfiSmbusBWBRProcessCall:
        return true;
      default:
        return false;
    }
  }

 private:
  static EFI_STATUS EFIAPI Execute(IN CONST EFI_SMBUS_HC_PROTOCOL *This, IN EFI_SMBUS_DEVICE_ADDRESS SlaveAddress,
                                   IN EFI_SMBUS_DEVICE_COMMAND Command, IN EFI_SMBUS_OPERATION Operation,
                                   IN BOOLEAN PecCheck, IN OUT UINTN *Length, IN OUT VOID *Buffer) {
    // The protocol is the first member of the instance, which leads back to
    // the recorder.
    RecordingProtocol *self = reinterpret_cast<const Instance *>(This)->self;
    ExecuteCall call{static_cast<UINT8>(SlaveAddress.SmbusDeviceAddress),
                     static_cast<UINT8>(Command),
                     Operation,
                     PecCheck != 0,
                     Length != nullptr ? *Length : 0,
                     {}};
    UINT8 *bytes = static_cast<UINT8 *>(Buffer);
    if (Sends(Operation) && Length != nullptr && bytes != nullptr) {
      call.written.assign(bytes, bytes + *Length);
    }
    self->calls.push_back(call);
    return self->reply(call, Length, bytes);
  }

  struct Instance {
    EFI_SMBUS_HC_PROTOCOL protocol;
    RecordingProtocol *self;
  };
  Instance instance_;
};

}  // namespace test
