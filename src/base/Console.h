#pragma once

#include <string>

namespace qel {

// Standard output for the daemon's console lines. A console that cannot
// take a line at once (a full pipe, a terminal stopped with Ctrl-S, a reader
// that went away) never holds the daemon up: the line is dropped and
// counted, and once writing works again one line says how many were lost.
// Calls are serialised, so that threads printing at the same time never mix
// characters within one call. Process-wide, as standard output itself is:
// the entry and every part print to the one descriptor 1.
class Console {
public:
    // The text as it is, without a line end (a tag in front of an echoed log line).
    static void write(const std::string& text);

    // The text and a line feed.
    static void line(const std::string& text);

    // The text and a line feed, held back until this thread writes its next
    // console line or log line, or calls flushDeferred: an announcement
    // that need not delay the work it announces. A newer one replaces a
    // held one after writing it.
    static void deferLine(const std::string& text);
    static void flushDeferred();

    // This thread's held-back line, taken away unwritten (for a caller that
    // writes it itself, in its own order); empty when there is none.
    static std::string takeDeferred();

    // While muted, nothing is written and nothing counted as dropped.
    static void setMuted(bool muted);
};

}  // namespace qel
