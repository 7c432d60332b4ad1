#pragma once
// The poll journal: the samples of a poll, all monitors together, in one
// record made durable with one flush. The day files are then written only
// every few minutes (and at the end of a day and at stop), so that a poll
// costs an SD card one small write in place instead of two journal commits
// of the file system per monitor. The format: docs/day-files.md.
//
// The file has a fixed size, written with zeros when it is made, so that a
// record overwrites blocks that exist and its flush writes the data alone.
// Records follow one another from the start; each carries the run it belongs
// to, its place in the run and a checksum. A new run starts at the front once
// the day files hold everything of the old one; what is left behind the new
// run's records belongs to older runs and ends it for a reader, like a torn
// record. Used by the log thread alone; not thread-safe.
#include "datasvc/history/uDayFile.h"
#include "platform/files/Files.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vyr {

// One poll as the journal holds it: the day whose files its samples belong
// to, and the samples.
struct TJournalPoll {
    TDateTime Day = 0;
    std::vector<TDaySample> Samples;
};

// "<directory>Log/Monitor/Journal.bin"; directory ends in '/'.
std::string PollJournalName(const std::string& Directory);

class TPollJournal {
  public:
    static constexpr int64_t DefaultCapacity = 256 * 1024;
    static constexpr std::size_t RecordHeaderSize = 24;

    explicit TPollJournal(std::string Filename, int64_t Capacity = DefaultCapacity);
    ~TPollJournal();
    TPollJournal(const TPollJournal&) = delete;
    TPollJournal& operator=(const TPollJournal&) = delete;

    const std::string& Filename() const { return FFilename; }

    // The polls of the newest run, in the order they were written, and
    // appends continue behind them. A missing file has none; a damaged one
    // ends where its first bad record is. Reading failures raise (EOSError).
    std::vector<TJournalPoll> Recover();
    // Writes one record holding the poll of the day files of Day, Records
    // (encoded day-file records), and makes it durable. False when it does not fit behind the records of this
    // run: the caller writes the day files out and starts a new run first (a record larger than the whole
    // file is written at the front anyway, and the file grows). Failures raise (EWriteError/EOSError); the
    // file is opened again by the next call.
    bool Append(TDateTime Day, std::string_view Records);
    // Starts a new run at the front: call once everything of this run is
    // durable in the day files.
    void StartNewRun();
    // Whether this run holds any record.
    bool Empty() const { return FRecords == 0; }
    // Bytes the appends have written so far.
    int64_t WrittenBytes() const { return FWrittenBytes; }

  private:
    void OpenFile();
    void CreateFile();

    std::string FFilename;
    int64_t FCapacity;
    std::unique_ptr<TFile> FFile;
    uint64_t FRun = 0;
    uint32_t FRecords = 0;
    int64_t FOffset = 0;
    int64_t FWrittenBytes = 0;
};

// One record of a run as the file holds it (header and payload).
std::string EncodeJournalRecord(uint64_t Run, uint32_t Place, std::string_view Payload);

} // namespace vyr
