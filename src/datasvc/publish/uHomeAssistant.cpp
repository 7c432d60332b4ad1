/*
 * Builds the discovery topics and JSON configs that announce a boiler's monitors and messages to
 * Home Assistant; sending them is left to the caller. A monitor's kind decides twice, once for the
 * component in the topic and once for the fields of the config, and the two choices must fit each
 * other. The object id ties topic, unique id and the recognition of own topics together, so its
 * pattern can only change in all of these at once. Nothing here changes the object after
 * construction.
 */
#include "datasvc/publish/uHomeAssistant.h"

#include <nlohmann/json.hpp>

#include <cctype>

namespace vyr {

namespace {

constexpr const char* cProgramName = "VYR-Mon";

// A state topic's payload is the number, or "None" for no number. Jinja's
// float(0) | int cuts the number towards zero as the pages do.
constexpr const char* cWhole = "value | float(0) | int";

// 'None' is tested first, because float(0) would turn it into 0 and show the Otherwise text
// instead of unknown. A payload of 1.9 is cut to 1 and gives OnWhenWholeIsOne; 0.9 is cut to 0 and
// gives Otherwise.
std::string OnOffTemplate(const char* OnWhenWholeIsOne, const char* Otherwise) {
    return std::string("{% if value == 'None' %}None{% elif ") + cWhole + " == 1 %}" + OnWhenWholeIsOne +
           "{% else %}" + Otherwise + "{% endif %}";
}

// The state's text by its code; a code without a text is unknown, as the
// page shows nothing for it.
std::string EnumTemplate() {
    // Becomes a Jinja dictionary literal of the form {code: 'text', code: 'text'}. A size above 1
    // means that an entry already follows the brace, so a comma is due.
    std::string table = "{";
    for (const TPuPumpeState& state : PuPumpeStates()) {
        if (table.size() > 1)
            table += ", ";
        table += std::to_string(state.Code) + ": '" + state.Text + "'";
    }
    table += "}";
    return std::string("{% if value == 'None' %}None{% else %}{{ ") + table + ".get(" + cWhole +
           ", 'None') }}{% endif %}";
}

// Each kind that Component() calls a binary_sensor needs a template giving ON or OFF here, the
// payloads Home Assistant expects by default. A new kind has to be placed in both switches.
void AddKind(nlohmann::json& Message, TEinheit Einheit) {
    switch (Einheit) {
    case TEinheit::ehGrad:
        // The controller's degrees are Celsius.
        Message["device_class"] = "temperature";
        // The literal is split so that the C is not read as a further hex digit of the escape
        // before it.
        Message["unit_of_measurement"] = "\xC2\xB0"
                                         "C";
        Message["state_class"] = "measurement";
        break;
    case TEinheit::ehProzent:
        Message["unit_of_measurement"] = "%";
        Message["state_class"] = "measurement";
        break;
    case TEinheit::ehDrehzahl:
        Message["unit_of_measurement"] = "rpm";
        Message["state_class"] = "measurement";
        break;
    case TEinheit::ehSchalt:
    case TEinheit::ehPumpe:
        Message["device_class"] = "running";
        Message["value_template"] = OnOffTemplate("ON", "OFF");
        break;
    case TEinheit::ehTuer:
        // Home Assistant's door is on when open; the controller's 1 is closed.
        Message["device_class"] = "door";
        Message["value_template"] = OnOffTemplate("OFF", "ON");
        break;
    case TEinheit::ehPuPumpe: {
        Message["device_class"] = "enum";
        nlohmann::json options = nlohmann::json::array();
        // The options come from the same table as the template, so each text the template can give
        // is a permitted one. An enum sensor takes no state_class, hence none is set.
        for (const TPuPumpeState& state : PuPumpeStates())
            options.push_back(state.Text);
        Message["options"] = options;
        Message["value_template"] = EnumTemplate();
        break;
    }
    default:
        Message["state_class"] = "measurement";
        break;
    }
}

// Names come from the catalogue in any encoding it was read in; an invalid
// byte must not make the whole announcement fail.
std::string Dump(const nlohmann::json& Message) {
    // Compact output with UTF-8 left as it is; the replace handler puts U+FFFD in place of an
    // invalid byte where the default would throw.
    return Message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool AllDigits(std::string_view Text) {
    if (Text.empty())
        return false;
    for (const char c : Text) {
        // The cast matters: isdigit is undefined for a negative char, which a byte above 127 can
        // be.
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

} // namespace

std::string HaSlug(std::string_view Text) {
    std::string slug;
    slug.reserve(Text.size());
    for (const char c : Text) {
        const auto u = static_cast<unsigned char>(c);
        // Works byte by byte, so in the C locale a letter of two UTF-8 bytes becomes two
        // underscores.
        slug.push_back(std::isalnum(u) ? static_cast<char>(std::tolower(u)) : '_');
    }
    return slug;
}

THomeAssistantDiscovery::THomeAssistantDiscovery(std::string DiscoveryPrefix, THaDevice Device)
    : FPrefix(std::move(DiscoveryPrefix)), FDevice(std::move(Device)) {}

const char* THomeAssistantDiscovery::Component(TEinheit Einheit) {
    switch (Einheit) {
    case TEinheit::ehSchalt:
    case TEinheit::ehPumpe:
    case TEinheit::ehTuer:
        return "binary_sensor";
    default:
        return "sensor";
    }
}

// IsOwnConfigTopic() takes this pattern apart again, and Home Assistant knows the entity by it as
// unique_id: another pattern would announce new entities beside the old ones.
std::string THomeAssistantDiscovery::ObjectId(int32_t Index) const {
    return "vyrmon_" + FDevice.Instance + "_" + std::to_string(Index);
}

// Ends in a word, not in digits, so IsOwnConfigTopic() answers false for the message entities'
// topics.
std::string THomeAssistantDiscovery::MessageObjectId() const {
    return "vyrmon_" + FDevice.Instance + "_message";
}

std::string THomeAssistantDiscovery::ConfigTopic(const TMqttMonitor& Monitor) const {
    return FPrefix + "/" + Component(Monitor.Einheit) + "/" + ObjectId(Monitor.Index) + "/config";
}

std::string THomeAssistantDiscovery::ConfigMessage(const TMqttMonitor& Monitor) const {
    const std::string objectId = ObjectId(Monitor.Index);
    nlohmann::json message;
    message["name"] = Monitor.Name;
    message["unique_id"] = objectId;
    // The entity ids of earlier versions, which Home Assistant made of the
    // object id the same way.
    message["default_entity_id"] = std::string(Component(Monitor.Einheit)) + "." + HaSlug(objectId);
    message["state_topic"] = FDevice.StateTopic + std::to_string(Monitor.Index);
    message["expire_after"] = HaExpireAfterSeconds;
    AddKind(message, Monitor.Einheit);
    AddDeviceAndOrigin(message);
    return Dump(message);
}

void THomeAssistantDiscovery::AddDeviceAndOrigin(nlohmann::json& Message) const {
    Message["availability_topic"] = FDevice.Availability;
    nlohmann::json device = {{"identifiers", {"vyrmon_" + FDevice.Instance}},
                             {"name", std::string(cProgramName) + " " + FDevice.Instance},
                             {"manufacturer", cProgramName},
                             {"model", "Boiler controller"},
                             {"sw_version", FDevice.Version}};
    // An address that is not known is left out rather than announced as an empty string.
    if (!FDevice.PageUrl.empty())
        device["configuration_url"] = FDevice.PageUrl;
    Message["device"] = device;
    nlohmann::json origin = {{"name", cProgramName}, {"sw_version", FDevice.Version}};
    if (!FDevice.ProgramUrl.empty())
        origin["support_url"] = FDevice.ProgramUrl;
    Message["origin"] = origin;
}

std::string THomeAssistantDiscovery::MessageSensorConfigTopic() const {
    return FPrefix + "/sensor/" + MessageObjectId() + "/config";
}

std::string THomeAssistantDiscovery::MessageSensorConfig(const std::string& MessageTopic) const {
    const std::string objectId = MessageObjectId();
    nlohmann::json message;
    message["name"] = "Meldung";
    message["unique_id"] = objectId;
    message["default_entity_id"] = "sensor." + HaSlug(objectId);
    message["icon"] = "mdi:message-alert-outline";
    message["state_topic"] = MessageTopic;
    // One JSON payload serves twice: its text is the state, and the whole object becomes the
    // attributes. No expire_after is set here, unlike for the monitors, so the last message stays
    // shown however old it is.
    message["value_template"] = "{{ value_json.text }}";
    message["json_attributes_topic"] = MessageTopic;
    AddDeviceAndOrigin(message);
    return Dump(message);
}

std::string THomeAssistantDiscovery::MessageEventConfigTopic() const {
    return FPrefix + "/event/" + MessageObjectId() + "/config";
}

std::string THomeAssistantDiscovery::MessageEventConfig(const std::string& EventTopic) const {
    const std::string objectId = MessageObjectId();
    nlohmann::json message;
    message["name"] = "Meldung";
    // The sensor has the bare object id as its unique_id; the suffix keeps the two entities apart.
    message["unique_id"] = objectId + "_event";
    message["default_entity_id"] = "event." + HaSlug(objectId);
    message["icon"] = "mdi:message-alert-outline";
    message["state_topic"] = EventTopic;
    // The braces make this a JSON array of one element, not a plain string.
    message["event_types"] = {cMessageEventType};
    AddDeviceAndOrigin(message);
    return Dump(message);
}

std::string THomeAssistantDiscovery::ConfigFilter() const {
    // Each + stands for exactly one topic level, here the component and the object id.
    return FPrefix + "/+/+/config";
}

bool THomeAssistantDiscovery::IsOwnConfigTopic(std::string_view Topic) const {
    const std::string head = FPrefix + "/";
    if (Topic.substr(0, head.size()) != head)
        return false;
    Topic.remove_prefix(head.size());
    const std::size_t slash = Topic.find('/');
    if (slash == std::string_view::npos)
        return false;
    Topic.remove_prefix(slash + 1); // the component
    const std::string own = "vyrmon_" + FDevice.Instance + "_";
    const std::string_view tail = "/config";
    // The length test comes first, so that head and tail cannot overlap and at least one character
    // lies between them. For instance kessel, "vyrmon_kessel_8/config" has 22 characters against
    // 14 + 7, and "8" remains to be checked for digits.
    if (Topic.size() <= own.size() + tail.size() || Topic.substr(0, own.size()) != own ||
        Topic.substr(Topic.size() - tail.size()) != tail)
        return false;
    return AllDigits(Topic.substr(own.size(), Topic.size() - own.size() - tail.size()));
}

} // namespace vyr
