// exec: one SMBus operation raw through Execute, with the status, Length and
// data it left. The command line gives the operation by number or name, and
// LEN where the operation does not imply it.
#include "Tools/Smbus/SmbusToolExec.h"

#include "Platform/Base/Base.h"

namespace {

// Whether the first of the Count values after OP is LEN rather than a BYTE.
// An operation that sends nothing takes it as LEN. One that sends a fixed
// amount takes it as LEN when more values follow than it sends, so both
// "WriteWord 34 12" and "WriteWord 2 34 12" read as people write them. A block
// takes it as LEN when it counts the BYTEs behind it ("WriteBlock 3 01 02 03").
BOOLEAN LeadingValueIsLength(EFI_SMBUS_OPERATION Operation, CONST CHAR8 *CONST *Values, UINTN Count) {
  UINT64 Number = 0;
  switch (Operation) {
    case EfiSmbusSendByte:
    case EfiSmbusWriteByte:
      return Count > 1;
    case EfiSmbusWriteWord:
    case EfiSmbusProcessCall:
      return Count > 2;
    case EfiSmbusWriteBlock:
    case EfiSmbusBWBRProcessCall:
      return Count > 1 && SmbusToolParseHex(Values[0], 0xFFFFFFFF, &Number) && Number == Count - 1;
    default:
      return TRUE;
  }
}

// Operations whose buffer holds received data after success.
BOOLEAN ReceivesData(EFI_SMBUS_OPERATION Operation) {
  switch (Operation) {
    case EfiSmbusReceiveByte:
    case EfiSmbusReadByte:
    case EfiSmbusReadWord:
    case EfiSmbusReadBlock:
    case EfiSmbusProcessCall:
    case EfiSmbusBWBRProcessCall:
      return TRUE;
    default:
      return FALSE;
  }
}

BOOLEAN IsQuick(EFI_SMBUS_OPERATION Operation) {
  return Operation == EfiSmbusQuickRead || Operation == EfiSmbusQuickWrite;
}

// The Length an operation needs when the command line gives none.
UINTN NaturalLength(EFI_SMBUS_OPERATION Operation, UINTN ByteCount) {
  switch (Operation) {
    case EfiSmbusQuickRead:
    case EfiSmbusQuickWrite:
      return 0;
    case EfiSmbusReceiveByte:
    case EfiSmbusSendByte:
    case EfiSmbusReadByte:
    case EfiSmbusWriteByte:
      return 1;
    case EfiSmbusReadWord:
    case EfiSmbusWriteWord:
    case EfiSmbusProcessCall:
      return 2;
    case EfiSmbusReadBlock:
      return 32;
    default:  // the two block writes send what was given
      return ByteCount;
  }
}

// The bytes of the buffer an operation puts on the wire: a block what Length
// says (the driver refuses a Length outside 1-32 before sending anything, so
// only a block's first byte is required then).
UINTN BytesSent(EFI_SMBUS_OPERATION Operation, UINTN Length) {
  switch (Operation) {
    case EfiSmbusSendByte:
    case EfiSmbusWriteByte:
      return 1;
    case EfiSmbusWriteWord:
    case EfiSmbusProcessCall:
      return 2;
    case EfiSmbusWriteBlock:
    case EfiSmbusBWBRProcessCall:
      return (Length >= 1 && Length <= SMBUS_TOOL_BLOCK_MAX) ? Length : 1;
    default:
      return 0;
  }
}

// Operations that change the device: they ask first.
BOOLEAN Writes(EFI_SMBUS_OPERATION Operation) {
  return Operation == EfiSmbusQuickWrite || BytesSent(Operation, 1) > 0;
}

// What one exec did.
struct ExecResult {
  CONST SmbusToolExecRequest *Request;  // its Buffer holds what Execute left
  EFI_STATUS Status;
  UINTN Length;  // what Execute left in it
};

// A quick command has no Length to show; data only after a read that worked.
BOOLEAN ExecShowsLength(CONST ExecResult &Result) {
  return !IsQuick(Result.Request->Operation);
}

BOOLEAN ExecShowsData(CONST ExecResult &Result) {
  return Result.Status == EFI_SUCCESS && ReceivesData(Result.Request->Operation);
}

UINTN ExecDataCount(CONST ExecResult &Result) {
  return Result.Length < SMBUS_TOOL_BUFFER_SIZE ? Result.Length : SMBUS_TOOL_BUFFER_SIZE;
}

// "exec 0x50 0x00 EfiSmbusReadWord: EFI_SUCCESS (Success)", "length: 2" and
// the data, put together without the formatter and written in one piece: a
// script of a hundred thousand reads prints this a hundred thousand times.
VOID PrintExecText(CONST SmbusToolSink *Sink, CONST ExecResult &Result) {
  CONST SmbusToolExecRequest &Request = *Result.Request;
  CHAR8 Prefix[64];
  UINTN Used = 0;
  auto Put = [&](CONST CHAR8 *Piece) {
    for (Piece = Piece != NULL ? Piece : "(null)"; *Piece != '\0' && Used < sizeof(Prefix) - 1; Piece++) {
      Prefix[Used++] = *Piece;
    }
  };
  Put("exec ");
  Put(ToolHex(Request.Address, 2).Text);
  Put(" ");
  Put(ToolHex(Request.Command, 2).Text);
  Put(" ");
  Put(SmbusToolOperationName(Request.Operation));
  Put(Request.PecCheck ? " PEC" : "");
  Prefix[Used] = '\0';
  ToolText Text;
  ToolTextBegin(&Text, Sink);
  ToolTextAppendOutcome(&Text, Prefix, Result.Status);
  if (ExecShowsLength(Result)) {
    ToolTextAppend(&Text, "length: ", 8);
    ToolTextAppendDecimal(&Text, Result.Length);
    ToolTextAppend(&Text, "\n", 1);
  }
  if (ExecShowsData(Result) && ExecDataCount(Result) > 0) {
    ToolTextAppendByteDump(&Text, Request.Buffer, NULL, 0, ExecDataCount(Result) - 1);
  }
  ToolTextFlush(&Text);
}

VOID PrintExecJson(CONST SmbusToolSink *Sink, CONST ExecResult &Result) {
  CONST SmbusToolExecRequest &Request = *Result.Request;
  ToolJsonBegin(Sink, "exec");
  ToolJsonNumber(Sink, "address", Request.Address);
  ToolJsonNumber(Sink, "cmd", Request.Command);
  ToolJsonString(Sink, "operation", SmbusToolOperationName(Request.Operation));
  ToolJsonBool(Sink, "pec", Request.PecCheck);
  ToolJsonStatus(Sink, Result.Status);
  if (ExecShowsLength(Result)) {
    ToolJsonNumber(Sink, "length", Result.Length);
  }
  if (ExecShowsData(Result)) {
    ToolJsonHex(Sink, "data", Request.Buffer, NULL, ExecDataCount(Result));
  }
  ToolJsonEnd(Sink);
}

constexpr ToolPrinters<ExecResult> kExecPrinters = {PrintExecText, PrintExecJson};

}  // namespace

