#include "datasvc/history/uMessageLog.h"

#include "datasvc/history/uDayFileCache.h"
#include "platform/core/Errors.h"
#include "platform/core/Fingerprint.h"
#include "platform/core/JsonWriter.h"
#include "platform/files/Files.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <limits>
#include <memory>

namespace vyr {

namespace {

using json = nlohmann::json;

constexpr std::string_view cFileSuffix = "_Messages.jsonl";
// "2026_12_14" in front of the suffix.
constexpr std::size_t cDateLength = 10;
// A line of ours is well below this (a text of at most 240 bytes, each
// escaped in two at most); a longer one is no message and is not parsed.
constexpr std::size_t cMaxLineBytes = 4096;
// Arrivals are read within 1970 .. 9999-12-30, where every time zone's
// calendar day is a date.
constexpr std::int64_t cLatestUnixMs = 253402214399999;

// The day of a file name "2026_12_14_Messages.jsonl"; false for any other name.
bool TryDayOfFileName(std::string_view Name, TDateTime& Day) {
    if (Name.size() != cDateLength + cFileSuffix.size() || !Name.ends_with(cFileSuffix))
        return false;
    int year = 0, month = 0, day = 0;
    for (const std::size_t separator : {std::size_t{4}, std::size_t{7}})
        if (Name[separator] != '_')
            return false;
    const auto number = [&](std::size_t from, std::size_t length, int& value) {
        value = 0;
        for (std::size_t i = from; i < from + length; ++i) {
            if (Name[i] < '0' || Name[i] > '9')
                return false;
            value = value * 10 + (Name[i] - '0');
        }
        return true;
    };
    return number(0, 4, year) && number(5, 2, month) && number(8, 2, day) &&
           TryEncodeDate(year, month, day, Day);
}

std::int64_t IntegerMember(const json& Object, const char* Name, bool& Found) {
    const auto it = Object.find(Name);
    if (it == Object.end() || !it->is_number_integer() ||
        (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))) {
        Found = false;
        return 0;
    }
    return it->get<std::int64_t>();
}

// Thrown by the parser's callback: a line nested deeper than a message is none.
struct ETooDeep {};

json ParseFlatObject(std::string_view Line) {
    const json::parser_callback_t flat = [](int depth, json::parse_event_t, json&) {
        if (depth > 1)
            throw ETooDeep{};
        return true;
    };
    return json::parse(Line, flat);
}

// The messages of a file's bytes, by their arrival (a stable order: messages
// of the same millisecond stay in the order they were appended).
std::vector<TControllerMessage> MessagesOfBytes(std::string_view Bytes) {
    std::vector<TControllerMessage> messages;
    while (!Bytes.empty()) {
        const std::size_t end = Bytes.find('\n');
        const std::string_view line = Bytes.substr(0, end);
        if (std::optional<TControllerMessage> message = ParseMessageLine(line))
            messages.push_back(std::move(*message));
        Bytes.remove_prefix(end == std::string_view::npos ? Bytes.size() : end + 1);
    }
    std::stable_sort(messages.begin(), messages.end(),
                     [](const auto& a, const auto& b) { return a.UnixMs < b.UnixMs; });
    return messages;
}

// A file read from its end starts at its first whole line: one byte more
// than the window is read, and everything up to the first line break goes.
std::vector<TControllerMessage> ReadMessageFile(const std::string& Filename) {
    std::string bytes;
    try {
        if (!FileSystem().ReadFileEnd(Filename, TMessageLog::MaxReadBytes + 1, bytes))
            return {};
    } catch (const EVyrError&) {
        return {};
    }
    if (bytes.size() > TMessageLog::MaxReadBytes) {
        const std::size_t lineBreak = bytes.find('\n');
        bytes.erase(0, lineBreak == std::string::npos ? bytes.size() : lineBreak + 1);
    }
    return MessagesOfBytes(bytes);
}

// Lines appended to the end of an open file, behind a line break when the
// file does not end in one (a line torn by a power cut stays a line of its
// own), and made durable.
void AppendLines(TFile& File, const std::string& Lines) {
    const int64_t size = File.Size();
    char last = '\n';
    const bool endsInLineBreak = size == 0 || (File.ReadAt(&last, 1, size - 1) == 1 && last == '\n');
    File.WriteAt(endsInLineBreak ? Lines : "\n" + Lines, size);
    File.SyncData();
    File.Close();
}

// A new file with the lines; false when the name exists already. Its name is
// durable when this returns.
bool CreateWithLines(const std::string& Filename, const std::string& Folder, const std::string& Lines) {
    const std::unique_ptr<TFile> file = FileSystem().CreateNewFile(Filename, {});
    if (!file)
        return false;
    file->WriteAt(Lines, 0);
    file->SyncData();
    file->Close();
    FileSystem().SyncFolder(Folder);
    return true;
}

void AppendToFile(const std::string& Filename, const std::string& Folder, const std::string& Lines) {
    if (const std::unique_ptr<TFile> file = FileSystem().OpenForUpdate(Filename)) {
        AppendLines(*file, Lines);
        return;
    }
    if (CreateWithLines(Filename, Folder, Lines))
        return;
    // Created between the two steps: appended to after all.
    const std::unique_ptr<TFile> file = FileSystem().OpenForUpdate(Filename);
    if (!file)
        throw EOSError("Cannot open file " + QuotedName(Filename), ENOENT);
    AppendLines(*file, Lines);
}

} // namespace

std::string MessageFolder(const std::string& Path) {
    return Path + "Log/Messages/";
}

