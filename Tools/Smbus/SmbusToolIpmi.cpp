// The smbus tool's ipmi verb. A request (NetFn/LUN, command, data) goes to
// the BMC as one SMBus block write of command 0x02 when it fits in 32 bytes,
// else in parts: 0x06 with the first 32 bytes, 0x07 with each further 32
// while more than 32 remain, 0x08 with the rest. The response is read with a
// block read of 0x03; one that starts 00 01 is the start of a multi-part
// read, whose middle and end blocks (0x09) each start with their number
// (0, 1, ... and 0xFF for the end). A response that does not answer the
// request (its NetFn is not the request's + 1 or its command differs) is
// reported as such, not decoded.
#include "Tools/Smbus/SmbusToolIpmi.h"

#include "Platform/Base/Base.h"
#include "Tools/Smbus/Decode/Ipmi.h"

namespace {

constexpr UINT8 kSingleWrite = 0x02;
constexpr UINT8 kRead = 0x03;
constexpr UINT8 kMultiWriteStart = 0x06;
constexpr UINT8 kMultiWriteMiddle = 0x07;
constexpr UINT8 kMultiWriteEnd = 0x08;
constexpr UINT8 kMultiReadMiddle = 0x09;
constexpr UINT8 kLastBlock = 0xFF;
constexpr UINTN kMostMessage = 255;  // bytes of a request or response
constexpr UINTN kMostRequestData = kMostMessage - 2;
// A response of 255 bytes takes its start block (30 bytes) and eight more of 31.
constexpr UINTN kMostReadBlocks = 1 + (kMostMessage - 30 + 30) / 31;
// A BMC that is not ready refuses the read; it is asked again this often,
// this far apart (where the front can wait).
constexpr UINTN kReadAttempts = 5;
constexpr UINT64 kRetryMicroseconds = 10000;
constexpr UINT8 kEepromFirst = 0x50;
constexpr UINT8 kEepromLast = 0x57;

// Where an exchange stopped.
enum class IpmiStage : UINT8 {
  Done,
  Write,          // a part of the request was not taken
  Read,           // a block of the response could not be read
  BadSequence,    // a multi-part read's block came out of order or too long
  ShortResponse,  // fewer than NetFn, command and completion code
  NotAResponse,   // the NetFn or command do not answer the request
  ShortDeviceId,  // info: Get Device ID's data too short to decode
};

struct IpmiRequest {
  UINT8 Address;
  BOOLEAN Pec;
  BOOLEAN Info;  // ipmi ADDR info: Get Device ID, decoded
  UINT8 NetFn;
  UINT8 Command;
  UINT8 Data[kMostRequestData];
  UINTN DataLength;
};

struct IpmiResult {
  IpmiRequest Request;
  EFI_STATUS Status;
  IpmiStage Stage;
  UINTN WriteParts;  // SMBus writes the request took (or the failing one)
  UINTN ReadParts;   // SMBus reads the response took (or the failing one)
  UINT8 Response[kMostMessage + 32];
  UINTN ResponseLength;
  IpmiDeviceId DeviceId;  // info, when decoded
};

// FALSE after a usage error.
BOOLEAN ParseIpmiArguments(CONST ToolArguments *Arguments, CONST SmbusToolSink *Sink, IpmiRequest *Request) {
  ZeroMem(Request, sizeof *Request);
  if (Arguments->ValueCount < 2) {
    ToolCountError(Sink, Arguments, "ADDR NETFN CMD [DATA...] or ADDR info");
    return FALSE;
  }
  if (!ToolParseAddress(Sink, Arguments, 0, &Request->Address)) {
    return FALSE;
  }
  // A request is a block write: at an EEPROM's address it would be written
  // into the memory.
  if (Request->Address >= kEepromFirst && Request->Address <= kEepromLast && !ToolHasFlag(Arguments, 'f')) {
    ToolUsageError(Sink,
                   "ipmi: ADDR '%a': 0x50-0x57 are EEPROM addresses (SPD), where a request would be written into "
                   "the memory; -f sends it anyway",
                   ToolShown(Arguments->Values[0]).Text);
    return FALSE;
  }
  Request->Pec = Arguments->Pec;
  if (ToolSameText(Arguments->Values[1], "info")) {
    if (Arguments->ValueCount != 2) {
      ToolUsageError(Sink, "ipmi: unexpected '%a' after info (usage: %a)", ToolShown(Arguments->Values[2]).Text,
                     Arguments->Synopsis);
      return FALSE;
    }
    Request->Info = TRUE;
    Request->NetFn = IPMI_NETFN_APP;
    Request->Command = IPMI_CMD_GET_DEVICE_ID;
    return TRUE;
  }
  if (Arguments->ValueCount < 3) {
    ToolCountError(Sink, Arguments, "ADDR NETFN CMD [DATA...] or ADDR info");
    return FALSE;
  }
  if (Arguments->ValueCount - 3 > kMostRequestData) {
    ToolUsageError(Sink, "ipmi: %d DATA bytes: at most %d fit in a request (usage: %a)",
                   (UINT32)(Arguments->ValueCount - 3), (UINT32)kMostRequestData, Arguments->Synopsis);
    return FALSE;
  }
  UINT64 Value = 0;
  // NetFn takes six bits; requests use the even ones, but any may be sent.
  if (!ToolParseValue(Sink, Arguments, 1, "NETFN", 0x3F, &Value)) {
    return FALSE;
  }
  Request->NetFn = (UINT8)Value;
  if (!ToolParseValue(Sink, Arguments, 2, "CMD", 0xFF, &Value)) {
    return FALSE;
  }
  Request->Command = (UINT8)Value;
  for (UINTN Index = 3; Index < Arguments->ValueCount; Index++) {
    if (!ToolParseValue(Sink, Arguments, Index, "DATA", 0xFF, &Value)) {
      return FALSE;
    }
    Request->Data[Request->DataLength++] = (UINT8)Value;
  }
  return TRUE;
}

// The request in parts, as SSIF carries it.
EFI_STATUS WriteRequest(EFI_SMBUS_HC_PROTOCOL *Protocol, CONST IpmiRequest &Request, IpmiResult *Result) {
  UINT8 Message[kMostMessage];
  Message[0] = (UINT8)(Request.NetFn << 2);  // LUN 0
  Message[1] = Request.Command;
  CopyMem(Message + 2, Request.Data, Request.DataLength);
  CONST UINTN Length = 2 + Request.DataLength;
  UINTN Sent = 0;
  while (Sent < Length) {
    CONST UINTN Left = Length - Sent;
    UINT8 Command = kSingleWrite;
    UINTN Part = Left;
    if (Sent == 0 && Left > SMBUS_TOOL_BLOCK_MAX) {
      Command = kMultiWriteStart;
      Part = SMBUS_TOOL_BLOCK_MAX;
    } else if (Sent > 0) {
      Command = Left > SMBUS_TOOL_BLOCK_MAX ? kMultiWriteMiddle : kMultiWriteEnd;
      Part = Left > SMBUS_TOOL_BLOCK_MAX ? SMBUS_TOOL_BLOCK_MAX : Left;
    }
    UINT8 Block[SMBUS_TOOL_BLOCK_MAX];
    CopyMem(Block, Message + Sent, Part);
    UINTN BlockLength = Part;
    Result->WriteParts++;
    EFI_STATUS Status =
        ToolExecute(Protocol, Request.Address, Command, EfiSmbusWriteBlock, Request.Pec, &BlockLength, Block);
    if (Status != EFI_SUCCESS) {
      return Status;
    }
    Sent += Part;
  }
  return EFI_SUCCESS;
}

// One block read, asked again while the BMC is not ready.
EFI_STATUS ReadBlock(CONST ToolVerbCall *Call, CONST IpmiRequest &Request, UINT8 Command, UINT8 *Block, UINTN *Length) {
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN Attempt = 0; Attempt < kReadAttempts; Attempt++) {
    *Length = SMBUS_TOOL_BLOCK_MAX;
    Status = ToolExecute(Call->Protocol, Request.Address, Command, EfiSmbusReadBlock, Request.Pec, Length, Block);
    if (Status != EFI_DEVICE_ERROR || Call->Sink->Wait == NULL) {
      return Status;
    }
    Call->Sink->Wait(Call->Sink->Context, kRetryMicroseconds);
  }
  return Status;
}

