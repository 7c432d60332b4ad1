#pragma once
// The history of the monitor values: samples and the binary day files that
// hold them (one file per monitor and day), with their saves. The format of a
// day file and how a save writes it: docs/day-files.md.
#include "datasvc/history/uDayFile.h"
#include "datasvc/history/uPendingSamples.h"
#include "platform/core/DateTime.h"
#include "shared/uMonitorData.h"
#include "shared/uRWStream.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vyr {

// "<directory>Log/Monitor/<MIndex>_<yyyy_mm_dd>_Monitor.log"; directory ends in '/'.
std::string DayFileName(const std::string& Directory, int32_t MIndex, TDateTime Date);

// One sample.
class TMonLog {
  public:
    TDateTime DateTime() const { return FDateTime; }
    void SetDateTime(TDateTime value) { FDateTime = value; }
    int32_t MIndex() const { return FMIndex; }
    void SetMIndex(int32_t value) { FMIndex = value; }
    double Wert() const { return FWert; }
    void SetWert(double value) { FWert = value; }

    // Appends one record; nothing without a stream.
    void WriteToStream(TStream* st) const;
    // Reads one record; false when there is no stream or the record cannot be
    // read (the stream then stands behind the bytes consumed).
    bool ReadFromStream(TStream* st, int32_t Version);

  private:
    TDateTime FDateTime = 0;
    int32_t FMIndex = 0;
    double FWert = 0;
};

// The samples of one monitor for one day: the content of one day file.
class TMonLogList {
  public:
    using TItems = std::vector<std::unique_ptr<TMonLog>>;

    TDateTime Date() const { return FDate; }
    void SetDate(TDateTime value) { FDate = value; }
    int32_t MIndex() const { return FMIndex; }
    void SetMIndex(int32_t value) { FMIndex = value; }

    int Count() const { return static_cast<int>(FItems.size()); }
    TMonLog* Items(int i) const { return FItems.at(static_cast<std::size_t>(i)).get(); }
    TMonLog* Add(std::unique_ptr<TMonLog> log);
    void Clear();
    // Removes the samples outside [Start, Ende].
    void RemoveOutside(TDateTime Start, TDateTime Ende);
    TItems::const_iterator begin() const { return FItems.begin(); }
    TItems::const_iterator end() const { return FItems.end(); }

    // Appends a sample stamped with the current local date-time.
    void AddLogEntry(int32_t MIndex, double Wert);
    // Appends, in their order, the samples of this list's monitor that it
    // does not hold yet (none with the same time and value): what a journal
    // brings back may be in the file already. Returns how many were added.
    int AddMissing(const std::vector<TDaySample>& Samples);
    // The last sample encoded as a record of the day file; empty without one.
    std::string EncodeLastSample() const;
    // The samples that no save has brought to the disk yet (all of them while
    // the file is unknown or was never written).
    int UnsavedCount() const;

    // Writes the list to its day file (empty name: the last one used). Creates
    // missing folders (failing that, EOSError naming the folder). When the
    // file is the one this list last loaded or saved, only the samples added
    // since are appended and the header's count is updated; otherwise the
    // whole file is written to a temporary file and renamed over the old one.
    // Errors raise.
    // An append with dfLater is not flushed (see AppendDayRecords); a whole
    // file is always durable.
    void SaveToFile(const std::string& Filename = {}, TDayFileFlush Flush = TDayFileFlush::dfNow);
    // The samples no save has brought to the file yet, as readers see them
    // appended to it (TPendingSamples); no records when the list does not
    // know what its file holds.
    TPendingTail PendingTail() const;
    // Forgets what the file holds, so that the next save writes it whole:
    // after a flush that failed, what the kernel held of it may be gone.
    void ForgetWhatIsOnDisk() { ForgetFileState(); }
    // Bytes the saves of this list have written so far.
    std::int64_t WrittenBytes() const { return FWrittenBytes; }
    // Appends the samples of a day file (ClearList: empties the list first,
    // unless the file does not exist). Date and MIndex come from the header.
    // A damaged header raises EReadError/EConvertError; damaged records are
    // skipped. Never waits for a writer and never sees half a record.
    void LoadFromFile(const std::string& Filename, bool ClearList);
    // Makes this list the keeper of an existing day file before its first
    // save: the file's samples go in front of the list's own, so that no
    // sample of the file is lost. A file whose header cannot be read is
    // renamed aside to "<name>.damaged" and the list starts fresh. Returns
    // false when the file cannot be read or moved now; the list then tries
    // again at each SaveToFile, which fails for this file until it succeeds.
    bool AdoptFile(const std::string& Filename);

