// The shell parameters protocol of the UEFI Shell standard: the shell
// installs it on the handle of every application it starts, with the command
// line already split into arguments (Argv[0] is the program).
#pragma once

#include "Uefi/UefiBaseType.h"

typedef VOID *SHELL_FILE_HANDLE;

typedef struct {
  CHAR16 **Argv;
  UINTN Argc;
  SHELL_FILE_HANDLE StdIn;
  SHELL_FILE_HANDLE StdOut;
  SHELL_FILE_HANDLE StdErr;
} EFI_SHELL_PARAMETERS_PROTOCOL;
static_assert(offsetof(EFI_SHELL_PARAMETERS_PROTOCOL, Argc) == 8);
static_assert(sizeof(EFI_SHELL_PARAMETERS_PROTOCOL) == 40);

inline EFI_GUID gEfiShellParametersProtocolGuid = {
    0x752F3136, 0x4E16, 0x4FDC, {0xA2, 0x2A, 0xE5, 0xF4, 0x68, 0x12, 0xF4, 0xCA}};
