// The module-wide context pointer and the busy mark, below both Dxe units:
// start-up sets them, the operations of both units read them; the end of an
// operation runs a poll that its busy mark made wait.
#include "Smbus/Dxe/PchSmbusContext.h"

SmbusContext *mSmbusContext = NULL;
volatile UINTN mSmbusOperationsInProgress = 0;
volatile BOOLEAN mSmbusPollSkipped = FALSE;

SmbusOperationScope::~SmbusOperationScope() {
  // The count drops first: a poll that lands after this runs in full and
  // needs no signal; one that landed before has set the flag by now. A poll
  // landing between the test and the signal costs one poll that finds
  // nothing, never a lost one.
  mSmbusOperationsInProgress = mSmbusOperationsInProgress - 1;
  if (mSmbusOperationsInProgress == 0 && mSmbusPollSkipped) {
    mSmbusPollSkipped = FALSE;
    // The notification runs at TPL_CALLBACK: here and now when the caller
    // is below it, else when the caller's priority drops.
    if (mSmbusContext != NULL && mSmbusContext->NotifyEvent != NULL) {
      gBS->SignalEvent(mSmbusContext->NotifyEvent);
    }
  }
}
