#pragma once
// What Home Assistant is told about one boiler over MQTT discovery: one
// retained config per polled monitor on
// <discovery prefix>/<component>/vyrmon_<instance>_<index>/config, all of
// them entities of one device "VYR-Mon <instance>".
//
// The state topics carry the shown value as a plain number for every kind
// (other subscribers read them as they are); the configs tell Home Assistant
// how to read it:
//
//   kind                      entity          reading
//   degrees                   sensor          temperature in °C, measurement
//   percent                   sensor          %, measurement
//   speed                     sensor          rpm, measurement
//   pump on/off, switch       binary_sensor   running: whole part 1 is on
//   door                      binary_sensor   door: whole part 1 is closed (off)
//   pump with several states  sensor          enum: the state texts, no statistics
//   unknown kind              sensor          the number, measurement
//
// The controller's messages are two more entities of the device: a sensor
// whose state is the latest message's text (its time and number as
// attributes, from the retained message topic), and an event entity that
// fires once per message (event type "message", text and time as its
// attributes).
//
// "None" on a state topic (a value that is not a number) makes the entity
// unknown; a monitor whose value stops coming turns unavailable after
// HaExpireAfterSeconds (its value is sent again with every poll).
#include "shared/uMonitorData.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vyr {

// A value re-sent every poll (10 s) keeps its entity available; five polls
// missed make it unavailable, within a minute of the last one.
inline constexpr int HaExpireAfterSeconds = 55;

// The one event type of the message event entity.
inline constexpr const char* cMessageEventType = "message";

// One monitor as it is announced and published.
struct TMqttMonitor {
    int32_t Index = 0;
    std::string Name;
    TEinheit Einheit = TEinheit::ehUnbekannt;
};

// The device all entities of one data service belong to.
struct THaDevice {
    std::string Instance;     // the boiler's name ("kessel"); a topic word
    std::string Version;      // of this program
    std::string ProgramUrl;   // where the program is described (origin)
    std::string PageUrl;      // the boiler's web page; empty when not known
    std::string StateTopic;   // "<prefix>/<instance>/", the index follows
    std::string Availability; // the topic that says online/offline
};

class THomeAssistantDiscovery {
  public:
    THomeAssistantDiscovery(std::string DiscoveryPrefix, THaDevice Device);

    // "sensor" or "binary_sensor", by the monitor's kind.
    static const char* Component(TEinheit Einheit);
    // "<prefix>/<component>/vyrmon_<instance>_<index>/config".
    std::string ConfigTopic(const TMqttMonitor& Monitor) const;
    // The retained config (JSON) of a monitor's entity.
    std::string ConfigMessage(const TMqttMonitor& Monitor) const;

    // The message sensor's and the message event's config topics and configs;
    // MessageTopic carries the latest message (JSON: text, time, unix_ms,
    // nr), EventTopic one event per message.
    std::string MessageSensorConfigTopic() const;
    std::string MessageSensorConfig(const std::string& MessageTopic) const;
    std::string MessageEventConfigTopic() const;
    std::string MessageEventConfig(const std::string& EventTopic) const;

    // The subscription that finds every config announced before, of any
    // instance and component.
    std::string ConfigFilter() const;
    // Whether a config topic names an entity of this instance
    // ("<prefix>/<any>/vyrmon_<instance>_<digits>/config"); another instance
    // whose name starts like this one ("kessel_2") does not match.
    bool IsOwnConfigTopic(std::string_view Topic) const;

  private:
    std::string ObjectId(int32_t Index) const;
    std::string MessageObjectId() const;
    // What every config of the device carries: availability, device, origin.
    void AddDeviceAndOrigin(nlohmann::json& Message) const;

    std::string FPrefix;
    THaDevice FDevice;
};

// An id as Home Assistant makes entity ids of it: lower case letters, digits
// and '_' ("vyrmon_Kessel-2_8" -> "vyrmon_kessel_2_8").
std::string HaSlug(std::string_view Text);

} // namespace vyr
