/*
 * Checks MQTT settings, topics, payloads and Home Assistant discovery configs purely through
 * strings, without connecting to a broker. Settings come from inline JSON or a temporary folder
 * and have to arrive as a filled config or as an exception. A config then feeds the topic builder,
 * while the discovery tests start from the device description that Kessel() returns. Payloads are
 * parsed back into JSON before comparison, so key order and spacing are free to change. The tests
 * share no mutable state and can run in any order.
 */
#include "datasvc/publish/uMqttConfig.h"
#include "datasvc/publish/uMqttPublisher.h"
#include "platform/core/Errors.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <limits>

namespace vyr {
namespace {

// A folder without settings is a normal state, reported as an empty optional. The faults tested
// further down throw instead, so a caller can tell "switched off" from "wrongly set up".
TEST(MqttConfig, AbsentFileMeansOff) {
    test::TTempFolder folder;
    EXPECT_FALSE(LoadMqttConfig(folder.FolderWithSlash()).has_value());
}

TEST(MqttConfig, DefaultsAndPasswordFromItsOwnFile) {
    test::TTempFolder folder;
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // parser opens the file. The newline is part of the test, since the password expected below
    // lacks it.
    std::ofstream(folder.File("secret")) << "geheim\n";
    // The JSON gives no Instance, so the parser takes the last part of the folder path:
    // "/var/lib/vyrmon/kessel/" gives "kessel", the trailing slash not counting as an empty name.
    const TMqttConfig config =
        ParseMqttConfig(R"({"Host": "broker.local", "User": "vyr", "PasswordFile": ")" +
                            folder.File("secret").string() + R"("})",
                        "mqtt.json", "/var/lib/vyrmon/kessel/");
    EXPECT_EQ(config.Host, "broker.local");
    // Port is absent from the JSON; 1883 is the usual port for MQTT without TLS and so goes
    // together with the Tls default checked below.
    EXPECT_EQ(config.Port, 1883);
    EXPECT_EQ(config.Password, "geheim");
    EXPECT_EQ(config.Instance, "kessel") << "the folder names the boiler";
    EXPECT_EQ(config.TopicPrefix, "vyrmon");
    EXPECT_EQ(config.DiscoveryPrefix, "homeassistant");
    EXPECT_FALSE(config.Tls);
}

// Every fault is refused with the file's name and what is wrong in it.
TEST(MqttConfig, FaultsNameTheFileAndTheField) {
    // Says is a fragment to be found somewhere in the exception's text, so the wording around it
    // can change without touching the table.
    struct TCase {
        const char* Text;
        const char* Says;
    };
    // Several refusals follow from the protocols: 70000 is above 65535, the highest TCP port; the
    // slash in "a/b" would add a topic level; "#" is an MQTT wildcard and not allowed in a topic
    // that is published to.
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
            // Reached when the parser did not throw. ADD_FAILURE records that and lets the loop go
            // on, so one run shows each case that was wrongly accepted.
            ADD_FAILURE() << c.Text << " was accepted";
        } catch (const EVyrError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find("/srv/k/mqtt.json"), std::string::npos) << what;
            EXPECT_NE(what.find(c.Says), std::string::npos) << c.Text << ": " << what;
            // Among these inputs "geheim" occurs in the Password case alone, so that is where this
            // check can fail. Quoting the offending value is fine elsewhere, and the Instance case
            // even expects it.
            EXPECT_EQ(what.find("geheim"), std::string::npos) << "a password is never repeated: " << what;
        }
    }
}

