// signals.gtkw: a GTKWave save file for signals.vcd, so that
//   gtkwave out/signals.gtkw
// opens the waveforms (signals.vcd, or signals.fst when only that is written) with every signal shown, in three groups (the port F
// pins, the transceiver, the core and its buses), and the transceiver's
// state and the core's energy mode by name through translate filter files
// written beside it:
//   signals-radio_state.txt  0 OFF, 1 SLEEP, 2 SPI_ACTIVE, 3 READY,
//                            4 READY2, 5 TX_TUNE, 6 RX_TUNE, 7 TX, 8 RX
//   signals-energy_mode.txt  0 EM0, 1 EM1, 2 EM2
// Every path in the save file is relative ([savefile] names the save file
// itself, so that GTKWave looks for the others beside it, from any working
// directory), so the files are the same whatever the output directory.
//
// The save file is a list of lines: "[key] value" settings, then the
// traces, each under the "@flags" line (hexadecimal trace flags) that
// applies to it and the lines after it: 28 a bit (binary, right-justified),
// 2024 a vector in decimal through the translate filter file named on the
// "^N FILE" line before it, 800200 and 1000200 a group's start and end,
// with the group's name on a "-NAME" line.
#pragma once

#include <cstdint>
#include <string>

namespace velkor::world {

inline constexpr const char *kGtkwaveSaveFile = "signals.gtkw";

// The view GTKWave opens with: from the first instant of the dump (the
// start of --vcd-from's window), about a minute wide (or the whole window
// when it is shorter), so that the first pass's activity can be seen
// rather than a few microseconds of it.
struct GtkwaveView {
  std::int64_t fromNs = 0;
  std::int64_t toNs = INT64_MAX;  // the dump's end; INT64_MAX: the run's end
  // The dump the save file opens, beside it: signals.vcd or signals.fst.
  const char *dumpFile = "signals.vcd";
};

// GTKWave's zoom for a view of spanNs. GTKWave halves the time a pixel
// stands for with each step of its zoom z; measured with GTKWave 3.3 at the
// save file's [size] 1400 640, zoom z shows about 4.4 * 2^-z us (the dump's
// time unit) across the wave area. The result is the smallest whole z whose
// view holds the span, and at most a minute's (-24, about 74 s).
int gtkwaveZoomFor(std::int64_t spanNs);

// Writes signals.gtkw and its filter files into directory; false, with the
// reason, when one cannot be written.
bool writeGtkwaveSave(const std::string &directory, const GtkwaveView &view, std::string &error);

}  // namespace velkor::world
