// What every verb of the smbus tool is made of. A verb turns its command line
// into a request, runs it over the protocol and hands each result it gets to
// ToolShow with the printers of that kind of result: one writes the text a
// person reads, the other the JSON a script reads. A verb writes nothing
// itself but its usage errors, so its two forms cannot drift apart.
//
// Adding a verb: a routine (SMBUS_TOOL_VERB) in the file of its group, its
// result records each with a ToolPrinters pair beside it, the routine declared
// in the group's header, and a row in the verb table (SmbusTool.cpp) with its
// usage and the options the shared scanner takes for it. A verb that takes
// an address lists 'a' among them (ToolParseAddress keeps to 0x08-0x77
// without it); a verb that writes lists 'y' and calls ToolConfirmWrite before
// its first write, reporting EFI_ABORTED when the answer is no.
#pragma once

#include "Tools/Smbus/SmbusToolSupport.h"

// What the dispatcher hands a verb.
struct ToolVerbCall {
  EFI_SMBUS_HC_PROTOCOL *Protocol;  // never NULL: a missing one answers EFI_NOT_FOUND
  CONST SmbusToolSink *Sink;
  // The command line as the shared scanner took it (verb, synopsis, --json,
  // -p, the verb's flags, the values); a verb that reads its command line
  // itself finds only Verb and Synopsis set and reads Argc and Argv.
  ToolArguments Arguments;
  UINTN Argc;
  CONST CHAR8 *CONST *Argv;
  // ToolConfirmWrite asks once per command; its answer, once asked.
  mutable BOOLEAN WriteAsked;
  mutable BOOLEAN WriteAllowed;
};

typedef SmbusToolResult (*SmbusToolVerbRoutine)(IN CONST ToolVerbCall *Call);

#define SMBUS_TOOL_VERB(Name) SmbusToolResult Name(IN CONST ToolVerbCall *Call)

// ---------------------------------------------------------------------------
// Writes change hardware: before its first write a command asks the front
// (SmbusToolSink::Confirm), naming the address (a DIMM's SPD, the SPD page
// select, an address the platform reserves, a device in the ARP map) and
// What ("byte 0xaa at command 0x10"). Yes (-y) answers yes without asking.
// TRUE when the command may write; asked once, the same answer after.
BOOLEAN ToolConfirmWrite(IN CONST ToolVerbCall *Call, IN BOOLEAN Yes, IN UINT8 Address, IN CONST CHAR8 *What);

// ---------------------------------------------------------------------------
// Results and their printers.

// The form the command line asked for.
struct ToolOutput {
  CONST SmbusToolSink *Sink;
  BOOLEAN Json;
};

inline ToolOutput ToolOutputOf(IN CONST ToolVerbCall *Call) {
  return {Call->Sink, Call->Arguments.Json};
}

// The two printers of one kind of result. A printer may be NULL where that
// form shows nothing of the record (a grid row that only the text shows as
// it goes, the JSON object coming with the record that ends the scan).
template <typename Record>
struct ToolPrinters {
  VOID (*Text)(IN CONST SmbusToolSink *Sink, IN CONST Record &Result);
  VOID (*Json)(IN CONST SmbusToolSink *Sink, IN CONST Record &Result);
};

// Shows one result in the form the command line asked for: the one place
// where text and JSON part.
template <typename Record>
VOID ToolShow(IN CONST ToolOutput &Output, IN CONST ToolPrinters<Record> &Printers, IN CONST Record &Result) {
  VOID (*Printer)(CONST SmbusToolSink *, CONST Record &) = Output.Json ? Printers.Json : Printers.Text;
  if (Printer != NULL && Output.Sink->WriteOutput != NULL) {
    Printer(Output.Sink, Result);
  }
}