TEST(MqttConfig, PageUrlIsAWebAddress) {
    EXPECT_EQ(ParseMqttConfig(R"({"PageUrl": "http://kessel.local:8080/"})", "mqtt.json", "/k/").PageUrl,
              "http://kessel.local:8080/");
    // Three different reasons to refuse: no scheme, a scheme that is not a web one, and a space
    // inside the host.
    for (const char* wrong : {R"({"PageUrl": "kessel.local"})", R"({"PageUrl": "javascript:void"})",
                              R"({"PageUrl": "http://a b/"})"})
        EXPECT_THROW(ParseMqttConfig(wrong, "mqtt.json", "/k/"), EVyrError) << wrong;
}

TEST(MqttTopics, StateTopicsAndValues) {
    TMqttConfig config;
    config.Instance = "kessel";
    const TMqttTopics topics(config);
    EXPECT_EQ(topics.State(8), "vyrmon/kessel/8");
    EXPECT_EQ(topics.Availability(), "vyrmon/kessel/status");
    EXPECT_EQ(topics.StateFilter(), "vyrmon/kessel/+");
    EXPECT_EQ(topics.IndexOfState("vyrmon/kessel/102"), 102);
    // The "+" of the state filter matches one whole level, so "status" arrives through the same
    // subscription and has to be sorted out here. The others are an empty index, a sign, trailing
    // characters, an instance whose name merely begins alike, and a number too large for a 32-bit
    // int.
    for (const char* other : {"vyrmon/kessel/status", "vyrmon/kessel/", "vyrmon/kessel/-1",
                              "vyrmon/kessel/8x", "vyrmon/kessel2/8", "vyrmon/kessel/99999999999"})
        EXPECT_FALSE(topics.IndexOfState(other).has_value()) << other;

    // Whole numbers come out without a decimal point, as -8 shows. Infinity and NaN have no
    // numeric text, hence the word "None" for them.
    EXPECT_EQ(TMqttTopics::ValueText(21.5), "21.5");
    EXPECT_EQ(TMqttTopics::ValueText(-8), "-8");
    EXPECT_EQ(TMqttTopics::ValueText(std::numeric_limits<double>::infinity()), "None") << "unknown to HA";
    EXPECT_EQ(TMqttTopics::ValueText(std::numeric_limits<double>::quiet_NaN()), "None");
}

// The message topics are beside the state topics but never taken for one;
// a message goes out as JSON with its text and time, an event with its type.
TEST(MqttTopics, MessageTopicsAndPayloads) {
    TMqttConfig config;
    config.Instance = "kessel";
    const TMqttTopics topics(config);
    EXPECT_EQ(topics.Message(), "vyrmon/kessel/message");
    EXPECT_EQ(topics.MessageEvent(), "vyrmon/kessel/message/event");
    // "vyrmon/kessel/message" also matches the filter "vyrmon/kessel/+", so the index parser must
    // turn it down. The event topic lies one level deeper, where that filter does not reach.
    EXPECT_FALSE(topics.IndexOfState(topics.Message()).has_value());

    // The text holds a two-byte UTF-8 letter and quotation marks, so it survives the round trip
    // only if the payload is properly escaped. The time in milliseconds does not fit into 32 bits,
    // which would expose a narrowing conversion.
    const TControllerMessage message{7, 1797448801123, "St\xC3\xB6rung \"F 21\""};
    const auto latest = nlohmann::json::parse(TMqttTopics::MessageText(message));
    EXPECT_EQ(latest["text"], message.Text);
    EXPECT_EQ(latest["nr"], 7);
    EXPECT_EQ(latest["unix_ms"], 1797448801123);
    // Compared with the helper's result and not with a fixed string, because local time depends on
    // the time zone of the machine running the test.
    EXPECT_EQ(latest["time"], LocalIsoTime(message.UnixMs));
    EXPECT_FALSE(latest.contains("event_type"));
    const auto event = nlohmann::json::parse(TMqttTopics::MessageEventText(message));
    EXPECT_EQ(event["event_type"], "message");
    EXPECT_EQ(event["text"], message.Text);
}

// The name has a capital letter and a hyphen, which lets the tests tell ids that keep it as it is
// from entity ids that turn it into a slug. An empty PageUrl stands for no known page address.
THaDevice Kessel(std::string PageUrl = {}) {
    return {"Kessel-2",
            "1.0",
            "https://vyrmon.example/",
            std::move(PageUrl),
            "vyrmon/Kessel-2/",
            "vyrmon/Kessel-2/status"};
}

// Each kind of value becomes the entity Home Assistant has for it.
TEST(HomeAssistantDiscovery, EveryKindItsEntity) {
    // The empty strings match the default given to config.value() below, so a key that is left out
    // and a key with an empty text both pass as "none".
    struct TCase {
        TEinheit Einheit;
        const char* Component;
        const char* DeviceClass; // "" for none
        const char* Unit;        // "" for none
        bool Statistics;         // state_class measurement
        bool Template;           // value_template
    };
    const THomeAssistantDiscovery discovery("homeassistant", Kessel());
    // The degree sign is split from "C" because C is a hex digit and would be read into the
    // escape. The value 42 lies outside the named units and must be treated like ehUnbekannt: a
    // plain sensor with statistics, without class or unit.
    for (const TCase& c : {
             TCase{TEinheit::ehGrad, "sensor", "temperature",
                   "\xC2\xB0"
                   "C",
                   true, false},
             TCase{TEinheit::ehProzent, "sensor", "", "%", true, false},
             TCase{TEinheit::ehDrehzahl, "sensor", "", "rpm", true, false},
             TCase{TEinheit::ehSchalt, "binary_sensor", "running", "", false, true},
             TCase{TEinheit::ehPumpe, "binary_sensor", "running", "", false, true},
             TCase{TEinheit::ehTuer, "binary_sensor", "door", "", false, true},
             TCase{TEinheit::ehPuPumpe, "sensor", "enum", "", false, true},
             TCase{TEinheit::ehUnbekannt, "sensor", "", "", true, false},
             TCase{static_cast<TEinheit>(42), "sensor", "", "", true, false},
         }) {
        // The byte E4 at the end is not valid UTF-8, and nlohmann's dump() throws on that by
        // default. ConfigMessage therefore has to deal with it for the parse below to succeed.
        const TMqttMonitor monitor{8, "Kessel\xE4", c.Einheit}; // a stray Latin-1 byte
        const std::string what = EinheitName(c.Einheit);
        EXPECT_EQ(discovery.ConfigTopic(monitor),
                  std::string("homeassistant/") + c.Component + "/vyrmon_Kessel-2_8/config")
            << what;
        const auto config = nlohmann::json::parse(discovery.ConfigMessage(monitor));
        EXPECT_EQ(config.value("device_class", ""), c.DeviceClass) << what;
        EXPECT_EQ(config.value("unit_of_measurement", ""), c.Unit) << what;
        EXPECT_EQ(config.contains("state_class"), c.Statistics) << what;
        EXPECT_EQ(config.contains("value_template"), c.Template) << what;
        EXPECT_FALSE(config.contains("object_id")) << "ignored by Home Assistant since 2026.4";
        // The entity id is the lower-case slug with the hyphen replaced, while unique_id keeps the
        // instance name unchanged.
        EXPECT_EQ(config["default_entity_id"], std::string(c.Component) + ".vyrmon_kessel_2_8") << what;
        EXPECT_EQ(config["unique_id"], "vyrmon_Kessel-2_8");
        EXPECT_EQ(config["state_topic"], "vyrmon/Kessel-2/8");
        EXPECT_EQ(config["availability_topic"], "vyrmon/Kessel-2/status");
        // expire_after counts seconds. The two bounds accept 11 to 60, so the exact number may be
        // tuned within them.
        EXPECT_GT(config["expire_after"].get<int>(), 10) << "longer than a poll";
        EXPECT_LE(config["expire_after"].get<int>(), 60) << "unavailable within a minute";
    }
    // An enum sensor may only report states listed in its options, so the texts the template
    // produces from raw numbers must agree with that list, as 61 and "auf Hand" do.
    const auto pumpState = nlohmann::json::parse(discovery.ConfigMessage({4, "Pumpe", TEinheit::ehPuPumpe}));
    EXPECT_EQ(pumpState["options"],
              nlohmann::json::parse(R"(["Über TmpLad", "Ein", "Aus", "RLM öffnet", "auf Hand"])"));
    EXPECT_NE(pumpState["value_template"].get<std::string>().find("61: 'auf Hand'"), std::string::npos);
}

TEST(HomeAssistantDiscovery, DeviceAndOrigin) {
    const auto plain = nlohmann::json::parse(
        THomeAssistantDiscovery("homeassistant", Kessel()).ConfigMessage({8, "K", TEinheit::ehGrad}));
    EXPECT_EQ(plain["device"]["identifiers"][0], "vyrmon_Kessel-2");
    EXPECT_EQ(plain["device"]["name"], "VYR-Mon Kessel-2");
    EXPECT_EQ(plain["device"]["sw_version"], "1.0");
    EXPECT_FALSE(plain["device"].contains("configuration_url")) << "no page address known";
    EXPECT_EQ(plain["origin"]["name"], "VYR-Mon");
    EXPECT_EQ(plain["origin"]["sw_version"], "1.0");
    EXPECT_EQ(plain["origin"]["support_url"], "https://vyrmon.example/");

    // Same device apart from the page address, so configuration_url depends on that address alone.
    const auto linked =
        nlohmann::json::parse(THomeAssistantDiscovery("homeassistant", Kessel("http://k:8080/"))
                                  .ConfigMessage({8, "K", TEinheit::ehGrad}));
    EXPECT_EQ(linked["device"]["configuration_url"], "http://k:8080/");
}

// The messages are a text sensor and an event entity of the same device,
// neither of them taken for a monitor's config that is left over.
TEST(HomeAssistantDiscovery, MessageSensorAndEvent) {
    const THomeAssistantDiscovery discovery("homeassistant", Kessel());
    EXPECT_EQ(discovery.MessageSensorConfigTopic(), "homeassistant/sensor/vyrmon_Kessel-2_message/config");
    EXPECT_EQ(discovery.MessageEventConfigTopic(), "homeassistant/event/vyrmon_Kessel-2_message/config");
    // The message configs end in "_message" where a monitor's config has its number; that is what
    // keeps them out of the leftovers.
    EXPECT_FALSE(discovery.IsOwnConfigTopic(discovery.MessageSensorConfigTopic()));
    EXPECT_FALSE(discovery.IsOwnConfigTopic(discovery.MessageEventConfigTopic()));

    const auto sensor = nlohmann::json::parse(discovery.MessageSensorConfig("vyrmon/Kessel-2/message"));
    EXPECT_EQ(sensor["default_entity_id"], "sensor.vyrmon_kessel_2_message");
    EXPECT_EQ(sensor["state_topic"], "vyrmon/Kessel-2/message");
    // State and attributes share one topic: the template picks the text as state, and the JSON
    // object as a whole supplies the attributes.
    EXPECT_EQ(sensor["json_attributes_topic"], "vyrmon/Kessel-2/message");
    EXPECT_EQ(sensor["value_template"], "{{ value_json.text }}");
    EXPECT_FALSE(sensor.contains("state_class")) << "a text has no statistics";
    EXPECT_FALSE(sensor.contains("expire_after")) << "the latest message stays true until the next";

    const auto event = nlohmann::json::parse(discovery.MessageEventConfig("vyrmon/Kessel-2/message/event"));
    EXPECT_EQ(event["default_entity_id"], "event.vyrmon_kessel_2_message");
    // This list must contain the event_type that MessageEventText writes, which is "message".
    EXPECT_EQ(event["event_types"], nlohmann::json::array({"message"}));
    EXPECT_EQ(event["state_topic"], "vyrmon/Kessel-2/message/event");
    EXPECT_NE(event["unique_id"], sensor["unique_id"]);
    for (const auto* config : {&sensor, &event}) {
        EXPECT_EQ((*config)["availability_topic"], "vyrmon/Kessel-2/status");
        EXPECT_EQ((*config)["device"]["identifiers"][0], "vyrmon_Kessel-2");
        EXPECT_EQ((*config)["origin"]["name"], "VYR-Mon");
    }
}

// Configs left by an earlier run of this instance are found among all
// retained configs; those of another instance never.
TEST(HomeAssistantDiscovery, OwnConfigTopics) {
    const THomeAssistantDiscovery discovery("homeassistant", Kessel());
    // The two wildcards stand for component and object id, so configs of other devices arrive as
    // well and IsOwnConfigTopic has to pick out its own.
    EXPECT_EQ(discovery.ConfigFilter(), "homeassistant/+/+/config");
    for (const char* own : {"homeassistant/sensor/vyrmon_Kessel-2_8/config",
                            "homeassistant/binary_sensor/vyrmon_Kessel-2_102/config"})
        EXPECT_TRUE(discovery.IsOwnConfigTopic(own)) << own;
    // The first entry is what an instance named "Kessel-2_2" would publish for monitor 8: after
    // the own prefix only digits may follow, and "2_8" is not a number. The rest vary one part
    // each, among them an empty index, another instance, a different ending and a level too few.
    for (const char* other :
         {"homeassistant/sensor/vyrmon_Kessel-2_2_8/config", "homeassistant/sensor/vyrmon_Kessel-2_/config",
          "homeassistant/sensor/vyrmon_Kessel-2_8x/config", "homeassistant/sensor/vyrmon_Kessel-3_8/config",
          "homeassistant/sensor/vyrmon_Kessel-2_8/state", "other/sensor/vyrmon_Kessel-2_8/config",
          "homeassistant/vyrmon_Kessel-2_8/config", "homeassistant/sensor/zigbee_8/config"})
        EXPECT_FALSE(discovery.IsOwnConfigTopic(other)) << other;
}

TEST(HomeAssistantDiscovery, SlugsAsHomeAssistantMakesThem) {
    EXPECT_EQ(HaSlug("vyrmon_Kessel-2_8"), "vyrmon_kessel_2_8");
    // A text that already is a slug comes back unchanged.
    EXPECT_EQ(HaSlug("vyrmon_kessel_8"), "vyrmon_kessel_8");
}

} // namespace
} // namespace vyr
