#pragma once
// Publishes the data service's values to an MQTT broker, retained, with an
// availability topic and its last will, and announces the polled monitors to
// Home Assistant (MQTT discovery) on each connect. The connection lives on
// its own thread (libmosquitto's loop) and reconnects with back-off; a poll
// never waits for the broker: while it is away, values are not queued, the
// latest ones go out on the next connect.
//
// The controller's messages go out as events and the latest one retained
// (see uHomeAssistant.h for how Home Assistant is told of them).
//
// Only what a poll brought goes out: nothing before the first poll, and a
// monitor that stops coming is not sent again (Home Assistant lets it
// expire). What this instance published before and no longer polls (a
// monitor taken out of MonitorListe, an entity that changed its component)
// is found among the retained messages on connect and removed.
#include "datasvc/publish/uHomeAssistant.h"
#include "datasvc/publish/uMqttConfig.h"
#include "shared/uControllerMessages.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace vyr {

// Texts of the topics and messages, without a connection.
class TMqttTopics {
  public:
    explicit TMqttTopics(TMqttConfig Config) : FConfig(std::move(Config)) {}
    std::string Availability() const;       // <prefix>/<instance>/status
    std::string State(int32_t Index) const; // <prefix>/<instance>/<index>
    std::string StatePrefix() const;        // <prefix>/<instance>/
    std::string StateFilter() const;        // <prefix>/<instance>/+
    std::string Message() const;            // <prefix>/<instance>/message
    std::string MessageEvent() const;       // <prefix>/<instance>/message/event
    // The monitor index a topic of StateFilter() names; nothing for status.
    std::optional<int32_t> IndexOfState(std::string_view Topic) const;
    // A value as Home Assistant reads it: '.' as separator, whatever the
    // locale; "None" (unknown) when it is not a number.
    static std::string ValueText(double Value);
    // The latest message as its retained topic carries it:
    // {"nr":7,"text":"...","time":"2026-12-16T19:20:01+01:00","unix_ms":...}.
    static std::string MessageText(const TControllerMessage& Message);
    // One message as an event: the same members and "event_type":"message".
    static std::string MessageEventText(const TControllerMessage& Message);

  private:
    TMqttConfig FConfig;
};

class TMqttPublisher {
  public:
    // Starts connecting in the background; Polled are the monitors that are
    // announced and published (the polled monitors of the catalogue).
    TMqttPublisher(TMqttConfig Config, std::vector<TMqttMonitor> Polled);
    // Says "offline" (when connected) and disconnects.
    ~TMqttPublisher();
    TMqttPublisher(const TMqttPublisher&) = delete;
    TMqttPublisher& operator=(const TMqttPublisher&) = delete;

    // The values of one poll, set before: Index -> shown value. Monitors
    // that are not polled are left out. Returns at once.
    void PublishValues(const std::map<int32_t, double>& Values);
    // New messages of the controller, oldest first: one event each, and the
    // newest retained on the message topic. Returns at once; while the
    // broker is away no event is queued, the newest goes out on connect.
    void PublishMessages(const std::vector<TControllerMessage>& Fresh);
    // The newest message kept from before the start: retained on connect,
    // no event.
    void KnowNewestMessage(const TControllerMessage& Newest);

  private:
    static void OnConnect(mosquitto* Client, void* Self, int Result);
    static void OnDisconnect(mosquitto* Client, void* Self, int Result);
    static void OnMessage(mosquitto* Client, void* Self, const mosquitto_message* Message);
    void SubscribeToEarlierAnnouncements();
    bool IsLeftOver(std::string_view Topic) const;
    void PublishAllLocked();
    void Publish(const std::string& Topic, const std::string& Payload, bool Retain = true);

    TMqttConfig FConfig;
    TMqttTopics FTopics;
    THomeAssistantDiscovery FDiscovery;
    std::vector<TMqttMonitor> FMonitors;
    std::set<int32_t> FPolled;           // the indices of FMonitors
    std::set<std::string> FConfigTopics; // of FMonitors
    mosquitto* FClient = nullptr;
    std::mutex FLock;
    bool FConnected = false;                        // under FLock
    std::map<int32_t, double> FLastValues;          // under FLock
    std::optional<TControllerMessage> FLastMessage; // under FLock
    // One line per change between connected and away.
    bool FToldAway = false; // under FLock
};

} // namespace vyr