// The response, followed to its end block when it comes in parts.
VOID ReadResponse(CONST ToolVerbCall *Call, CONST IpmiRequest &Request, IpmiResult *Result) {
  UINT8 Block[SMBUS_TOOL_BLOCK_MAX];
  UINTN Length = 0;
  Result->ReadParts = 1;
  Result->Status = ReadBlock(Call, Request, kRead, Block, &Length);
  if (Result->Status != EFI_SUCCESS) {
    Result->Stage = IpmiStage::Read;
    return;
  }
  if (Length < 2 || Block[0] != 0x00 || Block[1] != 0x01) {
    CopyMem(Result->Response, Block, Length);
    Result->ResponseLength = Length;
    return;
  }
  CopyMem(Result->Response, Block + 2, Length - 2);
  Result->ResponseLength = Length - 2;
  for (UINTN Expected = 0;; Expected++) {
    if (Result->ReadParts == kMostReadBlocks) {
      Result->Status = EFI_PROTOCOL_ERROR;
      Result->Stage = IpmiStage::BadSequence;
      return;
    }
    Result->ReadParts++;
    Result->Status = ReadBlock(Call, Request, kMultiReadMiddle, Block, &Length);
    if (Result->Status != EFI_SUCCESS) {
      Result->Stage = IpmiStage::Read;
      return;
    }
    CONST BOOLEAN Last = Length >= 1 && Block[0] == kLastBlock;
    if (Length < 1 || (!Last && Block[0] != Expected) ||
        Result->ResponseLength + (Length - 1) > sizeof Result->Response) {
      Result->Status = EFI_PROTOCOL_ERROR;
      Result->Stage = IpmiStage::BadSequence;
      return;
    }
    CopyMem(Result->Response + Result->ResponseLength, Block + 1, Length - 1);
    Result->ResponseLength += Length - 1;
    if (Last) {
      return;
    }
  }
}

