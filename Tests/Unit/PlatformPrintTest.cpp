// The debug-text formatter: its conversions and the cut to the buffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/Base/Base.h"
#include "Platform/Debug/Debug.h"

namespace {

// Runs the variadic arguments through AsciiVSPrint into a buffer of MAX_DEBUG_MESSAGE_LENGTH and
// returns a copy, so a caller may keep the result after the buffer is gone. Comparing the returned
// length with strlen here means that each conversion case also checks the count and the
// terminator, without a line of its own.
std::string Format(const char *format, ...) {
  CHAR8 buffer[MAX_DEBUG_MESSAGE_LENGTH];
  va_list marker;
  va_start(marker, format);
  UINTN length = AsciiVSPrint(buffer, sizeof(buffer), format, marker);
  va_end(marker);
  EXPECT_EQ(length, std::strlen(buffer));
  return buffer;
}

// The formatting runs while the table is built, so actual owns its text and does not depend on the
// formatter's buffer.
struct Case {
  const char *expected;
  std::string actual;
};

TEST(PlatformPrint, Conversions) {
  const std::vector<Case> cases = {
      {"0", Format("%x", 0u)},
      {"ABCDEF", Format("%x", 0xABCDEFu)},
      {"FFFFFFFF", Format("%X", 0xFFFFFFFFu)},
      {"0000001F", Format("%08x", 0x1Fu)},
      {"  1F|", Format("%4x|", 0x1Fu)},
      {"1F  |", Format("%-4x|", 0x1Fu)},
      {"1F  |", Format("%-04x|", 0x1Fu)},  // '-' wins over '0'
      {"8000000000000063", Format("%lx", 0x8000000000000063ull)},
      // Without 'l' each %x takes 32 bits: the next argument stays in place.
      {"1 2", Format("%x %x", 1u, 2u)},
      {"-5", Format("%d", -5)},
      {"-2147483648", Format("%d", INT32_MIN)},
      {"-9223372036854775808", Format("%ld", INT64_MIN)},
      {"-0042", Format("%05d", -42)},
      {"  -42", Format("%5d", -42)},
      {"4294967295", Format("%u", 0xFFFFFFFFu)},
      {"18446744073709551615", Format("%lu", UINT64_MAX)},
      {"abc", Format("%a", "abc")},
      {"(null)", Format("%a", static_cast<const char *>(nullptr))},
      {"   ab|ab   |", Format("%5a|%-5a|", "ab", "ab")},
      {"Success", Format("%r", EFI_SUCCESS)},
      {"Out of Resources", Format("%r", EFI_OUT_OF_RESOURCES)},
      {"Time out", Format("%r", EFI_TIMEOUT)},
      {"CRC Error", Format("%r", EFI_CRC_ERROR)},
      {"Compromised Data", Format("%r", EFI_COMPROMISED_DATA)},
      {"Status=8000000000000063", Format("%r", EncodeError(0x63))},
      {"Status=0000000000000001", Format("%r", EFI_STATUS{1})},
      {"Z", Format("%c", 'Z')},
      {"0000000000001234", Format("%p", reinterpret_cast<void *>(0x1234))},
      {"100%", Format("100%%")},
      {"%q 7", Format("%q %d", 7)},  // unknown conversion takes no argument
      {"end%", Format("end%")},
      {"ASSERT Unit(12): x\n", Format("ASSERT %a(%d): %a\n", "Unit", 12, "x")},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.actual, c.expected);
  }
}

TEST(PlatformPrint, StatusNameMatchesPercentR) {
  EXPECT_STREQ(StatusName(EFI_MEDIA_CHANGED), "Media changed");
  EXPECT_STREQ(StatusName(EFI_END_OF_FILE), "End of File");
  // Format returns a std::string, so this compares the text and not the pointers.
  EXPECT_EQ(Format("%r", EFI_NO_MAPPING), StatusName(EFI_NO_MAPPING));
  // A value without a name still gives a string a caller can print.
  ASSERT_NE(StatusName(EncodeError(0x63)), nullptr);
}

TEST(PlatformPrint, OutputIsCutToTheBufferAndAlwaysTerminated) {
  // Longer than the largest buffer used below, so that the full-size case has to be cut: 255
  // characters stay and the last place goes to the terminator.
  const std::string longText(300, 'x');
  // The eight extra bytes keep buffer[c.bufferSize] inside the array even when the whole message
  // length is offered, so the guard byte can be read.
  CHAR8 buffer[MAX_DEBUG_MESSAGE_LENGTH + 8];

  struct CutCase {
    const char *format;
    UINTN bufferSize;
    std::string expected;
  };
  const std::vector<CutCase> cases = {
      {"%a", MAX_DEBUG_MESSAGE_LENGTH, longText.substr(0, 255)},
      {"%300x", MAX_DEBUG_MESSAGE_LENGTH, std::string(255, ' ')},
      {"%a", 4, "xxx"},
      {"%a", 1, ""},
  };
  for (const CutCase &c : cases) {
    std::memset(buffer, '#', sizeof(buffer));
    // The argument's type must match the conversion, so the format text picks it: a string for
    // "%a", an unsigned number otherwise. For "%300x" the digits ABC would fill columns 298 to
    // 300, which is why the 255 characters kept are all spaces.
    const char *argument = std::strcmp(c.format, "%a") == 0 ? longText.c_str() : nullptr;
    UINTN length = argument != nullptr ? AsciiSPrint(buffer, c.bufferSize, c.format, argument)
                                       : AsciiSPrint(buffer, c.bufferSize, c.format, 0xABCu);
    EXPECT_EQ(length, c.expected.size()) << c.format << " into " << c.bufferSize;
    EXPECT_EQ(std::string(buffer, length), c.expected.substr(0, length));
    EXPECT_EQ(buffer[length], '\0');
    // Nothing past the buffer is touched.
    EXPECT_EQ(buffer[c.bufferSize], '#');
  }
  // A zero-sized buffer is left alone.
  std::memset(buffer, '#', sizeof(buffer));
  // With no room even for a terminator the result is 0 and the first byte keeps its '#'.
  EXPECT_EQ(AsciiSPrint(buffer, 0, "%a", "text"), 0u);
  EXPECT_EQ(buffer[0], '#');
}

}  // namespace
