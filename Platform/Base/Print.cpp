// The formatter behind debug text and the tool's output: a small printf of
// the conversions they use, writing into a caller's buffer that it never
// overruns.
#include "Platform/Base/Base.h"
#include "Platform/Base/StatusNameTable.h"

namespace {

// Padding never exceeds a buffer, so a larger field width means nothing.
constexpr UINTN kMaxFieldWidth = 4096;

constexpr STATUS_NAME_ENTRY kPrintedStatusNames[] = {STATUS_NAME_TABLE(STATUS_NAME_PRINTED)};

const CHAR8 *FindStatusName(EFI_STATUS Status) {
  for (const STATUS_NAME_ENTRY &Entry : kPrintedStatusNames) {
    if (Entry.Status == Status) {
      return Entry.Name;
    }
  }
  return NULL;
}

// Collects output characters; everything past the room for the terminating
// zero is counted as dropped, never written.
class OutputBuffer {
 public:
  OutputBuffer(CHAR8 *Buffer, UINTN BufferSize) : Buffer_(Buffer), Room_(BufferSize - 1) {}

  void Put(CHAR8 Character) {
    if (Used_ < Room_) {
      Buffer_[Used_++] = Character;
    }
  }
  // Puts the first Length characters of Text, as many as there is room for.
  void PutText(const CHAR8 *Text, UINTN Length) {
    UINTN Room = Room_ - Used_;
    UINTN Count = Length < Room ? Length : Room;
    for (UINTN Index = 0; Index < Count; Index++) {
      Buffer_[Used_ + Index] = Text[Index];
    }
    Used_ += Count;
  }
  void PutRepeated(CHAR8 Character, UINTN Count) {
    for (UINTN Index = 0; Index < Count && Used_ < Room_; Index++) {
      Put(Character);
    }
  }
  BOOLEAN Full() const { return Used_ >= Room_ ? TRUE : FALSE; }
  UINTN Finish() {
    Buffer_[Used_] = '\0';
    return Used_;
  }

 private:
  CHAR8 *Buffer_;
  UINTN Room_;
  UINTN Used_ = 0;
};

struct FieldFormat {
  BOOLEAN LeftJustify = FALSE;
  BOOLEAN ZeroPad = FALSE;
  UINTN Width = 0;
};

// Writes Text (Length characters, with an optional sign ahead of the digits)
// padded to the field width.
void PutField(OutputBuffer &Out, const FieldFormat &Field, CHAR8 Sign, const CHAR8 *Text, UINTN Length) {
  UINTN Total = Length + (Sign != '\0' ? 1 : 0);
  UINTN Padding = Field.Width > Total ? Field.Width - Total : 0;
  BOOLEAN Zeros = (Field.ZeroPad && !Field.LeftJustify) ? TRUE : FALSE;
  if (!Field.LeftJustify && !Zeros) {
    Out.PutRepeated(' ', Padding);
  }
  if (Sign != '\0') {
    Out.Put(Sign);
  }
  if (Zeros) {
    // Zeros go between the sign and the digits: "-0042".
    Out.PutRepeated('0', Padding);
  }
  Out.PutText(Text, Length);
  if (Field.LeftJustify) {
    Out.PutRepeated(' ', Padding);
  }
}

// Digits of Value in Base, upper-case, into the end of Digits; returns the
// first digit.
constexpr UINTN kMaxDigits = 20;  // 2^64 - 1 has 20 decimal digits
const CHAR8 *ToDigits(UINT64 Value, UINT32 Base, CHAR8 (&Digits)[kMaxDigits]) {
  CHAR8 *Cursor = Digits + kMaxDigits;
  do {
    UINT32 Digit = static_cast<UINT32>(Value % Base);
    *--Cursor = static_cast<CHAR8>(Digit < 10 ? '0' + Digit : 'A' + (Digit - 10));
    Value /= Base;
  } while (Value != 0);
  return Cursor;
}

void PutUnsigned(OutputBuffer &Out, const FieldFormat &Field, UINT64 Value, UINT32 Base, CHAR8 Sign) {
  CHAR8 Digits[kMaxDigits];
  const CHAR8 *First = ToDigits(Value, Base, Digits);
  PutField(Out, Field, Sign, First, static_cast<UINTN>(Digits + kMaxDigits - First));
}

void PutString(OutputBuffer &Out, const FieldFormat &Field, const CHAR8 *String) {
  if (String == NULL) {
    String = "(null)";
  }
  PutField(Out, Field, '\0', String, AsciiStrLen(String));
}

void PutStatus(OutputBuffer &Out, const FieldFormat &Field, EFI_STATUS Status) {
  const CHAR8 *Name = FindStatusName(Status);
  if (Name != NULL) {
    PutString(Out, Field, Name);
    return;
  }
  // A value without a name is shown whole, so that the code can be looked up.
  CHAR8 Text[7 + 16];
  CopyMem(Text, "Status=", 7);
  // Sixteen digits, leading zeros included: the error bit stays visible.
  UINT64 Value = Status;
  for (UINTN Index = 0; Index < 16; Index++) {
    UINT32 Nibble = static_cast<UINT32>((Value >> (60 - 4 * Index)) & 0xF);
    Text[7 + Index] = static_cast<CHAR8>(Nibble < 10 ? '0' + Nibble : 'A' + (Nibble - 10));
  }
  PutField(Out, Field, '\0', Text, sizeof(Text));
}

}  // namespace

