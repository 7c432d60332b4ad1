#include "datasvc/uCurvePolyline.h"

#include <algorithm>

namespace vyr {

namespace {

// A zero-length segment sets no pixel, so a repeated point is left out.
void Push(std::vector<TCurvePolyline::TPoint>& out, int x, int y) {
    if (out.empty() || out.back() != TCurvePolyline::TPoint{x, y})
        out.emplace_back(x, y);
}

// True when the run visits `extreme` before the plateau at its end and moves
// away from it again, i.e. when some segment of the run starts at it.
bool LeavesExtremeBeforeEnd(const std::vector<int>& ys, int extreme) {
    std::size_t plateau = ys.size() - 1;
    while (plateau > 0 && ys[plateau - 1] == extreme)
        --plateau;
    return std::find(ys.begin(), ys.begin() + static_cast<std::ptrdiff_t>(plateau), extreme) !=
           ys.begin() + static_cast<std::ptrdiff_t>(plateau);
}

} // namespace

void TCurvePolyline::Add(int x, int y) {
    if (!FRunY.empty() && x != FRunX) {
        EmitRun(FPoints, false);
        FRunY.clear();
    }
    FRunX = x;
    FRunY.push_back(y);
    ++FAdded;
}

std::vector<TCurvePolyline::TPoint> TCurvePolyline::Points() const {
    std::vector<TPoint> points = FPoints;
    if (!FRunY.empty())
        EmitRun(points, true);
    return points;
}

void TCurvePolyline::EmitRun(std::vector<TPoint>& out, bool final) const {
    const int first = FRunY.front();
    const int last = FRunY.back();
    const auto [lowIt, highIt] = std::minmax_element(FRunY.begin(), FRunY.end());
    const int low = *lowIt;
    const int high = *highIt;
    Push(out, FRunX, first);
    if (low == high)
        return;
    if (!final || (last != low && last != high)) {
        // minmax_element finds the first lowest and the last highest; the
        // order between them does not change the pixels here.
        Push(out, FRunX, lowIt < highIt ? low : high);
        Push(out, FRunX, lowIt < highIt ? high : low);
        Push(out, FRunX, last);
        return;
    }
    // The final run ends on an extreme: its pixel is set only if the full
    // run leaves it at some point before the end.
    const int other = last == low ? high : low;
    if (LeavesExtremeBeforeEnd(FRunY, last))
        Push(out, FRunX, last);
    Push(out, FRunX, other);
    Push(out, FRunX, last);
}

} // namespace vyr
