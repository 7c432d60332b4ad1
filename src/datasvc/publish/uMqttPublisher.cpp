/*
 * Keeps one broker connection and sends poll values and controller messages over it, along with
 * the announcements for Home Assistant. Two threads meet here: callers store the latest values and
 * message and send them if connected, while the library's loop thread runs the callbacks. FLock
 * guards the state they share. Every successful connect sends the whole picture again from that
 * stored state, so nothing has to be queued while the broker is away. Retained topics of an
 * earlier run that no longer belong to a polled monitor are cleared as the broker hands them over.
 */
#include "datasvc/publish/uMqttPublisher.h"

#include "platform/core/Errors.h"
#include "platform/core/Log.h"
#include "platform/core/NumberText.h"

#include <mosquitto.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>

namespace vyr {

namespace {

// After one and a half times this span without a packet, here 90 seconds, the broker takes the
// client for dead and publishes its will.
constexpr int cKeepAliveSeconds = 60;
constexpr unsigned cReconnectMinSeconds = 1;
constexpr unsigned cReconnectMaxSeconds = 60;
constexpr const char* cOnline = "online";
constexpr const char* cOffline = "offline";

// The program's version and address, as CMake's project() gives them.
#ifndef VYRMON_VERSION
#define VYRMON_VERSION "unknown"
#endif
#ifndef VYRMON_HOMEPAGE
#define VYRMON_HOMEPAGE ""
#endif

// The static local makes the library's set-up run once per process, however many publishers are
// made and from whichever thread. It must come before mosquitto_new.
void InitLibraryOnce() {
    static const int result = mosquitto_lib_init();
    (void)result;
}

THaDevice DeviceOf(const TMqttConfig& Config, const TMqttTopics& Topics) {
    THaDevice device;
    device.Instance = Config.Instance;
    device.Version = VYRMON_VERSION;
    device.ProgramUrl = VYRMON_HOMEPAGE;
    device.PageUrl = Config.PageUrl;
    device.StateTopic = Topics.StatePrefix();
    device.Availability = Topics.Availability();
    return device;
}

} // namespace

std::string TMqttTopics::Availability() const {
    return FConfig.TopicPrefix + "/" + FConfig.Instance + "/status";
}

std::string TMqttTopics::StatePrefix() const {
    return FConfig.TopicPrefix + "/" + FConfig.Instance + "/";
}

std::string TMqttTopics::State(int32_t Index) const {
    return StatePrefix() + std::to_string(Index);
}

// '+' stands for exactly one level, so the filter also brings the status and message topics, which
// IndexOfState sorts out, but not message/event below them.
std::string TMqttTopics::StateFilter() const {
    return StatePrefix() + "+";
}

std::string TMqttTopics::Message() const {
    return StatePrefix() + "message";
}

std::string TMqttTopics::MessageEvent() const {
    return Message() + "/event";
}

namespace {

nlohmann::json MessageJson(const TControllerMessage& Message) {
    return {{"nr", Message.Nr},
            {"text", Message.Text},
            {"time", LocalIsoTime(Message.UnixMs)},
            {"unix_ms", Message.UnixMs}};
}

} // namespace

// The replace handler puts a substitute character in place of bytes that are not valid UTF-8; by
// default dump would throw on them. The indent of -1 keeps the text on one line.
std::string TMqttTopics::MessageText(const TControllerMessage& Message) {
    return MessageJson(Message).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string TMqttTopics::MessageEventText(const TControllerMessage& Message) {
    nlohmann::json event = MessageJson(Message);
    event["event_type"] = cMessageEventType;
    return event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The whole rest after the prefix must be a number that is not negative: with the prefix
// "vyrmon/k1/", the topic "vyrmon/k1/12" gives 12, while "status", "12x", "-3" and a number too
// big for int32_t give nothing.
std::optional<int32_t> TMqttTopics::IndexOfState(std::string_view Topic) const {
    const std::string prefix = StatePrefix();
    if (Topic.substr(0, prefix.size()) != prefix)
        return std::nullopt;
    Topic.remove_prefix(prefix.size());
    int32_t index = 0;
    const auto [end, error] = std::from_chars(Topic.data(), Topic.data() + Topic.size(), index);
    if (error != std::errc() || end != Topic.data() + Topic.size() || Topic.empty() || Topic[0] == '-')
        return std::nullopt;
    return index;
}

std::string TMqttTopics::ValueText(double Value) {
    return std::isfinite(Value) ? FloatToStrShortest(Value) : "None";
}

// The members are built in the order the class declares them: FTopics needs FConfig, and
// FDiscovery needs both. Config has been moved from by then, so the body uses FConfig.
TMqttPublisher::TMqttPublisher(TMqttConfig Config, std::vector<TMqttMonitor> Polled)
    : FConfig(std::move(Config)), FTopics(FConfig),
      FDiscovery(FConfig.DiscoveryPrefix, DeviceOf(FConfig, FTopics)), FMonitors(std::move(Polled)) {
    // Both sets are complete before the loop thread starts and do not change afterwards, which is
    // why OnMessage may read them without FLock.
    for (const TMqttMonitor& monitor : FMonitors) {
        FPolled.insert(monitor.Index);
        FConfigTopics.insert(FDiscovery.ConfigTopic(monitor));
    }
    InitLibraryOnce();
    const std::string clientId = "vyrmon-" + FConfig.Instance;
    // The broker drops an older connection when a client with the same id arrives, so two running
    // services need different instance names. A clean session (true) makes the broker forget
    // subscriptions with the connection; this pointer comes back as Self in the callbacks.
    FClient = mosquitto_new(clientId.c_str(), true, this);
    if (FClient == nullptr)
        throw EVyrError("MQTT: no client: out of memory");
    mosquitto_int_option(FClient, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    if (!FConfig.User.empty())
        mosquitto_username_pw_set(FClient, FConfig.User.c_str(),
                                  FConfig.Password.empty() ? nullptr : FConfig.Password.c_str());
    // The will travels with the connect request, so it has to be set before connecting. It is
    // retained, so that someone who subscribes after a crash still reads "offline".
    const std::string will = FTopics.Availability();
    mosquitto_will_set(FClient, will.c_str(), static_cast<int>(std::string_view(cOffline).size()), cOffline,
                       1, true);
    if (FConfig.Tls) {
        const int rc =
            mosquitto_tls_set(FClient, FConfig.CaFile.empty() ? nullptr : FConfig.CaFile.c_str(),
                              FConfig.CaFile.empty() ? "/etc/ssl/certs" : nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            // A constructor that throws never reaches the destructor, so the client has to be
            // freed by hand here and below.
            mosquitto_destroy(FClient);
            throw EVyrError("MQTT: TLS cannot be set up: " + std::string(mosquitto_strerror(rc)));
        }
    }
    mosquitto_reconnect_delay_set(FClient, cReconnectMinSeconds, cReconnectMaxSeconds, true);
    mosquitto_connect_callback_set(FClient, &TMqttPublisher::OnConnect);
    mosquitto_disconnect_callback_set(FClient, &TMqttPublisher::OnDisconnect);
    mosquitto_message_callback_set(FClient, &TMqttPublisher::OnMessage);
    const int rc = mosquitto_connect_async(FClient, FConfig.Host.c_str(), FConfig.Port, cKeepAliveSeconds);
    // Not fatal: the loop thread keeps trying. Setting FToldAway keeps the callbacks from
    // reporting the same outage again.
    if (rc != MOSQ_ERR_SUCCESS) {
        std::lock_guard<std::mutex> guard(FLock);
        FToldAway = true;
        LogWarning("mqtt://" + FConfig.Host + ":" + std::to_string(FConfig.Port),
                   std::string("broker not reached: ") + mosquitto_strerror(rc) + "; trying again");
    }
    // From here on OnConnect may run on the other thread, even before this constructor returns.
    // Members, options and callbacks must therefore be in place above this line.
    const int loop = mosquitto_loop_start(FClient);
    if (loop != MOSQ_ERR_SUCCESS) {
        mosquitto_destroy(FClient);
        throw EVyrError("MQTT: no thread for the connection: " + std::string(mosquitto_strerror(loop)));
    }
}

TMqttPublisher::~TMqttPublisher() {
    bool connected = false;
    {
        // The lock is released before the loop is stopped: stopping waits for the loop thread, and
        // OnDisconnect on that thread needs FLock, so holding it would block both.
        std::lock_guard<std::mutex> guard(FLock);
        connected = FConnected;
    }
    if (connected) {
        // A clean stop says so itself; the will is for the unclean ones.
        Publish(FTopics.Availability(), cOffline);
        mosquitto_disconnect(FClient);
    }
    // Connected: the loop sends what is queued and ends with the disconnect.
    // Away: it may sleep in its back-off, so it is cut short.
    mosquitto_loop_stop(FClient, !connected);
    mosquitto_destroy(FClient);
}

// Replaces the stored values as a whole, also while away. With monitors 1 and 2 polled, a poll of
// {1: 21, 9: 4} after one of {1: 20, 2: 3} leaves {1: 21}: 9 is not polled, and 2 did not come
// this time.
void TMqttPublisher::PublishValues(const std::map<int32_t, double>& Values) {
    std::lock_guard<std::mutex> guard(FLock);
    // A monitor this poll did not bring is not sent again on a reconnect.
    FLastValues.clear();
    for (const auto& [index, value] : Values) {
        if (FPolled.contains(index))
            FLastValues[index] = value;
    }
    if (!FConnected)
        return;
    for (const auto& [index, value] : FLastValues)
        Publish(FTopics.State(index), TMqttTopics::ValueText(value));
}

void TMqttPublisher::PublishMessages(const std::vector<TControllerMessage>& Fresh) {
    // Also protects Fresh.back() below, which is undefined for an empty list.
    if (Fresh.empty())
        return;
    std::lock_guard<std::mutex> guard(FLock);
    // Stored before the connection is checked, so that PublishAllLocked can send it after an
    // outage.
    FLastMessage = Fresh.back();
    if (!FConnected)
        return;
    // An event is of its moment: it is not kept for later subscribers.
    for (const TControllerMessage& message : Fresh)
        Publish(FTopics.MessageEvent(), TMqttTopics::MessageEventText(message), false);
    Publish(FTopics.Message(), TMqttTopics::MessageText(*FLastMessage));
}

void TMqttPublisher::KnowNewestMessage(const TControllerMessage& Newest) {
    std::lock_guard<std::mutex> guard(FLock);
    // Messages may already have come in through PublishMessages; an older or equally old one must
    // not replace them. Nothing is sent here, the next connect does that.
    if (!FLastMessage || FLastMessage->UnixMs < Newest.UnixMs)
        FLastMessage = Newest;
}

// Takes no lock itself: some callers hold FLock, which cannot be locked twice by one thread, while
// OnMessage and the destructor call it without.
void TMqttPublisher::Publish(const std::string& Topic, const std::string& Payload, bool Retain) {
    // QoS 0: queued in memory and sent by the loop thread; nothing waits here.
    mosquitto_publish(FClient, nullptr, Topic.c_str(), static_cast<int>(Payload.size()), Payload.data(), 0,
                      Retain);
}

// The caller holds FLock. The subscriptions are renewed each time because the clean session lost
// them, and "online" replaces the retained "offline" that the will may have left.
void TMqttPublisher::PublishAllLocked() {
    SubscribeToEarlierAnnouncements();
    Publish(FTopics.Availability(), cOnline);
    if (!FConfig.DiscoveryPrefix.empty()) {
        for (const TMqttMonitor& monitor : FMonitors)
            Publish(FDiscovery.ConfigTopic(monitor), FDiscovery.ConfigMessage(monitor));
        Publish(FDiscovery.MessageSensorConfigTopic(), FDiscovery.MessageSensorConfig(FTopics.Message()));
        Publish(FDiscovery.MessageEventConfigTopic(), FDiscovery.MessageEventConfig(FTopics.MessageEvent()));
    }
    for (const auto& [index, value] : FLastValues)
        Publish(FTopics.State(index), TMqttTopics::ValueText(value));
    if (FLastMessage)
        Publish(FTopics.Message(), TMqttTopics::MessageText(*FLastMessage));
}

// The broker hands the retained messages of a subscription over at once:
// configs and values this instance published in an earlier run. Those it
// does not publish now are removed with an empty retained message. The
// subscription is made before anything is published, so what this run
// publishes comes back as its own and is left alone.
void TMqttPublisher::SubscribeToEarlierAnnouncements() {
    mosquitto_subscribe(FClient, nullptr, FTopics.StateFilter().c_str(), 0);
    if (!FConfig.DiscoveryPrefix.empty())
        mosquitto_subscribe(FClient, nullptr, FDiscovery.ConfigFilter().c_str(), 0);
}

// With 3 and 5 polled, the state topic of 7 is left over and that of 5 is not. Topics without an
// index go on to the config check, and whatever neither check recognises as this instance's own is
// left alone.
bool TMqttPublisher::IsLeftOver(std::string_view Topic) const {
    if (const std::optional<int32_t> index = FTopics.IndexOfState(Topic))
        return !FPolled.contains(*index);
    if (!FConfig.DiscoveryPrefix.empty() && FDiscovery.IsOwnConfigTopic(Topic))
        return !FConfigTopics.contains(std::string(Topic));
    return false;
}

// On the loop thread. Only retained messages tell what an earlier run left;
// live ones (this run's own, or other programs' announcements) are ignored.
void TMqttPublisher::OnMessage(mosquitto*, void* Self, const mosquitto_message* Message) {
    auto& self = *static_cast<TMqttPublisher*>(Self);
    // An empty payload is itself a removal, so there is nothing left to clear.
    if (!Message->retain || Message->payloadlen == 0 || Message->topic == nullptr)
        return;
    const std::string topic = Message->topic;
    if (!self.IsLeftOver(topic))
        return;
    LogInfo("mqtt://" + self.FConfig.Host + ":" + std::to_string(self.FConfig.Port),
            topic + ": no longer polled, removed");
    self.Publish(topic, "");
}

void TMqttPublisher::OnConnect(mosquitto*, void* Self, int Result) {
    auto& self = *static_cast<TMqttPublisher*>(Self);
    const std::string broker = "mqtt://" + self.FConfig.Host + ":" + std::to_string(self.FConfig.Port);
    std::lock_guard<std::mutex> guard(self.FLock);
    // The library tries again by itself. Only the first refusal of an outage is logged, and
    // FConnected stays false, so polls just store their values.
    if (Result != 0) {
        if (!self.FToldAway)
            LogWarning(broker, std::string("broker refused the connection: ") +
                                   mosquitto_connack_string(Result) + "; trying again");
        self.FToldAway = true;
        return;
    }
    // Set under the same lock as the sending below. A poll on another thread has either stored its
    // values already, and they go out here, or it waits and then sends them itself.
    self.FConnected = true;
    LogInfo(broker, self.FToldAway ? "broker reached again, publishing" : "connected, publishing");
    self.FToldAway = false;
    self.PublishAllLocked();
}

void TMqttPublisher::OnDisconnect(mosquitto*, void* Self, int Result) {
    auto& self = *static_cast<TMqttPublisher*>(Self);
    std::lock_guard<std::mutex> guard(self.FLock);
    // Cleared before the early return, so that polls stop sending even when the outage has been
    // logged already. Result is 0 only after the destructor's own mosquitto_disconnect.
    self.FConnected = false;
    if (Result == 0 || self.FToldAway)
        return; // asked for, or already told
    self.FToldAway = true;
    LogWarning("mqtt://" + self.FConfig.Host + ":" + std::to_string(self.FConfig.Port),
               "connection to the broker lost; reconnecting with back-off, values meanwhile are not queued");
}

} // namespace vyr
