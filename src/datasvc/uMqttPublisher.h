#pragma once
// Publishes the data service's values to an MQTT broker, retained, with an
// availability topic and its last will, and announces every monitor to Home
// Assistant (MQTT discovery) on each connect. The connection lives on its own
// thread (libmosquitto's loop) and reconnects with back-off; a poll never
// waits for the broker: while it is away, values are not queued, the latest
// ones go out on the next connect.
#include "datasvc/uMqttConfig.h"
#include "shared/uMonitorData.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct mosquitto;

namespace vyr {

// One monitor as it is announced and published.
struct TMqttMonitor {
    int32_t Index = 0;
    std::string Name;
    TEinheit Einheit = TEinheit::ehUnbekannt;
};

// Texts of the topics and messages, without a connection.
class TMqttTopics {
  public:
    explicit TMqttTopics(TMqttConfig Config) : FConfig(std::move(Config)) {}
    std::string Availability() const;                // <prefix>/<instance>/status
    std::string State(int32_t Index) const;          // <prefix>/<instance>/<index>
    std::string DiscoveryTopic(int32_t Index) const; // homeassistant/sensor/vyrmon_<instance>_<index>/config
    std::string DiscoveryMessage(const TMqttMonitor& Monitor) const;
    // A value as Home Assistant reads it: '.' as separator, whatever the locale.
    static std::string ValueText(double Value);

  private:
    TMqttConfig FConfig;
};

class TMqttPublisher {
  public:
    // Starts connecting in the background; Catalogue's monitors are announced.
    TMqttPublisher(TMqttConfig Config, const TMonitorList& Catalogue);
    // Says "offline" (when connected) and disconnects.
    ~TMqttPublisher();
    TMqttPublisher(const TMqttPublisher&) = delete;
    TMqttPublisher& operator=(const TMqttPublisher&) = delete;

    // The values of one good poll: Index -> shown value. Returns at once.
    void PublishValues(const std::map<int32_t, double>& Values);

  private:
    static void OnConnect(mosquitto* Client, void* Self, int Result);
    static void OnDisconnect(mosquitto* Client, void* Self, int Result);
    void PublishAllLocked();
    void Publish(const std::string& Topic, const std::string& Payload);

    TMqttConfig FConfig;
    TMqttTopics FTopics;
    std::vector<TMqttMonitor> FMonitors;
    mosquitto* FClient = nullptr;
    std::mutex FLock;
    bool FConnected = false;               // under FLock
    std::map<int32_t, double> FLastValues; // under FLock
    // One line per change between connected and away.
    bool FToldAway = false; // under FLock
};

} // namespace vyr
