// What every verb of the smbus tool is made of. A verb turns its command line
// into a request, runs it over the protocol and hands each result it gets to
// ToolShow with the printers of that kind of result: one writes the text a
// person reads, the other the JSON a script reads. A verb writes nothing
// itself but its usage errors, so its two forms cannot drift apart.
//
// Adding a verb: a routine (SMBUS_TOOL_VERB) in the file of its group, its
// result records each with a ToolPrinters pair beside it, the routine declared
// in the group's header, and a row in the verb table (SmbusTool.cpp) with its
// usage and the options the shared scanner takes for it.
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
};

typedef SmbusToolResult (*SmbusToolVerbRoutine)(IN CONST ToolVerbCall *Call);

#define SMBUS_TOOL_VERB(Name) SmbusToolResult Name(IN CONST ToolVerbCall *Call)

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
