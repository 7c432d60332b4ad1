/*
 * Lays the samples still held in memory over a day file's bytes as a reader loads them, leaving
 * the disk untouched. ReadDayFileWithPending reads the file first, then Amend patches that copy
 * under the lock that Put and Forget also take. If the bytes read already hold the written-out
 * records, the count in their header no longer matches the tail's, so nothing is appended twice.
 */
#include "datasvc/history/uPendingSamples.h"

#include "datasvc/history/uDayFile.h"
#include "platform/files/Files.h"
#include "shared/uRWStream.h"

#include <chrono>

namespace vyr {

namespace {

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string CountBytes(int32_t Count) {
    TMemoryStream st;
    WriteInteger(st, Count);
    return st.Bytes();
}

} // namespace

TPendingSamples& TPendingSamples::Process() {
    static TPendingSamples registry;
    return registry;
}

void TPendingSamples::Put(const std::string& Filename, TPendingTail Tail) {
    // Forget takes FLock itself and the mutex is not recursive, so this case must return before
    // the lock below.
    if (Tail.Count <= 0) {
        Forget(Filename);
        return;
    }
    std::lock_guard<std::mutex> lock(FLock);
    TEntry& entry = FEntries[Filename];
    entry.Tail = std::move(Tail);
    // One serial runs across all files, so a file forgotten and put again gets a number it never
    // had before.
    entry.Version = {++FSerial, NowNs()};
}

void TPendingSamples::Forget(const std::string& Filename) {
    std::lock_guard<std::mutex> lock(FLock);
    FEntries.erase(Filename);
}

bool TPendingSamples::Amend(const std::string& Filename, bool Found, std::string& Bytes) const {
    std::lock_guard<std::mutex> lock(FLock);
    const auto found = FEntries.find(Filename);
    if (found == FEntries.end())
        return Found;
    const TPendingTail& tail = found->second.Tail;
    if (!Found) {
        // Only a file never written is owed whole; one that went away since
        // was removed on purpose.
        if (!tail.Header.empty())
            return false;
        Bytes = tail.NewFileHeader + tail.Records;
        Bytes.replace(static_cast<std::size_t>(DayFileCountOffset), sizeof(int32_t), CountBytes(tail.Count));
        return true;
    }
    // The file must be the one the records are owed to: the same header
    // (count included) and at least the records counted then.
    const auto headerSize = static_cast<std::size_t>(DayFileHeaderSize);
    if (tail.Header.empty() || Bytes.size() < static_cast<std::size_t>(tail.FileEnd) ||
        Bytes.compare(0, headerSize, tail.Header) != 0)
        return true;
    // Drops whatever follows the last whole record, such as a torn one, so that the owed records
    // start on a record boundary. With 10 records in the file and 3 owed, the count becomes 13.
    Bytes.resize(static_cast<std::size_t>(tail.FileEnd));
    Bytes += tail.Records;
    Bytes.replace(static_cast<std::size_t>(DayFileCountOffset), sizeof(int32_t),
                  CountBytes(tail.FileRecords + tail.Count));
    return true;
}

bool TPendingSamples::Owes(const std::string& Filename) const {
    std::lock_guard<std::mutex> lock(FLock);
    return FEntries.contains(Filename);
}

TPendingSamples::TVersion TPendingSamples::Version(const std::string& Filename) const {
    std::lock_guard<std::mutex> lock(FLock);
    const auto found = FEntries.find(Filename);
    return found == FEntries.end() ? TVersion{} : found->second.Version;
}

bool ReadDayFileWithPending(const std::string& Filename, std::string& Bytes) {
    const bool found = FileSystem().ReadWholeFile(Filename, Bytes);
    return TPendingSamples::Process().Amend(Filename, found, Bytes);
}

} // namespace vyr