    // Largest Wert, never below 0; smallest Wert, never above 9999.
    double GetMaxWert() const;
    double GetMinWert() const;

  private:
    TItems FItems;
    std::string FFilename;
    TDateTime FDate = 0;
    int32_t FMIndex = 0;
    // What is on disk in FFilename as far as this list knows: the number of
    // this list's first samples that are in the file, the count in its header
    // and the offset behind its last whole record. -1: unknown, write whole.
    int FSavedSamples = -1;
    int32_t FFileCount = 0;
    int64_t FFileEnd = 0;
    std::int64_t FWrittenBytes = 0;
    // The whole records in front of FFileEnd (FFileCount may claim more).
    int32_t FFileRecords = 0;
    // A load of FFilename failed: the next save first takes the file over.
    bool FAdoptPending = false;

    void UseFilename(const std::string& Filename);
    void ForgetFileState();
    void TakeOverFile();
    bool AppendNewSamples(TDayFileFlush Flush);
    void WriteWholeFile();
    std::string EncodeSamples(int From) const;
};

// How the save of one day file went.
struct TDayFileSaveResult {
    std::string Filename;
    // nullptr when the file was saved; otherwise the error, and the samples
    // that stay in memory for the next save.
    std::exception_ptr Error;
    std::string Message;
    int Unsaved = 0;
    // Bytes this save wrote to the file (also when it failed part way).
    std::int64_t BytesWritten = 0;
};

// The lists of one day, at most one per monitor: the content of a day's files.
class TMonLogSummery {
  public:
    using TItems = std::vector<std::unique_ptr<TMonLogList>>;

    TDateTime Date() const { return FDate; }
    void SetDate(TDateTime value) { FDate = value; }
    const std::string& Directory() const { return FDirectory; }
    void SetDirectory(const std::string& value) { FDirectory = value; }

    int Count() const { return static_cast<int>(FItems.size()); }
    TMonLogList* Items(int i) const { return FItems.at(static_cast<std::size_t>(i)).get(); }
    TMonLogList* Add(std::unique_ptr<TMonLogList> list);
    void Clear() { FItems.clear(); }

    // The first list of this monitor, or nullptr.
    TMonLogList* WebLogOfIndex(int32_t value) const;
    // The list of a monitor, created when there is none: a list created
    // here first takes the samples of an existing day file of its monitor
    // and day.
    TMonLogList* ListOf(int32_t MIndex);
    // One sample (Wert x Faktor, now) per monitor. Returns the new samples
    // encoded as day-file records, in the order of MonitorList.
    std::string AddMonitorValues(const TMonitorList& MonitorList);
    // Saves every list to its day file, each on its own: a file that cannot
    // be written holds back no other. Only errors of the files (EVyrError)
    // become results; anything else raises.
    std::vector<TDayFileSaveResult> SaveEachToDirectory(const std::string& Directory = {},
                                                        TDayFileFlush Flush = TDayFileFlush::dfNow);
    // SaveEachToDirectory, then the first error is raised.
    void SaveToDirectory(const std::string& Directory = {});
    // A base folder that cannot be created is nothing to load.
    void LoadFromDirectory(const std::string& Directory = {});

  private:
    // Runs Action for every list with its day file below the directory.
    void ForEachDayFile(const std::string& Directory,
                        const std::function<void(TMonLogList&, const std::string&)>& Action);
    TItems FItems;
    std::string FDirectory;
    TDateTime FDate = 0;
};

} // namespace vyr
