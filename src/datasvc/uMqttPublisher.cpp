/*
 * Sends monitor values to an MQTT broker through libmosquitto and announces the monitors to Home
 * Assistant. TMqttTopics derives topics and messages from the configuration; TMqttPublisher owns
 * the client, whose loop thread calls OnConnect and OnDisconnect. PublishValues remembers the
 * latest value of each index and sends at once only while connected; OnConnect then sends the
 * status, the announcements and all remembered values. FLock guards the connection flags and the
 * remembered values between the two threads.
 */
#include "datasvc/uMqttPublisher.h"

#include "platform/core/Errors.h"
#include "platform/core/Log.h"
#include "platform/core/NumberText.h"

#include <mosquitto.h>
#include <nlohmann/json.hpp>

#include <cmath>

namespace vyr {

namespace {

constexpr int cKeepAliveSeconds = 60;
constexpr unsigned cReconnectMinSeconds = 1;
constexpr unsigned cReconnectMaxSeconds = 60;
// These two words are Home Assistant's defaults for availability, so the announcement need not
// name them.
constexpr const char* cOnline = "online";
constexpr const char* cOffline = "offline";

void InitLibraryOnce() {
    // A static local is initialised once, even with several publishers or threads. It has to
    // happen before the first mosquitto_new.
    static const int result = mosquitto_lib_init();
    (void)result;
}

// Degrees from the controller are Celsius; Home Assistant shows a plain
// temperature sensor for them. Other kinds get their unit only.
void AddUnit(nlohmann::json& Message, TEinheit Einheit) {
    switch (Einheit) {
    case TEinheit::ehGrad:
        // The literal is split because a hex escape swallows every hex digit that follows: written
        // in one piece, the C would become part of the escape.
        Message["unit_of_measurement"] = "\xC2\xB0"
                                         "C";
        Message["device_class"] = "temperature";
        break;
    case TEinheit::ehProzent:
        Message["unit_of_measurement"] = "%";
        break;
    case TEinheit::ehDrehzahl:
        Message["unit_of_measurement"] = "U/min";
        break;
    default:
        break;
    }
}

} // namespace

std::string TMqttTopics::Availability() const {
    return FConfig.TopicPrefix + "/" + FConfig.Instance + "/status";
}

std::string TMqttTopics::State(int32_t Index) const {
    return FConfig.TopicPrefix + "/" + FConfig.Instance + "/" + std::to_string(Index);
}

std::string TMqttTopics::DiscoveryTopic(int32_t Index) const {
    return FConfig.DiscoveryPrefix + "/sensor/vyrmon_" + FConfig.Instance + "_" + std::to_string(Index) +
           "/config";
}

std::string TMqttTopics::DiscoveryMessage(const TMqttMonitor& Monitor) const {
    nlohmann::json message;
    message["name"] = Monitor.Name;
    // Built from instance and index only, so a monitor renamed in the catalogue stays the same
    // entity in Home Assistant.
    message["unique_id"] = "vyrmon_" + FConfig.Instance + "_" + std::to_string(Monitor.Index);
    message["object_id"] = message["unique_id"];
    message["state_topic"] = State(Monitor.Index);
    message["availability_topic"] = Availability();
    message["state_class"] = "measurement";
    AddUnit(message, Monitor.Einheit);
    // Every monitor of an instance carries the same identifiers, which groups them under one
    // device.
    message["device"] = {{"identifiers", {"vyrmon_" + FConfig.Instance}},
                         {"name", "VYR-Mon " + FConfig.Instance},
                         {"manufacturer", "VYR-Mon"},
                         {"model", "Boiler controller"}};
    // Names come from the catalogue in any encoding it was read in; an
    // invalid byte must not make the whole announcement fail.
    return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string TMqttTopics::ValueText(double Value) {
    return std::isfinite(Value) ? FloatToStrShortest(Value) : "unknown";
}

// FTopics is built from the member because Config has been moved from by then; FConfig must
// therefore be declared before it. The monitors are copied, so later changes to the catalogue do
// not reach the announcements.
TMqttPublisher::TMqttPublisher(TMqttConfig Config, const TMonitorList& Catalogue)
    : FConfig(std::move(Config)), FTopics(FConfig) {
    for (const auto& monitor : Catalogue)
        FMonitors.push_back({monitor->MIndex(), monitor->Name(), monitor->Einheit()});
    InitLibraryOnce();
    const std::string clientId = "vyrmon-" + FConfig.Instance;
    // The callbacks get this pointer back as Self, so the object must stay at its address. A
    // broker drops the older of two clients with the same id, so each running service needs its
    // own Instance.
    FClient = mosquitto_new(clientId.c_str(), true, this);
    if (FClient == nullptr)
        throw EVyrError("MQTT: no client: out of memory");
    mosquitto_int_option(FClient, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    if (!FConfig.User.empty())
        mosquitto_username_pw_set(FClient, FConfig.User.c_str(),
                                  FConfig.Password.empty() ? nullptr : FConfig.Password.c_str());
    // The will is part of the connect request and must be set before connecting. It is retained,
    // so it replaces the retained "online" when the connection breaks without a goodbye.
    const std::string will = FTopics.Availability();
    mosquitto_will_set(FClient, will.c_str(), static_cast<int>(std::string_view(cOffline).size()), cOffline,
                       1, true);
    if (FConfig.Tls) {
        const int rc =
            mosquitto_tls_set(FClient, FConfig.CaFile.empty() ? nullptr : FConfig.CaFile.c_str(),
                              FConfig.CaFile.empty() ? "/etc/ssl/certs" : nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            // The destructor does not run when the constructor throws, so the client is freed
            // here.
            mosquitto_destroy(FClient);
            throw EVyrError("MQTT: TLS cannot be set up: " + std::string(mosquitto_strerror(rc)));
        }
    }
    mosquitto_reconnect_delay_set(FClient, cReconnectMinSeconds, cReconnectMaxSeconds, true);
    mosquitto_connect_callback_set(FClient, &TMqttPublisher::OnConnect);
    mosquitto_disconnect_callback_set(FClient, &TMqttPublisher::OnDisconnect);
    const int rc = mosquitto_connect_async(FClient, FConfig.Host.c_str(), FConfig.Port, cKeepAliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS) {
        std::lock_guard<std::mutex> guard(FLock);
        // Marks the outage as logged: further refusals stay silent, and the first success reads
        // "reached again".
        FToldAway = true;
        LogWarning("mqtt://" + FConfig.Host + ":" + std::to_string(FConfig.Port),
                   std::string("broker not reached: ") + mosquitto_strerror(rc) + "; trying again");
    }
    // From here on the callbacks can run on the loop thread, even before the constructor returns,
    // so everything they use must be set up above.
    const int loop = mosquitto_loop_start(FClient);
    if (loop != MOSQ_ERR_SUCCESS) {
        mosquitto_destroy(FClient);
        throw EVyrError("MQTT: no thread for the connection: " + std::string(mosquitto_strerror(loop)));
    }
}

TMqttPublisher::~TMqttPublisher() {
    // Copied so that the lock is free again before the loop is stopped: stopping waits for the
    // loop thread, and OnDisconnect on that thread needs FLock.
    bool connected = false;
    {
        std::lock_guard<std::mutex> guard(FLock);
        connected = FConnected;
    }
    if (connected) {
        // A clean stop says so itself; the will is for the unclean ones.
        Publish(FTopics.Availability(), cOffline);
        // Comes after the offline message, because a broker discards the will on a clean
        // disconnect.
        mosquitto_disconnect(FClient);
    }
    // Connected: the loop sends what is queued and ends with the disconnect.
    // Away: it may sleep in its back-off, so it is cut short.
    mosquitto_loop_stop(FClient, !connected);
    mosquitto_destroy(FClient);
}

void TMqttPublisher::PublishValues(const std::map<int32_t, double>& Values) {
    // Held while sending too, so that an older value from OnConnect's full send cannot follow a
    // newer one from here.
    std::lock_guard<std::mutex> guard(FLock);
    // Merged, so indices missing from Values keep their last value. If index 3 gets 20 and then 21
    // while away, only 21 is sent on reconnecting.
    for (const auto& [index, value] : Values)
        FLastValues[index] = value;
    if (!FConnected)
        return;
    for (const auto& [index, value] : Values)
        Publish(FTopics.State(index), TMqttTopics::ValueText(value));
}

// Messages are retained, so a new subscriber gets the last value at once. The library copies topic
// and payload, so temporaries may be passed.
void TMqttPublisher::Publish(const std::string& Topic, const std::string& Payload) {
    // QoS 0: queued in memory and sent by the loop thread; nothing waits here.
    mosquitto_publish(FClient, nullptr, Topic.c_str(), static_cast<int>(Payload.size()), Payload.data(), 0,
                      true);
}

// The caller holds FLock. Everything is repeated on each connect, which also refills a broker that
// lost its retained messages.
void TMqttPublisher::PublishAllLocked() {
    Publish(FTopics.Availability(), cOnline);
    // An empty prefix turns the announcements off; states are still published.
    if (!FConfig.DiscoveryPrefix.empty()) {
        for (const TMqttMonitor& monitor : FMonitors)
            Publish(FTopics.DiscoveryTopic(monitor.Index), FTopics.DiscoveryMessage(monitor));
    }
    for (const auto& [index, value] : FLastValues)
        Publish(FTopics.State(index), TMqttTopics::ValueText(value));
}

void TMqttPublisher::OnConnect(mosquitto*, void* Self, int Result) {
    auto& self = *static_cast<TMqttPublisher*>(Self);
    const std::string broker = "mqtt://" + self.FConfig.Host + ":" + std::to_string(self.FConfig.Port);
    std::lock_guard<std::mutex> guard(self.FLock);
    if (Result != 0) {
        if (!self.FToldAway)
            LogWarning(broker, std::string("broker refused the connection: ") +
                                   mosquitto_connack_string(Result) + "; trying again");
        self.FToldAway = true;
        return;
    }
    // Set under the same lock as the full send below, so a waiting PublishValues sends its values
    // after it.
    self.FConnected = true;
    LogInfo(broker, self.FToldAway ? "broker reached again, publishing" : "connected, publishing");
    self.FToldAway = false;
    self.PublishAllLocked();
}

void TMqttPublisher::OnDisconnect(mosquitto*, void* Self, int Result) {
    auto& self = *static_cast<TMqttPublisher*>(Self);
    std::lock_guard<std::mutex> guard(self.FLock);
    // Cleared before the early return, so that PublishValues stops sending even when nothing is
    // logged.
    self.FConnected = false;
    if (Result == 0 || self.FToldAway)
        return; // asked for, or already told
    self.FToldAway = true;
    LogWarning("mqtt://" + self.FConfig.Host + ":" + std::to_string(self.FConfig.Port),
               "connection to the broker lost; reconnecting with back-off, values meanwhile are not queued");
}

} // namespace vyr
