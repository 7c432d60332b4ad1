#pragma once
// Where the data service publishes its values over MQTT: the file mqtt.json
// beside settings.dat. No file: no MQTT.
#include <cstdint>
#include <optional>
#include <string>

namespace vyr {

struct TMqttConfig {
    std::string Host = "localhost";
    int Port = 1883; // 8883 is the usual port with TLS
    std::string User;
    std::string Password; // read from PasswordFile, never from mqtt.json itself
    std::string TopicPrefix = "vyrmon";
    std::string Instance; // the boiler's name in topics and Home Assistant ids
    bool Tls = false;
    std::string CaFile;                            // with Tls; empty: the system's CA folder
    std::string DiscoveryPrefix = "homeassistant"; // empty: no Home Assistant discovery
    std::string PageUrl; // the boiler's page for Home Assistant's device link; empty: none
};

// Reads <Folder>mqtt.json. Nothing when the file does not exist; a file that
// is not a valid configuration raises EVyrError naming the file and the fault.
// Instance defaults to the folder's own name ("/var/lib/vyrmon/kessel/" ->
// "kessel").
std::optional<TMqttConfig> LoadMqttConfig(const std::string& Folder);

// Parses the text of mqtt.json; FileName only names it in errors.
TMqttConfig ParseMqttConfig(const std::string& Text, const std::string& FileName, const std::string& Folder);

// Only letters, digits, '-' and '_': what may stand in a topic level and an id.
bool IsTopicWord(const std::string& Text);

} // namespace vyr