BOOLEAN SmbusToolParseExec(IN UINTN Argc, IN CONST CHAR8 *CONST *Argv, OUT SmbusToolExecRequest *Request,
                           IN CONST SmbusToolSink *Sink) {
  SetMem(Request, sizeof(*Request), 0);
  CONST CHAR8 *Synopsis = kSmbusToolExecSynopsis;

  // Options first, wherever they stand; the rest are the positional values.
  CONST CHAR8 *Values[3 + 1 + SMBUS_TOOL_BUFFER_SIZE];
  UINTN ValueCount = 0;
  BOOLEAN LengthGiven = FALSE;
  BOOLEAN AllAddresses = FALSE;
  for (UINTN Index = 1; Index < Argc; Index++) {
    CONST CHAR8 *Argument = Argv[Index];
    if (Argument[0] != '-') {
      // Every option starts with '-': a value needs none of the comparisons.
      if (ValueCount == sizeof(Values) / sizeof(Values[0])) {
        ToolUsageError(Sink, "exec: too many BYTEs (at most %d)", (UINT32)SMBUS_TOOL_BUFFER_SIZE);
        return FALSE;
      }
      Values[ValueCount++] = Argument;
    } else if (ToolSameText(Argument, "-p")) {
      Request->PecCheck = TRUE;
    } else if (ToolSameText(Argument, "--json")) {
      Request->Json = TRUE;
    } else if (ToolSameText(Argument, "-a")) {
      AllAddresses = TRUE;
    } else if (ToolSameText(Argument, "-y")) {
      Request->Yes = TRUE;
    } else if (ToolSameText(Argument, "-l")) {
      UINT64 Length = 0;
      if (Index + 1 >= Argc) {
        ToolUsageError(Sink, "exec: -l: missing LEN");
        return FALSE;
      }
      Index++;
      if (!SmbusToolParseHex(Argv[Index], 0xFFFFFFFF, &Length)) {
        ToolUsageError(Sink, "exec: LEN '%a': expected a hex number 0x0..0xffffffff", ToolShown(Argv[Index]).Text);
        return FALSE;
      }
      Request->Length = (UINTN)Length;
      LengthGiven = TRUE;
    } else if (Argument[0] == '-' && Argument[1] != '\0') {
      ToolUsageError(Sink, "exec: unknown option '%a' (usage: %a)", ToolShown(Argument).Text, Synopsis);
      return FALSE;
    } else {
      if (ValueCount == sizeof(Values) / sizeof(Values[0])) {
        ToolUsageError(Sink, "exec: too many BYTEs (at most %d)", (UINT32)SMBUS_TOOL_BUFFER_SIZE);
        return FALSE;
      }
      Values[ValueCount++] = Argument;
    }
  }

  if (ValueCount < 3) {
    ToolUsageError(Sink, "exec: expected ADDR CMD OP (usage: %a)", Synopsis);
    return FALSE;
  }
  UINT64 Number = 0;
  if (!SmbusToolParseHex(Values[0], 0x7F, &Number)) {
    ToolUsageError(Sink, "exec: ADDR '%a': expected a 7-bit hex address 0x00..0x7f", ToolShown(Values[0]).Text);
    return FALSE;
  }
  if (!ToolCheckAddressRange(Sink, "exec", "ADDR", Values[0], (UINT8)Number, AllAddresses)) {
    return FALSE;
  }
  Request->Address = (UINT8)Number;
  if (!SmbusToolParseHex(Values[1], 0xFF, &Number)) {
    ToolUsageError(Sink, "exec: CMD '%a': expected a hex byte 0x00..0xff", ToolShown(Values[1]).Text);
    return FALSE;
  }
  Request->Command = (UINT8)Number;
  if (!SmbusToolParseOperation(Values[2], &Request->Operation)) {
    ToolUsageError(Sink, "exec: OP '%a': expected 0-11 or an operation name such as ReadByte",
                   ToolShown(Values[2]).Text);
    return FALSE;
  }

  UINTN Next = 3;
  if (!LengthGiven && Next < ValueCount && LeadingValueIsLength(Request->Operation, Values + Next, ValueCount - Next)) {
    if (!SmbusToolParseHex(Values[Next], 0xFFFFFFFF, &Number)) {
      ToolUsageError(Sink, "exec: LEN '%a': expected a hex number 0x0..0xffffffff", ToolShown(Values[Next]).Text);
      return FALSE;
    }
    Request->Length = (UINTN)Number;
    LengthGiven = TRUE;
    Next++;
  }
  if (ValueCount - Next > SMBUS_TOOL_BUFFER_SIZE) {
    ToolUsageError(Sink, "exec: too many BYTEs (at most %d)", (UINT32)SMBUS_TOOL_BUFFER_SIZE);
    return FALSE;
  }
  for (; Next < ValueCount; Next++) {
    if (!SmbusToolParseHex(Values[Next], 0xFF, &Number)) {
      ToolUsageError(Sink, "exec: BYTE '%a': expected a hex byte 0x00..0xff", ToolShown(Values[Next]).Text);
      return FALSE;
    }
    Request->Buffer[Request->ByteCount++] = (UINT8)Number;
  }
  if (!LengthGiven) {
    Request->Length = NaturalLength(Request->Operation, Request->ByteCount);
  }
  // A write whose data is missing would put whatever the buffer holds on the
  // wire (zeros here), and report success.
  UINTN Sent = BytesSent(Request->Operation, Request->Length);
  if (Request->ByteCount < Sent) {
    ToolUsageError(Sink, "exec: %a sends %d %a: %d given (usage: %a)", SmbusToolOperationName(Request->Operation),
                   (UINT32)Sent, Sent == 1 ? "BYTE" : "BYTEs", (UINT32)Request->ByteCount, Synopsis);
    return FALSE;
  }
  return TRUE;
}

