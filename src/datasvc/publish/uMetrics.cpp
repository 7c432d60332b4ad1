/*
 * Collects what the data service counts and writes it, together with the monitors' current values,
 * in the Prometheus text format. Polls, messages, requests and renders report through the small
 * update methods; Text() later reads the collected state and builds the whole answer anew. Sets,
 * lists, request counts and render times are shared under FLock, while the single figures are
 * atomics that need no lock. The indices of the last poll decide which monitor values are served,
 * so a poll that fails or brings nothing makes them vanish from the next answer.
 */
#include "datasvc/publish/uMetrics.h"

#include "platform/core/NumberText.h"

#include <array>
#include <charconv>
#include <cmath>

namespace vyr {

namespace {

// The program's version, as CMake's project() gives it.
#ifndef VYRMON_VERSION
#define VYRMON_VERSION "unknown"
#endif

// Help and Type go out unescaped, so a help text must hold no line break. The header has to come
// before the samples of its family, and once only.
void AppendHeader(std::string& Out, std::string_view Name, std::string_view Type, std::string_view Help) {
    Out.append("# HELP ").append(Name).append(" ").append(Help).append("\n");
    Out.append("# TYPE ").append(Name).append(" ").append(Type).append("\n");
}

// Labels arrive ready made, without the braces but with their values already escaped; an empty
// text leaves the braces out.
void AppendSample(std::string& Out, std::string_view Name, std::string_view Labels, double Value) {
    Out.append(Name);
    if (!Labels.empty())
        Out.append("{").append(Labels).append("}");
    Out.append(" ").append(PrometheusNumber(Value)).append("\n");
}

// The cast to double is exact up to 2^53, far beyond which a count would lose its last digits.
void AppendCounter(std::string& Out, std::string_view Name, std::string_view Help, std::uint64_t Value) {
    AppendHeader(Out, Name, "counter", Help);
    AppendSample(Out, Name, "", static_cast<double>(Value));
}

struct TFamily {
    std::string_view Name;
    std::string_view Help;
};

// MonitorMetric() picks its family by position, 0 to 5, so the order here must match its cases.
constexpr std::array<TFamily, 6> cMonitorFamilies{{
    {"vyrmon_monitor_temperature_celsius", "Temperature of a monitor of the controller in degrees Celsius."},
    {"vyrmon_monitor_ratio", "Share of a monitor given in percent (power, position), as 0 to 1."},
    {"vyrmon_monitor_speed_rpm", "Speed of a monitor in revolutions per minute."},
    {"vyrmon_monitor_on", "Pump or switch: 1 when on, 0 when off."},
    {"vyrmon_monitor_door_closed", "Door: 1 when closed, 0 when open."},
    {"vyrmon_monitor_value",
     "Value of a monitor of any other kind as shown (received value times factor), e.g. a state code."},
}};

// The labels every family of a monitor carries.
std::string MonitorLabels(const TMonitor& Monitor) {
    // Returned without braces so that a caller can append more labels, as the info series does
    // with kind and unit.
    return "index=\"" + std::to_string(Monitor.MIndex()) + "\",name=\"" +
           PrometheusLabelValue(Monitor.Name()) + "\"";
}

// What kind of value a monitor is, in words a query can use.
std::string_view KindWord(TEinheit Einheit) {
    // Switches and pumps share one on/off family; this word is what tells them apart in a query.
    switch (Einheit) {
    case TEinheit::ehGrad:
        return "temperature";
    case TEinheit::ehProzent:
        return "percent";
    case TEinheit::ehSchalt:
        return "switch";
    case TEinheit::ehPuPumpe:
        return "pump_state";
    case TEinheit::ehPumpe:
        return "pump";
    case TEinheit::ehDrehzahl:
        return "speed";
    case TEinheit::ehTuer:
        return "door";
    default:
        return "unknown";
    }
}

// On/off as 1/0 by the pages' rule; a value that is no number stays one.
double OneStateValue(double Realwert) {
    // A NaN stays a NaN in the output; turned into 0 it would read as off, or as an open door.
    if (!std::isfinite(Realwert))
        return Realwert;
    return IsOneState(Realwert) ? 1.0 : 0.0;
}

// The monitor of each index (the first of the catalogue, as lookups find it),
// each once, in the order of Indices; indices the catalogue lacks are left out.
std::vector<const TMonitor*> MonitorsOf(const std::vector<int32_t>& Indices, const TMonitorList& Catalogue) {
    std::vector<const TMonitor*> monitors;
    std::set<int32_t> taken;
    for (const int32_t index : Indices) {
        const TMonitor* monitor = Catalogue.MonitorByIndex(index);
        // The lookup is tested before the insert, so only indices found in the catalogue are
        // marked as taken. insert().second is false for a repeated index, which drops the
        // duplicate while the first one keeps its place.
        if (monitor != nullptr && taken.insert(index).second)
            monitors.push_back(monitor);
    }
    return monitors;
}

} // namespace

// The returned family name is a view into the static table, so it stays valid. The value is
// changed to fit the family's unit: 45 percent becomes a ratio of 0.45, while degrees and speed
// pass through.
TMetricValue MonitorMetric(TEinheit Einheit, double Realwert) {
    switch (Einheit) {
    case TEinheit::ehGrad:
        return {cMonitorFamilies[0].Name, Realwert};
    case TEinheit::ehProzent:
        return {cMonitorFamilies[1].Name, Realwert / 100};
    case TEinheit::ehDrehzahl:
        return {cMonitorFamilies[2].Name, Realwert};
    case TEinheit::ehSchalt:
    case TEinheit::ehPumpe:
        return {cMonitorFamilies[3].Name, OneStateValue(Realwert)};
    case TEinheit::ehTuer:
        // Not turned round: 1 is closed here as in the controller, whereas the Home Assistant
        // config maps the same 1 to OFF.
        return {cMonitorFamilies[4].Name, OneStateValue(Realwert)};
    default:
        return {cMonitorFamilies[5].Name, Realwert};
    }
}

std::string PrometheusLabelValue(std::string_view Text) {
    std::string out;
    out.reserve(Text.size());
    for (char c : Text) {
        // A backslash or quote gets a backslash in front and is then copied itself below. A line
        // break is replaced altogether, by a backslash and the letter n, since a real one would
        // end the sample line.
        if (c == '\\' || c == '"')
            out.push_back('\\');
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out.push_back(c);
    }
    return out;
}

std::string PrometheusNumber(double Value) {
    // NaN and the infinities are spelled out first, in the words the text format knows; past this
    // point the value is finite.
    if (std::isnan(Value))
        return "NaN";
    if (std::isinf(Value))
        return Value > 0 ? "+Inf" : "-Inf";
    char text[32];
    // Counters and time stamps read better whole than in exponent form.
    if (std::trunc(Value) == Value && std::fabs(Value) < 1e15) {
        // Below 1e15 a double holds whole numbers exactly and the cast to long long cannot
        // overflow; 15 digits and a sign fit easily into the buffer. to_chars writes no
        // terminating zero, so its end pointer gives the length. 1700000000.0 becomes 1700000000,
        // while 21.5 has a fraction and goes on to the shortest form.
        const auto whole = std::to_chars(text, text + sizeof text, static_cast<long long>(Value));
        return std::string(text, whole.ptr);
    }
    return FloatToStrShortest(Value);
}

void TServiceMetrics::SetPolled(std::vector<int32_t> Indices) {
    std::lock_guard<std::mutex> guard(FLock);
    FPolled = std::move(Indices);
}

// Count is added as given, whereas the time only ever moves forward. KnowNewestMessage() on its
// own sets the time without counting a message.
void TServiceMetrics::MessagesReceived(std::uint64_t Count, std::chrono::system_clock::time_point NewestAt) {
    FMessages += Count;
    KnowNewestMessage(NewestAt);
}

void TServiceMetrics::KnowNewestMessage(std::chrono::system_clock::time_point At) {
    const double seconds = std::chrono::duration<double>(At.time_since_epoch()).count();
    double known = FLastMessage.load();
    // Raises the stored time without a lock. When another thread changed it meanwhile, the failed
    // exchange loads the new value into known and the comparison runs again; if that value is
    // already as late as ours, the loop ends and leaves it.
    while (seconds > known && !FLastMessage.compare_exchange_weak(known, seconds)) {
    }
}

void TServiceMetrics::PollSucceeded(const std::vector<int32_t>& ReceivedIndices,
                                    std::chrono::system_clock::time_point At) {
    {
        std::lock_guard<std::mutex> guard(FLock);
        // Replaces the set rather than adding to it, so a monitor missing from this poll is no
        // longer served. The lock covers just this; the counters below change after it, and an
        // answer built in between can show the new indices with the old count.
        FLastPollIndices = std::set<int32_t>(ReceivedIndices.begin(), ReceivedIndices.end());
    }
    ++FPollsSucceeded;
    // Set nowhere else here, so failed and empty polls leave it alone and its age tells how long
    // good values have been missing.
    FLastGoodPoll = std::chrono::duration<double>(At.time_since_epoch()).count();
}

void TServiceMetrics::PollBroughtNothing() {
    {
        std::lock_guard<std::mutex> guard(FLock);
        // Without indices, AppendMonitorValues() writes headers but no values, and each polled
        // monitor shows as not received.
        FLastPollIndices.clear();
    }
    ++FPollsEmpty;
}

void TServiceMetrics::PollFailed() {
    {
        std::lock_guard<std::mutex> guard(FLock);
        // Same effect on the values as an empty poll; only the counter differs, which keeps an
        // unreachable service apart from one that has nothing to tell.
        FLastPollIndices.clear();
    }
    ++FPollsFailed;
}

void TServiceMetrics::RequestAnswered(std::string_view Kind, int Status) {
    std::lock_guard<std::mutex> guard(FLock);
    // The first answer of a kind and status creates its entry at zero before counting, so a pair
    // that never occurred has no series.
    ++FRequests[{std::string(Kind), Status}];
}

void TServiceMetrics::GraphRendered(std::chrono::duration<double> Took) {
    const double seconds = Took.count();
    std::lock_guard<std::mutex> guard(FLock);
    // The buckets are cumulative, so there is no break at the first match. With bounds of 0.1, 0.5
    // and 1, a render of 0.3 seconds would count in the last two. One slower than the largest
    // bound counts in no bucket, only in FRenderCount, which is written as the +Inf bucket.
    for (std::size_t i = 0; i < RenderBuckets.size(); ++i) {
        if (seconds <= RenderBuckets[i])
            ++FRenderBucketCounts[i];
    }
    ++FRenderCount;
    FRenderSeconds += seconds;
}

// FLock must not be held here: the parts that need it take it themselves, and a std::mutex cannot
// be taken twice by one thread. The answer is therefore no single snapshot, as an update may fall
// between two parts.
std::string TServiceMetrics::Text(const TMonitorList& Catalogue, const TRenderQueueFigures& Renders) const {
    std::string out;
    AppendMonitorValues(out, Catalogue);
    AppendPolledMonitors(out, Catalogue);
    AppendCounters(out);
    AppendSavesFailing(out);
    AppendMessages(out);
    AppendRequests(out);
    AppendRenderTimes(out);
    AppendRenderQueue(out, Renders);
    AppendHeader(out, "vyrmon_build_info", "gauge", "Version of the data service; always 1.");
    AppendSample(out, "vyrmon_build_info", "version=\"" + PrometheusLabelValue(VYRMON_VERSION) + "\"", 1);
    return out;
}

// Only monitors the last poll brought: a value that did not come is not
// served as if it were current. Each family is written whole, as the text
// format wants it.
void TServiceMetrics::AppendMonitorValues(std::string& Out, const TMonitorList& Catalogue) const {
    std::vector<int32_t> received;
    {
        std::lock_guard<std::mutex> guard(FLock);
        // The indices are copied so that catalogue lookups and text building run without the lock
        // and do not hold up a poll that reports its result.
        received.assign(FLastPollIndices.begin(), FLastPollIndices.end());
    }
    const std::vector<const TMonitor*> monitors = MonitorsOf(received, Catalogue);
    for (const TFamily& family : cMonitorFamilies) {
        AppendHeader(Out, family.Name, "gauge", family.Help);
        for (const TMonitor* monitor : monitors) {
            const TMetricValue metric = MonitorMetric(monitor->Einheit(), monitor->Realwert());
            // A monitor belongs to exactly one family, so it is written in one pass of the outer
            // loop and skipped in the others. A family without monitors still gets its header.
            if (metric.Family == family.Name)
                AppendSample(Out, family.Name, MonitorLabels(*monitor), metric.Value);
        }
    }
}

// Every polled monitor of the catalogue, brought or not: what it is, and
// whether the last poll brought it (a line that went dead shows as all 0).
void TServiceMetrics::AppendPolledMonitors(std::string& Out, const TMonitorList& Catalogue) const {
    std::vector<int32_t> polled;
    std::set<int32_t> received;
    {
        std::lock_guard<std::mutex> guard(FLock);
        // Both copies are made under one lock, so the polled list and the received set belong to
        // the same moment.
        polled = FPolled;
        received = FLastPollIndices;
    }
    // A monitor the com service brings without being in MonitorListe is
    // logged too, so it counts as polled here.
    polled.insert(polled.end(), received.begin(), received.end());
    // Received indices that were in the polled list already are dropped here as duplicates; the
    // polled ones keep their order and the extra ones follow.
    const std::vector<const TMonitor*> monitors = MonitorsOf(polled, Catalogue);
    AppendHeader(Out, "vyrmon_monitor_info", "gauge",
                 "A polled monitor of the catalogue with its kind and unit text; always 1.");
    for (const TMonitor* monitor : monitors)
        AppendSample(Out, "vyrmon_monitor_info",
                     MonitorLabels(*monitor) + ",kind=\"" + std::string(KindWord(monitor->Einheit())) +
                         "\",unit=\"" + PrometheusLabelValue(EinheitText(monitor->Einheit())) + "\"",
                     1);
    AppendHeader(Out, "vyrmon_monitor_received", "gauge",
                 "1 when the last poll brought a value of the polled monitor, 0 when not.");
    // A missing value is written as 0 rather than left out, so that a query can tell a silent
    // monitor from one that is not polled.
    for (const TMonitor* monitor : monitors)
        AppendSample(Out, "vyrmon_monitor_received", MonitorLabels(*monitor),
                     received.contains(monitor->MIndex()) ? 1 : 0);
}

void TServiceMetrics::AppendCounters(std::string& Out) const {
    AppendHeader(Out, "vyrmon_polls_total", "counter",
                 "Polls of the com service by result: success (brought values), empty (answered without "
                 "a value of a catalogue monitor), failure (no usable answer).");
    // All three results are written even while they are 0, so a rate over them works from the
    // first failure on.
    AppendSample(Out, "vyrmon_polls_total", "result=\"success\"",
                 static_cast<double>(FPollsSucceeded.load()));
    AppendSample(Out, "vyrmon_polls_total", "result=\"empty\"", static_cast<double>(FPollsEmpty.load()));
    AppendSample(Out, "vyrmon_polls_total", "result=\"failure\"", static_cast<double>(FPollsFailed.load()));
    AppendHeader(
        Out, "vyrmon_last_good_poll_timestamp_seconds", "gauge",
        "Unix time of the last poll that brought a value of a catalogue monitor; 0 before the first.");
    AppendSample(Out, "vyrmon_last_good_poll_timestamp_seconds", "", FLastGoodPoll.load());
    AppendCounter(Out, "vyrmon_samples_appended_total", "Samples added to the day history.",
                  FSamplesAppended.load());
    AppendCounter(Out, "vyrmon_day_file_save_failures_total", "Saves of a day file that failed.",
                  FSavesFailed.load());
    AppendCounter(Out, "vyrmon_day_file_written_bytes_total",
                  "Bytes written to the day files and the poll journal.", FBytesWritten.load());
}

// Both series are always there, so that an alert or the page reads 0 as
// "saved" rather than a missing series as nothing known.
void TServiceMetrics::AppendSavesFailing(std::string& Out) const {
    constexpr std::string_view name = "vyrmon_saves_failing";
    AppendHeader(Out, name, "gauge",
                 "1 while saves of these files fail (what they should hold waits in memory and is saved "
                 "again with every poll), 0 otherwise: day_files the values, messages the controller's "
                 "messages.");
    AppendSample(Out, name, "files=\"day_files\"", FDayFileSavesFailing.load() ? 1 : 0);
    AppendSample(Out, name, "files=\"messages\"", FMessageSavesFailing.load() ? 1 : 0);
}

void TServiceMetrics::AppendMessages(std::string& Out) const {
    AppendCounter(Out, "vyrmon_controller_messages_total", "Messages of the boiler controller received.",
                  FMessages.load());
    const double last = FLastMessage.load();
    // Zero stands for no message known; KnowNewestMessage() replaces it with the first time later
    // than the epoch.
    if (last == 0)
        return; // no message known: no time rather than 1970
    AppendHeader(Out, "vyrmon_controller_last_message_timestamp_seconds", "gauge",
                 "Unix time at which the newest message of the boiler controller arrived.");
    AppendSample(Out, "vyrmon_controller_last_message_timestamp_seconds", "", last);
}

void TServiceMetrics::AppendRequests(std::string& Out) const {
    AppendHeader(Out, "vyrmon_http_requests_total", "counter",
                 "Requests of the web port by kind and status code.");
    // Held for the whole loop, because RequestAnswered() may add an entry while the map is being
    // walked.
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
    // One lock over buckets, sum and count keeps them in step; a render recorded in between could
    // otherwise make the count disagree with its buckets.
    std::lock_guard<std::mutex> guard(FLock);
    const std::string bucket = std::string(name) + "_bucket";
    for (std::size_t i = 0; i < RenderBuckets.size(); ++i)
        AppendSample(Out, bucket, "le=\"" + PrometheusNumber(RenderBuckets[i]) + "\"",
                     static_cast<double>(FRenderBucketCounts[i]));
    // By the histogram format this bucket must equal the count, so both are written from
    // FRenderCount.
    AppendSample(Out, bucket, "le=\"+Inf\"", static_cast<double>(FRenderCount));
    AppendSample(Out, std::string(name) + "_sum", "", FRenderSeconds);
    AppendSample(Out, std::string(name) + "_count", "", static_cast<double>(FRenderCount));
}

// Waiting against places shows a busy evening before it refuses anyone: a
// request is refused (503, counted in vyrmon_http_requests_total) only when
// its turn could not come within its wait by the estimate.
void TServiceMetrics::AppendRenderQueue(std::string& Out, const TRenderQueueFigures& Renders) {
    // The figures come from the caller and no member is read, so no lock is needed. A further
    // gauge takes just one more entry in this table.
    const struct {
        std::string_view Name, Help;
        double Value;
    } gauges[] = {
        {"vyrmon_graph_renders_waiting", "Graph requests waiting for their turn to render.",
         static_cast<double>(Renders.Waiting)},
        {"vyrmon_graph_renders_running", "Graphs being rendered now.", static_cast<double>(Renders.Running)},
        {"vyrmon_graph_render_places", "Graphs that may be rendered at once.",
         static_cast<double>(Renders.Places)},
        {"vyrmon_graph_render_estimate_seconds",
         "What a render is taken to last when a request waits or is refused: the median of the last renders.",
         Renders.EstimateSeconds},
    };
    for (const auto& gauge : gauges) {
        AppendHeader(Out, gauge.Name, "gauge", gauge.Help);
        AppendSample(Out, gauge.Name, "", gauge.Value);
    }
}

} // namespace vyr
