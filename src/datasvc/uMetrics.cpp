/*
 * Keeps the service's counters and timings and writes them as Prometheus text. The event methods
 * (a poll, an answered request, a rendered graph) change the state, and Text() builds a page from
 * it by running the Append methods in turn. FLock guards the indices of the last poll, the request
 * counts and the render histogram; the other counters are atomics read without it, so a page can
 * mix states from just before and after an event. Append methods that need FLock take it
 * themselves, so Text() must not hold it: std::mutex is not recursive.
 */
#include "datasvc/uMetrics.h"

#include "platform/core/NumberText.h"

#include <charconv>
#include <cmath>

namespace vyr {

namespace {

// The program's version, as CMake's project() gives it.
#ifndef VYRMON_VERSION
#define VYRMON_VERSION "unknown"
#endif

// Called once per metric, ahead of its samples. Help goes out unescaped, so it must hold no line
// feed or backslash.
void AppendHeader(std::string& Out, std::string_view Name, std::string_view Type, std::string_view Help) {
    Out.append("# HELP ").append(Name).append(" ").append(Help).append("\n");
    Out.append("# TYPE ").append(Name).append(" ").append(Type).append("\n");
}

// Labels come without braces and with their values already escaped: result="success" and 5 give
// name{result="success"} 5.
void AppendSample(std::string& Out, std::string_view Name, std::string_view Labels, double Value) {
    Out.append(Name);
    if (!Labels.empty())
        Out.append("{").append(Labels).append("}");
    Out.append(" ").append(PrometheusNumber(Value)).append("\n");
}

// For a counter with a single series. The cast to double is exact up to 2^53.
void AppendCounter(std::string& Out, std::string_view Name, std::string_view Help, std::uint64_t Value) {
    AppendHeader(Out, Name, "counter", Help);
    AppendSample(Out, Name, "", static_cast<double>(Value));
}

} // namespace

std::string PrometheusLabelValue(std::string_view Text) {
    std::string out;
    out.reserve(Text.size());
    for (char c : Text) {
        if (c == '\\' || c == '"')
            out.push_back('\\');
        // A raw line feed would end the sample's line early, so it becomes a backslash and an n;
        // the continue keeps the raw character out.
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out.push_back(c);
    }
    return out;
}

std::string PrometheusNumber(double Value) {
    if (std::isnan(Value))
        return "NaN";
    if (std::isinf(Value))
        return Value > 0 ? "+Inf" : "-Inf";
    char text[32];
    // Counters and time stamps read better whole than in exponent form.
    if (std::trunc(Value) == Value && std::fabs(Value) < 1e15) {
        // Below 1e15 the number fits long long and takes at most 16 characters with its sign, so
        // the buffer cannot run out and the error code needs no check. 1700000000.0 gives
        // "1700000000", while 0.25 goes on to the shortest form.
        const auto whole = std::to_chars(text, text + sizeof text, static_cast<long long>(Value));
        return std::string(text, whole.ptr);
    }
    return FloatToStrShortest(Value);
}

// The indices replace those of the poll before instead of adding to them, so a monitor missing
// from this poll drops off the page.
void TServiceMetrics::PollSucceeded(const std::vector<int32_t>& ReceivedIndices,
                                    std::chrono::system_clock::time_point At) {
    {
        std::lock_guard<std::mutex> guard(FLock);
        FLastPollIndices = std::set<int32_t>(ReceivedIndices.begin(), ReceivedIndices.end());
    }
    ++FPollsSucceeded;
    FLastGoodPoll = std::chrono::duration<double>(At.time_since_epoch()).count();
}

// FLastGoodPoll stays as it was, so its age tells how long the values have been gone.
void TServiceMetrics::PollFailed() {
    {
        std::lock_guard<std::mutex> guard(FLock);
        FLastPollIndices.clear();
    }
    ++FPollsFailed;
}

void TServiceMetrics::RequestAnswered(std::string_view Kind, int Status) {
    std::lock_guard<std::mutex> guard(FLock);
    // A pair seen for the first time starts at 0. Each distinct pair becomes a series of its own,
    // so Kind should come from a small fixed set.
    ++FRequests[{std::string(Kind), Status}];
}

void TServiceMetrics::GraphRendered(std::chrono::duration<double> Took) {
    const double seconds = Took.count();
    std::lock_guard<std::mutex> guard(FLock);
    // Buckets are cumulative, so the loop must not stop at the first match: with bounds 0.1, 0.5
    // and 1, a time of 0.3 counts in the last two. A time above all bounds shows only in
    // FRenderCount.
    for (std::size_t i = 0; i < RenderBuckets.size(); ++i) {
        if (seconds <= RenderBuckets[i])
            ++FRenderBucketCounts[i];
    }
    ++FRenderCount;
    FRenderSeconds += seconds;
}

std::string TServiceMetrics::Text(const TMonitorList& Catalogue) const {
    std::string out;
    AppendMonitorValues(out, Catalogue);
    AppendCounters(out);
    AppendRequests(out);
    AppendRenderTimes(out);
    AppendHeader(out, "vyrmon_build_info", "gauge", "Version of the data service; always 1.");
    AppendSample(out, "vyrmon_build_info", "version=\"" + PrometheusLabelValue(VYRMON_VERSION) + "\"", 1);
    return out;
}

// Only monitors the last poll brought: a value that did not come is not
// served as if it were current.
void TServiceMetrics::AppendMonitorValues(std::string& Out, const TMonitorList& Catalogue) const {
    // Working on a copy frees the lock before the catalogue is formatted, so a poll that reports
    // meanwhile need not wait.
    std::set<int32_t> received;
    {
        std::lock_guard<std::mutex> guard(FLock);
        received = FLastPollIndices;
    }
    AppendHeader(Out, "vyrmon_monitor_value", "gauge",
                 "Current value of a monitor of the controller as shown (received value times factor), "
                 "in the unit of the label unit.");
    // An index enters this set only if it was received. With 3 received and a catalogue of 3, 5,
    // 3, the first 3 is written, 5 is skipped and the second 3 fails the insert.
    std::set<int32_t> written;
    for (const auto& monitor : Catalogue) {
        // Indices are not unique in a catalogue; the first one is the monitor.
        if (!received.contains(monitor->MIndex()) || !written.insert(monitor->MIndex()).second)
            continue;
        const std::string labels = "index=\"" + std::to_string(monitor->MIndex()) + "\",name=\"" +
                                   PrometheusLabelValue(monitor->Name()) + "\",unit=\"" +
                                   PrometheusLabelValue(EinheitText(monitor->Einheit())) + "\"";
        AppendSample(Out, "vyrmon_monitor_value", labels, monitor->Realwert());
    }
}

void TServiceMetrics::AppendCounters(std::string& Out) const {
    AppendHeader(Out, "vyrmon_polls_total", "counter", "Polls of the com service by result.");
    AppendSample(Out, "vyrmon_polls_total", "result=\"success\"",
                 static_cast<double>(FPollsSucceeded.load()));
    AppendSample(Out, "vyrmon_polls_total", "result=\"failure\"", static_cast<double>(FPollsFailed.load()));
    AppendHeader(Out, "vyrmon_last_good_poll_timestamp_seconds", "gauge",
                 "Unix time of the last poll that brought values; 0 before the first.");
    AppendSample(Out, "vyrmon_last_good_poll_timestamp_seconds", "", FLastGoodPoll.load());
    AppendCounter(Out, "vyrmon_samples_appended_total", "Samples added to the day history.",
                  FSamplesAppended.load());
    AppendCounter(Out, "vyrmon_day_file_save_failures_total", "Saves of a day file that failed.",
                  FSavesFailed.load());
    AppendCounter(Out, "vyrmon_day_file_written_bytes_total", "Bytes written to day files.",
                  FBytesWritten.load());
}

void TServiceMetrics::AppendRequests(std::string& Out) const {
    AppendHeader(Out, "vyrmon_http_requests_total", "counter",
                 "Requests of the web port by kind and status code.");
    std::lock_guard<std::mutex> guard(FLock);
    for (const auto& [key, count] : FRequests)
        AppendSample(Out, "vyrmon_http_requests_total",
                     "kind=\"" + PrometheusLabelValue(key.first) + "\",code=\"" + std::to_string(key.second) +
                         "\"",
                     static_cast<double>(count));
}

void TServiceMetrics::AppendRenderTimes(std::string& Out) const {
    constexpr std::string_view name = "vyrmon_graph_render_duration_seconds";
    AppendHeader(Out, name, "histogram", "Time from a graph request to its encoded image.");
    // Held to the end so that buckets, sum and count describe the same set of renders.
    std::lock_guard<std::mutex> guard(FLock);
    const std::string bucket = std::string(name) + "_bucket";
    for (std::size_t i = 0; i < RenderBuckets.size(); ++i)
        AppendSample(Out, bucket, "le=\"" + PrometheusNumber(RenderBuckets[i]) + "\"",
                     static_cast<double>(FRenderBucketCounts[i]));
    // The +Inf bucket has to equal _count, so both are written from FRenderCount.
    AppendSample(Out, bucket, "le=\"+Inf\"", static_cast<double>(FRenderCount));
    AppendSample(Out, std::string(name) + "_sum", "", FRenderSeconds);
    AppendSample(Out, std::string(name) + "_count", "", static_cast<double>(FRenderCount));
}

} // namespace vyr