std::string MessageFileName(const std::string& Path, TDateTime Day) {
    int year = 0, month = 0, day = 0;
    DecodeDate(Day, year, month, day);
    char date[32];
    std::snprintf(date, sizeof date, "%04d_%02d_%02d", year, month, day);
    return MessageFolder(Path) + date + std::string(cFileSuffix);
}

TDateTime MessageWallTime(const TControllerMessage& Message) {
    const std::int64_t unixMs = std::clamp<std::int64_t>(Message.UnixMs, 0, cLatestUnixMs);
    return FromUnixLocal(static_cast<std::time_t>(unixMs / 1000)) +
           static_cast<double>(unixMs % 1000) / MSecsPerDay;
}

std::string MessageLine(const TControllerMessage& Message) {
    TJsonValue line = TJsonValue::Object();
    line.Add("Nr", TJsonValue::Integer(Message.Nr));
    line.Add("Time", TJsonValue::String(LocalIsoTime(Message.UnixMs)));
    line.Add("UnixMs", TJsonValue::Integer(Message.UnixMs));
    line.Add("Text", TJsonValue::String(Message.Text));
    return line.ToCompact() + "\n";
}

std::optional<TControllerMessage> ParseMessageLine(std::string_view Line) {
    if (Line.size() > cMaxLineBytes || !Line.starts_with('{') || !Line.ends_with('}'))
        return std::nullopt;
    json object;
    try {
        object = ParseFlatObject(Line);
    } catch (const json::exception&) {
        return std::nullopt;
    } catch (const ETooDeep&) {
        return std::nullopt;
    }
    const auto text = object.find("Text");
    if (!object.is_object() || text == object.end() || !text->is_string())
        return std::nullopt;
    bool found = true;
    TControllerMessage message;
    message.Nr = IntegerMember(object, "Nr", found);
    message.UnixMs = IntegerMember(object, "UnixMs", found);
    if (!found)
        return std::nullopt;
    message.Text = ControllerMessageText(text->get_ref<const std::string&>());
    return message;
}

TMessageLog::TMessageLog(std::string Path) : FPath(std::move(Path)) {}

void TMessageLog::Append(const std::vector<TControllerMessage>& Messages) const {
    // The lines of each day, the days in the order their first message came.
    std::vector<std::pair<TDateTime, std::string>> days;
    for (const TControllerMessage& message : Messages) {
        const TDateTime day = DateOf(MessageWallTime(message));
        auto it =
            std::find_if(days.begin(), days.end(), [day](const auto& entry) { return entry.first == day; });
        if (it == days.end())
            it = days.insert(days.end(), {day, std::string()});
        it->second += MessageLine(message);
    }
    if (days.empty())
        return;
    const std::string folder = MessageFolder(FPath);
    FileSystem().RequireFolder(folder);
    for (const auto& [day, lines] : days)
        AppendToFile(MessageFileName(FPath, day), folder, lines);
}

std::vector<TControllerMessage> TMessageLog::Read(TDateTime From, TDateTime To, std::size_t Limit) const {
    std::vector<TControllerMessage> newestFirst;
    if (Limit == 0 || !(To > From))
        return newestFirst;
    for (const TDayFile& file : FilesOverlapping(From, To)) {
        std::vector<TControllerMessage> messages = ReadMessageFile(file.Filename);
        for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
            const TDateTime wall = MessageWallTime(*it);
            if (wall < From || wall >= To)
                continue;
            newestFirst.push_back(std::move(*it));
            if (newestFirst.size() == Limit)
                return {std::make_move_iterator(newestFirst.rbegin()),
                        std::make_move_iterator(newestFirst.rend())};
        }
    }
    return {std::make_move_iterator(newestFirst.rbegin()), std::make_move_iterator(newestFirst.rend())};
}

std::optional<TControllerMessage> TMessageLog::Newest() const {
    std::vector<TDayFile> files = FilesOverlapping(-std::numeric_limits<double>::infinity(), Today() + 1);
    if (files.size() > NewestFiles)
        files.resize(NewestFiles);
    for (const TDayFile& file : files) {
        std::vector<TControllerMessage> messages = ReadMessageFile(file.Filename);
        if (!messages.empty())
            return std::move(messages.back());
    }
    return std::nullopt;
}

void TMessageLog::AddToStamp(TDayFilesStamp& Stamp, TDateTime From, TDateTime To) const {
    TFingerprint fingerprint;
    fingerprint.Add(Stamp.Fingerprint);
    int64_t latestNs = 0;
    for (const TDayFile& file : FilesOverlapping(From, To)) {
        fingerprint.Add(file.Filename);
        TFileStamp found;
        if (!FileSystem().FileStamp(file.Filename, found)) {
            fingerprint.Add(int64_t{-1});
            continue;
        }
        fingerprint.Add(found.Size).Add(found.ModifiedNs).Add(found.Id);
        latestNs = std::max(latestNs, found.ModifiedNs);
        Stamp.Settled = Stamp.Settled && SettledSince(found.ModifiedNs);
    }
    Stamp.Fingerprint = fingerprint.Value();
    const auto latest = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(latestNs)));
    if (latestNs > 0 && (!Stamp.LastModified || *Stamp.LastModified < latest))
        Stamp.LastModified = latest;
}

std::vector<TMessageLog::TDayFile> TMessageLog::FilesOverlapping(TDateTime From, TDateTime To) const {
    std::vector<TDayFile> files;
    for (const std::string& name : FileSystem().ListFolder(MessageFolder(FPath))) {
        TDateTime day = 0;
        if (TryDayOfFileName(name, day) && day + 1 > From && day < To)
            files.push_back({day, MessageFolder(FPath) + name});
    }
    std::sort(files.begin(), files.end(), [](const TDayFile& a, const TDayFile& b) { return a.Day > b.Day; });
    return files;
}

} // namespace vyr