VOID CheckResponse(IpmiResult *Result) {
  CONST IpmiRequest &Request = Result->Request;
  if (Result->ResponseLength < 3) {
    Result->Status = EFI_PROTOCOL_ERROR;
    Result->Stage = IpmiStage::ShortResponse;
    return;
  }
  if ((Result->Response[0] >> 2) != ((Request.NetFn + 1) & 0x3F) || Result->Response[1] != Request.Command) {
    Result->Status = EFI_PROTOCOL_ERROR;
    Result->Stage = IpmiStage::NotAResponse;
    return;
  }
  if (Request.Info && Result->Response[2] == 0x00 &&
      IpmiDecodeDeviceId(Result->Response + 3, Result->ResponseLength - 3, &Result->DeviceId) != EFI_SUCCESS) {
    Result->Status = EFI_PROTOCOL_ERROR;
    Result->Stage = IpmiStage::ShortDeviceId;
  }
}

CONST CHAR8 *StageText(IpmiStage Stage) {
  switch (Stage) {
    case IpmiStage::Write:
      return "the request was not taken";
    case IpmiStage::Read:
      return "no response could be read";
    case IpmiStage::BadSequence:
      return "the response's blocks came out of order";
    case IpmiStage::ShortResponse:
      return "the response is shorter than NetFn, command and completion code: not an IPMI response";
    case IpmiStage::NotAResponse:
      return "the response does not answer the request: not an IPMI BMC";
    case IpmiStage::ShortDeviceId:
      return "Get Device ID's data is shorter than its 11 bytes";
    default:
      return NULL;
  }
}

// "ipmi 0x10 0x06 0x01" or "ipmi 0x10 info".
VOID WriteHead(CONST SmbusToolSink *Sink, CONST IpmiRequest &Request) {
  if (Request.Info) {
    ToolWriteFormat(Sink, "ipmi %a info", ToolHex(Request.Address, 2).Text);
  } else {
    ToolWriteFormat(Sink, "ipmi %a %a %a", ToolHex(Request.Address, 2).Text, ToolHex(Request.NetFn, 2).Text,
                    ToolHex(Request.Command, 2).Text);
  }
}

