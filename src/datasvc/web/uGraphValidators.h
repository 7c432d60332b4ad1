#pragma once
// What browsers and proxies may keep of a graph image. The picture of a
// request is fixed by its parameters (with the moments its time words stood
// for) and by the day files it reads, so its ETag is made of those and of the
// service's start (a new program may draw differently): a request that
// brings that ETag back is answered 304 before anything is drawn. A graph
// whose range ended before the day the log thread is filling cannot change
// any more and may be kept for long; any other for one poll interval.
#include "datasvc/history/uDayFilesStamp.h"
#include "platform/core/DateTime.h"
#include "platform/net/HttpMessage.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vyr {

inline constexpr std::chrono::seconds FinalGraphMaxAge{7 * 24 * 60 * 60};
inline constexpr std::chrono::seconds CurrentGraphMaxAge{10}; // the poll interval

struct TGraphValidators {
    std::string ETag; // with its quotes
    std::optional<std::chrono::system_clock::time_point> LastModified;
    // The range ended before the days whose files can still change.
    bool Final = false;
};

// Params: every parameter of the request ("name=value", in any order);
// Start, Ende: the moments they resolved to; FinalBefore: the start of the
// earliest day whose files can still change (0: none is known to be done).
TGraphValidators GraphValidators(std::vector<std::string> Params, TDateTime Start, TDateTime Ende,
                                 const TDayFilesStamp& Stamp, TDateTime FinalBefore);

// The ETag of a picture's gzip-coded form: another representation of it, so
// another name ("x" becomes "x-gzip").
std::string GzipETag(const std::string& ETag);

// True when the client holds this picture: If-None-Match names its ETag (or
// "*"); without If-None-Match, a final graph not modified since
// If-Modified-Since.
bool ClientHoldsGraph(const TGraphValidators& Validators, const std::string& IfNoneMatch,
                      const std::string& IfModifiedSince);

// ETag, Last-Modified and Cache-Control of a graph answer (200 or 304).
void AddGraphCacheHeaders(THttpResponse& Response, const TGraphValidators& Validators);

} // namespace vyr
