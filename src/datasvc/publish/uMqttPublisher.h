#pragma once
// Publishes the data service's values to an MQTT broker, retained, with an
// availability topic and its last will, and announces the polled monitors to
// Home Assistant (MQTT discovery) on each connect. The connection lives on
// its own thread (libmosquitto's loop) and reconnects with back-off; a poll
// never waits for the broker: while it is away, values are not queued, the
// latest ones go out on the next connect.
//
// Only what a poll brought goes out: nothing before the first poll, and a
// monitor that stops coming is not sent again (Home Assistant lets it
// expire). What this instance published before and no longer polls (a
// monitor taken out of MonitorListe, an entity that changed its component)
// is found among the retained messages on connect and removed.
#include "datasvc/publish/uHomeAssistant.h"
#include "datasvc/publish/uMqttConfig.h"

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
    // The monitor index a topic of StateFilter() names; nothing for status.
    std::optional<int32_t> IndexOfState(std::string_view Topic) const;
    // A value as Home Assistant reads it: '.' as separator, whatever the
    // locale; "None" (unknown) when it is not a number.
    static std::string ValueText(double Value);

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

  private:
    static void OnConnect(mosquitto* Client, void* Self, int Result);
    static void OnDisconnect(mosquitto* Client, void* Self, int Result);
    static void OnMessage(mosquitto* Client, void* Self, const mosquitto_message* Message);
    void SubscribeToEarlierAnnouncements();
    bool IsLeftOver(std::string_view Topic) const;
    void PublishAllLocked();
    void Publish(const std::string& Topic, const std::string& Payload);

    TMqttConfig FConfig;
    TMqttTopics FTopics;
    THomeAssistantDiscovery FDiscovery;
    std::vector<TMqttMonitor> FMonitors;
    std::set<int32_t> FPolled;           // the indices of FMonitors
    std::set<std::string> FConfigTopics; // of FMonitors
    mosquitto* FClient = nullptr;
    std::mutex FLock;
    bool FConnected = false;               // under FLock
    std::map<int32_t, double> FLastValues; // under FLock
    // One line per change between connected and away.
    bool FToldAway = false; // under FLock
};

} // namespace vyr
