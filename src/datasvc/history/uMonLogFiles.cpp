// Samples, day-file lists and the lists of one day: the in-memory side of the
// day files and how a save reaches the disk without ever cutting a file.
#include "datasvc/history/uDayFile.h"
#include "datasvc/history/uMonLogFiles.h"
#include "platform/core/Errors.h"
#include "platform/files/Files.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>
#include <iterator>
#include <unordered_set>

namespace vyr {

// Collects monitor samples in memory, one list per monitor and day, and carries them to and from
// the binary day files. A poll enters through AddMonitorValues, which finds or creates each list
// with ListOf; SaveEachToDirectory later hands each non-empty list to SaveToFile, which appends
// the new tail or replaces the file whole. That choice rests on one invariant: the first
// FSavedSamples items are the samples already in FFilename, which ends its whole records at
// FFileEnd. Code that breaks it must call ForgetFileState. FAdoptPending makes the next save merge
// the file first. The lists take no lock, so callers must serialise access.
std::string DayFileName(const std::string& Directory, int32_t MIndex, TDateTime Date) {
    int year = 0, month = 0, day = 0;
    DecodeDate(Date, year, month, day);
    char date[32];
    // Zero padding keeps the date at a fixed width: 5 March 2024 becomes 2024_03_05, so the names
    // of one monitor sort by day.
    std::snprintf(date, sizeof date, "%04d_%02d_%02d", year, month, day);
    return Directory + "Log/Monitor/" + std::to_string(MIndex) + "_" + date + "_Monitor.log";
}

// ---- TMonLog ----------------------------------------------------------------

void TMonLog::WriteToStream(TStream* st) const {
    if (!st)
        return;
    WriteDateTime(*st, FDateTime);
    WriteInteger(*st, FMIndex);
    WriteFloat(*st, FWert);
}

bool TMonLog::ReadFromStream(TStream* st, int32_t /*Version*/) {
    // Every version has the same record layout.
    if (!st)
        return false;
    // The record is read into a temporary, so a failed read leaves this sample's fields as they
    // were.
    TDaySample sample;
    if (ReadDayRecord(*st, sample) != TDayRecordResult::drSample)
        return false;
    FDateTime = sample.DateTime;
    FMIndex = sample.MIndex;
    FWert = sample.Wert;
    return true;
}

// ---- TMonLogList --------------------------------------------------------------

TMonLog* TMonLogList::Add(std::unique_ptr<TMonLog> log) {
    FItems.push_back(std::move(log));
    // The pointer stays valid while the vector grows, because only the owning pointers move; it
    // ends when the sample is removed or the list cleared.
    return FItems.back().get();
}

void TMonLogList::Clear() {
    FItems.clear();
    // With the saved samples gone from memory, the counts no longer describe the front of the
    // list, so the next save must not append.
    ForgetFileState();
}

void TMonLogList::RemoveOutside(TDateTime Start, TDateTime Ende) {
    const auto removed = std::erase_if(FItems, [&](const std::unique_ptr<TMonLog>& log) {
        return log->DateTime() < Start || log->DateTime() > Ende;
    });
    // A removed sample may belong to the saved front, which would shift where the unsaved ones
    // begin. When nothing was removed, the state stays and the next save can still append.
    if (removed > 0)
        ForgetFileState();
}

void TMonLogList::AddLogEntry(int32_t MIndex, double Wert) {
    auto log = std::make_unique<TMonLog>();
    log->SetDateTime(Now());
    log->SetMIndex(MIndex);
    log->SetWert(Wert);
    Add(std::move(log));
}

int TMonLogList::AddMissing(const std::vector<TDaySample>& Samples) {
    // A sample is known by its record's bytes (time to the millisecond and
    // value text), as the file and the journal both hold it.
    const auto recordOf = [](const TMonLog& log) {
        // Comparing encoded bytes instead of doubles lets a sample in memory match its copy read
        // back from disk, even if the time in memory is finer than a millisecond.
        TMemoryStream st;
        log.WriteToStream(&st);
        return st.Bytes();
    };
    std::unordered_set<std::string> held;
    for (const auto& log : FItems)
        held.insert(recordOf(*log));
    int added = 0;
    for (const TDaySample& sample : Samples) {
        // Callers may pass the samples of several monitors in one batch; each list picks out its
        // own.
        if (sample.MIndex != FMIndex)
            continue;
        auto log = std::make_unique<TMonLog>();
        log->SetDateTime(sample.DateTime);
        log->SetMIndex(sample.MIndex);
        log->SetWert(sample.Wert);
        // The insert both tests and remembers, so a sample that occurs twice in Samples is also
        // added only once.
        if (!held.insert(recordOf(*log)).second)
            continue;
        // Restored samples go to the end even when their times are earlier, which keeps the saved
        // front intact and lets the next save append them.
        Add(std::move(log));
        ++added;
    }
    return added;
}

std::string TMonLogList::EncodeLastSample() const {
    return FItems.empty() ? std::string() : EncodeSamples(Count() - 1);
}

int TMonLogList::UnsavedCount() const {
    // With 10 samples and 7 saved this gives 3; the unknown state of -1 is clamped to 0 and gives
    // all 10.
    return Count() - std::clamp(FSavedSamples, 0, Count());
}

double TMonLogList::GetMaxWert() const {
    double result = 0.0;
    for (const auto& log : FItems)
        result = std::max(result, log->Wert());
    return result;
}

double TMonLogList::GetMinWert() const {
    // An empty list gives 9999 here but 0 from GetMaxWert, so check Count before using the two as
    // a range.
    double result = 9999.0;
    for (const auto& log : FItems)
        result = std::min(result, log->Wert());
    return result;
}

void TMonLogList::UseFilename(const std::string& Filename) {
    if (Filename.empty() || Filename == FFilename)
        return;
    FFilename = Filename;
    ForgetFileState();
    // The pending takeover concerned the previous file. Under an unchanged name this point is not
    // reached, and both the flag and the file state survive.
    FAdoptPending = false;
}

void TMonLogList::ForgetFileState() {
    // The -1 alone marks the state as unknown; the other three values are used only while
    // FSavedSamples is 0 or more.
    FSavedSamples = -1;
    FFileCount = 0;
    FFileRecords = 0;
    FFileEnd = 0;
}

std::string TMonLogList::EncodeSamples(int From) const {
    TMemoryStream st;
    // From must lie between 0 and Count(); at Count() the result is empty.
    for (auto it = FItems.begin() + From; it != FItems.end(); ++it)
        (*it)->WriteToStream(&st);
    return st.Bytes();
}

void TMonLogList::SaveToFile(const std::string& Filename, TDayFileFlush Flush) {
    UseFilename(Filename);
    FileSystem().RequireFolderOf(FFilename);
    if (FAdoptPending) {
        TakeOverFile();
        // Cleared only after the takeover succeeded. If it raises, the save ends here with the
        // file not overwritten, and the next save tries again.
        FAdoptPending = false;
    }
    if (AppendNewSamples(Flush))
        return;
    WriteWholeFile();
}

TPendingTail TMonLogList::PendingTail() const {
    TPendingTail tail;
    if (FAdoptPending || FSavedSamples > Count())
        return tail;
    if (FSavedSamples >= 0) {
        tail.Header = EncodeDayFileHeader(FDate, FMIndex, FFileCount);
        tail.FileRecords = FFileRecords;
        tail.FileEnd = FFileEnd;
    }
    tail.NewFileHeader = EncodeDayFileHeader(FDate, FMIndex, 0);
    // With 10 samples and 7 saved, the tail holds the last 3; in the unknown state it holds all 10
    // and Header stays unset.
    const int from = std::max(FSavedSamples, 0);
    tail.Records = EncodeSamples(from);
    tail.Count = Count() - from;
    return tail;
}

// Only what is new goes to the disk; the bytes already there stay untouched.
bool TMonLogList::AppendNewSamples(TDayFileFlush Flush) {
    if (FSavedSamples < 0 || FSavedSamples > Count())
        return false;
    const int newSamples = Count() - FSavedSamples;
    // Counts on from the whole records found, not from the header's claim: a header claiming 100
    // over 98 whole records, plus 3 new ones, gives 101.
    const int32_t newCount = FFileRecords + newSamples;
    const std::string records = EncodeSamples(FSavedSamples);
    if (!AppendDayRecords(FFilename, EncodeDayFileHeader(FDate, FMIndex, FFileCount), FFileEnd, records,
                          newCount, Flush))
        return false;
    FWrittenBytes += static_cast<int64_t>(records.size()) + static_cast<int64_t>(sizeof newCount);
    // Reached only after a successful append. If it failed, the old counts and offset remain, and
    // the same samples still count as unsaved.
    FSavedSamples = Count();
    FFileCount = newCount;
    FFileRecords = newCount;
    FFileEnd += static_cast<int64_t>(records.size());
    return true;
}

void TMonLogList::WriteWholeFile() {
    // Forgotten before the write, so that if ReplaceFile raises, the next save writes the whole
    // file again instead of appending on old assumptions.
    ForgetFileState();
    const std::string records = EncodeSamples(0);
    const std::string header = EncodeDayFileHeader(FDate, FMIndex, Count());
    FileSystem().ReplaceFile(FFilename, header + records);
    FWrittenBytes += static_cast<int64_t>(header.size() + records.size());
    FSavedSamples = Count();
    FFileCount = Count();
    FFileRecords = Count();
    FFileEnd = DayFileHeaderSize + static_cast<int64_t>(records.size());
}

void TMonLogList::LoadFromFile(const std::string& Filename, bool ClearList) {
    UseFilename(Filename);
    std::string bytes;
    try {
        // A missing file returns before the list is cleared, so the samples in memory stay even
        // with ClearList.
        if (!FileSystem().ReadWholeFile(FFilename, bytes))
            return;
    } catch (const EOSError&) {
        // The file is there but cannot be read. Its samples must not be lost
        // by a later save: that save takes the file over first.
        if (ClearList)
            Clear();
        FAdoptPending = true;
        throw;
    }
    if (ClearList)
        Clear();
    // Must be taken before parsing adds items. If the list already held 3 samples, the file's
    // would follow them and not form the front, so the state stays unknown and the next save
    // writes everything.
    const bool onlyFileSamples = FItems.empty();
    ForgetFileState();
    TDayFileHeader header;
    try {
        header = ParseDayFileHeader(bytes);
    } catch (const EVyrError&) {
        // A later save moves the damaged file aside instead of replacing it.
        FAdoptPending = true;
        throw;
    }
    FAdoptPending = false;
    FDate = header.Date;
    FMIndex = header.MIndex;
    const TDayFileExtent extent = ParseDayFileRecords(bytes, header, [this](const TDaySample& sample) {
        auto log = std::make_unique<TMonLog>();
        log->SetDateTime(sample.DateTime);
        log->SetMIndex(sample.MIndex);
        log->SetWert(sample.Wert);
        FItems.push_back(std::move(log));
    });
    if (onlyFileSamples) {
        FSavedSamples = Count();
        FFileCount = header.Count;
        FFileRecords = extent.Records;
        FFileEnd = extent.End;
    }
}

bool TMonLogList::AdoptFile(const std::string& Filename) {
    UseFilename(Filename);
    try {
        TakeOverFile();
        FAdoptPending = false;
        return true;
    } catch (const EVyrError&) {
        // Until a later SaveToFile completes the takeover, the flag keeps that save from
        // overwriting samples that this list has not seen.
        FAdoptPending = true;
        return false;
    }
}

// Puts the samples of FFilename in front of the list's own and remembers
// what is on disk, so that the next save appends. Raises when the file
// cannot be read or, being damaged, cannot be moved aside.
void TMonLogList::TakeOverFile() {
    std::string bytes;
    if (!FileSystem().ReadWholeFile(FFilename, bytes)) {
        // There is no file to append to; the unknown state makes the next save create it whole.
        ForgetFileState();
        return;
    }
    TDayFileHeader header;
    try {
        header = ParseDayFileHeader(bytes);
    } catch (const EReadError&) {
        // The move comes first: if it raises, the caller keeps FAdoptPending set and the damaged
        // file is not replaced.
        MoveDamagedFileAside(FFilename);
        ForgetFileState();
        return;
    } catch (const EConvertError&) {
        MoveDamagedFileAside(FFilename);
        ForgetFileState();
        return;
    }
    // Parsed into a separate vector, so an error on the way leaves the list's own samples
    // untouched.
    TItems items;
    const TDayFileExtent extent = ParseDayFileRecords(bytes, header, [&items](const TDaySample& sample) {
        auto log = std::make_unique<TMonLog>();
        log->SetDateTime(sample.DateTime);
        log->SetMIndex(sample.MIndex);
        log->SetWert(sample.Wert);
        items.push_back(std::move(log));
    });
    const int fileSamples = static_cast<int>(items.size());
    // The file's samples must come first because FSavedSamples counts from the front: 5 from the
    // file and 2 of the list's own give 7 items with 5 saved, and the next save appends 2. Nothing
    // is compared, so samples held on both sides would be doubled.
    items.insert(items.end(), std::make_move_iterator(FItems.begin()), std::make_move_iterator(FItems.end()));
    FItems = std::move(items);
    FSavedSamples = fileSamples;
    FFileCount = header.Count;
    FFileRecords = extent.Records;
    FFileEnd = extent.End;
}

// ---- TMonLogSummery -----------------------------------------------------------

TMonLogList* TMonLogSummery::Add(std::unique_ptr<TMonLogList> list) {
    // No check for an existing list of the same monitor is made; callers look with WebLogOfIndex
    // first, since two lists would write to one file.
    FItems.push_back(std::move(list));
    return FItems.back().get();
}

TMonLogList* TMonLogSummery::WebLogOfIndex(int32_t value) const {
    for (const auto& list : FItems)
        if (list->MIndex() == value)
            return list.get();
    return nullptr;
}

TMonLogList* TMonLogSummery::ListOf(int32_t MIndex) {
    if (TMonLogList* list = WebLogOfIndex(MIndex))
        return list;
    auto fresh = std::make_unique<TMonLogList>();
    // Date and monitor are set before the adoption because TakeOverFile, unlike LoadFromFile, does
    // not take them from the file, and later saves build their headers from them.
    fresh->SetDate(FDate);
    fresh->SetMIndex(MIndex);
    // A file that cannot be read now is taken over at a later save; the
    // other monitors are logged meanwhile.
    if (!FDirectory.empty())
        fresh->AdoptFile(DayFileName(FDirectory, MIndex, FDate));
    return Add(std::move(fresh));
}

std::string TMonLogSummery::AddMonitorValues(const TMonitorList& MonitorList) {
    std::string records;
    for (const auto& monitor : MonitorList) {
        TMonLogList* list = ListOf(monitor->MIndex());
        // The scaled value is what gets stored: a Wert of 12 with a Faktor of 0.5 is logged as 6.
        list->AddLogEntry(monitor->MIndex(), monitor->Wert() * monitor->Faktor());
        // Encoded by the same code as a save, so AddMissing can recognise these records when the
        // journal brings them back.
        records += list->EncodeLastSample();
    }
    return records;
}

// Every list is tried, so that one file that cannot be read or written does
// not hold back the others; the first error is raised afterwards.
void TMonLogSummery::ForEachDayFile(const std::string& Directory,
                                    const std::function<void(TMonLogList&, const std::string&)>& Action) {
    // A given directory is remembered for later calls without one, and ListOf uses it to find
    // existing files.
    if (!Directory.empty())
        FDirectory = Directory;
    if (!FileSystem().CreateFolders(FDirectory))
        return;
    std::exception_ptr firstError;
    for (const auto& list : FItems) {
        try {
            Action(*list, DayFileName(FDirectory, list->MIndex(), FDate));
        } catch (...) {
            if (!firstError)
                firstError = std::current_exception();
        }
    }
    if (firstError)
        std::rethrow_exception(firstError);
}

std::vector<TDayFileSaveResult> TMonLogSummery::SaveEachToDirectory(const std::string& Directory,
                                                                    TDayFileFlush Flush) {
    if (!Directory.empty())
        FDirectory = Directory;
    std::vector<TDayFileSaveResult> results;
    for (const auto& list : FItems) {
        if (list->Count() == 0)
            continue; // nothing to keep: no empty file for a monitor that sent nothing
        TDayFileSaveResult result;
        result.Filename = DayFileName(FDirectory, list->MIndex(), FDate);
        // WrittenBytes runs on over all saves of the list, so the difference gives this one: 1000
        // before and 1064 after means 64.
        const int64_t writtenBefore = list->WrittenBytes();
        try {
            list->SaveToFile(result.Filename, Flush);
        } catch (const EVyrError& e) {
            // Caught per file so the loop goes on; other exception types leave the method and the
            // results gathered so far are lost.
            result.Error = std::current_exception();
            result.Message = e.what();
            result.Unsaved = list->UnsavedCount();
        }
        result.BytesWritten = list->WrittenBytes() - writtenBefore;
        results.push_back(std::move(result));
    }
    return results;
}

void TMonLogSummery::SaveToDirectory(const std::string& Directory) {
    // The loop runs over finished results, so each save has been tried before the first error is
    // raised.
    for (const TDayFileSaveResult& result : SaveEachToDirectory(Directory))
        if (result.Error)
            std::rethrow_exception(result.Error);
}

void TMonLogSummery::LoadFromDirectory(const std::string& Directory) {
    // Only lists already added are loaded; the folder is not searched for files. With no lists
    // this just remembers the directory and creates the folder.
    ForEachDayFile(Directory,
                   [](TMonLogList& list, const std::string& file) { list.LoadFromFile(file, true); });
}

} // namespace vyr
