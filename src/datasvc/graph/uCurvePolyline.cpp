#include "datasvc/graph/uCurvePolyline.h"

#include <algorithm>

namespace vyr {

namespace {

// A zero-length segment sets no pixel, so a repeated point is left out.
void Push(std::vector<TCurvePolyline::TPoint>& out, int x, int y) {
    if (out.empty() || out.back() != TCurvePolyline::TPoint{x, y})
        out.emplace_back(x, y);
}

} // namespace

void TCurvePolyline::StartRun(int x, int y) {
    if (FRun.Count > 0)
        EmitRun(FPoints, false);
    FRun = TRun{x, y, y, y, y, 0, 0, 1, false, false};
    ++FAdded;
}

// The numbers of a run follow from its rows as a whole: Low is the least row
// and LowAt its first place, High the greatest and HighAt its last place, and
// LeavesLow tells whether some point on Low (other than the last) is followed
// by one off it; likewise LeavesHigh. Add keeps them point by point.
TCurvePolyline::TRun TCurvePolyline::RunOf(int x, const int* Rows, std::size_t Count) {
    int low = Rows[0], high = Rows[0];
    for (std::size_t i = 1; i < Count; ++i) {
        low = std::min(low, Rows[i]);
        high = std::max(high, Rows[i]);
    }
    std::size_t lowAt = 0, highAt = Count - 1;
    while (Rows[lowAt] != low)
        ++lowAt;
    while (Rows[highAt] != high)
        --highAt;
    // Unsigned flags rather than bool keep this loop vectorizable.
    unsigned leavesLow = 0, leavesHigh = 0;
    for (std::size_t i = 0; i + 1 < Count; ++i) {
        const int row = Rows[i], next = Rows[i + 1];
        leavesLow |= static_cast<unsigned>(row == low) & static_cast<unsigned>(next != low);
        leavesHigh |= static_cast<unsigned>(row == high) & static_cast<unsigned>(next != high);
    }
    return TRun{x,
                Rows[0],
                Rows[Count - 1],
                low,
                high,
                static_cast<long long>(lowAt),
                static_cast<long long>(highAt),
                static_cast<long long>(Count),
                leavesLow != 0,
                leavesHigh != 0};
}

TCurvePolyline::TRun TCurvePolyline::Joined(const TRun& a, const TRun& b) {
    TRun run = a;
    run.Low = std::min(a.Low, b.Low);
    run.High = std::max(a.High, b.High);
    run.LowAt = a.Low <= b.Low ? a.LowAt : a.Count + b.LowAt;
    run.HighAt = b.High >= a.High ? a.Count + b.HighAt : a.HighAt;
    // The segment from a's last point to b's first joins the two.
    run.LeavesLow = (a.Low == run.Low && a.LeavesLow) || (a.Last == run.Low && b.First != a.Last) ||
                    (b.Low == run.Low && b.LeavesLow);
    run.LeavesHigh = (a.High == run.High && a.LeavesHigh) || (a.Last == run.High && b.First != a.Last) ||
                     (b.High == run.High && b.LeavesHigh);
    run.Last = b.Last;
    run.Count = a.Count + b.Count;
    return run;
}

void TCurvePolyline::AddColumn(int x, const int* Rows, std::size_t Count) {
    if (Count == 0)
        return;
    AddRun(RunOf(x, Rows, Count));
}

void TCurvePolyline::AddSpan(int x, int First, int Low, int High, int Last, long long Count) {
    if (Count <= 0)
        return;
    TRun run{x, First, Last, Low, High, 0, Count - 1, Count, false, false};
    // Where the extremes lie only sets the order of points whose pixels do
    // not depend on it.
    run.LowAt = First == Low ? 0 : std::min<long long>(1, Count - 1);
    run.HighAt = Last == High ? Count - 1 : std::max<long long>(Count - 2, 0);
    // A span that reaches an extreme and ends elsewhere, or starts on it and
    // reaches the other, has left it.
    run.LeavesLow = Low != High && (Last != Low || First == Low);
    run.LeavesHigh = Low != High && (Last != High || First == High);
    AddRun(run);
}

void TCurvePolyline::AddRun(const TRun& Run) {
    FAdded += Run.Count;
    if (FRun.Count > 0 && Run.X == FRun.X) {
        FRun = Joined(FRun, Run);
        return;
    }
    if (FRun.Count > 0)
        EmitRun(FPoints, false);
    FRun = Run;
}

std::vector<TCurvePolyline::TPoint> TCurvePolyline::Points() const {
    std::vector<TPoint> points = FPoints;
    if (FRun.Count > 0)
        EmitRun(points, true);
    return points;
}

void TCurvePolyline::EmitRun(std::vector<TPoint>& out, bool final) const {
    const int first = FRun.First;
    const int last = FRun.Last;
    const int low = FRun.Low;
    const int high = FRun.High;
    Push(out, FRun.X, first);
    if (low == high)
        return;
    if (!final || (last != low && last != high)) {
        // The first lowest and the last highest point; the order between
        // them does not change the pixels here.
        const bool lowFirst = FRun.LowAt < FRun.HighAt;
        Push(out, FRun.X, lowFirst ? low : high);
        Push(out, FRun.X, lowFirst ? high : low);
        Push(out, FRun.X, last);
        return;
    }
    // The final run ends on an extreme: its pixel is set only if the full
    // run leaves it at some point before the end.
    const int other = last == low ? high : low;
    if (last == low ? FRun.LeavesLow : FRun.LeavesHigh)
        Push(out, FRun.X, last);
    Push(out, FRun.X, other);
    Push(out, FRun.X, last);
}

} // namespace vyr
