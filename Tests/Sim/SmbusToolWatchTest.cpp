// The tool's watch command on a booted board with a notify source: what it
// prints as messages arrive while the board's time passes, its JSON, and
// its errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "Sim/Smbus/NotifySource.h"
#include "Smbus/Dxe/PchSmbusEntry.h"
#include "Support/BoardFixture.h"
#include "Support/ToolCapture.h"
#include "Tools/Smbus/SmbusTool.h"

namespace {

// Drives the watch command through the tool's real entry point on a simulated board, so the
// notices printed depend only on simulated time. A test queues or sends words from the notify
// source, then runs a command line; the tool's waits advance the firmware clock, its ticks collect
// the messages, and the capture sink receives the text. Registrations outlive the watch that made
// them, both in the driver's list and in the tool's own memory, so several tests run watches in
// sequence and count the list entries between them.
constexpr uint64_t kSecondNs = 1000000000;

// The output hook in the first test is a lambda without captures, so it reaches the clock and the
// list of write times through these globals. The test must set the clock and empty the list before
// it runs the tool.
const sim::VirtualClock *gClock = nullptr;
std::vector<uint64_t> gWrittenAt;

// Settles the board description in the constructor because SetUp boots from it; a device added
// later would not be part of the booted board.
class WatchTest : public test::BoardFixture {
 protected:
  WatchTest() {
    description.reserved = std::vector<uint8_t>{};
    sim::DeviceDescription source;
    source.kind = sim::DeviceKind::NotifySource;
    source.address = 0x2C;
    description.devices.push_back(source);
    // The tool's memory of registered pairs is not tied to a board. Without this reset, a pair
    // watched in an earlier test would count as registered while the new board's notify list is
    // still empty, and its messages would go unseen.
    SmbusToolForgetNotifyRegistrations();
    // Waiting moves the simulated clock instead of sleeping. The tool counts in microseconds and
    // the clock in nanoseconds, so a wait of 1000000 advances it by kSecondNs.
    capture_.wait = [this](UINT64 microseconds) { Firmware().AdvanceTime(microseconds * 1000); };
  }

  void SetUp() override {
    BootOrFail();
    // The board keeps ownership of the device; this is a borrowed pointer, null if the first
    // device is of another kind.
    source_ = dynamic_cast<sim::NotifySource *>(Board().Devices()[0].get());
    ASSERT_NE(source_, nullptr);
  }

  // Splits the line at whitespace only, so quoting has no effect. All words are stored before any
  // pointer is taken, because a growing vector moves its strings and would leave earlier pointers
  // dangling.
  SmbusToolResult Run(const std::string &line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    std::vector<const CHAR8 *> argv;
    for (const std::string &word : words) argv.push_back(word.c_str());
    return SmbusToolRun(Protocol(), argv.size(), argv.data(), &capture_.sink);
  }

  // Walks the driver's circular list until it returns to the head, which is not an entry itself;
  // an empty list therefore gives 0.
  size_t Registrations() {
    size_t count = 0;
    LIST_ENTRY *list = &mSmbusContext->NotifyList;
    for (LIST_ENTRY *link = list->ForwardLink; link != list; link = link->ForwardLink) ++count;
    return count;
  }

  uint64_t Now() { return Machine().Clock().Now(); }

