// The host build's seam to the simulated machine: every port and memory-mapped
// access of the platform layer lands here, and so do the assertion actions.
#pragma once

#include "Uefi/UefiBaseType.h"

class HostBackend {
 public:
  // Width in bytes: 1, 2 or 4.
  virtual UINT32 IoRead(UINT16 Port, UINT8 Width) = 0;
  virtual void IoWrite(UINT16 Port, UINT8 Width, UINT32 Value) = 0;
  virtual UINT32 MmioRead(UINT64 Address, UINT8 Width) = 0;
  virtual void MmioWrite(UINT64 Address, UINT8 Width, UINT32 Value) = 0;
  // Called by CpuBreakpoint and CpuDeadLoop; both return to the caller.
  virtual void OnBreakpoint() = 0;
  virtual void OnDeadLoop() = 0;

 protected:
  ~HostBackend() = default;
};

// The machine the host build talks to; set by whoever builds the machine.
// Accesses without a backend read all ones and drop writes.
extern HostBackend *gHostBackend;

// Puts a backend behind gHostBackend for the attachment's life and takes it
// away again at the end (when it is still the one attached), so no access can
// reach a machine that is gone.
class ScopedHostBackend {
 public:
  explicit ScopedHostBackend(HostBackend &Backend) : Backend_(Backend) { gHostBackend = &Backend; }
  ~ScopedHostBackend() {
    if (gHostBackend == &Backend_) {
      gHostBackend = nullptr;
    }
  }
  ScopedHostBackend(const ScopedHostBackend &) = delete;
  ScopedHostBackend &operator=(const ScopedHostBackend &) = delete;

 private:
  HostBackend &Backend_;
};
