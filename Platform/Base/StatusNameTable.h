// The one table of status names: each row gives the status code, whose own
// name ("EFI_OUT_OF_RESOURCES") is its identifier, and the name %r prints
// ("Out of Resources"). A user expands the table with the column it needs,
// so an image that prints only one kind of name carries only that one.
#pragma once

#include "Uefi/UefiBaseType.h"

#define STATUS_NAME_TABLE(Row)                                                                                        \
  Row(EFI_SUCCESS, "Success") Row(EFI_LOAD_ERROR, "Load Error") Row(EFI_INVALID_PARAMETER, "Invalid Parameter")       \
      Row(EFI_UNSUPPORTED, "Unsupported") Row(EFI_BAD_BUFFER_SIZE, "Bad Buffer Size")                                 \
          Row(EFI_BUFFER_TOO_SMALL, "Buffer Too Small") Row(EFI_NOT_READY, "Not Ready")                               \
              Row(EFI_DEVICE_ERROR, "Device Error") Row(EFI_WRITE_PROTECTED, "Write Protected")                       \
                  Row(EFI_OUT_OF_RESOURCES, "Out of Resources") Row(EFI_VOLUME_CORRUPTED, "Volume Corrupt")           \
                      Row(EFI_VOLUME_FULL, "Volume Full") Row(EFI_NO_MEDIA, "No Media")                               \
                          Row(EFI_MEDIA_CHANGED, "Media changed") Row(EFI_NOT_FOUND, "Not Found")                     \
                              Row(EFI_ACCESS_DENIED, "Access Denied") Row(EFI_NO_RESPONSE, "No Response")             \
                                  Row(EFI_NO_MAPPING, "No mapping") Row(EFI_TIMEOUT, "Time out")                      \
                                      Row(EFI_NOT_STARTED, "Not started") Row(EFI_ALREADY_STARTED, "Already started") \
                                          Row(EFI_ABORTED, "Aborted") Row(EFI_ICMP_ERROR, "ICMP Error") Row(          \
                                              EFI_TFTP_ERROR, "TFTP Error") Row(EFI_PROTOCOL_ERROR, "Protocol Error") \
                                              Row(EFI_INCOMPATIBLE_VERSION, "Incompatible Version")                   \
                                                  Row(EFI_SECURITY_VIOLATION, "Security Violation")                   \
                                                      Row(EFI_CRC_ERROR, "CRC Error")                                 \
                                                          Row(EFI_END_OF_MEDIA, "End of Media")                       \
                                                              Row(EFI_END_OF_FILE, "End of File")                     \
                                                                  Row(EFI_INVALID_LANGUAGE, "Invalid Language")       \
                                                                      Row(EFI_COMPROMISED_DATA, "Compromised Data")

// A status code and one of its names.
typedef struct {
  EFI_STATUS Status;
  CONST CHAR8 *Name;
} STATUS_NAME_ENTRY;

#define STATUS_NAME_PRINTED(Status, Printed) {Status, Printed},
#define STATUS_NAME_CODE(Status, Printed) {Status, #Status},
