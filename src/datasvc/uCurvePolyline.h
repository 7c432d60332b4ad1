#pragma once
// The polyline of a graph curve, reduced to the points that can change its
// pixels. A day of ten-second samples has thousands of points per pixel
// column; drawing one segment per sample would cost tens of thousands of
// lines for a few hundred columns. Consecutive points with the same x form a
// run of vertical segments in that column, and the pixels they set depend
// only on the run's first and last point and on its lowest and highest y:
//   - a run that is followed by another point covers every row between its
//     lowest and highest y (the segment that leaves the run starts at its
//     last point and so covers it), so first, extremes, last in any order
//     give the same pixels;
//   - the final run of the curve covers the same rows except its last point,
//     when that is an extreme that the run reaches only at its very end; the
//     kept points are ordered so that the reduced run leaves that extreme
//     exactly when the full run does.
// The segments between runs and the pen position at the end are unchanged,
// so the reduced polyline sets exactly the pixels of the full one, for
// points in any order and with any pixel rule that draws a line from its
// start point up to but not including its end point. A run is kept as a few
// numbers, not as its points, so a curve costs memory by its columns alone.
#include <utility>
#include <vector>

namespace vyr {

class TCurvePolyline {
  public:
    using TPoint = std::pair<int, int>;

    void Add(int x, int y);
    // The reduced points so far, the final run included. Further Add calls
    // continue the curve.
    std::vector<TPoint> Points() const;
    // Points added (before reduction).
    long long Added() const { return FAdded; }

  private:
    // What the reduction needs of the current run.
    struct TRun {
        int X = 0;
        int First = 0, Last = 0;
        int Low = 0, High = 0;
        // Where the first lowest and the last highest point lie in the run.
        long long LowAt = 0, HighAt = 0;
        long long Count = 0;
        // Some segment of the run starts at its lowest (highest) y and moves
        // away from it.
        bool LeavesLow = false, LeavesHigh = false;
    };

    // Appends the reduced form of the current run to `out`; `final` when no
    // point follows it.
    void EmitRun(std::vector<TPoint>& out, bool final) const;

    std::vector<TPoint> FPoints; // reduced runs before the current one
    TRun FRun;
    long long FAdded = 0;
};

} // namespace vyr
