#include "datasvc/uMqttConfig.h"
#include "datasvc/uMqttPublisher.h"
#include "platform/core/Errors.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <limits>

namespace vyr {
namespace {

TEST(MqttConfig, AbsentFileMeansOff) {
    test::TTempFolder folder;
    EXPECT_FALSE(LoadMqttConfig(folder.FolderWithSlash()).has_value());
}

TEST(MqttConfig, DefaultsAndPasswordFromItsOwnFile) {
    test::TTempFolder folder;
    std::ofstream(folder.File("secret")) << "geheim\n";
    const TMqttConfig config =
        ParseMqttConfig(R"({"Host": "broker.local", "User": "vyr", "PasswordFile": ")" +
                            folder.File("secret").string() + R"("})",
                        "mqtt.json", "/var/lib/vyrmon/kessel/");
    EXPECT_EQ(config.Host, "broker.local");
    EXPECT_EQ(config.Port, 1883);
    EXPECT_EQ(config.Password, "geheim");
    EXPECT_EQ(config.Instance, "kessel") << "the folder names the boiler";
    EXPECT_EQ(config.TopicPrefix, "vyrmon");
    EXPECT_EQ(config.DiscoveryPrefix, "homeassistant");
    EXPECT_FALSE(config.Tls);
}

// Every fault is refused with the file's name and what is wrong in it.
TEST(MqttConfig, FaultsNameTheFileAndTheField) {
    struct TCase {
        const char* Text;
        const char* Says;
    };
    for (const TCase& c :
         {TCase{"{", "not JSON"}, TCase{"[1]", "not a JSON object"},
          TCase{R"({"Port": "x"})", "\"Port\" has the wrong type"},
          TCase{R"({"Port": 70000})", "\"Port\" must be"}, TCase{R"({"Host": ""})", "\"Host\" is empty"},
          TCase{R"({"Password": "geheim"})", "PasswordFile"},
          TCase{R"({"Instance": "a/b"})", "\"Instance\" \"a/b\""},
          TCase{R"({"TopicPrefix": "#"})", "\"TopicPrefix\""},
          TCase{R"({"PasswordFile": "/nonexistent/secret"})", "does not exist"}}) {
        try {
            ParseMqttConfig(c.Text, "/srv/k/mqtt.json", "/srv/k/");
            ADD_FAILURE() << c.Text << " was accepted";
        } catch (const EVyrError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find("/srv/k/mqtt.json"), std::string::npos) << what;
            EXPECT_NE(what.find(c.Says), std::string::npos) << c.Text << ": " << what;
            EXPECT_EQ(what.find("geheim"), std::string::npos) << "a password is never repeated: " << what;
        }
    }
}

TEST(MqttTopics, DiscoveryAnnouncesASensorOfTheDevice) {
    TMqttConfig config;
    config.Instance = "kessel";
    const TMqttTopics topics(config);
    EXPECT_EQ(topics.State(8), "vyrmon/kessel/8");
    EXPECT_EQ(topics.Availability(), "vyrmon/kessel/status");
    EXPECT_EQ(topics.DiscoveryTopic(8), "homeassistant/sensor/vyrmon_kessel_8/config");

    const auto temperature = nlohmann::json::parse(
        topics.DiscoveryMessage({8, "Kessel\xE4", TEinheit::ehGrad})); // a stray Latin-1 byte
    EXPECT_EQ(temperature["unique_id"], "vyrmon_kessel_8");
    EXPECT_EQ(temperature["state_topic"], "vyrmon/kessel/8");
    EXPECT_EQ(temperature["availability_topic"], "vyrmon/kessel/status");
    EXPECT_EQ(temperature["unit_of_measurement"], "\xC2\xB0"
                                                  "C");
    EXPECT_EQ(temperature["device_class"], "temperature");
    EXPECT_EQ(temperature["state_class"], "measurement");
    EXPECT_EQ(temperature["device"]["identifiers"][0], "vyrmon_kessel");

    const auto pump = nlohmann::json::parse(topics.DiscoveryMessage({22, "Pumpe", TEinheit::ehPumpe}));
    EXPECT_FALSE(pump.contains("device_class")) << "only plain kinds get a class";
    EXPECT_FALSE(pump.contains("unit_of_measurement"));
}

TEST(MqttTopics, ValuesAreNumbersWhateverTheLocale) {
    EXPECT_EQ(TMqttTopics::ValueText(21.5), "21.5");
    EXPECT_EQ(TMqttTopics::ValueText(-8), "-8");
    EXPECT_EQ(TMqttTopics::ValueText(std::numeric_limits<double>::infinity()), "unknown");
}

} // namespace
} // namespace vyr
