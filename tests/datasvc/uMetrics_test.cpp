/*
 * Checks the Prometheus text that TServiceMetrics builds from the events the service reports to
 * it. A test feeds events such as polls, appended samples, answered requests or failing saves into
 * one metrics object, then calls Text with a catalogue and looks for whole sample lines. The
 * metrics object keeps the counters, the set of polled indexes and what the last poll brought; the
 * monitors' names, units, factors and values come from the catalogue at the time of the call. So
 * SetPolled and a successful poll must both come before a monitor's value can appear.
 */
#include "datasvc/publish/uMetrics.h"

#include "support/Catalogue.h"

#include <gtest/gtest.h>

#include <limits>

namespace vyr {
namespace {

using test::AddMonitor;

// The line break belongs to the search, so a line ending in "1" is not found in one ending in
// "16". The start is not anchored: a text that is the tail of a longer line would match too.
bool Has(const std::string& text, const std::string& line) {
    return text.find(line + "\n") != std::string::npos;
}

// A value is served only while the last poll brought it, as shown (times
// its factor) in its quantity's family and base unit, with names that cannot
// break the line.
TEST(ServiceMetrics, MonitorValuesOnlyFromTheLastPoll) {
    TMonitorList catalogue;
    // Shown value is 123 * 0.5 = 61.5. The quotes and the backslash in the name must each come out
    // with a backslash before them, as the line break of the next name must come out as \n.
    AddMonitor(catalogue, 8, "Kessel \"oben\"\\1", TEinheit::ehGrad, 0.5, 123);
    AddMonitor(catalogue, 12, "Aussen\ntemperatur", TEinheit::ehGrad, 1, -4.25);
    AddMonitor(catalogue, 15, "Never", TEinheit::ehUnbekannt, 1, 7);
    // Repeats index 8: the first monitor in the catalogue gives the series, since two samples with
    // the same labels would clash.
    AddMonitor(catalogue, 8, "Second of index 8", TEinheit::ehGrad, 1, 99);
    TServiceMetrics metrics;
    // SetPolled says which monitors are asked for and so get a received series; PollSucceeded says
    // which of them answered.
    metrics.SetPolled({8, 12, 15});

    EXPECT_EQ(metrics.Text(catalogue).find("vyrmon_monitor_temperature_celsius{"), std::string::npos)
        << "no poll yet";
    // Leaves out 15, which was asked for, and names 99, which is neither asked for nor in the
    // catalogue.
    metrics.PollSucceeded({8, 12, 99},
                          std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)));
    const std::string text = metrics.Text(catalogue);
    EXPECT_TRUE(
        Has(text, "vyrmon_monitor_temperature_celsius{index=\"8\",name=\"Kessel \\\"oben\\\"\\\\1\"} 61.5"))
        << text;
    EXPECT_TRUE(
        Has(text, "vyrmon_monitor_temperature_celsius{index=\"12\",name=\"Aussen\\ntemperatur\"} -4.25"))
        << text;
    // A monitor of unknown unit would be served in vyrmon_monitor_value, so that is the family to
    // search for index 15.
    EXPECT_EQ(text.find("vyrmon_monitor_value{index=\"15\""), std::string::npos) << "not in the poll";
    EXPECT_EQ(text.find("Second of index 8"), std::string::npos) << "one series per index";
    EXPECT_TRUE(Has(text, "vyrmon_monitor_received{index=\"8\",name=\"Kessel \\\"oben\\\"\\\\1\"} 1"))
        << text;
    EXPECT_TRUE(Has(text, "vyrmon_monitor_received{index=\"15\",name=\"Never\"} 0")) << text;
    EXPECT_TRUE(Has(text, "vyrmon_last_good_poll_timestamp_seconds 1700000000")) << text;
    EXPECT_TRUE(Has(text, "vyrmon_polls_total{result=\"success\"} 1")) << text;

    // A dead line: the com service answers, without values.
    metrics.PollBroughtNothing();
    // The catalogue still holds the old values here; they must vanish from the text because the
    // last poll did not bring them, while the time of the last good poll stays.
    const std::string empty = metrics.Text(catalogue);
    EXPECT_EQ(empty.find("vyrmon_monitor_temperature_celsius{"), std::string::npos) << empty;
    EXPECT_TRUE(Has(empty, "vyrmon_monitor_received{index=\"8\",name=\"Kessel \\\"oben\\\"\\\\1\"} 0"))
        << empty;
    EXPECT_TRUE(Has(empty, "vyrmon_polls_total{result=\"empty\"} 1")) << empty;
    EXPECT_TRUE(Has(empty, "vyrmon_last_good_poll_timestamp_seconds 1700000000"))
        << "a poll without values is no good poll\n"
        << empty;

