#pragma once
// The samples of today that the log thread holds but has not written to their
// day files yet: between two write-outs of the day files (every few minutes)
// they are durable in the poll journal only. Readers of the day files (graphs,
// range summaries, CSV, validators) see them through this registry as if the
// files held them already, so that the last poll shows at once. Safe on any
// thread; one registry per process, keyed by the day file's name.
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace vyr {

// What the log thread knows of one day file and the records it owes it.
struct TPendingTail {
    // The header the file has on disk (its count as written), and the whole
    // records in front of FileEnd; Header empty when the file does not exist
    // yet (the list never wrote it).
    std::string Header;
    int32_t FileRecords = 0;
    int64_t FileEnd = 0;
    // The header of a file that does not exist yet as its first save will
    // write it (24 bytes; its count is set to Count).
    std::string NewFileHeader;
    // The owed records, encoded as the file holds them, and how many.
    std::string Records;
    int32_t Count = 0;
};

class TPendingSamples {
  public:
    // The one registry of the process.
    static TPendingSamples& Process();

    // What is owed to Filename now; a tail without records forgets the file.
    void Put(const std::string& Filename, TPendingTail Tail);
    void Forget(const std::string& Filename);

    // Bytes (the file as just read; Found: it existed) as the file will be
    // once the owed records are in it: appended behind the records the file
    // had when they were owed, with the count set. A file that has changed
    // otherwise since (the write-out came first, someone replaced it) is
    // left as it is. Returns whether Bytes now hold a file.
    bool Amend(const std::string& Filename, bool Found, std::string& Bytes) const;
    // Whether anything is owed to Filename.
    bool Owes(const std::string& Filename) const;
    // Changes whenever what is owed to Filename changes (0: nothing ever was),
    // and the time of that change (ns since the Unix epoch): for the
    // validators of answers that read the file.
    struct TVersion {
        uint64_t Serial = 0;
        int64_t ChangedNs = 0;
    };
    TVersion Version(const std::string& Filename) const;

  private:
    struct TEntry {
        TPendingTail Tail;
        TVersion Version;
    };
    mutable std::mutex FLock;
    std::unordered_map<std::string, TEntry> FEntries;
    uint64_t FSerial = 0;
};

// The whole day file as readers see it: with the samples owed to it
// (TPendingSamples::Process()). False (Bytes empty) when there is neither a
// file nor anything owed to it.
bool ReadDayFileWithPending(const std::string& Filename, std::string& Bytes);

} // namespace vyr
