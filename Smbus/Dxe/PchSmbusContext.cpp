// The module-wide context pointer and the busy mark, below both Dxe units:
// start-up sets them, the operations of both units read them.
#include "Smbus/Dxe/PchSmbusContext.h"

SmbusContext *mSmbusContext = NULL;
volatile UINTN mSmbusOperationsInProgress = 0;
