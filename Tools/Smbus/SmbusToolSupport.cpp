// The pieces the smbus tool's commands are made of: numbers, operations and
// UDIDs, output, JSON, argument scanning and the Execute call.
#include "Tools/Smbus/SmbusToolSupport.h"

#include <stdarg.h>

#include "Platform/Base/Base.h"

namespace {

// Folds the ASCII letters alone; digits, punctuation and bytes above 0x7F come back unchanged, so
// the prefix and hex comparisons do not depend on a locale.
CHAR8 LowerCase(CHAR8 Character) {
  return (Character >= 'A' && Character <= 'Z') ? (CHAR8)(Character - 'A' + 'a') : Character;
}

// ---------------------------------------------------------------------------
// Text helpers.

// Whether Text's first Length characters are Letters' ignoring case, where
// Letters holds letters only: with a letter on one side, the case bit alone
// may differ.
BOOLEAN SameLettersIgnoringCase(CONST CHAR8 *Text, CONST CHAR8 *Letters, UINTN Length) {
  for (UINTN Index = 0; Index < Length; Index++) {
    // Setting bit 0x20 turns 'R' (0x52) into 'r' (0x72). Only the two cases of a letter can give a
    // lower-case letter this way, so a digit or sign in Text cannot match as long as Letters holds
    // letters.
    if ((Text[Index] | 0x20) != (Letters[Index] | 0x20)) {
      return FALSE;
    }
  }
  return TRUE;
}

// Text without the prefix when it starts with it (ignoring case), else NULL.
CONST CHAR8 *AfterPrefixIgnoringCase(CONST CHAR8 *Text, CONST CHAR8 *Prefix) {
  for (; *Prefix != '\0'; Text++, Prefix++) {
    // A Text shorter than Prefix fails here too: its terminator differs from the prefix letter, so
    // the loop does not read past the end.
    if (LowerCase(*Text) != LowerCase(*Prefix)) {
      return NULL;
    }
  }
  return Text;
}

}  // namespace

// Value is written on success only, so a caller's default survives a refused text. Signs, blanks
// and the empty text are refused; leading zeros are accepted.
BOOLEAN ToolParseDecimal(IN CONST CHAR8 *Text, IN UINT64 Maximum, OUT UINT64 *Value) {
  if (*Text == '\0') {
    return FALSE;
  }
  UINT64 Result = 0;
  for (; *Text != '\0'; Text++) {
    if (*Text < '0' || *Text > '9') {
      return FALSE;
    }
    UINT64 Digit = (UINT64)(*Text - '0');
    // Tests the next step before taking it, so Result cannot pass Maximum or wrap around. With
    // Maximum 11, "12" stops at its second digit: Result 1 is more than (11 - 2) / 10 = 0. For
    // "11" the limit is (11 - 1) / 10 = 1, and it passes. Digit is compared first because Maximum
    // - Digit would wrap below zero otherwise.
    if (Digit > Maximum || Result > (Maximum - Digit) / 10) {
      return FALSE;
    }
    Result = Result * 10 + Digit;
  }
  *Value = Result;
  return TRUE;
}

namespace {

// ---------------------------------------------------------------------------
// Operations.

constexpr CONST CHAR8 *kOperationNames[] = {
    "EfiSmbusQuickRead", "EfiSmbusQuickWrite", "EfiSmbusReceiveByte", "EfiSmbusSendByte",
    "EfiSmbusReadByte",  "EfiSmbusWriteByte",  "EfiSmbusReadWord",    "EfiSmbusWriteWord",
    "EfiSmbusReadBlock", "EfiSmbusWriteBlock", "EfiSmbusProcessCall", "EfiSmbusBWBRProcessCall",
};
// A name's place in the table is its operation number: the parser casts the index to
// EFI_SMBUS_OPERATION and the name lookup indexes by the number. Reordering the names would
// therefore change what is sent.
constexpr UINT32 kOperationCount = sizeof(kOperationNames) / sizeof(kOperationNames[0]);
// The length table, the letter check and the name comparison all skip this many characters without
// looking at them, so each name in the table has to start with the prefix.
constexpr UINTN kPrefixLength = 8;  // "EfiSmbus"

// Each name's length past the prefix.
struct OperationNameLengths {
  UINTN Value[kOperationCount];
  // Value() zeroes the array, which the counting below relies on. The constructor is constexpr, so
  // the lengths are worked out at compile time and follow the table when a name changes.
  constexpr OperationNameLengths() : Value() {
    for (UINT32 Index = 0; Index < kOperationCount; Index++) {
      while (kOperationNames[Index][kPrefixLength + Value[Index]] != '\0') {
        Value[Index]++;
      }
    }
  }
};
constexpr OperationNameLengths kOperationNameLengths;

// The names past the prefix are letters only (SameLettersIgnoringCase).
constexpr BOOLEAN NamesAreLetters() {
  for (CONST CHAR8 *Name : kOperationNames) {
    for (Name += kPrefixLength; *Name != '\0'; Name++) {
      if (!((*Name >= 'a' && *Name <= 'z') || (*Name >= 'A' && *Name <= 'Z'))) {
        return FALSE;
      }
    }
  }
  return TRUE;
}
// With a digit in a name the 0x20 comparison would no longer be exact: '0' (0x30) and the control
// byte 0x10 become equal once the bit is set. Such a name stops the build here.
static_assert(NamesAreLetters());

}  // namespace

