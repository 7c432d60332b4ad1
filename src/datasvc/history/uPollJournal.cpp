#include "datasvc/history/uPollJournal.h"

#include "platform/core/Errors.h"
#include "shared/uRWStream.h"

#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace vyr {

namespace {

constexpr char Magic[4] = {'V', 'Y', 'R', 'J'};
// Offsets in a record's header.
constexpr std::size_t RunAt = 4;
constexpr std::size_t PlaceAt = 12;
constexpr std::size_t LengthAt = 16;
constexpr std::size_t ChecksumAt = 20;

template <class T> void PutLE(std::string& Bytes, std::size_t At, T Value) {
    for (std::size_t i = 0; i < sizeof(T); ++i)
        Bytes[At + i] = static_cast<char>((Value >> (8 * i)) & 0xFF);
}

template <class T> T GetLE(std::string_view Bytes, std::size_t At) {
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        value |= static_cast<T>(static_cast<unsigned char>(Bytes[At + i])) << (8 * i);
    return value;
}

// Over the run, place and length fields and the payload.
uint32_t Checksum(std::string_view Fields, std::string_view Payload) {
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(Fields.data()), static_cast<uInt>(Fields.size()));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(Payload.data()), static_cast<uInt>(Payload.size()));
    return static_cast<uint32_t>(crc);
}

// A run that no earlier one of this file can have had: runs count up from
// the clock's nanoseconds at the time a journal starts without a readable run.
uint64_t FreshRun() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

struct TJournalRecord {
    uint64_t Run = 0;
    uint32_t Place = 0;
    std::string_view Payload;
};

// The record at Pos, when it is whole and its checksum holds.
bool ParseRecord(std::string_view Bytes, std::size_t Pos, TJournalRecord& Record) {
    const std::size_t header = TPollJournal::RecordHeaderSize;
    if (Bytes.size() - Pos < header || std::memcmp(Bytes.data() + Pos, Magic, sizeof Magic) != 0)
        return false;
    const std::string_view fields = Bytes.substr(Pos + RunAt, ChecksumAt - RunAt);
    const auto length = GetLE<uint32_t>(Bytes, Pos + LengthAt);
    if (Bytes.size() - Pos - header < length)
        return false;
    const std::string_view payload = Bytes.substr(Pos + header, length);
    if (GetLE<uint32_t>(Bytes, Pos + ChecksumAt) != Checksum(fields, payload))
        return false;
    Record = {GetLE<uint64_t>(Bytes, Pos + RunAt), GetLE<uint32_t>(Bytes, Pos + PlaceAt), payload};
    return true;
}

// A poll's payload: the year, month and day of its day files (32-bit
// little-endian each), then the day-file records.
constexpr std::size_t PollDaySize = 12;

std::string EncodePoll(TDateTime Day, std::string_view Records) {
    int year = 0, month = 0, day = 0;
    DecodeDate(Day, year, month, day);
    TMemoryStream st;
    WriteInteger(st, year);
    WriteInteger(st, month);
    WriteInteger(st, day);
    return st.Bytes() + std::string(Records);
}

// The checksum held: a day that is no date or a record that is no sample
// can only come from a writer that wrote them so; they are left out.
TJournalPoll ParsePoll(std::string_view Payload) {
    TJournalPoll poll;
    if (Payload.size() < PollDaySize)
        return poll;
    const auto field = [&](std::size_t at) { return static_cast<int32_t>(GetLE<uint32_t>(Payload, at)); };
    if (!TryEncodeDate(field(0), field(4), field(8), poll.Day))
        return poll;
    std::size_t at = PollDaySize;
    TDaySample sample;
    while (at < Payload.size()) {
        const TDayRecordResult result = ParseDayRecord(Payload, at, sample);
        if (result == TDayRecordResult::drCut)
            break;
        if (result == TDayRecordResult::drSample)
            poll.Samples.push_back(sample);
    }
    return poll;
}

} // namespace

std::string PollJournalName(const std::string& Directory) {
    return Directory + "Log/Monitor/Journal.bin";
}

std::string EncodeJournalRecord(uint64_t Run, uint32_t Place, std::string_view Payload) {
    std::string record(TPollJournal::RecordHeaderSize, '\0');
    std::memcpy(record.data(), Magic, sizeof Magic);
    PutLE(record, RunAt, Run);
    PutLE(record, PlaceAt, Place);
    PutLE(record, LengthAt, static_cast<uint32_t>(Payload.size()));
    PutLE(record, ChecksumAt, Checksum(std::string_view(record).substr(RunAt, ChecksumAt - RunAt), Payload));
    record += Payload;
    return record;
}

TPollJournal::TPollJournal(std::string Filename, int64_t Capacity)
    : FFilename(std::move(Filename)), FCapacity(Capacity), FRun(FreshRun()) {}

TPollJournal::~TPollJournal() = default;

std::vector<TJournalPoll> TPollJournal::Recover() {
    std::vector<TJournalPoll> polls;
    std::string bytes;
    FRecords = 0;
    FOffset = 0;
    if (!FileSystem().ReadWholeFile(FFilename, bytes)) {
        FRun = FreshRun();
        return polls;
    }
    TJournalRecord record;
    std::size_t pos = 0;
    while (ParseRecord(bytes, pos, record)) {
        if (FRecords == 0 ? record.Place != 0 : (record.Run != FRun || record.Place != FRecords))
            break;
        FRun = record.Run;
        polls.push_back(ParsePoll(record.Payload));
        pos += RecordHeaderSize + record.Payload.size();
        ++FRecords;
        FOffset = static_cast<int64_t>(pos);
    }
    if (FRecords == 0)
        FRun = FreshRun();
    return polls;
}

bool TPollJournal::Append(TDateTime Day, std::string_view Records) {
    const std::string record = EncodeJournalRecord(FRun, FRecords, EncodePoll(Day, Records));
    if (FOffset > 0 && FOffset + static_cast<int64_t>(record.size()) > FCapacity)
        return false;
    OpenFile();
    try {
        FFile->WriteAt(record, FOffset);
        FFile->SyncData();
    } catch (...) {
        FFile.reset();
        throw;
    }
    FOffset += static_cast<int64_t>(record.size());
    ++FRecords;
    FWrittenBytes += static_cast<int64_t>(record.size());
    return true;
}

void TPollJournal::StartNewRun() {
    ++FRun;
    FRecords = 0;
    FOffset = 0;
}

// Kept open (and locked) from the first append on: a poll costs no open.
void TPollJournal::OpenFile() {
    if (FFile)
        return;
    FFile = FileSystem().OpenForUpdate(FFilename);
    // A file smaller than the journal would grow with every record, each
    // growth a commit of the file system's own journal: made again in full,
    // unless it holds records of this run.
    if (FFile && FFile->Size() < FCapacity && FOffset == 0)
        FFile.reset();
    else if (FFile)
        return;
    CreateFile();
    FFile = FileSystem().OpenForUpdate(FFilename);
    if (!FFile)
        throw EOSError("Cannot open file " + QuotedName(FFilename), ENOENT);
}

void TPollJournal::CreateFile() {
    FileSystem().RequireFolderOf(FFilename);
    FileSystem().ReplaceFile(FFilename, std::string(static_cast<std::size_t>(FCapacity), '\0'));
}

} // namespace vyr
