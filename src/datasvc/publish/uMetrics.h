#pragma once
// The data service's own figures for a Prometheus scrape of /metrics: the
// current values of the monitors of the last poll, and how the service fares
// (polls, samples, saves, requests, graph renders). Any thread may count; the
// text is made on a request thread.
//
// Values go out one family per quantity, in base units, so that a panel or
// an alert has one unit (MonitorFamilies):
//   vyrmon_monitor_temperature_celsius   degrees
//   vyrmon_monitor_ratio                 percent / 100
//   vyrmon_monitor_speed_rpm             speed
//   vyrmon_monitor_on                    pump on/off, switch: 1 on, 0 off
//   vyrmon_monitor_door_closed           door: 1 closed, 0 open
//   vyrmon_monitor_value                 the rest (state codes, unknown kinds)
// each with the labels index and name; vyrmon_monitor_info (1) carries the
// catalogue's texts of every polled monitor, vyrmon_monitor_received whether
// the last poll brought it. The controller's messages are counted in
// vyrmon_controller_messages_total, the newest one's time is
// vyrmon_controller_last_message_timestamp_seconds. vyrmon_saves_failing
// says whether the day files and the message files are being saved;
// vyrmon_graph_renders_waiting/_running/_places and
// vyrmon_graph_render_estimate_seconds how busy the graph renders are.
#include "datasvc/history/uHistoryCounters.h"
#include "shared/uMonitorData.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vyr {

// Where the graph renders stand when /metrics is asked for: how many run,
// may run at once and wait for their turn, and what a render is taken to last
// when a request is queued or refused.
struct TRenderQueueFigures {
    std::size_t Waiting = 0;
    unsigned Running = 0;
    unsigned Places = 0;
    double EstimateSeconds = 0;
};

class TServiceMetrics : public THistoryCounters {
  public:
    // Upper bounds of the render time buckets, in seconds (+Inf follows).
    static constexpr std::array<double, 10> RenderBuckets{0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};

    // The monitors the service polls (its MonitorListe), for the info and
    // received families.
    void SetPolled(std::vector<int32_t> Indices);
    // A poll that brought values of these catalogue monitors (set in the
    // catalogue before): a good poll.
    void PollSucceeded(const std::vector<int32_t>& ReceivedIndices, std::chrono::system_clock::time_point At);
    // The com service answered, but with no value of a catalogue monitor (a
    // dead line): not a good poll, nothing counts as received.
    void PollBroughtNothing();
    // A poll without usable answer: no monitor counts as received any more.
    void PollFailed();
    // New messages of the controller, the newest having arrived at NewestAt.
    void MessagesReceived(std::uint64_t Count, std::chrono::system_clock::time_point NewestAt);
    // The newest message kept from before the start: its time is known,
    // nothing is counted.
    void KnowNewestMessage(std::chrono::system_clock::time_point At);
    void SamplesAppended(std::uint64_t Count) override { FSamplesAppended += Count; }
    void SaveFailed() override { ++FSavesFailed; }
    void DayFileSavesFailing(bool Failing) override { FDayFileSavesFailing = Failing; }
    // True while the controller's messages cannot be saved.
    void MessageSavesFailing(bool Failing) { FMessageSavesFailing = Failing; }
    void BytesWritten(std::uint64_t Count) override { FBytesWritten += Count; }
    // Kind: what was asked for ("page", "graph", ...); Status: the HTTP status.
    void RequestAnswered(std::string_view Kind, int Status);
    void GraphRendered(std::chrono::duration<double> Took);

    // The text exposition format (version 0.0.4), monitors from Catalogue.
    std::string Text(const TMonitorList& Catalogue, const TRenderQueueFigures& Renders = {}) const;

  private:
    void AppendMonitorValues(std::string& Out, const TMonitorList& Catalogue) const;
    void AppendPolledMonitors(std::string& Out, const TMonitorList& Catalogue) const;
    void AppendCounters(std::string& Out) const;
    void AppendSavesFailing(std::string& Out) const;
    void AppendMessages(std::string& Out) const;
    void AppendRequests(std::string& Out) const;
    void AppendRenderTimes(std::string& Out) const;
    static void AppendRenderQueue(std::string& Out, const TRenderQueueFigures& Renders);

    mutable std::mutex FLock;
    std::set<int32_t> FLastPollIndices;                                    // under FLock
    std::vector<int32_t> FPolled;                                          // under FLock
    std::map<std::pair<std::string, int>, std::uint64_t> FRequests;        // (kind, status), under FLock
    std::array<std::uint64_t, RenderBuckets.size()> FRenderBucketCounts{}; // under FLock
    std::uint64_t FRenderCount = 0;                                        // under FLock
    double FRenderSeconds = 0;                                             // under FLock
    std::atomic<std::uint64_t> FPollsSucceeded{0};
    std::atomic<std::uint64_t> FPollsFailed{0};
    std::atomic<std::uint64_t> FPollsEmpty{0};
    std::atomic<double> FLastGoodPoll{0};
    std::atomic<std::uint64_t> FMessages{0};
    std::atomic<double> FLastMessage{0};
    std::atomic<std::uint64_t> FSamplesAppended{0};
    std::atomic<std::uint64_t> FSavesFailed{0};
    std::atomic<std::uint64_t> FBytesWritten{0};
    std::atomic<bool> FDayFileSavesFailing{false};
    std::atomic<bool> FMessageSavesFailing{false};
};

// The family a monitor's value goes out in, and the value in its base unit.
struct TMetricValue {
    std::string_view Family;
    double Value;
};
TMetricValue MonitorMetric(TEinheit Einheit, double Realwert);

// A label value as the text format wants it: backslash, quote and line feed escaped.
std::string PrometheusLabelValue(std::string_view Text);
// A sample value: shortest text that reads back the same double, "NaN", "+Inf", "-Inf".
std::string PrometheusNumber(double Value);

} // namespace vyr
