// The smbus tool's channel switch: the mux verb, which shows or sets the
// control register of an 8-channel I2C switch (bit n connects channel n),
// and --mux ADDR:CH, with which a scan selects one channel for itself and
// puts the switch back as it found it.
#pragma once

#include "Tools/Smbus/SmbusToolVerbs.h"

SMBUS_TOOL_VERB(SmbusToolMuxVerb);

// ---------------------------------------------------------------------------
// --mux ADDR:CH for another verb (its flags list "m:", which --mux stands
// for).

// Where a selection stopped.
enum class ToolMuxStep : UINT8 {
  None,     // every step so far succeeded
  Read,     // the control register could not be read: nothing was written
  Select,   // the write that connects CH alone failed
  Restore,  // the write that puts the control register back failed
};

struct ToolMuxSelection {
  BOOLEAN Given;  // --mux was on the command line; nothing else is set otherwise
  UINT8 Address;
  UINT8 Channel;
  UINT8 Previous;    // the control register as found, once read
  BOOLEAN Written;   // a select was sent: the restore is due
  BOOLEAN Restored;  // the restore was sent and taken
  ToolMuxStep Failed;
  EFI_STATUS Status;  // the failed step's; EFI_SUCCESS while none failed
};

// Reads --mux from the scanned arguments: ADDR a switch's hex address
// 0x70..0x77, CH a channel 0..7. FALSE after a usage error; Selection->Given FALSE when
// the option was not given.
BOOLEAN ToolParseMuxOption(IN CONST SmbusToolSink *Sink, IN CONST ToolArguments *Arguments,
                           OUT ToolMuxSelection *Selection);

// Reads the switch's control register and connects CH alone (no write when
// it is already so). TRUE when the command may run: no --mux, or the channel
// is selected. After a failed select the previous value is written back
// at once.
BOOLEAN ToolMuxSelect(IN EFI_SMBUS_HC_PROTOCOL *Protocol, IN OUT ToolMuxSelection *Selection);

// Puts the control register back as ToolMuxSelect found it, whatever the
// command's outcome; nothing when no select was sent.
VOID ToolMuxRestore(IN EFI_SMBUS_HC_PROTOCOL *Protocol, IN OUT ToolMuxSelection *Selection);

// The selection's failure as one line "<Verb>: --mux 0x70:3: <step>: STATUS";
// nothing when it did not fail.
VOID ToolWriteMuxSelectionText(IN CONST SmbusToolSink *Sink, IN CONST CHAR8 *Verb,
                               IN CONST ToolMuxSelection &Selection);
// ,"mux":{"address":112,"channel":3,"previous":1,"status":"EFI_SUCCESS"} when
// --mux was given ("failed":"read" and so on after a failure).
VOID ToolJsonMuxSelection(IN CONST SmbusToolSink *Sink, IN CONST ToolMuxSelection &Selection);

// The command's status with its selection's: the command's own failure
// first, then the selection's (a restore that failed fails the command).
inline EFI_STATUS ToolStatusWithMux(IN EFI_STATUS CommandStatus, IN CONST ToolMuxSelection &Selection) {
  return EFI_ERROR(CommandStatus) || !Selection.Given ? CommandStatus : Selection.Status;
}
