#pragma once
// A bound on how many lines of one kind go to the log, so that a line that
// floods the service with events cannot flood the journal: at most MaxLines
// lines in a window of Window. A window opens with the first line after the
// previous one has ended; the lines beyond MaxLines are held back (counted,
// not written), and their number is reported in one line once their window
// has ended.
//
// No lock of its own: the owner guards it.
#include <chrono>

namespace vyr {

class TLogBound {
  public:
    using Clock = std::chrono::steady_clock;

    TLogBound(int MaxLines, std::chrono::milliseconds Window) : FMaxLines(MaxLines), FWindow(Window) {}

    // Whether a line at Now may be written; false counts it as held back.
    // Call TakeHeldBack(Now) first, so that what an ended window held back
    // is reported before the line of the next one.
    bool Admit(Clock::time_point Now);

    // The number of lines held back, once the window that held the last of
    // them has ended by Now, and starts counting afresh; 0 while that window
    // runs or when nothing is held back.
    int TakeHeldBack(Clock::time_point Now);

    // When TakeHeldBack will report something: the end of the window that
    // holds lines back; Clock::time_point::max() when nothing is held back.
    Clock::time_point HeldBackDue() const;

  private:
    int FMaxLines;
    std::chrono::milliseconds FWindow;
    Clock::time_point FWindowEnd{};
    int FWritten = 0;
    int FHeldBack = 0;
};

} // namespace vyr