    metrics.PollFailed();
    const std::string failed = metrics.Text(catalogue);
    EXPECT_EQ(failed.find("vyrmon_monitor_temperature_celsius{"), std::string::npos)
        << "a failed poll brought nothing";
    EXPECT_TRUE(Has(failed, "vyrmon_polls_total{result=\"failure\"} 1")) << failed;
    EXPECT_TRUE(Has(failed, "vyrmon_last_good_poll_timestamp_seconds 1700000000")) << failed;
}

// One family per quantity, in its base unit; the info family tells what
// each polled monitor is.
TEST(ServiceMetrics, EveryKindInItsFamily) {
    struct TCase {
        TEinheit Einheit;
        double Realwert;
        const char* Line; // the sample of monitor 1
    };
    for (const TCase& c : {
             // A percentage becomes a ratio, 59 to 0.59. For pumps 1.7 still counts as on, but 2
             // as off, so "on" is not simply any value other than zero. The kind ehPuPumpe is no
             // on/off state and keeps its plain number.
             TCase{TEinheit::ehGrad, 61.5, "vyrmon_monitor_temperature_celsius{index=\"1\",name=\"M\"} 61.5"},
             TCase{TEinheit::ehProzent, 59, "vyrmon_monitor_ratio{index=\"1\",name=\"M\"} 0.59"},
             TCase{TEinheit::ehDrehzahl, 1500, "vyrmon_monitor_speed_rpm{index=\"1\",name=\"M\"} 1500"},
             TCase{TEinheit::ehPumpe, 1.7, "vyrmon_monitor_on{index=\"1\",name=\"M\"} 1"},
             TCase{TEinheit::ehPumpe, 2, "vyrmon_monitor_on{index=\"1\",name=\"M\"} 0"},
             TCase{TEinheit::ehSchalt, 0, "vyrmon_monitor_on{index=\"1\",name=\"M\"} 0"},
             TCase{TEinheit::ehTuer, 1, "vyrmon_monitor_door_closed{index=\"1\",name=\"M\"} 1"},
             TCase{TEinheit::ehPuPumpe, 61, "vyrmon_monitor_value{index=\"1\",name=\"M\"} 61"},
             TCase{TEinheit::ehUnbekannt, 47.1, "vyrmon_monitor_value{index=\"1\",name=\"M\"} 47.1"},
         }) {
        TMonitorList catalogue;
        AddMonitor(catalogue, 1, "M", c.Einheit, 1, c.Realwert);
        TServiceMetrics metrics;
        metrics.SetPolled({1});
        metrics.PollSucceeded({1}, std::chrono::system_clock::now());
        const std::string text = metrics.Text(catalogue);
        EXPECT_TRUE(Has(text, c.Line)) << c.Line << "\n" << text;
        std::size_t samples = 0;
        // The leading line break finds samples alone: HELP and TYPE lines start with "#", so the
        // family name does not follow the break there. Stepping on by one from each hit keeps the
        // search from finding the same sample again.
        for (std::size_t at = text.find("\nvyrmon_monitor_"); at != std::string::npos;
             at = text.find("\nvyrmon_monitor_", at + 1))
            ++samples;
        EXPECT_EQ(samples, 3u) << "one value, its info and received\n" << text;
    }
    TMonitorList catalogue;
    AddMonitor(catalogue, 8, "Kessel", TEinheit::ehGrad, 1, 60);
    TServiceMetrics metrics;
    // The info family needs no poll, just the polled set and the catalogue. Index 8 is given
    // twice, and 77 has no monitor that could supply a name, so it gets no series.
    metrics.SetPolled({8, 8, 77}); // 77: not in the catalogue
    const std::string text = metrics.Text(catalogue);
    EXPECT_TRUE(
        Has(text, "vyrmon_monitor_info{index=\"8\",name=\"Kessel\",kind=\"temperature\",unit=\"°\"} 1"))
        << text;
    EXPECT_EQ(text.find("index=\"77\""), std::string::npos) << text;
}

