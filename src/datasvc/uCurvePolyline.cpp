#include "datasvc/uCurvePolyline.h"

#include <algorithm>

namespace vyr {

namespace {

// A zero-length segment sets no pixel, so a repeated point is left out.
void Push(std::vector<TCurvePolyline::TPoint>& out, int x, int y) {
    if (out.empty() || out.back() != TCurvePolyline::TPoint{x, y})
        out.emplace_back(x, y);
}

} // namespace

void TCurvePolyline::Add(int x, int y) {
    if (FRun.Count > 0 && x != FRun.X) {
        EmitRun(FPoints, false);
        FRun = TRun{};
    }
    if (FRun.Count == 0) {
        FRun = TRun{x, y, y, y, y, 0, 0, 1, false, false};
        ++FAdded;
        return;
    }
    // A segment from the previous point to this one leaves the previous y.
    if (y != FRun.Last) {
        FRun.LeavesLow = FRun.LeavesLow || FRun.Last == FRun.Low;
        FRun.LeavesHigh = FRun.LeavesHigh || FRun.Last == FRun.High;
    }
    if (y < FRun.Low) {
        FRun.Low = y;
        FRun.LowAt = FRun.Count;
        FRun.LeavesLow = false;
    }
    if (y >= FRun.High) {
        if (y > FRun.High)
            FRun.LeavesHigh = false;
        FRun.High = y;
        FRun.HighAt = FRun.Count;
    }
    FRun.Last = y;
    ++FRun.Count;
    ++FAdded;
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