SMBUS_TOOL_VERB(SmbusToolExecVerb) {
  SmbusToolExecRequest Request;
  if (!SmbusToolParseExec(Call->Argc, Call->Argv, &Request, Call->Sink)) {
    return SmbusToolResult::UsageError;
  }
  ExecResult Result = {&Request, EFI_SUCCESS, Request.Length};
  BOOLEAN Refused = FALSE;
  if (Writes(Request.Operation)) {
    CHAR8 What[64];
    ToolFormat(What, sizeof(What), "%a at command %a (%d %a)", SmbusToolOperationName(Request.Operation),
               ToolHex(Request.Command, 2).Text, (UINT32)BytesSent(Request.Operation, Request.Length),
               BytesSent(Request.Operation, Request.Length) == 1 ? "byte" : "bytes");
    Refused = !ToolConfirmWrite(Call, Request.Yes, Request.Address, What);
  }
  if (Refused) {
    Result.Status = EFI_ABORTED;
  } else {
    Result.Status = ToolExecute(Call->Protocol, Request.Address, Request.Command, Request.Operation, Request.PecCheck,
                                &Result.Length, Request.Buffer);
  }
  ToolShow(ToolOutput{Call->Sink, Request.Json}, kExecPrinters, Result);
  return ToolResultOf(Result.Status);
}