UINT8 CompletionCode(CONST IpmiResult &Result) {
  return Result.Response[2];
}

BOOLEAN HasResponse(CONST IpmiResult &Result) {
  return Result.Stage == IpmiStage::Done || Result.Stage == IpmiStage::ShortDeviceId;
}

VOID PrintDeviceIdText(CONST SmbusToolSink *Sink, CONST IpmiDeviceId &Id) {
  ToolWriteFormat(Sink, "device id      %a, revision %d%a\n", ToolHex(Id.DeviceId, 2).Text, (UINT32)Id.DeviceRevision,
                  Id.ProvidesSdrs ? ", provides device SDRs" : "");
  CHAR8 Minor[3] = {};
  ToolHexByte(Id.FirmwareMinor, Minor);  // BCD: its hex digits are the decimal ones
  ToolWriteFormat(Sink, "firmware       %d.%a%a\n", (UINT32)Id.FirmwareMajor, Minor,
                  Id.FirmwareAvailable ? "" : " (update or initialisation in progress)");
  ToolWriteFormat(Sink, "ipmi version   %d.%d\n", (UINT32)Id.IpmiMajor, (UINT32)Id.IpmiMinor);
  ToolWriteText(Sink, "support       ");
  for (UINT32 Bit = 0; Bit < 8; Bit++) {
    if ((Id.AdditionalSupport >> Bit) & 1U) {
      ToolWriteFormat(Sink, " %a", IpmiSupportName(Bit));
    }
  }
  ToolWriteFormat(Sink, "%a (%a)\n", Id.AdditionalSupport == 0 ? " none" : "", ToolHex(Id.AdditionalSupport, 2).Text);
  ToolWriteFormat(Sink, "manufacturer   %a (%d)\n", ToolHex(Id.ManufacturerId, 5).Text, Id.ManufacturerId);
  ToolWriteFormat(Sink, "product        %a\n", ToolHex(Id.ProductId, 4).Text);
  if (Id.HasAuxRevision) {
    ToolWriteText(Sink, "aux firmware  ");
    for (UINTN Index = 0; Index < 4; Index++) {
      ToolWriteFormat(Sink, " %a", ToolHex(Id.AuxRevision[Index], 2).Text);
    }
    ToolWriteText(Sink, "\n");
  }
}

VOID PrintIpmiText(CONST SmbusToolSink *Sink, CONST IpmiResult &Result) {
  WriteHead(Sink, Result.Request);
  if (!HasResponse(Result)) {
    ToolWriteOutcomeHead(Sink, "", Result.Status);
    ToolWriteFormat(Sink, ", %a\n", StageText(Result.Stage));
    if (Result.Stage == IpmiStage::NotAResponse || Result.Stage == IpmiStage::ShortResponse) {
      ToolWriteByteList(Sink, Result.Response, Result.ResponseLength);
    }
    return;
  }
  CONST UINT8 Code = CompletionCode(Result);
  CONST CHAR8 *Text = IpmiCompletionText(Code);
  ToolWriteOutcomeHead(Sink, "", Result.Status);
  ToolWriteFormat(Sink, ", completion code %a (%a)", ToolHex(Code, 2).Text, Text != NULL ? Text : "command-specific");
  if (Result.Stage == IpmiStage::ShortDeviceId) {
    ToolWriteFormat(Sink, ", %a\n", StageText(Result.Stage));
  } else {
    ToolWriteFormat(Sink, ", %d data bytes\n", (UINT32)(Result.ResponseLength - 3));
  }
  if (Result.Request.Info && Result.Stage == IpmiStage::Done && Code == 0x00) {
    PrintDeviceIdText(Sink, Result.DeviceId);
  } else if (Result.ResponseLength > 3) {
    ToolWriteByteList(Sink, Result.Response + 3, Result.ResponseLength - 3);
  }
}

