#include "datasvc/web/uGraphValidators.h"

#include "platform/core/Fingerprint.h"
#include "platform/core/Text.h"

#include <algorithm>
#include <cstdio>

namespace vyr {

namespace {

// Set when the service starts: the ETags of an earlier run (perhaps of
// another build, which draws otherwise) are never taken for this run's.
const int64_t ServiceGeneration = std::chrono::system_clock::now().time_since_epoch().count();

// If-None-Match compares weakly: W/"x" names the same as "x".
bool NamesETag(std::string_view list, std::string_view etag) {
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        std::string_view item = TrimSpaces(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        if (item == "*")
            return true;
        if (item.starts_with("W/"))
            item.remove_prefix(2);
        if (item == etag)
            return true;
    }
    return false;
}

std::string MomentKey(TDateTime Moment) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", Moment);
    return text;
}

} // namespace

TGraphValidators GraphValidators(std::vector<std::string> Params, TDateTime Start, TDateTime Ende,
                                 const TDayFilesStamp& Stamp, TDateTime FinalBefore) {
    // Parameter names are read in any case; the order of different names
    // does not matter (of one name the last counts, so theirs does).
    std::stable_sort(Params.begin(), Params.end(), [](const std::string& a, const std::string& b) {
        return ToLowerAscii(a.substr(0, a.find('='))) < ToLowerAscii(b.substr(0, b.find('=')));
    });
    TFingerprint key;
    key.Add(ServiceGeneration).Add(MomentKey(Start)).Add(MomentKey(Ende)).Add(Stamp.Fingerprint);
    for (const std::string& param : Params) {
        const std::size_t equals = param.find('=');
        key.Add(ToLowerAscii(param.substr(0, equals)))
            .Add(equals == std::string::npos ? std::string_view()
                                             : std::string_view(param).substr(equals + 1));
    }
    char etag[24];
    std::snprintf(etag, sizeof etag, "\"%016llx\"", static_cast<unsigned long long>(key.Value()));
    TGraphValidators validators;
    validators.ETag = etag;
    validators.Final = FinalBefore > 0 && Ende < FinalBefore;
    if (Stamp.LastModified) // never later than now (a clock that was set back)
        validators.LastModified = std::min(*Stamp.LastModified, std::chrono::system_clock::now());
    return validators;
}

std::string GzipETag(const std::string& ETag) {
    return ETag.substr(0, ETag.size() - 1) + "-gzip\"";
}

bool ClientHoldsGraph(const TGraphValidators& Validators, const std::string& IfNoneMatch,
                      const std::string& IfModifiedSince) {
    if (!TrimSpaces(IfNoneMatch).empty())
        return NamesETag(IfNoneMatch, Validators.ETag);
    if (!Validators.Final || !Validators.LastModified || IfModifiedSince.empty())
        return false;
    const auto since = ParseHttpDate(TrimSpaces(IfModifiedSince));
    return since && std::chrono::floor<std::chrono::seconds>(*Validators.LastModified) <= *since;
}

void AddGraphCacheHeaders(THttpResponse& Response, const TGraphValidators& Validators) {
    Response.AddHeader("ETag", Validators.ETag);
    if (Validators.LastModified)
        Response.AddHeader("Last-Modified", HttpDate(*Validators.LastModified));
    Response.AddHeader("Cache-Control", Validators.Final
                                            ? "public, max-age=" + std::to_string(FinalGraphMaxAge.count())
                                            : "max-age=" + std::to_string(CurrentGraphMaxAge.count()));
}

} // namespace vyr