// Counters add up over calls, requests separately per pair of kind and code. The render of 30 ms
// lies above the 0.025 bound and below 0.05, so it counts from 0.05 upwards; the one of 20 s
// exceeds the 10 s bound and shows up in +Inf alone. The sum is 0.03 + 20 = 20.03 seconds.
TEST(ServiceMetrics, CountersRequestsAndRenderHistogram) {
    TServiceMetrics metrics;
    metrics.SamplesAppended(16);
    metrics.SamplesAppended(16);
    metrics.SaveFailed();
    metrics.BytesWritten(1000);
    metrics.RequestAnswered("graph", 200);
    metrics.RequestAnswered("graph", 200);
    metrics.RequestAnswered("page", 404);
    metrics.GraphRendered(std::chrono::milliseconds(30));
    metrics.GraphRendered(std::chrono::seconds(20));
    const std::string text = metrics.Text(TMonitorList{});
    for (const char* line :
         {"vyrmon_samples_appended_total 32", "vyrmon_day_file_save_failures_total 1",
          "vyrmon_day_file_written_bytes_total 1000",
          "vyrmon_http_requests_total{kind=\"graph\",code=\"200\"} 2",
          "vyrmon_http_requests_total{kind=\"page\",code=\"404\"} 1",
          // Buckets count every render at or below their bound.
          "vyrmon_graph_render_duration_seconds_bucket{le=\"0.025\"} 0",
          "vyrmon_graph_render_duration_seconds_bucket{le=\"0.05\"} 1",
          "vyrmon_graph_render_duration_seconds_bucket{le=\"10\"} 1",
          "vyrmon_graph_render_duration_seconds_bucket{le=\"+Inf\"} 2",
          "vyrmon_graph_render_duration_seconds_sum 20.03", "vyrmon_graph_render_duration_seconds_count 2",
          "# TYPE vyrmon_graph_render_duration_seconds histogram"})
        EXPECT_TRUE(Has(text, line)) << line << "\n" << text;
}

// The newest message's time only moves forward: a message from before the
// start that is older than one received does not take its place.
TEST(ServiceMetrics, ControllerMessagesCountedWithTheNewestTime) {
    TServiceMetrics metrics;
    std::string text = metrics.Text(TMonitorList{});
    EXPECT_TRUE(Has(text, "vyrmon_controller_messages_total 0")) << text;
    EXPECT_EQ(text.find("vyrmon_controller_last_message_timestamp_seconds"), std::string::npos)
        << "a time was served before any message was known";
    using std::chrono::system_clock;
    // KnowNewestMessage sets a time without counting, so the total stays at the 2 messages
    // received. The last call is 701.5 s older than the newest received one and must change
    // nothing.
    metrics.KnowNewestMessage(system_clock::time_point(std::chrono::seconds(1797448000)));
    metrics.MessagesReceived(2, system_clock::time_point(std::chrono::milliseconds(1797448801500)));
    metrics.KnowNewestMessage(system_clock::time_point(std::chrono::seconds(1797448100)));
    text = metrics.Text(TMonitorList{});
    EXPECT_TRUE(Has(text, "vyrmon_controller_messages_total 2")) << text;
    EXPECT_TRUE(Has(text, "vyrmon_controller_last_message_timestamp_seconds 1797448801.5")) << text;
}

// Both kinds of files always have their series, 1 exactly while their
// saves fail.
TEST(ServiceMetrics, SavesFailingPerKindOfFiles) {
    struct TCase {
        bool DayFiles;
        bool Messages;
    };
    TServiceMetrics metrics;
    // One metrics object runs through the whole sequence, so each flag is seen rising and falling
    // again while the other one holds its state. The first round also shows that the series exist,
    // with 0, before anything has failed.
    for (const TCase& c : {TCase{false, false}, TCase{true, false}, TCase{true, true}, TCase{false, true},
                           TCase{false, false}}) {
        metrics.DayFileSavesFailing(c.DayFiles);
        metrics.MessageSavesFailing(c.Messages);
        const std::string text = metrics.Text(TMonitorList{});
        const std::string at = std::string(c.DayFiles ? "day files failing" : "day files saved") + ", " +
                               (c.Messages ? "messages failing" : "messages saved") + "\n" + text;
        EXPECT_TRUE(Has(text, "# TYPE vyrmon_saves_failing gauge")) << at;
        EXPECT_NE(text.find("# HELP vyrmon_saves_failing 1 while saves of these files fail"),
                  std::string::npos)
            << at;
        EXPECT_TRUE(
            Has(text, std::string("vyrmon_saves_failing{files=\"day_files\"} ") + (c.DayFiles ? "1" : "0")))
            << at;
        EXPECT_TRUE(
            Has(text, std::string("vyrmon_saves_failing{files=\"messages\"} ") + (c.Messages ? "1" : "0")))
            << at;
    }
}

// Infinities and NaN need the spellings of the Prometheus text format. A timestamp with a fraction
// must keep its digits, 1700000000.25, while 1e21 may use an exponent.
TEST(ServiceMetrics, NumbersInTheTextFormat) {
    struct TCase {
        double Value;
        const char* Text;
    };
    for (const TCase& c :
         {TCase{0, "0"}, TCase{21.5, "21.5"}, TCase{-0.1, "-0.1"}, TCase{1e21, "1e+21"},
          TCase{1700000000.25, "1700000000.25"}, TCase{std::numeric_limits<double>::infinity(), "+Inf"},
          TCase{-std::numeric_limits<double>::infinity(), "-Inf"},
          TCase{std::numeric_limits<double>::quiet_NaN(), "NaN"}})
        EXPECT_EQ(PrometheusNumber(c.Value), c.Text) << c.Text;
}

} // namespace
} // namespace vyr