  test::ToolCapture capture_;
  sim::NotifySource *source_ = nullptr;
};

TEST_F(WatchTest, PrintsEachMatchingMessageAsItArrives) {
  uint64_t start = Now();
  source_->SendAt(start + kSecondNs / 2, 0x0180);              // taken at the first tick
  source_->SendAt(start + kSecondNs + kSecondNs / 2, 0x0181);  // another word: cleared, not shown
  source_->SendAt(start + 2 * kSecondNs + kSecondNs / 2, 0x0180);
  // Each line is written while the watch waits, at the tick that took it.
  gClock = &Machine().Clock();
  gWrittenAt.clear();
  // Replaces the sink's writer but still appends to the same output, so the full text can be
  // compared below. Only text that begins with "notify " is timed, which leaves out the opening
  // and closing lines.
  capture_.sink.WriteOutput = [](VOID *context, CONST CHAR8 *text, UINTN length) {
    static_cast<test::ToolCapture *>(context)->output.append(text, length);
    if (std::string(text, length).rfind("notify ", 0) == 0) gWrittenAt.push_back(gClock->Now());
  };
  EXPECT_EQ(Run("watch 2c 180 4"), SmbusToolResult::Success);
  std::vector<uint64_t> noticeSeconds;
  // Whole-second division drops the small delay after a tick. The messages sent at 0.5 s and 2.5 s
  // are thus noted at seconds 1 and 3.
  for (uint64_t at : gWrittenAt) noticeSeconds.push_back((at - start) / kSecondNs);
  EXPECT_EQ(noticeSeconds, (std::vector<uint64_t>{1, 3}));
  EXPECT_EQ(capture_.output,
            "watch 0x2c 0x0180: EFI_SUCCESS (Success), watching 4 s\n"
            "notify 0x2c 0x0180\n"
            "notify 0x2c 0x0180\n"
            "watch 0x2c 0x0180: 2 notifications in 4 s\n");
  EXPECT_EQ(capture_.error, "");
  EXPECT_GE(Now() - start, 4 * kSecondNs);
  // The unmatched word was taken from the source as well, otherwise it would hold up the one
  // behind it.
  EXPECT_EQ(source_->Delivered(), 3u);
  EXPECT_EQ(Firmware().Events()[0]->fired, 4u);
}

TEST_F(WatchTest, MessageLatchedBeforeTheRegistrationArrivesAtTheFirstTick) {
  // Sent before any callback exists, so the message has to stay pending in the source. The
  // one-second watch leaves room for just the first tick; 0x2C and 0x0180 appear in the JSON as 44
  // and 384.
  ASSERT_EQ(source_->Send(0x0180), sim::DeviceWriteResult::Acknowledged);
  EXPECT_EQ(Run("watch 0x2c 0x180 1 --json"), SmbusToolResult::Success);
  EXPECT_EQ(capture_.output, R"({"command":"watch","status":"EFI_SUCCESS","notifications":[{"address":44,"data":384}]})"
                             "\n");
}

TEST_F(WatchTest, AnotherWatchOfThePairReusesItsRegistration) {
  ASSERT_EQ(Run("watch 2c 180 1"), SmbusToolResult::Success);
  // A duration of 0 registers the pair and returns without waiting, which makes it a cheap way to
  // add a second callback.
  ASSERT_EQ(Run("watch 2c 200 0"), SmbusToolResult::Success);
  EXPECT_EQ(Registrations(), 2u);
  capture_.output.clear();
  source_->SendAt(Now() + kSecondNs / 2, 0x0180);
  EXPECT_EQ(Run("watch 2c 180 2 --json"), SmbusToolResult::Success);
  EXPECT_EQ(Registrations(), 2u);
  // Once, though the earlier watch of 0x0200 left its callback registered too.
  EXPECT_EQ(capture_.output, R"({"command":"watch","status":"EFI_SUCCESS","notifications":[{"address":44,"data":384}]})"
                             "\n");
}

// However many pairs a run watches, each is registered once: a message is
// then counted once by a later watch of its pair. When the table of pairs is
// full a new pair is refused rather than registered without being
// remembered.
TEST_F(WatchTest, EveryPairIsRegisteredOnceHoweverManyAreWatched) {
  char word[8];
  // Registers 33 pairs, then repeats the last one twice; the count must stay at 0x21.
  for (unsigned value = 1; value <= 0x21; value++) {
    std::snprintf(word, sizeof word, "%x", value);
    ASSERT_EQ(Run(std::string("watch 2c ") + word + " 0"), SmbusToolResult::Success) << word;
  }
  ASSERT_EQ(Run("watch 2c 21 0"), SmbusToolResult::Success);
  ASSERT_EQ(Run("watch 2c 21 0"), SmbusToolResult::Success);
  EXPECT_EQ(Registrations(), 0x21u);
  ASSERT_EQ(source_->Send(0x0021), sim::DeviceWriteResult::Acknowledged);
  capture_.output.clear();
  EXPECT_EQ(Run("watch 2c 21 2 --json"), SmbusToolResult::Success);
  EXPECT_EQ(capture_.output, R"({"command":"watch","status":"EFI_SUCCESS","notifications":[{"address":44,"data":33}]})"
                             "\n");

  // Continues from 0x22 so that the total reaches exactly 4096 pairs, the number after which a new
  // one is refused.
  for (unsigned value = 0x22; value <= 4096; value++) {
    std::snprintf(word, sizeof word, "%x", value);
    ASSERT_EQ(Run(std::string("watch 2c ") + word + " 0"), SmbusToolResult::Success) << word;
  }
  EXPECT_EQ(Registrations(), 4096u);
  capture_.output.clear();
  EXPECT_EQ(Run("watch 2c ffff 0"), SmbusToolResult::CommandFailed);
  // A full table still accepts a pair it already holds, since nothing has to be added.
  EXPECT_EQ(Run("watch 2c 21 0"), SmbusToolResult::Success);
  EXPECT_EQ(Registrations(), 4096u);
  // Both runs above wrote to this output, so only the first line, the refusal, is compared.
  EXPECT_EQ(capture_.output.substr(0, capture_.output.find('\n')),
            "watch 0x2c 0xffff: EFI_OUT_OF_RESOURCES (Out of Resources)");
}

TEST_F(WatchTest, RefusedRegistrationFailsWithoutWaiting) {
  Firmware().Faults().createEvent = EFI_OUT_OF_RESOURCES;
  uint64_t start = Now();
  EXPECT_EQ(Run("watch 2c 180"), SmbusToolResult::CommandFailed);
  EXPECT_EQ(Run("watch 2c 180 --json"), SmbusToolResult::CommandFailed);
  // Covers both failed runs together. Neither names a duration, so waiting out even one tick would
  // break the bound.
  EXPECT_LT(Now() - start, kSecondNs);
  EXPECT_EQ(capture_.output,
            "watch 0x2c 0x0180: EFI_UNSUPPORTED (Unsupported)\n"
            R"({"command":"watch","status":"EFI_UNSUPPORTED","notifications":[]})"
            "\n");
  // Not remembered as registered: the next watch tries again.
  Firmware().Faults().createEvent = EFI_SUCCESS;
  EXPECT_EQ(Run("watch 2c 180 0"), SmbusToolResult::Success);
  EXPECT_EQ(Registrations(), 1u);
}

TEST_F(WatchTest, UsageErrors) {
  // Several cases sit just past a limit: 80 is the first address beyond 7 bits, 10000 the first
  // word beyond 16 bits, and 3601 and 3600001ms exceed the hour by one unit.
  struct Case {
    const char *line;
    const char *error;
  } cases[] = {
      {"watch 2c", "watch: expected ADDR WORD (usage: watch ADDR WORD [DURATION] [-a] [--json])\n"},
      {"watch 80 180", "watch: ADDR '80': expected a 7-bit hex address 0x00..0x7f\n"},
      {"watch 2c 10000", "watch: WORD '10000': expected a hex word 0x0000..0xffff\n"},
      {"watch 2c 180 3601",
       "watch: DURATION '3601': expected a decimal count with s or ms, 0s..3600s (a bare count is seconds)\n"},
      {"watch 2c 180 0x10",
       "watch: DURATION '0x10': expected a decimal count with s or ms, 0s..3600s (a bare count is seconds)\n"},
      {"watch 2c 180 3600001ms",
       "watch: DURATION '3600001ms': expected a decimal count with s or ms, 0s..3600s (a bare count is seconds)\n"},
      {"watch 2c 180 10m",
       "watch: DURATION '10m': expected a decimal count with s or ms, 0s..3600s (a bare count is seconds)\n"},
      {"watch 2c 180 s",
       "watch: DURATION 's': expected a decimal count with s or ms, 0s..3600s (a bare count is seconds)\n"},
      {"watch 2c 180 1 2", "watch: unexpected argument '2' (usage: watch ADDR WORD [DURATION] [-a] [--json])\n"},
      // The extra value is the error where it stands, before a later option.
      {"watch 2c 180 1 2 -x", "watch: unexpected argument '2' (usage: watch ADDR WORD [DURATION] [-a] [--json])\n"},
      {"watch 2c 180 -x", "watch: unknown option '-x' (usage: watch ADDR WORD [DURATION] [-a] [--json])\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    // Errors accumulate in the capture, so they are cleared for each case. Output is left alone,
    // which lets the check after the loop cover the whole table.
    capture_.error.clear();
    EXPECT_EQ(Run(c.line), SmbusToolResult::UsageError);
    EXPECT_EQ(capture_.error, c.error);
  }
  EXPECT_EQ(capture_.output, "");
  EXPECT_EQ(Registrations(), 0u);

  // A front that cannot let time pass cannot watch.
  capture_.sink.Wait = nullptr;
  capture_.error.clear();
  EXPECT_EQ(Run("watch 2c 180"), SmbusToolResult::UsageError);
  EXPECT_EQ(capture_.error, "watch: this front cannot let time pass\n");
  EXPECT_EQ(Registrations(), 0u);
}

// Durations carry their unit; a bare count is seconds, as before the units.
TEST_F(WatchTest, DurationsInSecondsOrMilliseconds) {
  struct Case {
    const char *line;
    uint64_t ns;
    const char *shown;
  } cases[] = {
      {"watch 2c 180 3", 3 * kSecondNs, "watching 3 s"},
      {"watch 2c 180 3s", 3 * kSecondNs, "watching 3 s"},
      {"watch 2c 180 1500ms", 1500000000, "watching 1500 ms"},
      {"watch 2c 180 0s", 0, "watching 0 s"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    // The first two cases expect the same text, so output left from one would satisfy the search
    // for the next.
    capture_.output.clear();
    uint64_t start = Now();
    EXPECT_EQ(Run(c.line), SmbusToolResult::Success);
    EXPECT_GE(Now() - start, c.ns);
    // Allows 10 ms beyond the requested time, tight enough to catch 1500ms being rounded up to 2
    // s.
    EXPECT_LT(Now() - start, c.ns + kSecondNs / 100);
    EXPECT_NE(capture_.output.find(c.shown), std::string::npos) << capture_.output;
  }
}

// A request to stop ends the watch between two steps, with what it saw.
TEST_F(WatchTest, StopsWhenAsked) {
  uint64_t start = Now();
  source_->SendAt(start + kSecondNs / 2, 0x0180);
  // Holds start by reference, so assigning it again before the second watch gives that run its own
  // two seconds. With the old value the request would already be true when the run began.
  capture_.stop = [&]() { return Now() - start >= 2 * kSecondNs; };
  EXPECT_EQ(Run("watch 2c 180 3600s"), SmbusToolResult::Success);
  // The watch must notice the request within 200 ms, although 3600 s were asked for.
  EXPECT_LT(Now() - start, 2 * kSecondNs + kSecondNs / 5);
  EXPECT_EQ(capture_.output,
            "watch 0x2c 0x0180: EFI_SUCCESS (Success), watching 3600 s\n"
            "notify 0x2c 0x0180\n"
            "watch 0x2c 0x0180: 1 notification in 2 s of 3600 s, stopped\n");
  capture_.output.clear();
  start = Now();
  EXPECT_EQ(Run("watch 2c 180 10s --json"), SmbusToolResult::Success);
  // The stopped and elapsed_ms fields mark an early end; the JSON of watches that ran their full
  // time, in the tests above, has neither.
  EXPECT_EQ(capture_.output,
            R"({"command":"watch","status":"EFI_SUCCESS","notifications":[],"stopped":true,"elapsed_ms":2000})"
            "\n");
}

}  // namespace
