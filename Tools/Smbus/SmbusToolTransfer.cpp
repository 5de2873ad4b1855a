// The smbus tool's reads and writes: get, set, quick, call and bcall.
// Addresses are 7-bit, numbers hexadecimal with or without 0x; each verb
// shows one result, as text in the layouts people know from the usual I2C
// tools or, with --json, as one JSON object.
#include "Tools/Smbus/SmbusToolTransfer.h"

#include "Platform/Base/Base.h"

namespace {

// Turns the command lines of five verbs into SMBus transactions and shows how each one ended. Each
// verb function at the end zero-initialises one result struct, parses its arguments into it, runs
// the transaction through ToolExecute, and passes the struct to ToolShow with a text and a JSON
// printer. Nothing reaches the bus until parsing has succeeded, and set, quick w, call and bcall
// must also pass ToolConfirmWrite, whose refusal is recorded as EFI_ABORTED and shown like a
// failed transaction. Lengths go to ToolExecute by pointer: they carry the request's size in and
// the driver's answer out.
constexpr UINTN kI2cReadMax = 256;       // bytes in one I2C-style read
constexpr UINTN kI2cReadDefault = 0x20;  // get ... i without N, as the usual I2C tools read

// The text prefix of a command's outcome line, "get 0x50 0x10 w".
struct Prefix {
  // The array sits in a struct so that it can be returned by value. A temporary Prefix lives only
  // to the end of the full expression, so use MakePrefix(...).Text directly as an argument or keep
  // the whole struct in a local, as PrintSetText does; a saved pointer would dangle.
  CHAR8 Text[96];
};

// Tail may be empty but not NULL, because its first character is read. The separating space is
// printed only with a non-empty Tail, so a call prefix ends cleanly after the command: "call 0x50
// 0x10".
Prefix MakePrefix(CONST CHAR8 *Verb, UINT8 Address, BOOLEAN HasCommand, UINT8 Command, CONST CHAR8 *Tail) {
  Prefix Result;
  if (HasCommand) {
    ToolFormat(Result.Text, sizeof(Result.Text), "%a %a %a%a%a", Verb, ToolHex(Address, 2).Text,
               ToolHex(Command, 2).Text, Tail[0] != '\0' ? " " : "", Tail);
  } else {
    ToolFormat(Result.Text, sizeof(Result.Text), "%a %a%a%a", Verb, ToolHex(Address, 2).Text,
               Tail[0] != '\0' ? " " : "", Tail);
  }
  return Result;
}

// The fields every Execute-based JSON object starts with.
VOID JsonHead(CONST SmbusToolSink *Sink, CONST CHAR8 *Verb, UINT8 Address, BOOLEAN HasCommand, UINT8 Command) {
  // Leaves the JSON object open: the caller adds its own fields and must finish with ToolJsonEnd.
  // The cmd field is left out altogether when the verb or mode used no command, rather than shown
  // as 0.
  ToolJsonBegin(Sink, Verb);
  ToolJsonNumber(Sink, "address", Address);
  if (HasCommand) {
    ToolJsonNumber(Sink, "cmd", Command);
  }
}

// A read that worked and returned no bytes (a block whose count is 0): an
// empty list would print nothing at all, so say so as exec does.
VOID WriteEmptyRead(CONST SmbusToolSink *Sink, CONST CHAR8 *Prefix, EFI_STATUS Status) {
  ToolWriteOutcome(Sink, Prefix, Status);
  ToolWriteText(Sink, "length: 0\n");
}

// ---------------------------------------------------------------------------
// get

// What one get reads, from its command line.
struct GetRequest {
  UINT8 Address;
  // FALSE only for the form with ADDR alone, which becomes a plain receive byte. It also decides
  // whether the outcome line and the JSON show a command.
  BOOLEAN HasCommand;
  UINT8 Command;
  CHAR8 Mode;
  // Set by the PEC option or by a p suffix on the mode word; mode i refuses both.
  BOOLEAN Pec;
  UINTN Count;  // bytes of an I2C-style read (mode i)
};

// FALSE after a usage error.
BOOLEAN ParseGetArguments(CONST ToolArguments *Arguments, CONST SmbusToolSink *Sink, GetRequest *Request) {
  // Four values are allowed here because mode i takes a count after it; the other modes reject the
  // fourth further down, once the mode is known.
  if (Arguments->ValueCount < 1 || Arguments->ValueCount > 4) {
    ToolCountError(Sink, Arguments, "ADDR [CMD [MODE]]");
    return FALSE;
  }
  if (!ToolParseAddress(Sink, Arguments, 0, &Request->Address)) {
    return FALSE;
  }
  // Must be set before the mode word is parsed, because ToolParseModeWord gets a pointer to this
  // same field for the p suffix. Assigning it afterwards would lose a suffix such as the one in
  // "bp".
  Request->Pec = Arguments->Pec;
  Request->HasCommand = Arguments->ValueCount >= 2;
  Request->Command = 0;
  // The default when no mode word is given: "get 0x50 0x10" reads byte data at command 0x10, while
  // "get 0x50" receives a byte without sending a command.
  Request->Mode = Request->HasCommand ? 'b' : 'c';
  Request->Count = 1;
  UINT64 Value = 0;
  if (Request->HasCommand) {
    if (!ToolParseValue(Sink, Arguments, 1, "CMD", 0xFF, &Value)) {
      return FALSE;
    }
    Request->Command = (UINT8)Value;
  }
  if (Arguments->ValueCount >= 3 && !ToolParseModeWord(Arguments->Values[2], "bwcsi", &Request->Mode, &Request->Pec)) {
    ToolUsageError(Sink, "get: MODE '%a': expected b, w, c, s or i N (p suffix for PEC)",
                   ToolShown(Arguments->Values[2]).Text);
    return FALSE;
  }
  if (Request->Mode == 'i') {
    // An I2C-style read is a single transaction with no room for PEC: refuse
    // it here rather than have the driver answer EFI_UNSUPPORTED.
    if (Request->Pec) {
      ToolUsageError(Sink, "get: MODE i: an I2C-style read carries no PEC");
      return FALSE;
    }
    Request->Count = kI2cReadDefault;
    if (Arguments->ValueCount == 4) {
      // N is hexadecimal, so "20" asks for 32 bytes and "100" for the full 256. The upper limit
      // equals the size of GetResult's buffer, which RunGet relies on; zero parses as a number and
      // so needs its own test.
      if (!SmbusToolParseHex(Arguments->Values[3], kI2cReadMax, &Value) || Value == 0) {
        ToolUsageError(Sink, "get: N '%a': expected a hex count 0x01..0x100", ToolShown(Arguments->Values[3]).Text);
        return FALSE;
      }
      Request->Count = (UINTN)Value;
    }
  } else if (Arguments->ValueCount == 4) {
    ToolUsageError(Sink, "get: unexpected '%a' after MODE %a (usage: %a)", ToolShown(Arguments->Values[3]).Text,
                   ToolModeName(Request->Mode), Arguments->Synopsis);
    return FALSE;
  }
  return TRUE;
}

// What one get read.
struct GetResult {
  // Kept in the result so that the printers have the address, command and mode at hand without the
  // arguments.
  GetRequest Request;
  EFI_STATUS Status;
  UINTN Length;  // what Execute left in it
  // Sized for the largest mode i read; the other modes use only its start.
  UINT8 Buffer[kI2cReadMax];
};

// The read of the request's mode into Buffer (kI2cReadMax bytes); Length
// receives what Execute left in it.
EFI_STATUS RunGet(EFI_SMBUS_HC_PROTOCOL *Protocol, CONST GetRequest &Request, UINT8 *Buffer, UINTN *Length) {
  switch (Request.Mode) {
    case 'b':
      *Length = 1;
      return ToolExecute(Protocol, Request.Address, Request.Command, EfiSmbusReadByte, Request.Pec, Length, Buffer);
    case 'w':
      *Length = 2;
      return ToolExecute(Protocol, Request.Address, Request.Command, EfiSmbusReadWord, Request.Pec, Length, Buffer);
    case 'c':
      // With CMD, the byte is sent first (it sets a pointer, as on an
      // EEPROM); the read itself carries no command.
      if (Request.HasCommand) {
        // Two separate transactions share the one buffer here. If the send fails, the receive is
        // skipped and the send's status becomes the result of the whole get, under the same
        // prefix.
        Buffer[0] = Request.Command;
        *Length = 1;
        EFI_STATUS Status = ToolExecute(Protocol, Request.Address, 0, EfiSmbusSendByte, Request.Pec, Length, Buffer);
        if (Status != EFI_SUCCESS) {
          return Status;
        }
      }
      // Clears the command byte left by the send, so the buffer does not carry sent data into the
      // read. The length is set again too, since the send received a pointer to it.
      Buffer[0] = 0;
      *Length = 1;
      return ToolExecute(Protocol, Request.Address, 0, EfiSmbusReceiveByte, Request.Pec, Length, Buffer);
    case 's':
      *Length = SMBUS_TOOL_BLOCK_MAX;
      // Length goes in as the room for a full block. A device that announces more makes it come
      // back larger, which GetBlockTooLong looks for.
      return ToolExecute(Protocol, Request.Address, Request.Command, EfiSmbusReadBlock, Request.Pec, Length, Buffer);
    default:
      *Length = Request.Count;
      // Mode i uses the byte-data read with a length above 1 to ask for the I2C-style read. With N
      // of 1 the call is the same as mode b without PEC.
      return ToolExecute(Protocol, Request.Address, Request.Command, EfiSmbusReadByte, Request.Pec, Length, Buffer);
  }
}

UINTN GetDataCount(CONST GetResult &Result) {
  // Length is whatever the driver left, so it is limited to the buffer before it is used to walk
  // the bytes. The JSON length field shows the unlimited value.
  return Result.Length < sizeof(Result.Buffer) ? Result.Length : sizeof(Result.Buffer);
}

// Byte, receive-byte and word reads are a number; the others a list.
BOOLEAN GetIsNumber(CONST GetResult &Result) {
  return Result.Request.Mode == 'b' || Result.Request.Mode == 'c' || Result.Request.Mode == 'w';
}

UINT64 GetNumber(CONST GetResult &Result) {
  // Words travel low byte first: bytes 0x34 0x12 make the number 0x1234. Meaningful only when
  // GetIsNumber is TRUE and the read succeeded.
  return Result.Request.Mode == 'w' ? ToolWordOf(Result.Buffer) : Result.Buffer[0];
}

// A block read refused because the device announced more than a block holds:
// the driver leaves the announced count in Length, which says why.
BOOLEAN GetBlockTooLong(CONST GetResult &Result) {
  // All three tests are needed. The status alone does not show that the device's count is to
  // blame; a count of 0x30 in Length, which is 48 and above the limit of 32, does.
  return Result.Request.Mode == 's' && Result.Status == EFI_BUFFER_TOO_SMALL && Result.Length > SMBUS_TOOL_BLOCK_MAX;
}

VOID PrintGetText(CONST SmbusToolSink *Sink, CONST GetResult &Result) {
  CONST GetRequest &Request = Result.Request;
  // Tested before the general failure branch, which would also match this status and would drop
  // the explanation.
  if (GetBlockTooLong(Result)) {
    ToolWriteOutcomeHead(
        Sink, MakePrefix("get", Request.Address, Request.HasCommand, Request.Command, ToolModeName(Request.Mode)).Text,
        Result.Status);
    ToolWriteFormat(Sink, ": the device's block count %a is above the %d-byte block limit\n",
                    ToolHex(Result.Length, 2).Text, (INT32)SMBUS_TOOL_BLOCK_MAX);
  } else if (Result.Status != EFI_SUCCESS) {
    ToolWriteOutcome(
        Sink, MakePrefix("get", Request.Address, Request.HasCommand, Request.Command, ToolModeName(Request.Mode)).Text,
        Result.Status);
  } else if (GetIsNumber(Result)) {
    // Words are padded to four digits and bytes to two, so the width shows which kind of read it
    // was: 0x0012 against 0x12.
    ToolWriteFormat(Sink, "%a\n", ToolHex(GetNumber(Result), Request.Mode == 'w' ? 4 : 2).Text);
  } else if (GetDataCount(Result) == 0) {
    WriteEmptyRead(
        Sink, MakePrefix("get", Request.Address, Request.HasCommand, Request.Command, ToolModeName(Request.Mode)).Text,
        Result.Status);
  } else {
    ToolWriteByteList(Sink, Result.Buffer, GetDataCount(Result));
  }
}

VOID PrintGetJson(CONST SmbusToolSink *Sink, CONST GetResult &Result) {
  CONST GetRequest &Request = Result.Request;
  JsonHead(Sink, "get", Request.Address, Request.HasCommand, Request.Command);
  ToolJsonString(Sink, "mode", ToolModeName(Request.Mode));
  ToolJsonBool(Sink, "pec", Request.Pec);
  ToolJsonStatus(Sink, Result.Status);
  // Written even when the read failed, since for a refused block it holds the count the device
  // announced.
  ToolJsonNumber(Sink, "length", Result.Length);
  // After a failure the buffer may hold the zeroes it started with or the command byte sent in
  // mode c, so neither data nor value is shown.
  if (Result.Status == EFI_SUCCESS) {
    ToolJsonHex(Sink, "data", Result.Buffer, NULL, GetDataCount(Result));
    if (GetIsNumber(Result)) {
      ToolJsonNumber(Sink, "value", GetNumber(Result));
    }
  }
  ToolJsonEnd(Sink);
}

// The text printer comes first and the JSON printer second; the other verbs' pairs keep the same
// order.
constexpr ToolPrinters<GetResult> kGetPrinters = {PrintGetText, PrintGetJson};

// ---------------------------------------------------------------------------
// set

// What one set writes, from its command line.
struct SetRequest {
  UINT8 Address;
  // FALSE only in mode c, where the single value is the byte to send and not a command code.
  BOOLEAN HasCommand;
  UINT8 Command;
  CHAR8 Mode;
  BOOLEAN Pec;
  // Chosen while parsing, and used by RunSetWrite for each mode except i, which names its byte
  // write itself.
  EFI_SMBUS_OPERATION Operation;
  // Holds the bytes in bus order, a word with its low byte first. It is also the reference for the
  // read-back comparison.
  UINT8 Buffer[SMBUS_TOOL_BLOCK_MAX];
  UINTN Length;      // bytes of Buffer to send
  BOOLEAN ReadBack;  // -r: read the bytes back and compare
};

// The usage error for a value after those the mode writes, naming it.
VOID SetExtraValueError(CONST SmbusToolSink *Sink, CONST ToolArguments *Arguments, CHAR8 Mode, UINTN Extra) {
  // Extra is an index into Values, counted with ADDR at 0. The caller passes at least 2, so the
  // word before it exists as well.
  CONST CHAR8 *Word = Arguments->Values[Extra];
  CONST CHAR8 *Before = Arguments->Values[Extra - 1];
  switch (Mode) {
    case 'c':
      ToolUsageError(Sink, "set: unexpected '%a' after BYTE '%a' (mode c sends one byte)", ToolShown(Word).Text,
                     ToolShown(Before).Text);
      break;
    case 'b':
      ToolUsageError(Sink, "set: unexpected '%a' after VALUE '%a' (mode b writes one byte; a block ends in s or i)",
                     ToolShown(Word).Text, ToolShown(Before).Text);
      break;
    case 'w':
      ToolUsageError(Sink, "set: unexpected '%a' after VALUE '%a' (mode w writes one word)", ToolShown(Word).Text,
                     ToolShown(Before).Text);
      break;
    default:
      ToolUsageError(Sink, "set: unexpected '%a' (mode %a writes 1 to 32 bytes)", ToolShown(Word).Text,
                     ToolModeName(Mode));
      break;
  }
}

// FALSE after a usage error.
BOOLEAN ParseSetArguments(CONST ToolArguments *Arguments, CONST SmbusToolSink *Sink, SetRequest *Request) {
  *Request = {};
  if (Arguments->ValueCount < 2) {
    ToolCountError(Sink, Arguments, "ADDR [CMD] VALUE... [MODE]");
    return FALSE;
  }
  if (!ToolParseAddress(Sink, Arguments, 0, &Request->Address)) {
    return FALSE;
  }
  Request->Pec = Arguments->Pec;
  // The flag is only stored here; whether it makes sense depends on the mode, which is not known
  // yet.
  Request->ReadBack = ToolHasFlag(Arguments, 'r');
  // Values after ADDR; a trailing mode letter ends them (so the values
  // 0x0b and 0x0c are written with their zero when they come last). A last
  // word that is no number after two values is a mistyped mode.
  UINTN Values = Arguments->ValueCount - 1;
  // The starting point before a mode word is looked for. A lone value is always a byte to send,
  // even if it looks like a mode letter: "set 0x50 b" sends 0x0b, because the mode test below
  // needs at least two values.
  Request->Mode = Values == 1 ? 'c' : 'b';
  CONST CHAR8 *Last = Arguments->Values[Arguments->ValueCount - 1];
  UINT64 Value = 0;
  // A recognised mode word is taken off the count. In "set 0x50 0x10 0xaa w" three values follow
  // ADDR, the last is the mode, and Values drops to 2: CMD and VALUE.
  if (Values >= 2 && ToolParseModeWord(Last, "bwcsi", &Request->Mode, &Request->Pec)) {
    Values--;
  } else if (Values >= 3 && !SmbusToolParseHex(Last, ~(UINT64)0, &Value)) {
    ToolUsageError(Sink, "set: MODE '%a': expected b, w, c, s or i (p suffix for PEC)", ToolShown(Last).Text);
    return FALSE;
  }
  // Counts the values after ADDR, with CMD among them except in mode c: 1, 2, or 33 for a block of
  // 32 bytes. This bound is what keeps the append loop below inside Buffer.
  UINTN Most = Request->Mode == 'c' ? 1 : (Request->Mode == 'b' || Request->Mode == 'w') ? 2 : 1 + SMBUS_TOOL_BLOCK_MAX;
  // Reached when the mode word leaves only one value, as in "set 0x50 0x10 w", where the data is
  // missing. Values cannot be 0, since it is only reduced from 2 or more.
  if (Values < 2 && Request->Mode != 'c') {
    ToolCountError(
        Sink, Arguments,
        (Request->Mode == 's' || Request->Mode == 'i') ? "ADDR CMD BYTE... (1 to 32) for a block" : "ADDR CMD VALUE");
    return FALSE;
  }
  if (Values > Most) {
    // Values[0] is ADDR, so 1 + Most is the index of the first value too many. For mode b that is
    // Values[3], the second word after CMD.
    SetExtraValueError(Sink, Arguments, Request->Mode, 1 + Most);
    return FALSE;
  }
  if (Request->Mode == 'i' && Request->Pec) {
    ToolUsageError(Sink, "set: MODE i: an I2C block write carries no PEC");
    return FALSE;
  }
  if (Request->Mode == 'c' && Request->ReadBack) {
    ToolUsageError(Sink, "set: -r: a send byte has nothing to read back (usage: %a)", Arguments->Synopsis);
    return FALSE;
  }

  Request->HasCommand = Request->Mode != 'c';
  if (Request->HasCommand) {
    if (!ToolParseValue(Sink, Arguments, 1, "CMD", 0xFF, &Value)) {
      return FALSE;
    }
    Request->Command = (UINT8)Value;
  }
  switch (Request->Mode) {
    case 'c':
    case 'b':
      // Mode c has no CMD, so its byte stands at index 1, where the other modes have their
      // command.
      if (!ToolParseValue(Sink, Arguments, Request->Mode == 'c' ? 1 : 2, Request->Mode == 'c' ? "BYTE" : "VALUE", 0xFF,
                          &Value)) {
        return FALSE;
      }
      Request->Buffer[0] = (UINT8)Value;
      Request->Length = 1;
      Request->Operation = Request->Mode == 'c' ? EfiSmbusSendByte : EfiSmbusWriteByte;
      break;
    case 'w':
      if (!ToolParseValue(Sink, Arguments, 2, "VALUE", 0xFFFF, &Value)) {
        return FALSE;
      }
      // Low byte first, as SMBus sends a word: 0x1234 is stored as 0x34 0x12. ToolWordOf turns it
      // back into a number for the texts.
      Request->Buffer[0] = (UINT8)Value;
      Request->Buffer[1] = (UINT8)(Value >> 8);
      Request->Length = 2;
      Request->Operation = EfiSmbusWriteWord;
      break;
    default:
      // Index 1 is CMD, so the data starts at 2 and ends at Values itself, because Values leaves
      // ADDR out of its count. Length starts at 0 from the reset at the top.
      for (UINTN Index = 2; Index <= Values; Index++) {
        if (!ToolParseValue(Sink, Arguments, Index, "BYTE", 0xFF, &Value)) {
          return FALSE;
        }
        Request->Buffer[Request->Length++] = (UINT8)Value;
      }
      // The protocol has no I2C block write: mode i writes byte data at
      // consecutive command codes, as a memory device takes a block.
      Request->Operation = Request->Mode == 's' ? EfiSmbusWriteBlock : EfiSmbusWriteByte;
      break;
  }
  // Mode i raises the command code with each byte and must not wrap back to 0. Starting at 0xf0
  // there is room for 16 bytes; with 17 the sum is 0x101, and the message names Values[18], the
  // byte that would land on 0x100. The check has to follow the loop, which sets Length.
  if (Request->Mode == 'i' && (UINTN)Request->Command + Request->Length > 0x100) {
    ToolUsageError(Sink, "set: BYTE '%a': past command code 0xff",
                   ToolShown(Arguments->Values[2 + (0x100 - Request->Command)]).Text);
    return FALSE;
  }
  return TRUE;
}

// What one set wrote: the request's bytes, the Length Execute left and, with
// -r, what was read back.
struct SetResult {
  SetRequest Request;
  EFI_STATUS Status;
  // For mode i this is the number of bytes written; for the other modes it is what ToolExecute
  // left. It stays 0 when the write was declined.
  UINTN Length;
  UINTN Written;  // mode i: bytes written before Status (all of them on success)
  // This and the fields below mean something only when SetReadBackTried is TRUE; otherwise they
  // keep their zeroes, which would read as a success.
  EFI_STATUS ReadStatus;
  UINTN ReadLength;
  UINT8 ReadBuffer[SMBUS_TOOL_BLOCK_MAX];
  // TRUE only if the read back worked and both its length and its bytes agree with the request.
  // The verb's result depends on it.
  BOOLEAN Matches;
};

// What the question before the write names: "byte 0xaa at command 0x10".
struct WriteText {
  CHAR8 Text[80];
};

WriteText DescribeSetWrite(CONST SetRequest &Request) {
  WriteText What;
  // Held in a named local because the pointer to its text is used across the whole switch; the
  // other ToolHex results are used up within one call.
  ToolHexText Hex = ToolHex(Request.Command, 2);
  CONST CHAR8 *Command = Hex.Text;
  switch (Request.Mode) {
    case 'c':
      ToolFormat(What.Text, sizeof(What.Text), "send byte %a", ToolHex(Request.Buffer[0], 2).Text);
      break;
    case 'b':
      ToolFormat(What.Text, sizeof(What.Text), "byte %a at command %a", ToolHex(Request.Buffer[0], 2).Text, Command);
      break;
    case 'w':
      ToolFormat(What.Text, sizeof(What.Text), "word %a at command %a", ToolHex(ToolWordOf(Request.Buffer), 4).Text,
                 Command);
      break;
    case 's':
      ToolFormat(What.Text, sizeof(What.Text), "a block of %d bytes at command %a", (UINT32)Request.Length, Command);
      break;
    default:
      // The range includes both ends: 4 bytes from 0x10 read as 0x10-0x13. Parsing has made sure
      // that the last code is at most 0xff, so the cast loses nothing.
      ToolFormat(What.Text, sizeof(What.Text), "%d bytes at command codes %a-%a", (UINT32)Request.Length, Command,
                 ToolHex((UINT8)(Request.Command + Request.Length - 1), 2).Text);
      break;
  }
  return What;
}

// Writes the request; mode i one byte-data write per byte, stopping at the
// first that fails.
VOID RunSetWrite(EFI_SMBUS_HC_PROTOCOL *Protocol, SetResult *Result) {
  SetRequest &Request = Result->Request;
  if (Request.Mode != 'i') {
    // Works on a copy of the length, so the driver's answer does not change Request.Length, which
    // the read back and the printers still need.
    Result->Length = Request.Length;
    Result->Status = ToolExecute(Protocol, Request.Address, Request.Command, Request.Operation, Request.Pec,
                                 &Result->Length, Request.Buffer);
    Result->Written = Result->Status == EFI_SUCCESS ? Request.Length : 0;
    return;
  }
  // Each byte is its own transaction, so a failure part way leaves the earlier bytes in the
  // device. Written is not raised for the failing byte, so it is both the count of bytes written
  // and the offset of the one that failed.
  Result->Status = EFI_SUCCESS;
  for (Result->Written = 0; Result->Written < Request.Length; Result->Written++) {
    // Set anew for each byte because ToolExecute gets a pointer to it.
    UINTN Length = 1;
    UINT8 Byte = Request.Buffer[Result->Written];
    Result->Status = ToolExecute(Protocol, Request.Address, (UINT8)(Request.Command + Result->Written),
                                 EfiSmbusWriteByte, FALSE, &Length, &Byte);
    if (Result->Status != EFI_SUCCESS) {
      break;
    }
  }
  Result->Length = Result->Written;
}

// Reads back what was written, with the read that matches the mode.
VOID RunSetReadBack(EFI_SMBUS_HC_PROTOCOL *Protocol, SetResult *Result) {
  CONST SetRequest &Request = Result->Request;
  EFI_SMBUS_OPERATION Operation = Request.Mode == 'w'   ? EfiSmbusReadWord
                                  : Request.Mode == 's' ? EfiSmbusReadBlock
                                                        : EfiSmbusReadByte;
  // A block read is offered room for a full block so that a device returning more bytes than were
  // written shows up as a mismatch. The other modes ask for exactly the number written; for mode i
  // that is one I2C-style read over all the codes.
  Result->ReadLength = Request.Mode == 's' ? SMBUS_TOOL_BLOCK_MAX : Request.Length;
  Result->ReadStatus = ToolExecute(Protocol, Request.Address, Request.Command, Operation,
                                   Request.Mode == 'i' ? FALSE : Request.Pec, &Result->ReadLength, Result->ReadBuffer);
  // The printers walk ReadBuffer by this length, so it must not stay above the buffer's size.
  if (Result->ReadLength > sizeof(Result->ReadBuffer)) {
    Result->ReadLength = sizeof(Result->ReadBuffer);
  }
  // The lengths are compared before the bytes, so CompareMem looks only at bytes that were read.
  Result->Matches = Result->ReadStatus == EFI_SUCCESS && Result->ReadLength == Request.Length &&
                    CompareMem(Result->ReadBuffer, Request.Buffer, Request.Length) == 0;
}

BOOLEAN SetReadBackTried(CONST SetResult &Result) {
  // Both the verb and the printers ask this, so they agree on when the read-back fields are
  // filled. A failed or declined write is never read back.
  return Result.Request.ReadBack && Result.Status == EFI_SUCCESS;
}

// A byte or word as a number, a block as a list.
VOID WriteSetData(CONST SmbusToolSink *Sink, CHAR8 Mode, CONST UINT8 *Data, UINTN Count) {
  // A word that came back with another length is listed byte by byte instead of being joined from
  // bytes that were not read.
  if (Mode == 'w' && Count == 2) {
    ToolWriteText(Sink, ToolHex(ToolWordOf(Data), 4).Text);
  } else {
    for (UINTN Index = 0; Index < Count; Index++) {
      ToolWriteFormat(Sink, "%a%a", Index == 0 ? "" : " ", ToolHex(Data[Index], 2).Text);
    }
  }
}

// A write that worked prints nothing, as the usual I2C tools do; -r says what
// it read back.
VOID PrintSetText(CONST SmbusToolSink *Sink, CONST SetResult &Result) {
  CONST SetRequest &Request = Result.Request;
  Prefix Head = MakePrefix("set", Request.Address, Request.HasCommand, Request.Command, ToolModeName(Request.Mode));
  if (Result.Status != EFI_SUCCESS) {
    // Only mode i can stop half way. Starting at 0x10 with 3 of 8 bytes written, the line says it
    // stopped at 0x13, the first code not written.
    if (Request.Mode == 'i' && Result.Written > 0) {
      // Room for the prefix and the words added after it; both grow with Head.Text if that array
      // is enlarged.
      CHAR8 Line[sizeof(Head.Text) + 48];
      ToolFormat(Line, sizeof(Line), "%a: stopped at %a after %d of %d bytes", Head.Text,
                 ToolHex((UINT8)(Request.Command + Result.Written), 2).Text, (UINT32)Result.Written,
                 (UINT32)Request.Length);
      ToolWriteOutcome(Sink, Line, Result.Status);
    } else {
      ToolWriteOutcome(Sink, Head.Text, Result.Status);
    }
    return;
  }
  if (!SetReadBackTried(Result)) {
    return;
  }
  if (Result.ReadStatus != EFI_SUCCESS) {
    CHAR8 Line[sizeof(Head.Text) + 16];
    ToolFormat(Line, sizeof(Line), "%a: read back", Head.Text);
    ToolWriteOutcome(Sink, Line, Result.ReadStatus);
    return;
  }
  ToolWriteFormat(Sink, "%a: read back ", Head.Text);
  WriteSetData(Sink, Request.Mode, Result.ReadBuffer, Result.ReadLength);
  if (Result.Matches) {
    ToolWriteText(Sink, ", as written\n");
  } else {
    // On a mismatch both sides are shown in the same layout, what was read first and what was
    // written after it.
    ToolWriteText(Sink, ", wrote ");
    WriteSetData(Sink, Request.Mode, Request.Buffer, Request.Length);
    ToolWriteText(Sink, "\n");
  }
}

VOID PrintSetJson(CONST SmbusToolSink *Sink, CONST SetResult &Result) {
  CONST SetRequest &Request = Result.Request;
  JsonHead(Sink, "set", Request.Address, Request.HasCommand, Request.Command);
  ToolJsonString(Sink, "mode", ToolModeName(Request.Mode));
  ToolJsonBool(Sink, "pec", Request.Pec);
  ToolJsonStatus(Sink, Result.Status);
  ToolJsonNumber(Sink, "length", Result.Length);
  // These are the bytes requested, shown whatever the status; after a failure or a refusal they
  // say nothing about what the device now holds.
  ToolJsonHex(Sink, "data", Request.Buffer, NULL, Request.Length);
  if (SetReadBackTried(Result)) {
    // Written by hand with its leading comma, because the field's value is a bare status name and
    // other fields precede it.
    ToolWriteText(Sink, ",\"readback_status\":\"");
    ToolWriteStatusName(Sink, Result.ReadStatus);
    ToolWriteText(Sink, "\"");
    if (Result.ReadStatus == EFI_SUCCESS) {
      ToolJsonHex(Sink, "readback", Result.ReadBuffer, NULL, Result.ReadLength);
    }
    // Present even if the read back failed, in which case it is false and the readback bytes are
    // missing.
    ToolJsonBool(Sink, "readback_matches", Result.Matches);
  }
  ToolJsonEnd(Sink);
}

constexpr ToolPrinters<SetResult> kSetPrinters = {PrintSetText, PrintSetJson};

// ---------------------------------------------------------------------------
// quick

struct QuickResult {
  UINT8 Address;
  BOOLEAN Read;
  BOOLEAN Pec;
  EFI_STATUS Status;
};

VOID PrintQuickText(CONST SmbusToolSink *Sink, CONST QuickResult &Result) {
  // Unlike get and set, quick prints its outcome on success too: there is no data, so the status
  // is the whole answer.
  ToolWriteOutcome(Sink, MakePrefix("quick", Result.Address, FALSE, 0, Result.Read ? "r" : "w").Text, Result.Status);
}

VOID PrintQuickJson(CONST SmbusToolSink *Sink, CONST QuickResult &Result) {
  JsonHead(Sink, "quick", Result.Address, FALSE, 0);
  ToolJsonString(Sink, "direction", Result.Read ? "r" : "w");
  ToolJsonBool(Sink, "pec", Result.Pec);
  ToolJsonStatus(Sink, Result.Status);
  ToolJsonEnd(Sink);
}

constexpr ToolPrinters<QuickResult> kQuickPrinters = {PrintQuickText, PrintQuickJson};

// ---------------------------------------------------------------------------
// call

struct CallResult {
  UINT8 Address;
  UINT8 Command;
  BOOLEAN Pec;
  EFI_STATUS Status;
  UINTN Length;
  // One buffer serves both directions, so after a failure or a refusal it may still hold the word
  // sent. The printers therefore show it only on success.
  UINT8 Buffer[2];  // the word sent, then the word returned
};

VOID PrintCallText(CONST SmbusToolSink *Sink, CONST CallResult &Result) {
  if (Result.Status != EFI_SUCCESS) {
    ToolWriteOutcome(Sink, MakePrefix("call", Result.Address, TRUE, Result.Command, "").Text, Result.Status);
  } else {
    ToolWriteFormat(Sink, "%a\n", ToolHex(ToolWordOf(Result.Buffer), 4).Text);
  }
}

VOID PrintCallJson(CONST SmbusToolSink *Sink, CONST CallResult &Result) {
  JsonHead(Sink, "call", Result.Address, TRUE, Result.Command);
  ToolJsonBool(Sink, "pec", Result.Pec);
  ToolJsonStatus(Sink, Result.Status);
  ToolJsonNumber(Sink, "length", Result.Length);
  if (Result.Status == EFI_SUCCESS) {
    ToolJsonHex(Sink, "data", Result.Buffer, NULL, sizeof(Result.Buffer));
    ToolJsonNumber(Sink, "value", ToolWordOf(Result.Buffer));
  }
  ToolJsonEnd(Sink);
}

constexpr ToolPrinters<CallResult> kCallPrinters = {PrintCallText, PrintCallJson};

// ---------------------------------------------------------------------------
// bcall

struct BlockCallResult {
  UINT8 Address;
  UINT8 Command;
  BOOLEAN Pec;
  EFI_STATUS Status;
  // The number of bytes to send before the call, and what the driver left there after it.
  UINTN Length;
  UINT8 Buffer[SMBUS_TOOL_BLOCK_MAX];  // the block sent, then the block returned
};

UINTN BlockCallDataCount(CONST BlockCallResult &Result) {
  // Keeps the printers inside Buffer whatever length the driver left.
  return Result.Length < sizeof(Result.Buffer) ? Result.Length : sizeof(Result.Buffer);
}

VOID PrintBlockCallText(CONST SmbusToolSink *Sink, CONST BlockCallResult &Result) {
  // The block sent was checked before the call, so the driver's only
  // EFI_BUFFER_TOO_SMALL left is a reply whose count is 0.
  if (Result.Status == EFI_BUFFER_TOO_SMALL) {
    ToolWriteOutcomeHead(Sink, MakePrefix("bcall", Result.Address, TRUE, Result.Command, "").Text, Result.Status);
    ToolWriteText(Sink, ": the device's reply has a block count of 0\n");
  } else if (Result.Status != EFI_SUCCESS) {
    ToolWriteOutcome(Sink, MakePrefix("bcall", Result.Address, TRUE, Result.Command, "").Text, Result.Status);
  } else if (BlockCallDataCount(Result) == 0) {
    WriteEmptyRead(Sink, MakePrefix("bcall", Result.Address, TRUE, Result.Command, "").Text, Result.Status);
  } else {
    ToolWriteByteList(Sink, Result.Buffer, BlockCallDataCount(Result));
  }
}

VOID PrintBlockCallJson(CONST SmbusToolSink *Sink, CONST BlockCallResult &Result) {
  JsonHead(Sink, "bcall", Result.Address, TRUE, Result.Command);
  ToolJsonBool(Sink, "pec", Result.Pec);
  ToolJsonStatus(Sink, Result.Status);
  ToolJsonNumber(Sink, "length", Result.Length);
  if (Result.Status == EFI_SUCCESS) {
    ToolJsonHex(Sink, "data", Result.Buffer, NULL, BlockCallDataCount(Result));
  }
  ToolJsonEnd(Sink);
}

constexpr ToolPrinters<BlockCallResult> kBlockCallPrinters = {PrintBlockCallText, PrintBlockCallJson};

}  // namespace