// Works like ToolParseDecimal in base 16, with an optional prefix. Value is left alone on failure,
// and NULL is refused instead of read.
BOOLEAN SmbusToolParseHex(IN CONST CHAR8 *Text, IN UINT64 Maximum, OUT UINT64 *Value) {
  if (Text == NULL) {
    return FALSE;
  }
  if (Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X')) {
    Text += 2;
  }
  // Tested after the prefix is skipped, so that "0x" with no digit behind it is refused as the
  // empty text is.
  if (*Text == '\0') {
    return FALSE;
  }
  UINT64 Result = 0;
  for (; *Text != '\0'; Text++) {
    CHAR8 Character = LowerCase(*Text);
    UINT64 Digit;
    if (Character >= '0' && Character <= '9') {
      Digit = (UINT64)(Character - '0');
    } else if (Character >= 'a' && Character <= 'f') {
      Digit = (UINT64)(Character - 'a') + 10;
    } else {
      return FALSE;
    }
    // The same check before the step as in ToolParseDecimal. With Maximum 0x7F, "7f" passes
    // because 7 is not above (127 - 15) / 16 = 7, while "80" fails because 8 is above 127 / 16 =
    // 7.
    if (Digit > Maximum || Result > (Maximum - Digit) / 16) {
      return FALSE;
    }
    Result = Result * 16 + Digit;
  }
  *Value = Result;
  return TRUE;
}

// Splits Text into its leading digits and the rest, which must be exactly a known unit, then
// scales the count to microseconds. With a large enough Maximum, "500ms" gives Count "500", Scale
// 1000 and the result 500000.
BOOLEAN SmbusToolParseDuration(IN CONST CHAR8 *Text, IN UINT64 BareUnit, IN UINT64 Maximum, OUT UINT64 *Microseconds) {
  if (Text == NULL) {
    return FALSE;
  }
  CHAR8 Count[24];
  UINTN Digits = 0;
  while (Text[Digits] >= '0' && Text[Digits] <= '9') {
    // Keeps the last place for the terminator, so at most 23 digits are taken. The largest UINT64
    // has 20, so only counts padded with many zeros are refused for their length alone.
    if (Digits + 1 == sizeof(Count)) {
      return FALSE;
    }
    Count[Digits] = Text[Digits];
    Digits++;
  }
  Count[Digits] = '\0';
  CONST CHAR8 *Unit = Text + Digits;
  // ToolSameText compares, so "S" and "MS" work as well. Scale 0 marks an unknown unit; a BareUnit
  // of 0 likewise refuses a count without a unit.
  UINT64 Scale = ToolSameText(Unit, "")     ? BareUnit
                 : ToolSameText(Unit, "s")  ? 1000000
                 : ToolSameText(Unit, "ms") ? 1000
                                            : 0;
  UINT64 Value = 0;
  // Scale is tested first because it is the divisor. Limiting the count to Maximum / Scale,
  // instead of checking the product afterwards, keeps Value * Scale within Maximum and free of
  // overflow. An empty count, as in "ms", fails in ToolParseDecimal.
  if (Scale == 0 || !ToolParseDecimal(Count, Maximum / Scale, &Value)) {
    return FALSE;
  }
  *Microseconds = Value * Scale;
  return TRUE;
}

