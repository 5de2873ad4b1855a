// The board boots the images it is given, in order, each after its settings
// hook, and stops at an entry that fails. Built without the driver: the board
// knows no image of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Sim/Board.h"

namespace {

// What the images of a test saw, in order: "hook:NAME" and "entry:NAME".
std::vector<std::string> gEvents;
EFI_HANDLE gHandles[3];
EFI_SYSTEM_TABLE *gTables[3];

// A warning status (high bit clear, not zero), such as a buffer-too-small
// warning.
constexpr EFI_STATUS kWarning = 4;

template <int Index, EFI_STATUS Status>
EFI_STATUS EFIAPI RecordingEntry(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE *systemTable) {
  gEvents.push_back("entry:" + std::to_string(Index));
  gHandles[Index] = imageHandle;
  gTables[Index] = systemTable;
  return Status;
}

sim::BootImage Image(int index, EFI_IMAGE_ENTRY_POINT entry, bool withHook = true) {
  sim::BootImage image{"image" + std::to_string(index), entry, nullptr};
  if (withHook) {
    image.settings = [index](sim::Board &) { gEvents.push_back("hook:" + std::to_string(index)); };
  }
  return image;
}

class BoardBootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gEvents.clear();
    for (int i = 0; i < 3; ++i) {
      gHandles[i] = nullptr;
      gTables[i] = nullptr;
    }
  }
  sim::BoardDescription description;
};

TEST_F(BoardBootTest, ImagesBootInOrderEachAfterItsHook) {
  sim::Board board(description);
  sim::BootResult result = board.Boot({Image(0, RecordingEntry<0, EFI_SUCCESS>),
                                       Image(1, RecordingEntry<1, EFI_SUCCESS>, /*withHook=*/false),
                                       Image(2, RecordingEntry<2, EFI_SUCCESS>)});
  EXPECT_EQ(result.status, EFI_SUCCESS);
  EXPECT_EQ(result.failedImage, "");
  EXPECT_EQ(result.started, 3u);
  EXPECT_EQ(gEvents, (std::vector<std::string>{"hook:0", "entry:0", "entry:1", "hook:2", "entry:2"}));
  // Each image gets the system table and a handle of its own, the first one
  // the firmware's image handle.
  EXPECT_EQ(gHandles[0], board.GetFirmware().ImageHandle());
  EXPECT_NE(gHandles[1], nullptr);
  EXPECT_NE(gHandles[2], nullptr);
  EXPECT_NE(gHandles[1], gHandles[0]);
  EXPECT_NE(gHandles[2], gHandles[1]);
  for (EFI_SYSTEM_TABLE *table : gTables) EXPECT_EQ(table, board.GetFirmware().SystemTable());
}

TEST_F(BoardBootTest, AFailingEntryIsReportedAndTheImagesAfterItDoNotStart) {
  sim::Board board(description);
  sim::BootResult result =
      board.Boot({Image(0, RecordingEntry<0, EFI_SUCCESS>), Image(1, RecordingEntry<1, EFI_NOT_FOUND>),
                  Image(2, RecordingEntry<2, EFI_SUCCESS>)});
  EXPECT_EQ(result.status, EFI_NOT_FOUND);
  EXPECT_EQ(result.failedImage, "image1");
  EXPECT_EQ(result.started, 2u);
  EXPECT_EQ(gEvents, (std::vector<std::string>{"hook:0", "entry:0", "hook:1", "entry:1"}));
  EXPECT_EQ(gHandles[2], nullptr);

  // An image without an entry fails to load, before its hook, and stops the
  // boot as well.
  gEvents.clear();
  result = board.Boot({Image(0, nullptr), Image(1, RecordingEntry<1, EFI_SUCCESS>)});
  EXPECT_EQ(result.status, EFI_LOAD_ERROR);
  EXPECT_EQ(result.failedImage, "image0");
  EXPECT_EQ(result.started, 0u);
  EXPECT_TRUE(gEvents.empty());
}

TEST_F(BoardBootTest, AWarningStatusIsNoFailure) {
  sim::Board board(description);
  sim::BootResult result =
      board.Boot({Image(0, RecordingEntry<0, kWarning>), Image(1, RecordingEntry<1, EFI_SUCCESS>)});
  EXPECT_EQ(result.status, EFI_SUCCESS);
  EXPECT_EQ(result.started, 2u);
}

TEST_F(BoardBootTest, LaterBootsGetHandlesOfTheirOwnAndNoImageIsNoFailure) {
  sim::Board board(description);
  EXPECT_EQ(board.Boot({}).started, 0u);
  EXPECT_EQ(board.Boot({Image(0, RecordingEntry<0, EFI_SUCCESS>)}).status, EFI_SUCCESS);
  EXPECT_EQ(board.Boot({Image(1, RecordingEntry<1, EFI_SUCCESS>)}).status, EFI_SUCCESS);
  EXPECT_EQ(gHandles[0], board.GetFirmware().ImageHandle());
  EXPECT_NE(gHandles[1], gHandles[0]);
}

}  // namespace