SMBUS_TOOL_VERB(SmbusToolGetVerb) {
  GetResult Result = {};
  // Parsing reports its own usage error, so the verb returns without showing a result.
  if (!ParseGetArguments(&Call->Arguments, Call->Sink, &Result.Request)) {
    return SmbusToolResult::UsageError;
  }
  Result.Status = RunGet(Call->Protocol, Result.Request, Result.Buffer, &Result.Length);
  ToolShow(ToolOutputOf(Call), kGetPrinters, Result);
  return ToolResultOf(Result.Status);
}

SMBUS_TOOL_VERB(SmbusToolSetVerb) {
  // The zeroes matter: when the write is declined, Written and Length are shown or tested without
  // having been set by a transaction.
  SetResult Result = {};
  if (!ParseSetArguments(&Call->Arguments, Call->Sink, &Result.Request)) {
    return SmbusToolResult::UsageError;
  }
  // Asked once for the whole write, even when mode i then makes up to 32 transactions.
  if (!ToolConfirmWrite(Call, ToolHasFlag(&Call->Arguments, 'y'), Result.Request.Address,
                        DescribeSetWrite(Result.Request).Text)) {
    Result.Status = EFI_ABORTED;
    ToolShow(ToolOutputOf(Call), kSetPrinters, Result);
    return SmbusToolResult::CommandFailed;
  }
  RunSetWrite(Call->Protocol, &Result);
  if (SetReadBackTried(Result)) {
    RunSetReadBack(Call->Protocol, &Result);
  }
  ToolShow(ToolOutputOf(Call), kSetPrinters, Result);
  if (Result.Status != EFI_SUCCESS) {
    return SmbusToolResult::CommandFailed;
  }
  // A write that succeeded still counts as failed when -r was given and the read back failed or
  // differed, so a script can rely on the result alone.
  return (!SetReadBackTried(Result) || Result.Matches) ? SmbusToolResult::Success : SmbusToolResult::CommandFailed;
}

