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
#include <cstddef>
#include <utility>
#include <vector>

namespace vyr {

class TCurvePolyline {
  public:
    using TPoint = std::pair<int, int>;

    // Inline: a curve of a month gets a million points, nearly all of them
    // in the column of the point before, and noisy values would make the
    // branches of a plain update miss often, so the update selects instead.
    void Add(int x, int y) {
        if (FRun.Count == 0 || x != FRun.X) {
            StartRun(x, y);
            return;
        }
        // A segment from the previous point to this one leaves the previous y.
        const bool moved = y != FRun.Last;
        FRun.LeavesLow = FRun.LeavesLow | (moved & (FRun.Last == FRun.Low));
        FRun.LeavesHigh = FRun.LeavesHigh | (moved & (FRun.Last == FRun.High));
        const bool lower = y < FRun.Low;
        FRun.LowAt = lower ? FRun.Count : FRun.LowAt;
        FRun.LeavesLow = FRun.LeavesLow & !lower;
        FRun.Low = lower ? y : FRun.Low;
        const bool notBelow = y >= FRun.High;
        FRun.LeavesHigh = FRun.LeavesHigh & !(y > FRun.High);
        FRun.HighAt = notBelow ? FRun.Count : FRun.HighAt;
        FRun.High = notBelow ? y : FRun.High;
        FRun.Last = y;
        ++FRun.Count;
        ++FAdded;
    }
    // Adds (x, Rows[0]), (x, Rows[1]), ... : the same as adding each point,
    // with the run's numbers worked out from the rows in a few plain passes.
    void AddColumn(int x, const int* Rows, std::size_t Count);
    // Adds Count points in column x of which only the first and last row and
    // the least and greatest are known (a summary's bucket). The pixels are
    // those of the points themselves unless the span ends the curve on its
    // least or greatest row without having started there: whether the points
    // left that row before is not known then, and it is taken that they did
    // not.
    void AddSpan(int x, int First, int Low, int High, int Last, long long Count);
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

    // The run of the points (x, Rows[0..Count)), Count > 0.
    static TRun RunOf(int x, const int* Rows, std::size_t Count);
    // The run of a's points followed by b's, in one column.
    static TRun Joined(const TRun& a, const TRun& b);
    // Joins Run to the current run when in its column, else starts with it.
    void AddRun(const TRun& Run);
    // Ends the current run (if any) and begins one at (x, y).
    void StartRun(int x, int y);
    // Appends the reduced form of the current run to `out`; `final` when no
    // point follows it.
    void EmitRun(std::vector<TPoint>& out, bool final) const;

    std::vector<TPoint> FPoints; // reduced runs before the current one
    TRun FRun;
    long long FAdded = 0;
};

} // namespace vyr