CONST CHAR8 *StatusName(IN EFI_STATUS Status) {
  const CHAR8 *Name = FindStatusName(Status);
  return Name != NULL ? Name : "Unknown Status";
}

UINTN AsciiVSPrint(OUT CHAR8 *Buffer, IN UINTN BufferSize, IN CONST CHAR8 *Format, IN va_list Marker) {
  if (Buffer == NULL || BufferSize == 0) {
    return 0;
  }
  OutputBuffer Out(Buffer, BufferSize);
  if (Format == NULL) {
    return Out.Finish();
  }

  va_list Arguments;
  va_copy(Arguments, Marker);
  const CHAR8 *Cursor = Format;
  while (*Cursor != '\0' && !Out.Full()) {
    if (*Cursor != '%') {
      // The text up to the next conversion in one piece.
      const CHAR8 *Run = Cursor;
      while (*Cursor != '\0' && *Cursor != '%') {
        Cursor++;
      }
      Out.PutText(Run, static_cast<UINTN>(Cursor - Run));
      continue;
    }
    const CHAR8 *Conversion = Cursor++;

    FieldFormat Field;
    for (;; Cursor++) {
      if (*Cursor == '-') {
        Field.LeftJustify = TRUE;
      } else if (*Cursor == '0') {
        Field.ZeroPad = TRUE;
      } else {
        break;
      }
    }
    while (*Cursor >= '0' && *Cursor <= '9') {
      if (Field.Width < kMaxFieldWidth) {
        Field.Width = Field.Width * 10 + static_cast<UINTN>(*Cursor - '0');
      }
      Cursor++;
    }
    BOOLEAN Long = FALSE;
    while (*Cursor == 'l') {
      Long = TRUE;
      Cursor++;
    }

    switch (*Cursor) {
      case 'x':
      case 'X':
        PutUnsigned(Out, Field, Long ? va_arg(Arguments, UINT64) : va_arg(Arguments, UINT32), 16, '\0');
        break;
      case 'u':
        PutUnsigned(Out, Field, Long ? va_arg(Arguments, UINT64) : va_arg(Arguments, UINT32), 10, '\0');
        break;
      case 'd': {
        INT64 Value = Long ? va_arg(Arguments, INT64) : va_arg(Arguments, INT32);
        // The magnitude of the most negative value still fits in 64 bits.
        UINT64 Magnitude = Value < 0 ? 0 - static_cast<UINT64>(Value) : static_cast<UINT64>(Value);
        PutUnsigned(Out, Field, Magnitude, 10, Value < 0 ? '-' : '\0');
        break;
      }
      case 'a':
        PutString(Out, Field, va_arg(Arguments, const CHAR8 *));
        break;
      case 'r':
        PutStatus(Out, Field, va_arg(Arguments, EFI_STATUS));
        break;
      case 'c': {
        CHAR8 Character = static_cast<CHAR8>(va_arg(Arguments, int));
        PutField(Out, Field, '\0', &Character, 1);
        break;
      }
      case 'p': {
        // Pointers are shown whole, sixteen digits.
        FieldFormat PointerField = Field;
        PointerField.ZeroPad = TRUE;
        if (PointerField.Width < 16) {
          PointerField.Width = 16;
        }
        PutUnsigned(Out, PointerField, reinterpret_cast<UINTN>(va_arg(Arguments, VOID *)), 16, '\0');
        break;
      }
      case '%':
        Out.Put('%');
        break;
      case '\0':
        // A lone '%' at the end stands for itself.
        Out.Put('%');
        continue;
      default:
        // An unknown conversion is shown as written, so the mistake is visible
        // and no argument is taken.
        while (Conversion <= Cursor) {
          Out.Put(*Conversion++);
        }
        break;
    }
    Cursor++;
  }
  va_end(Arguments);
  return Out.Finish();
}

UINTN AsciiSPrint(OUT CHAR8 *Buffer, IN UINTN BufferSize, IN CONST CHAR8 *Format, ...) {
  va_list Marker;
  va_start(Marker, Format);
  UINTN Length = AsciiVSPrint(Buffer, BufferSize, Format, Marker);
  va_end(Marker);
  return Length;
}