SMBUS_TOOL_VERB(SmbusToolQuickVerb) {
  CONST ToolArguments *Arguments = &Call->Arguments;
  if (Arguments->ValueCount != 2) {
    ToolCountError(Call->Sink, Arguments, "ADDR r|w");
    return SmbusToolResult::UsageError;
  }
  QuickResult Result = {};
  if (!ToolParseAddress(Call->Sink, Arguments, 0, &Result.Address)) {
    return SmbusToolResult::UsageError;
  }
  CONST CHAR8 *Direction = Arguments->Values[1];
  // The whole word is compared, so "read" is refused; after this the first letter is enough to
  // tell the two apart.
  if (!ToolSameText(Direction, "r") && !ToolSameText(Direction, "w")) {
    ToolUsageError(Call->Sink, "quick: direction '%a': expected r or w", ToolShown(Direction).Text);
    return SmbusToolResult::UsageError;
  }
  Result.Read = Direction[0] == 'r';
  Result.Pec = Arguments->Pec;
  UINT8 Buffer[1] = {0};
  // A quick command carries no data, its direction bit being the message, so the length is 0 and
  // the one-byte buffer only provides a valid pointer.
  UINTN Length = 0;
  // Only the write direction asks for confirmation; a quick read goes straight to the bus.
  if (!Result.Read && !ToolConfirmWrite(Call, ToolHasFlag(Arguments, 'y'), Result.Address, "a quick write")) {
    Result.Status = EFI_ABORTED;
  } else {
    Result.Status = ToolExecute(Call->Protocol, Result.Address, 0, Result.Read ? EfiSmbusQuickRead : EfiSmbusQuickWrite,
                                Result.Pec, &Length, Buffer);
  }
  ToolShow(ToolOutputOf(Call), kQuickPrinters, Result);
  return ToolResultOf(Result.Status);
}