VOID PrintIpmiJson(CONST SmbusToolSink *Sink, CONST IpmiResult &Result) {
  CONST IpmiRequest &Request = Result.Request;
  ToolJsonBegin(Sink, "ipmi");
  ToolJsonNumber(Sink, "address", Request.Address);
  ToolJsonNumber(Sink, "netfn", Request.NetFn);
  ToolJsonNumber(Sink, "cmd", Request.Command);
  ToolJsonBool(Sink, "pec", Request.Pec);
  ToolJsonStatus(Sink, Result.Status);
  ToolJsonNumber(Sink, "request_parts", Result.WriteParts);
  ToolJsonNumber(Sink, "response_parts", Result.ReadParts);
  if (StageText(Result.Stage) != NULL) {
    ToolJsonString(Sink, "error", StageText(Result.Stage));
  }
  if (Result.ResponseLength > 0) {
    ToolJsonHex(Sink, "response", Result.Response, NULL, Result.ResponseLength);
  }
  if (HasResponse(Result)) {
    ToolJsonNumber(Sink, "completion", CompletionCode(Result));
    ToolJsonHex(Sink, "data", Result.Response + 3, NULL, Result.ResponseLength - 3);
  }
  if (Request.Info && Result.Stage == IpmiStage::Done && CompletionCode(Result) == 0x00) {
    CONST IpmiDeviceId &Id = Result.DeviceId;
    ToolWriteText(Sink, ",\"device_id\":{");
    ToolWriteFormat(Sink, "\"id\":%d,\"revision\":%d,\"provides_sdrs\":%a", (UINT32)Id.DeviceId,
                    (UINT32)Id.DeviceRevision, Id.ProvidesSdrs ? "true" : "false");
    ToolWriteFormat(Sink, ",\"firmware_major\":%d,\"firmware_minor\":%d,\"firmware_available\":%a",
                    (UINT32)Id.FirmwareMajor, (UINT32)Id.FirmwareMinor, Id.FirmwareAvailable ? "true" : "false");
    ToolWriteFormat(Sink, ",\"ipmi_version\":\"%d.%d\",\"additional_support\":%d", (UINT32)Id.IpmiMajor,
                    (UINT32)Id.IpmiMinor, (UINT32)Id.AdditionalSupport);
    ToolWriteFormat(Sink, ",\"manufacturer_id\":%d,\"product_id\":%d", Id.ManufacturerId, (UINT32)Id.ProductId);
    if (Id.HasAuxRevision) {
      ToolJsonHex(Sink, "aux_firmware_revision", Id.AuxRevision, NULL, sizeof Id.AuxRevision);
    }
    ToolWriteText(Sink, "}");
  }
  ToolJsonEnd(Sink);
}

constexpr ToolPrinters<IpmiResult> kIpmiPrinters = {PrintIpmiText, PrintIpmiJson};

}  // namespace

SMBUS_TOOL_VERB(SmbusToolIpmiVerb) {
  IpmiResult Result;
  ZeroMem(&Result, sizeof Result);
  if (!ParseIpmiArguments(&Call->Arguments, Call->Sink, &Result.Request)) {
    return SmbusToolResult::UsageError;
  }
  Result.Stage = IpmiStage::Done;
  // Any request but Get Device ID may change the BMC (a power or reset
  // command among them): ask first.
  CHAR8 What[64];
  ToolFormat(What, sizeof(What), "IPMI request NetFn %a command %a (%d data bytes)",
             ToolHex(Result.Request.NetFn, 2).Text, ToolHex(Result.Request.Command, 2).Text,
             (UINT32)Result.Request.DataLength);
  if (!Result.Request.Info &&
      !ToolConfirmWrite(Call, ToolHasFlag(&Call->Arguments, 'y'), Result.Request.Address, What)) {
    Result.Status = EFI_ABORTED;
    Result.Stage = IpmiStage::Write;
    ToolShow(ToolOutputOf(Call), kIpmiPrinters, Result);
    return SmbusToolResult::CommandFailed;
  }
  Result.Status = WriteRequest(Call->Protocol, Result.Request, &Result);
  if (Result.Status != EFI_SUCCESS) {
    Result.Stage = IpmiStage::Write;
  } else {
    ReadResponse(Call, Result.Request, &Result);
    if (Result.Stage == IpmiStage::Done) {
      CheckResponse(&Result);
    }
  }
  ToolShow(ToolOutputOf(Call), kIpmiPrinters, Result);
  return ToolResultOf(Result.Status);
}