// Tries the text as a number, then as a name. A number out of range, such as "12", falls through
// to the names and fails there, since they hold no digits.
BOOLEAN SmbusToolParseOperation(IN CONST CHAR8 *Text, OUT EFI_SMBUS_OPERATION *Operation) {
  if (Text == NULL) {
    return FALSE;
  }
  UINT64 Number = 0;
  // Only the prefix selects hexadecimal: "10" is operation ten, and "0xA" is the same one. Without
  // the prefix "a" is not a number here.
  BOOLEAN IsNumber = (Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X'))
                         ? SmbusToolParseHex(Text, kOperationCount - 1, &Number)
                         : ToolParseDecimal(Text, kOperationCount - 1, &Number);
  if (IsNumber) {
    *Operation = (EFI_SMBUS_OPERATION)Number;
    return TRUE;
  }
  CONST CHAR8 *Bare = AfterPrefixIgnoringCase(Text, "EfiSmbus");
  if (Bare == NULL) {
    Bare = Text;
  }
  // The length and the first letter tell most names apart before the whole
  // is compared.
  UINTN Length = AsciiStrLen(Bare);
  for (UINT32 Index = 0; Index < kOperationCount; Index++) {
    CONST CHAR8 *Name = kOperationNames[Index] + kPrefixLength;
    // The lengths must agree before the letters are compared, because SameLettersIgnoringCase
    // looks at Length characters only and would otherwise take a longer name's beginning for a
    // match.
    if (Length != 0 && Length == kOperationNameLengths.Value[Index] && SameLettersIgnoringCase(Bare, Name, Length)) {
      *Operation = (EFI_SMBUS_OPERATION)Index;
      return TRUE;
    }
  }
  return FALSE;
}

CONST CHAR8 *SmbusToolOperationName(IN UINT32 Operation) {
  return Operation < kOperationCount ? kOperationNames[Operation] : NULL;
}

CONST CHAR8 *SmbusToolStatusText(IN EFI_STATUS Status) {
  return StatusCodeName(Status);
}

// Takes each field apart with shifts, so the result depends neither on the processor's byte order
// nor on the structure's layout. A VendorId of 0x1234 becomes Wire[2] = 0x12 and Wire[3] = 0x34.
VOID SmbusToolUdidToWire(IN CONST EFI_SMBUS_UDID *Udid, OUT UINT8 Wire[16]) {
  Wire[0] = Udid->DeviceCapabilities;
  Wire[1] = Udid->VendorRevision;
  Wire[2] = (UINT8)(Udid->VendorId >> 8);
  Wire[3] = (UINT8)Udid->VendorId;
  Wire[4] = (UINT8)(Udid->DeviceId >> 8);
  Wire[5] = (UINT8)Udid->DeviceId;
  Wire[6] = (UINT8)(Udid->Interface >> 8);
  Wire[7] = (UINT8)Udid->Interface;
  Wire[8] = (UINT8)(Udid->SubsystemVendorId >> 8);
  Wire[9] = (UINT8)Udid->SubsystemVendorId;
  Wire[10] = (UINT8)(Udid->SubsystemDeviceId >> 8);
  Wire[11] = (UINT8)Udid->SubsystemDeviceId;
  Wire[12] = (UINT8)(Udid->VendorSpecificId >> 24);
  Wire[13] = (UINT8)(Udid->VendorSpecificId >> 16);
  Wire[14] = (UINT8)(Udid->VendorSpecificId >> 8);
  Wire[15] = (UINT8)Udid->VendorSpecificId;
}

// The exact inverse of SmbusToolUdidToWire; the byte positions in the two must be changed
// together.
VOID SmbusToolUdidFromWire(IN CONST UINT8 Wire[16], OUT EFI_SMBUS_UDID *Udid) {
  Udid->DeviceCapabilities = Wire[0];
  Udid->VendorRevision = Wire[1];
  Udid->VendorId = (UINT16)((Wire[2] << 8) | Wire[3]);
  Udid->DeviceId = (UINT16)((Wire[4] << 8) | Wire[5]);
  Udid->Interface = (UINT16)((Wire[6] << 8) | Wire[7]);
  Udid->SubsystemVendorId = (UINT16)((Wire[8] << 8) | Wire[9]);
  Udid->SubsystemDeviceId = (UINT16)((Wire[10] << 8) | Wire[11]);
  // Each byte is widened to UINT32 before its shift. A UINT8 would be promoted to a signed int,
  // and a top byte of 0x80 or more shifted by 24 would not fit it.
  Udid->VendorSpecificId =
      ((UINT32)Wire[12] << 24) | ((UINT32)Wire[13] << 16) | ((UINT32)Wire[14] << 8) | (UINT32)Wire[15];
}

// ---------------------------------------------------------------------------
// Output.

VOID ToolWrite(IN CONST SmbusToolSink *Sink, IN CONST CHAR8 *Text, IN UINTN Length) {
  if (Sink->WriteOutput == NULL) {
    return;
  }
  Sink->WriteOutput(Sink->Context, Text, Length);
}

VOID ToolWriteText(IN CONST SmbusToolSink *Sink, IN CONST CHAR8 *Text) {
  if (Sink->WriteOutput == NULL) {
    return;
  }
  Sink->WriteOutput(Sink->Context, Text, AsciiStrLen(Text));
}

VOID ToolWriteFormat(IN CONST SmbusToolSink *Sink, IN CONST CHAR8 *Format, ...) {
  // Leaves before the arguments are formatted, so a front that only checks command lines pays
  // nothing for results.
  if (Sink->WriteOutput == NULL) {
    return;
  }
  CHAR8 Line[SMBUS_TOOL_LINE_SIZE];
  va_list Marker;
  va_start(Marker, Format);
  // AsciiVSPrint returns the characters stored without the terminator, at most
  // SMBUS_TOOL_LINE_SIZE - 1, so Count is right for a cut line too.
  UINTN Count = AsciiVSPrint(Line, sizeof(Line), Format, Marker);
  va_end(Marker);
  Sink->WriteOutput(Sink->Context, Line, Count);
}

VOID ToolFormat(OUT CHAR8 *Buffer, IN UINTN Size, IN CONST CHAR8 *Format, ...) {
  va_list Marker;
  va_start(Marker, Format);
  AsciiVSPrint(Buffer, Size, Format, Marker);
  va_end(Marker);
}

namespace {

// The width of Byte as ToolShown writes it.
UINTN ShownWidth(IN CHAR8 Byte) {
  // The two widths are those of the character itself and of \xNN. Whether CHAR8 is signed makes no
  // difference: a byte from 0x80 up is either negative or above 0x7E, and is escaped both ways.
  return (Byte >= 0x20 && Byte < 0x7F) ? 1 : 4;
}

VOID AppendShown(IN CHAR8 Byte, IN OUT CHAR8 **Out) {
  CHAR8 *At = *Out;
  if (ShownWidth(Byte) == 1) {
    *At++ = Byte;
  } else {
    *At++ = '\\';
    *At++ = 'x';
    ToolHexByte((UINT8)Byte, At);
    At += 2;
  }
  *Out = At;
}

}  // namespace

// Returns the word by value, so the text lives in the caller's temporary until the end of the full
// expression. That is long enough for the ".Text" arguments of a ToolUsageError call, but the
// pointer must not be kept.
ToolShownWord ToolShown(IN CONST CHAR8 *Word) {
  // Both ends of a shortened word, each at most this wide once shown.
  constexpr UINTN kEndWidth = 28;
  ToolShownWord Shown;
  CHAR8 *Out = Shown.Text;
  UINTN Length = AsciiStrLen(Word);
  UINTN Width = 0;
  // Measures before writing anything, and stops once the word is known not to fit, so a very long
  // argument is not walked to its end.
  for (UINTN Index = 0; Index < Length && Width < sizeof(Shown.Text); Index++) {
    Width += ShownWidth(Word[Index]);
  }
  // Strictly less, which leaves one place for the terminator: a shown width of 63 is written
  // whole, 64 is shortened.
  if (Width < sizeof(Shown.Text)) {
    for (UINTN Index = 0; Index < Length; Index++) {
      AppendShown(Word[Index], &Out);
    }
    *Out = '\0';
    return Shown;
  }
  UINTN Head = 0;
  // Needs no test for the word's end: this point is reached only when the shown word is at least
  // 64 wide, so 28 columns are used up before it ends. Whole characters are counted, so an escape
  // is not split. The longest result is 28 + 3 + 28 characters and the terminator, 60 of the 64
  // bytes.
  for (UINTN Used = 0; Used + ShownWidth(Word[Head]) <= kEndWidth; Head++) {
    Used += ShownWidth(Word[Head]);
    AppendShown(Word[Head], &Out);
  }
  *Out++ = '.';
  *Out++ = '.';
  *Out++ = '.';
  UINTN Tail = Length;
  // Walks back from the end only to find where the tail starts; the characters are written
  // afterwards in reading order.
  for (UINTN Used = 0; Tail > Head && Used + ShownWidth(Word[Tail - 1]) <= kEndWidth; Tail--) {
    Used += ShownWidth(Word[Tail - 1]);
  }
  for (UINTN Index = Tail; Index < Length; Index++) {
    AppendShown(Word[Index], &Out);
  }
  *Out = '\0';
  return Shown;
}

// Goes to WriteError even when WriteOutput is NULL, since a front that only checks command lines
// still needs the errors. WriteError is called without a test, so every front has to set it.
VOID ToolUsageError(IN CONST SmbusToolSink *Sink, IN CONST CHAR8 *Format, ...) {
  CHAR8 Line[SMBUS_TOOL_LINE_SIZE];
  va_list Marker;
  va_start(Marker, Format);
  // One byte less than the array holds, so that a line cut to fit still gets its newline. The
  // newline takes the terminator's place, and the length passed on counts it.
  UINTN Count = AsciiVSPrint(Line, sizeof(Line) - 1, Format, Marker);
  va_end(Marker);
  Line[Count] = '\n';
  Sink->WriteError(Sink->Context, Line, Count + 1);
}

VOID ToolHexByte(IN UINT8 Value, OUT CHAR8 *Out) {
  Out[0] = "0123456789abcdef"[Value >> 4];
  Out[1] = "0123456789abcdef"[Value & 0xF];
}

// Digits is a minimum, widened to what Value needs so that no digit is lost: ToolHex(5, 2) is
// "0x05" and ToolHex(0x1234, 2) is "0x1234".
ToolHexText ToolHex(IN UINT64 Value, IN UINTN Digits) {
  UINTN Needed = 1;
  for (UINT64 Rest = Value >> 4; Rest != 0; Rest >>= 4) {
    Needed++;
  }
  if (Digits < Needed) {
    Digits = Needed;
  }
  // Sixteen digits hold any UINT64 and are all that Text has room for; more would also shift by 64
  // bits or beyond.
  if (Digits > 16) {
    Digits = 16;
  }
  // Zeroing the whole array supplies the terminator, which the loop below does not write.
  ToolHexText Hex = {};
  Hex.Text[0] = '0';
  Hex.Text[1] = 'x';
  for (UINTN Index = 0; Index < Digits; Index++) {
    Hex.Text[2 + Index] = "0123456789abcdef"[(Value >> (4 * (Digits - 1 - Index))) & 0xF];
  }
  return Hex;
}

VOID ToolWriteStatusName(IN CONST SmbusToolSink *Sink, IN EFI_STATUS Status) {
  CONST CHAR8 *Name = SmbusToolStatusText(Status);
  if (Name != NULL) {
    ToolWriteText(Sink, Name);
  } else {
    ToolWriteFormat(Sink, "0x%016lX", Status);
  }
}

VOID ToolTextBegin(OUT ToolText *Text, IN CONST SmbusToolSink *Sink) {
  // Only the pointer is kept, so the sink must outlive the ToolText. The buffer itself stays
  // uninitialised; its first Length bytes alone are meaningful.
  Text->Sink = Sink;
  Text->Length = 0;
}

VOID ToolTextFlush(IN OUT ToolText *Text) {
  // With nothing held the sink is not called, so flushing twice or after no output causes no empty
  // write.
  if (Text->Length > 0) {
    ToolWrite(Text->Sink, Text->Text, Text->Length);
    Text->Length = 0;
  }
}

VOID ToolTextAppend(IN OUT ToolText *Text, IN CONST CHAR8 *Piece, IN UINTN Length) {
  if (Text->Sink->WriteOutput == NULL) {
    return;
  }
  // Compares with the room left instead of adding the lengths, which could wrap for a huge Length.
  // The subtraction cannot, because the held Length does not exceed the buffer's size.
  if (Length > sizeof(Text->Text) - Text->Length) {
    // What is held must go out first, or a piece written directly would overtake it. A piece of
    // exactly the buffer's size still fits after the flush and is held.
    ToolTextFlush(Text);
    if (Length > sizeof(Text->Text)) {
      ToolWrite(Text->Sink, Piece, Length);
      return;
    }
  }
  // The compiler's own copy: the host build's C library moves a piece in a
  // few wide moves, the firmware build's memcpy byte by byte.
  __builtin_memcpy(Text->Text + Text->Length, Piece, Length);
  Text->Length += Length;
}

VOID ToolTextAppendString(IN OUT ToolText *Text, IN CONST CHAR8 *Piece) {
  ToolTextAppend(Text, Piece, AsciiStrLen(Piece));
}

VOID ToolTextAppendDecimal(IN OUT ToolText *Text, IN UINT64 Value) {
  // Twenty places are enough for the largest UINT64, 18446744073709551615. The digits come out
  // lowest first, so the array is filled from its end.
  CHAR8 Digits[20];
  UINTN At = sizeof(Digits);
  // The body runs once before the test, so that zero gives "0" and not an empty text.
  do {
    Digits[--At] = (CHAR8)('0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  ToolTextAppend(Text, Digits + At, sizeof(Digits) - At);
}

// Builds the line from pieces without the formatter, except for a status that has no name. The
// caller flushes; until then the line may still be held in Text.
VOID ToolTextAppendOutcome(IN OUT ToolText *Text, IN CONST CHAR8 *Prefix, IN EFI_STATUS Status) {
  if (Text->Sink->WriteOutput == NULL) {
    return;
  }
  // "%a: " and " (%a)\n" in lines of SMBUS_TOOL_LINE_SIZE: the words are cut
  // where the formatter cut them.
  constexpr UINTN kRoom = SMBUS_TOOL_LINE_SIZE - 1;
  UINTN PrefixLength = AsciiStrLen(Prefix);
  ToolTextAppend(Text, Prefix, PrefixLength < kRoom ? PrefixLength : kRoom);
  // kRoom is 255. A prefix of up to 253 characters leaves room for both characters of ": ", one of
  // 254 only for the colon, and a longer one for neither.
  if (PrefixLength < kRoom - 1) {
    ToolTextAppend(Text, ": ", 2);
  } else if (PrefixLength == kRoom - 1) {
    ToolTextAppend(Text, ":", 1);
  }
  CONST CHAR8 *Name = SmbusToolStatusText(Status);
  if (Name != NULL) {
    ToolTextAppendString(Text, Name);
  } else {
    CHAR8 Value[2 + 16 + 1];
    ToolFormat(Value, sizeof(Value), "0x%016lX", Status);
    ToolTextAppendString(Text, Value);
  }
  ToolTextAppend(Text, " (", 2);
  CONST CHAR8 *Words = StatusName(Status);
  UINTN Length = AsciiStrLen(Words);
  // The 4 stands for " (", ")" and the newline, so words of up to 251 characters go out whole.
  // With 252 the closing bracket still fits but the newline is cut; longer words are cut at 253
  // and lose both.
  if (Length + 4 <= kRoom) {
    ToolTextAppend(Text, Words, Length);
    ToolTextAppend(Text, ")\n", 2);
  } else {
    ToolTextAppend(Text, Words, Length < kRoom - 2 ? Length : kRoom - 2);
    if (Length == kRoom - 3) {
      ToolTextAppend(Text, ")", 1);
    }
  }
}

VOID ToolWriteOutcome(IN CONST SmbusToolSink *Sink, IN CONST CHAR8 *Prefix, IN EFI_STATUS Status) {
  ToolText Text;
  ToolTextBegin(&Text, Sink);
  ToolTextAppendOutcome(&Text, Prefix, Status);
  ToolTextFlush(&Text);
}

// Writes in three pieces, so unlike ToolWriteOutcome it reaches the sink in several calls.
VOID ToolWriteOutcomeHead(IN CONST SmbusToolSink *Sink, IN CONST CHAR8 *Prefix, IN EFI_STATUS Status) {
  ToolWriteFormat(Sink, "%a: ", Prefix);
  ToolWriteStatusName(Sink, Status);
  ToolWriteFormat(Sink, " (%a)", StatusName(Status));
}

VOID ToolWriteByteList(IN CONST SmbusToolSink *Sink, IN CONST UINT8 *Data, IN UINTN Count) {
  constexpr UINTN kPerLine = 16;
  for (UINTN Row = 0; Row < Count; Row += kPerLine) {
    // A full row takes 16 * 4 characters, 15 blanks between them and the newline, 80 in all. It is
    // written by length, without a terminator.
    CHAR8 Line[kPerLine * 5 + 1];
    UINTN Position = 0;
    for (UINTN Index = Row; Index < Count && Index < Row + kPerLine; Index++) {
      if (Index != Row) {
        Line[Position++] = ' ';
      }
      Line[Position++] = '0';
      Line[Position++] = 'x';
      ToolHexByte(Data[Index], &Line[Position]);
      Position += 2;
    }
    Line[Position++] = '\n';
    ToolWrite(Sink, Line, Position);
  }
}

namespace {

CHAR8 DumpCharacter(UINT8 Byte) {
  // A stored '.' (0x2E) looks the same in this column; the hex cells tell the two apart.
  if (Byte == 0x00 || Byte == 0xFF) {
    return '.';
  }
  return (Byte >= 0x20 && Byte < 0x7F) ? (CHAR8)Byte : '?';
}

}  // namespace

VOID ToolWriteByteDump(IN CONST SmbusToolSink *Sink, IN CONST UINT8 *Data, IN CONST BOOLEAN *Failed, IN UINTN Count) {
  if (Count > 0) {
    ToolWriteByteDumpRange(Sink, Data, Failed, 0, Count - 1);
  } else {
    // Count - 1 would wrap for an empty buffer. First above Last stands for the empty range
    // instead, and only the header line is written.
    ToolWriteByteDumpRange(Sink, Data, Failed, 1, 0);
  }
}

VOID ToolWriteByteDumpRange(IN CONST SmbusToolSink *Sink, IN CONST UINT8 *Data, IN CONST BOOLEAN *Failed,
                            IN UINTN First, IN UINTN Last) {
  ToolText Text;
  ToolTextBegin(&Text, Sink);
  ToolTextAppendByteDump(&Text, Data, Failed, First, Last);
  ToolTextFlush(&Text);
}

VOID ToolTextAppendByteDump(IN OUT ToolText *Text, IN CONST UINT8 *Data, IN CONST BOOLEAN *Failed, IN UINTN First,
                            IN UINTN Last) {
  if (Text->Sink->WriteOutput == NULL) {
    return;
  }
  static constexpr CHAR8 kHeader[] = "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef\n";
  ToolTextAppend(Text, kHeader, sizeof(kHeader) - 1);
  // Starts at the row that holds First by clearing its low four bits: the range 0x13 to 0x25 gives
  // the rows 0x10 and 0x20. First <= Last guards the empty range, for which Row <= Last alone
  // could hold.
  for (UINTN Row = First & ~(UINTN)0xF; First <= Last && Row <= Last; Row += 16) {
    // "ooo: " + 16 * "xx " + "   " + 16 characters + newline.
    CHAR8 Line[5 + 48 + 3 + 16 + 1];
    UINTN Position = 0;
    // Rows from 0x100 on get a third digit in front and move one column to the right; Line's size
    // allows for it.
    if (Row >= 0x100) {
      Line[Position++] = "0123456789abcdef"[(Row >> 8) & 0xF];
    }
    ToolHexByte((UINT8)Row, &Line[Position]);
    Position += 2;
    Line[Position++] = ':';
    Line[Position++] = ' ';
    for (UINTN Column = 0; Column < 16; Column++) {
      // Index counts from the start of Data and Failed, not from First, so both arrays must reach
      // as far as Last even when a small range is shown.
      UINTN Index = Row + Column;
      // Tested before Failed and Data are read, so entries outside the range are not touched.
      if (Index < First || Index > Last) {
        Line[Position] = Line[Position + 1] = ' ';
      } else if (Failed != NULL && Failed[Index]) {
        Line[Position] = Line[Position + 1] = 'X';
      } else {
        ToolHexByte(Data[Index], &Line[Position]);
      }
      Line[Position + 2] = ' ';
      Position += 3;
    }
    Line[Position++] = ' ';
    Line[Position++] = ' ';
    Line[Position++] = ' ';
    // Ends at Last, so a partial last row has no trailing blanks here, while cells before First
    // are blanked to keep the characters under their columns.
    for (UINTN Index = Row; Index <= Last && Index < Row + 16; Index++) {
      if (Index < First) {
        Line[Position++] = ' ';
      } else {
        Line[Position++] = (Failed != NULL && Failed[Index]) ? 'X' : DumpCharacter(Data[Index]);
      }
    }
    Line[Position++] = '\n';
    ToolTextAppend(Text, Line, Position);
  }
}

VOID ToolJsonBegin(IN CONST SmbusToolSink *Sink, IN CONST CHAR8 *Command) {
  // Leaves the object open. The key writers each put a comma in front of their key, so this call
  // has to come first and ToolJsonEnd last.
  ToolWriteFormat(Sink, "{\"command\":\"%a\"", Command);
}

VOID ToolJsonNumber(IN CONST SmbusToolSink *Sink, IN CONST CHAR8 *Key, IN UINT64 Value) {
  ToolWriteFormat(Sink, ",\"%a\":%lu", Key, Value);
}

VOID ToolJsonString(IN CONST SmbusToolSink *Sink, IN CONST CHAR8 *Key, IN CONST CHAR8 *Value) {
  ToolWriteFormat(Sink, ",\"%a\":\"%a\"", Key, Value);
}

VOID ToolJsonBool(IN CONST SmbusToolSink *Sink, IN CONST CHAR8 *Key, IN BOOLEAN Value) {
  ToolWriteFormat(Sink, ",\"%a\":%a", Key, Value ? "true" : "false");
}

VOID ToolJsonStatus(IN CONST SmbusToolSink *Sink, IN EFI_STATUS Status) {
  ToolWriteText(Sink, ",\"status\":\"");
  // A status without a name is written as its hexadecimal value inside the same quotes, so the
  // JSON value is a string in both cases.
  ToolWriteStatusName(Sink, Status);
  ToolWriteText(Sink, "\"");
}

namespace {

// Writes in chunks of 32 bytes, 64 characters each, instead of through ToolWriteFormat, which
// would cut a long run at its line size. Seventy bytes go out as 32, 32 and 6; a Count of 0 writes
// nothing, leaving the callers' quotes empty.
VOID WriteHexRun(CONST SmbusToolSink *Sink, CONST UINT8 *Data, CONST BOOLEAN *Failed, UINTN Count) {
  CHAR8 Chunk[64];
  for (UINTN Index = 0; Index < Count; Index += sizeof(Chunk) / 2) {
    UINTN Take = Count - Index < sizeof(Chunk) / 2 ? Count - Index : sizeof(Chunk) / 2;
    for (UINTN Byte = 0; Byte < Take; Byte++) {
      if (Failed != NULL && Failed[Index + Byte]) {
        Chunk[Byte * 2] = Chunk[Byte * 2 + 1] = 'X';
      } else {
        ToolHexByte(Data[Index + Byte], &Chunk[Byte * 2]);
      }
    }
    ToolWrite(Sink, Chunk, Take * 2);
  }
}

}  // namespace

VOID ToolJsonHex(IN CONST SmbusToolSink *Sink, IN CONST CHAR8 *Key, IN CONST UINT8 *Data, IN CONST BOOLEAN *Failed,
                 IN UINTN Count) {
  ToolWriteFormat(Sink, ",\"%a\":\"", Key);
  WriteHexRun(Sink, Data, Failed, Count);
  ToolWriteText(Sink, "\"");
}

VOID ToolJsonHexValue(IN CONST SmbusToolSink *Sink, IN CONST UINT8 *Data, IN UINTN Count) {
  ToolWriteText(Sink, "\"");
  WriteHexRun(Sink, Data, NULL, Count);
  ToolWriteText(Sink, "\"");
}

VOID ToolJsonEnd(IN CONST SmbusToolSink *Sink) {
  ToolWriteText(Sink, "}\n");
}

// ---------------------------------------------------------------------------
// Text.

CHAR8 ToolLowerCase(IN CHAR8 Character) {
  return (Character >= 'A' && Character <= 'Z') ? (CHAR8)(Character - 'A' + 'a') : Character;
}

// Stops at the end of the shorter text. The last comparison then holds only if both ended there,
// so "m" does not equal "ms".
BOOLEAN ToolSameText(IN CONST CHAR8 *Left, IN CONST CHAR8 *Right) {
  for (; *Left != '\0' && *Right != '\0'; Left++, Right++) {
    if (ToolLowerCase(*Left) != ToolLowerCase(*Right)) {
      return FALSE;
    }
  }
  return *Left == *Right;
}

// Text is folded but Allowed is not, so Allowed must be in lower case. With Allowed "bw", "BP"
// gives mode 'b' with PEC, while "bx" and "bpp" are refused. Mode and Pec are written only on a
// match.
BOOLEAN ToolParseModeWord(IN CONST CHAR8 *Text, IN CONST CHAR8 *Allowed, OUT CHAR8 *Mode, IN OUT BOOLEAN *Pec) {
  CHAR8 Letter0 = ToolLowerCase(Text[0]);
  // Text[0] is checked before Text[1] is read, and the next test looks at Text[2] only after a
  // 'p', so a short word is not read past its terminator.
  BOOLEAN WithPec = Text[0] != '\0' && ToolLowerCase(Text[1]) == 'p';
  if (Text[0] == '\0' || (Text[1] != '\0' && (!WithPec || Text[2] != '\0'))) {
    return FALSE;
  }
  for (CONST CHAR8 *Letter = Allowed; *Letter != '\0'; Letter++) {
    if (Letter0 == *Letter) {
      *Mode = Letter0;
      *Pec = *Pec || WithPec;
      return TRUE;
    }
  }
  return FALSE;
}

CONST CHAR8 *ToolModeName(IN CHAR8 Mode) {
  switch (Mode) {
    case 'b':
      return "b";
    case 'w':
      return "w";
    case 'c':
      return "c";
    case 's':
      return "s";
    // Any letter without a case of its own also ends here, so a new mode needs its own case to be
    // named correctly.
    default:
      return "i";
  }
}

// ---------------------------------------------------------------------------
// Arguments.

VOID ToolClearArguments(OUT ToolArguments *Arguments, IN CONST CHAR8 *Verb, IN CONST CHAR8 *Synopsis) {
  Arguments->Verb = Verb;
  Arguments->Synopsis = Synopsis;
  Arguments->Json = FALSE;
  Arguments->Pec = FALSE;
  Arguments->Flags = 0;
  Arguments->ValueCount = 0;
  // A NULL entry means that the option was not given, so values of an earlier command must not
  // remain.
  ZeroMem(Arguments->OptionValues, sizeof(Arguments->OptionValues));
}

// Argv[0] is taken as the verb, so Argc must be at least 1. Values and option values are pointers
// from Argv, not copies, and stay valid only as long as those strings do.
BOOLEAN ToolScanArguments(IN UINTN Argc, IN CONST CHAR8 *CONST *Argv, IN CONST CHAR8 *Flags, IN UINTN MostValues,
                          IN CONST CHAR8 *Synopsis, IN CONST SmbusToolSink *Sink, OUT ToolArguments *Arguments) {
  ToolClearArguments(Arguments, Argv[0], Synopsis);
  for (UINTN Index = 1; Index < Argc; Index++) {
    CONST CHAR8 *Argument = Argv[Index];
    if (ToolSameText(Argument, "--json")) {
      Arguments->Json = TRUE;
      continue;
    }
    // A lone "-" is not an option and counts as a positional value.
    if (Argument[0] == '-' && Argument[1] != '\0') {
      BOOLEAN Known = FALSE;
      BOOLEAN TakesValue = FALSE;
      CHAR8 Letter = ToolLowerCase(Argument[1]);
      // The long forms, for the verbs that take their letter: --hex is -x,
      // --mux is -m.
      BOOLEAN Short = Argument[2] == '\0';
      if (ToolSameText(Argument, "--hex")) {
        Letter = 'x';
        Short = TRUE;
      } else if (ToolSameText(Argument, "--mux")) {
        Letter = 'm';
        Short = TRUE;
      }
      // Only a single letter qualifies, so flags cannot be joined: "-qr" is an unknown option even
      // when the verb takes both. A long form is equally unknown unless Flags lists its letter.
      if (Short) {
        for (CONST CHAR8 *Flag = Flags; *Flag != '\0'; Flag++) {
          if (*Flag != ':' && Letter == *Flag) {
            Known = TRUE;
            // Reading one past the current flag is fine on the last letter, where it finds the
            // terminator.
            TakesValue = Flag[1] == ':';
          }
        }
      }
      if (!Known) {
        ToolUsageError(Sink, "%a: unknown option '%a' (usage: %a)", Arguments->Verb, ToolShown(Argument).Text,
                       Arguments->Synopsis);
        return FALSE;
      }
      if (TakesValue) {
        if (Index + 1 >= Argc) {
          ToolUsageError(Sink, "%a: %a: missing its value (usage: %a)", Arguments->Verb, ToolShown(Argument).Text,
                         Arguments->Synopsis);
          return FALSE;
        }
        // Takes the next argument whatever it looks like, even with a leading '-', and steps over
        // it. A repeated option keeps its last value. The index relies on Flags listing lower-case
        // letters only.
        Arguments->OptionValues[Letter - 'a'] = Argv[++Index];
      }
      // PEC has its own field and sets no bit in Flags, so ToolHasFlag with 'p' does not report
      // it.
      if (Letter == 'p') {
        Arguments->Pec = TRUE;
      } else {
        Arguments->Flags |= ToolFlag(Letter);
      }
      continue;
    }
    // A verb that passes SMBUS_TOOL_MAX_VALUES skips this test and gets the "too many values"
    // error below, which is what keeps Values from overflowing.
    if (Arguments->ValueCount == MostValues && MostValues < SMBUS_TOOL_MAX_VALUES) {
      ToolUsageError(Sink, "%a: unexpected argument '%a' (usage: %a)", Arguments->Verb, ToolShown(Argument).Text,
                     Arguments->Synopsis);
      return FALSE;
    }
    if (Arguments->ValueCount == SMBUS_TOOL_MAX_VALUES) {
      ToolUsageError(Sink, "%a: too many values (at most %d)", Arguments->Verb, (UINT32)SMBUS_TOOL_MAX_VALUES);
      return FALSE;
    }
    Arguments->Values[Arguments->ValueCount++] = Argument;
  }
  return TRUE;
}

namespace {

// The usage error names the range in as many digits as its maximum needs.
UINT32 DigitsOf(UINT64 Maximum) {
  UINT32 Digits = 1;
  while (Maximum > 0xF) {
    Maximum >>= 4;
    Digits++;
  }
  // At least two digits, so a maximum of 0xF is shown as 0x0f beside the 0x00 that starts the
  // range.
  return Digits < 2 ? 2 : Digits;
}

CONST CHAR8 *RangeWord(UINT64 Maximum) {
  switch (Maximum) {
    case 0x7F:
      return "a 7-bit hex address";
    case 0xFF:
      return "a hex byte";
    case 0xFFFF:
      return "a hex word";
    default:
      return "a hex number";
  }
}

}  // namespace

// Index must be below ValueCount: the entries of Values past it are not initialised. The error
// quotes the word as typed, through ToolShown.
BOOLEAN ToolParseValue(IN CONST SmbusToolSink *Sink, IN CONST ToolArguments *Arguments, IN UINTN Index,
                       IN CONST CHAR8 *Name, IN UINT64 Maximum, OUT UINT64 *Value) {
  if (SmbusToolParseHex(Arguments->Values[Index], Maximum, Value)) {
    return TRUE;
  }
  UINT32 Digits = DigitsOf(Maximum);
  ToolUsageError(Sink, "%a: %a '%a': expected %a %a..%a", Arguments->Verb, Name,
                 ToolShown(Arguments->Values[Index]).Text, RangeWord(Maximum), ToolHex(0, 2).Text,
                 ToolHex(Maximum, Digits).Text);
  return FALSE;
}

BOOLEAN ToolCheckAddressRange(IN CONST SmbusToolSink *Sink, IN CONST CHAR8 *Verb, IN CONST CHAR8 *Name,
                              IN CONST CHAR8 *Text, IN UINT8 Address, IN BOOLEAN All) {
  // All lifts only the reserved-range limit. It does not check that the address has 7 bits;
  // ToolParseAddress does that while parsing.
  if (All || (Address >= SMBUS_TOOL_ADDRESS_FIRST && Address <= SMBUS_TOOL_ADDRESS_LAST)) {
    return TRUE;
  }
  ToolUsageError(Sink, "%a: %a '%a': expected an address %a..%a (-a for 0x00..0x7f)", Verb, Name, ToolShown(Text).Text,
                 ToolHex(SMBUS_TOOL_ADDRESS_FIRST, 2).Text, ToolHex(SMBUS_TOOL_ADDRESS_LAST, 2).Text);
  return FALSE;
}

BOOLEAN ToolParseAddress(IN CONST SmbusToolSink *Sink, IN CONST ToolArguments *Arguments, IN UINTN Index,
                         OUT UINT8 *Address) {
  UINT64 Value = 0;
  // The order gives one error at most: a word that is no number up to 0x7F is reported by the
  // first call, and the second is then skipped. "78" without -a passes the first and fails the
  // second. The cast loses nothing, as Value has at most 7 bits by then.
  if (!ToolParseValue(Sink, Arguments, Index, "ADDR", 0x7F, &Value) ||
      !ToolCheckAddressRange(Sink, Arguments->Verb, "ADDR", Arguments->Values[Index], (UINT8)Value,
                             ToolHasFlag(Arguments, 'a'))) {
    return FALSE;
  }
  *Address = (UINT8)Value;
  return TRUE;
}

VOID ToolCountError(IN CONST SmbusToolSink *Sink, IN CONST ToolArguments *Arguments, IN CONST CHAR8 *Expected) {
  ToolUsageError(Sink, "%a: expected %a (usage: %a)", Arguments->Verb, Expected, Arguments->Synopsis);
}

BOOLEAN ToolParseOnlyAddress(IN CONST SmbusToolSink *Sink, IN CONST ToolArguments *Arguments, OUT UINT8 *Address) {
  // Checked before the address is parsed, so that Values[0] is known to be filled.
  if (Arguments->ValueCount != 1) {
    ToolCountError(Sink, Arguments, "ADDR");
    return FALSE;
  }
  return ToolParseAddress(Sink, Arguments, 0, Address);
}

// ---------------------------------------------------------------------------
// Protocol.

EFI_STATUS ToolExecute(IN EFI_SMBUS_HC_PROTOCOL *Protocol, IN UINT8 Address, IN UINT8 Command,
                       IN EFI_SMBUS_OPERATION Operation, IN BOOLEAN Pec, IN OUT UINTN *Length, IN OUT UINT8 *Buffer) {
  // Zeroed first, so that bits of the structure beside the address field do not reach the driver
  // undefined. Address is the plain 7-bit value, not shifted to make room for a read/write bit.
  EFI_SMBUS_DEVICE_ADDRESS SlaveAddress = {};
  SlaveAddress.SmbusDeviceAddress = Address;
  return Protocol->Execute(Protocol, SlaveAddress, Command, Operation, Pec, Length, Buffer);
}

BOOLEAN ToolScanGoesOn(IN EFI_STATUS Status) {
  // Any other status ends the scan, EFI_TIMEOUT and EFI_UNSUPPORTED among them. Success is
  // included so that a scan can ask after each cell without testing it separately.
  return Status == EFI_SUCCESS || Status == EFI_DEVICE_ERROR || Status == EFI_CRC_ERROR;
}