SMBUS_TOOL_VERB(SmbusToolCallVerb) {
  CONST ToolArguments *Arguments = &Call->Arguments;
  if (Arguments->ValueCount != 3) {
    ToolCountError(Call->Sink, Arguments, "ADDR CMD WORD");
    return SmbusToolResult::UsageError;
  }
  CallResult Result = {};
  UINT64 Command = 0;
  UINT64 Word = 0;
  // Evaluated left to right and stopped at the first failure, so a bad line gives one error, for
  // its first bad value.
  if (!ToolParseAddress(Call->Sink, Arguments, 0, &Result.Address) ||
      !ToolParseValue(Call->Sink, Arguments, 1, "CMD", 0xFF, &Command) ||
      !ToolParseValue(Call->Sink, Arguments, 2, "WORD", 0xFFFF, &Word)) {
    return SmbusToolResult::UsageError;
  }
  Result.Command = (UINT8)Command;
  Result.Pec = Arguments->Pec;
  // Low byte first, as in set. The reply overwrites the same two bytes, so the question to the
  // user is built from Word.
  Result.Buffer[0] = (UINT8)Word;
  Result.Buffer[1] = (UINT8)(Word >> 8);
  Result.Length = sizeof(Result.Buffer);
  WriteText What;
  ToolFormat(What.Text, sizeof(What.Text), "a process call with word %a at command %a", ToolHex(Word, 4).Text,
             ToolHex(Result.Command, 2).Text);
  // A process call returns data but also sends a word to the device, so it is confirmed like a
  // write.
  if (!ToolConfirmWrite(Call, ToolHasFlag(Arguments, 'y'), Result.Address, What.Text)) {
    Result.Status = EFI_ABORTED;
  } else {
    Result.Status = ToolExecute(Call->Protocol, Result.Address, Result.Command, EfiSmbusProcessCall, Result.Pec,
                                &Result.Length, Result.Buffer);
  }
  ToolShow(ToolOutputOf(Call), kCallPrinters, Result);
  return ToolResultOf(Result.Status);
}

