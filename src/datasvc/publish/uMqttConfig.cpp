/*
 * Turns the JSON text of one configuration file into a checked TMqttConfig, or raises EVyrError
 * with the file's name in front. LoadMqttConfig fetches the text and hands it to ParseMqttConfig,
 * which starts from the defaults of TMqttConfig, overwrites them key by key through Take and then
 * checks the result. The password comes from a separate file and is read last, so that file is
 * only touched once the other settings have passed.
 */
#include "datasvc/publish/uMqttConfig.h"

#include "platform/core/Errors.h"
#include "platform/files/Files.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <filesystem>

namespace vyr {

namespace {

constexpr const char* cFileName = "mqtt.json";
// A password file holds one line; anything bigger is not one.
constexpr std::size_t cMaxPasswordFile = 4096;

// A trailing slash leaves the path without a file name, so one step up is needed first: "data/k1/"
// becomes "data/k1" and gives "k1". An empty folder gives an empty name, which ParseMqttConfig
// refuses unless the file sets Instance.
std::string FolderName(const std::string& Folder) {
    std::filesystem::path path(Folder);
    if (!path.has_filename())
        path = path.parent_path();
    return path.filename().string();
}

std::string ReadPassword(const std::string& PasswordFile, const std::string& FileName) {
    std::string bytes;
    if (!FileSystem().ReadWholeFile(PasswordFile, bytes))
        throw EVyrError(FileName + ": PasswordFile " + PasswordFile + " does not exist");
    if (bytes.size() > cMaxPasswordFile)
        throw EVyrError(FileName + ": PasswordFile " + PasswordFile + " is too big for a password");
    // Editors end the line with a line feed, which would otherwise count as part of the password.
    // Blanks stay, as they may belong to it.
    while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r'))
        bytes.pop_back();
    return bytes;
}

template <typename T>
void Take(const nlohmann::json& Json, const char* Key, T& Value, const std::string& FileName) {
    const auto it = Json.find(Key);
    // A missing key keeps the default already in Value. A key set to null is not missing: for a
    // text it ends in the wrong type error.
    if (it == Json.end())
        return;
    try {
        Value = it->get<T>();
    } catch (const nlohmann::json::exception&) {
        throw EVyrError(FileName + ": \"" + Key + "\" has the wrong type");
    }
}

// What Home Assistant takes as a device's link: an http(s) address without
// blanks or control characters.
bool IsWebAddress(const std::string& Text) {
    if (!Text.starts_with("http://") && !Text.starts_with("https://"))
        return false;
    if (Text.size() > 2048)
        return false;
    for (const char c : Text) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and be
        // refused as control characters.
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F)
            return false;
    }
    return true;
}

} // namespace

bool IsTopicWord(const std::string& Text) {
    if (Text.empty() || Text.size() > 64)
        return false;
    for (char c : Text) {
        // Keeps out '/', '+' and '#', which separate levels or act as wildcards in MQTT topics.
        // The cast is needed because isalnum is undefined for negative values.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
            return false;
    }
    return true;
}

TMqttConfig ParseMqttConfig(const std::string& Text, const std::string& FileName, const std::string& Folder) {
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(Text);
    } catch (const nlohmann::json::exception& e) {
        throw EVyrError(FileName + ": not JSON: " + e.what());
    }
    if (!json.is_object())
        throw EVyrError(FileName + ": not a JSON object");
    TMqttConfig config;
    // Set before the keys are taken, so that "Instance" in the file wins. The folder's name passes
    // the same check below: a folder "my boiler" fails on its blank until the file names an
    // instance.
    config.Instance = FolderName(Folder);
    std::string passwordFile;
    Take(json, "Host", config.Host, FileName);
    Take(json, "Port", config.Port, FileName);
    Take(json, "User", config.User, FileName);
    Take(json, "PasswordFile", passwordFile, FileName);
    Take(json, "TopicPrefix", config.TopicPrefix, FileName);
    Take(json, "Instance", config.Instance, FileName);
    Take(json, "Tls", config.Tls, FileName);
    Take(json, "CaFile", config.CaFile, FileName);
    Take(json, "DiscoveryPrefix", config.DiscoveryPrefix, FileName);
    Take(json, "PageUrl", config.PageUrl, FileName);
    // The mere presence of the key is refused, whatever its value.
    if (json.contains("Password"))
        throw EVyrError(FileName + ": a password does not belong into this file; name a file with "
                                   "\"PasswordFile\" that only the service user can read");
    if (config.Host.empty())
        throw EVyrError(FileName + ": \"Host\" is empty");
    if (config.Port < 1 || config.Port > 65535)
        throw EVyrError(FileName + ": \"Port\" must be 1 to 65535");
    for (const auto& [key, value] :
         {std::pair{"TopicPrefix", config.TopicPrefix}, std::pair{"Instance", config.Instance}}) {
        if (!IsTopicWord(value))
            throw EVyrError(FileName + ": \"" + key + "\" \"" + value +
                            "\" must be 1 to 64 letters, digits, '-' or '_'");
    }
    if (!config.DiscoveryPrefix.empty() && !IsTopicWord(config.DiscoveryPrefix))
        throw EVyrError(FileName + ": \"DiscoveryPrefix\" must be letters, digits, '-' or '_'");
    if (!config.PageUrl.empty() && !IsWebAddress(config.PageUrl))
        throw EVyrError(FileName + ": \"PageUrl\" must be an address starting with http:// or https://");
    if (!passwordFile.empty())
        config.Password = ReadPassword(passwordFile, FileName);
    return config;
}

std::optional<TMqttConfig> LoadMqttConfig(const std::string& Folder) {
    // Folder must end with its separator, as the name is simply appended. Without it the path
    // names a different file, and if that does not exist the result is the same as for MQTT not
    // configured.
    const std::string fileName = Folder + cFileName;
    std::string text;
    if (!FileSystem().ReadWholeFile(fileName, text))
        return std::nullopt;
    return ParseMqttConfig(text, fileName, Folder);
}

} // namespace vyr
