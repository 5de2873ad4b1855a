// Busy-wait delay measured on the ACPI power-management timer.
#pragma once

#include "Platform/Platform.h"

// ACPI timer ticks per 100 microseconds (3.579545 MHz, rounded to 3.58/us).
constexpr UINT64 PM_TIMER_TICKS_PER_100_US = 358;
// A timer that shows no progress over this many consecutive reads is taken
// as stopped, and the delay gives up instead of hanging its caller. A port
// read takes about a microsecond and the timer moves every 0.28 us, so a
// running timer never repeats a count this often; the bound stays small
// because the completion wait multiplies it by its 100000 polls.
constexpr UINTN PM_TIMER_STALL_READS = 128;

VOID DelayMicroseconds(IN UINTN Microseconds);