SMBUS_TOOL_VERB(SmbusToolBlockCallVerb) {
  CONST ToolArguments *Arguments = &Call->Arguments;
  // ADDR and CMD plus 1 to 32 bytes make 3 to 34 values. The upper limit is what keeps the loop
  // below from running past Buffer.
  if (Arguments->ValueCount < 3 || Arguments->ValueCount > 2 + SMBUS_TOOL_BLOCK_MAX) {
    ToolCountError(Call->Sink, Arguments, "ADDR CMD BYTE... (1 to 32)");
    return SmbusToolResult::UsageError;
  }
  BlockCallResult Result = {};
  UINT64 Command = 0;
  if (!ToolParseAddress(Call->Sink, Arguments, 0, &Result.Address) ||
      !ToolParseValue(Call->Sink, Arguments, 1, "CMD", 0xFF, &Command)) {
    return SmbusToolResult::UsageError;
  }
  Result.Command = (UINT8)Command;
  for (UINTN Index = 2; Index < Arguments->ValueCount; Index++) {
    UINT64 Byte = 0;
    if (!ToolParseValue(Call->Sink, Arguments, Index, "BYTE", 0xFF, &Byte)) {
      return SmbusToolResult::UsageError;
    }
    // Length starts at 0 and counts the bytes as they are added; the final count is both the size
    // quoted in the question and the size sent.
    Result.Buffer[Result.Length++] = (UINT8)Byte;
  }
  Result.Pec = Arguments->Pec;
  WriteText What;
  ToolFormat(What.Text, sizeof(What.Text), "a block process call with %d bytes at command %a", (UINT32)Result.Length,
             ToolHex(Result.Command, 2).Text);
  if (!ToolConfirmWrite(Call, ToolHasFlag(Arguments, 'y'), Result.Address, What.Text)) {
    Result.Status = EFI_ABORTED;
  } else {
    // Length holds the number of bytes sent when the call starts, and BlockCallDataCount reads the
    // reply's size from it afterwards, so nothing may change it in between.
    Result.Status = ToolExecute(Call->Protocol, Result.Address, Result.Command, EfiSmbusBWBRProcessCall, Result.Pec,
                                &Result.Length, Result.Buffer);
  }
  ToolShow(ToolOutputOf(Call), kBlockCallPrinters, Result);
  return ToolResultOf(Result.Status);
}
