// The day-file reader over any bytes a file can hold, read through an
// in-memory file system: the two record readers agree, and whatever a load
// or a take-over finds, a save keeps every sample that was read and adds
// the new one, never cutting into the bytes already there.
#include "FuzzCheck.h"

#include "datasvc/history/uDayFile.h"
#include "datasvc/history/uMonLogFiles.h"
#include "platform/core/Errors.h"
#include "platform/files/Files.h"
#include "shared/uRWStream.h"
#include "support/FaultyFileSystem.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using namespace vyr;
using vyr::fuzz::Check;

namespace {

const std::string cFile = "/fuzz/Log/Monitor/8_2026_03_14_Monitor.log";

struct TSample {
    TDateTime DateTime;
    int32_t MIndex;
    double Wert;
};

std::vector<TSample> SamplesOf(const TMonLogList& List) {
    std::vector<TSample> samples;
    for (const auto& log : List)
        samples.push_back({log->DateTime(), log->MIndex(), log->Wert()});
    return samples;
}

// A rewritten file stores values with 15 significant digits.
bool SameSamples(const std::vector<TSample>& A, const std::vector<TSample>& B) {
    if (A.size() != B.size())
        return false;
    for (std::size_t i = 0; i < A.size(); ++i) {
        const double tolerance = std::fabs(A[i].Wert) * 1e-14;
        if (A[i].DateTime != B[i].DateTime || A[i].MIndex != B[i].MIndex ||
            !(std::fabs(A[i].Wert - B[i].Wert) <= tolerance))
            return false;
    }
    return true;
}

void CompareRecordReaders(std::string_view Bytes) {
    TMemoryStream stream{std::string(Bytes)};
    std::size_t pos = 0;
    while (pos < Bytes.size()) {
        TDaySample parsed, read;
        const std::size_t before = pos;
        const TDayRecordResult parsedResult = ParseDayRecord(Bytes, pos, parsed);
        stream.SetPosition(static_cast<int64_t>(before));
        const TDayRecordResult readResult = ReadDayRecord(stream, read);
        Check(parsedResult == readResult, "the record readers disagree on a record");
        // Where a cut record leaves the reader is not used: reading ends there.
        if (parsedResult == TDayRecordResult::drCut)
            break;
        Check(static_cast<std::size_t>(stream.Position()) == pos, "the record readers consume differently");
        if (parsedResult == TDayRecordResult::drSample)
            Check(parsed.DateTime == read.DateTime && parsed.MIndex == read.MIndex &&
                      (parsed.Wert == read.Wert || (std::isnan(parsed.Wert) && std::isnan(read.Wert))),
                  "the record readers read another sample");
        Check(pos > before, "a record reader does not move on");
    }
}

TSample NewSample(TDateTime Date, int32_t MIndex) {
    return {Date + 0.5, MIndex, 21.5};
}

void AddSample(TMonLogList& List, const TSample& Sample) {
    auto log = std::make_unique<TMonLog>();
    log->SetDateTime(Sample.DateTime);
    log->SetMIndex(Sample.MIndex);
    log->SetWert(Sample.Wert);
    List.Add(std::move(log));
}

std::vector<TSample> Reload() {
    TMonLogList reloaded;
    reloaded.LoadFromFile(cFile, true);
    return SamplesOf(reloaded);
}

// The worker's first path: a list loaded from the file gets a sample and is saved.
void LoadAddSave(const std::string& Bytes) {
    test::TFaultyFileSystem files;
    const TScopedFileSystem scoped(files);
    files.PutDurableFile(cFile, Bytes);
    TMonLogList list;
    try {
        list.LoadFromFile(cFile, true);
    } catch (const EReadError&) {
        return;
    } catch (const EConvertError&) {
        return;
    }
    AddSample(list, NewSample(list.Date(), list.MIndex()));
    const std::vector<TSample> expected = SamplesOf(list);
    list.SaveToFile();
    Check(list.UnsavedCount() == 0, "a save left samples unsaved");
    Check(SameSamples(Reload(), expected), "a save after a load lost or changed samples");
}

// The log thread's path: a list with its own sample takes an existing file
// over before its first save.
void AdoptSave(const std::string& Bytes) {
    test::TFaultyFileSystem files;
    const TScopedFileSystem scoped(files);
    files.PutDurableFile(cFile, Bytes);
    TMonLogList list;
    list.SetDate(EncodeDate(2026, 3, 14));
    list.SetMIndex(8);
    const TSample own = NewSample(list.Date(), 8);
    AddSample(list, own);
    Check(list.AdoptFile(cFile), "a file in memory could not be taken over");
    const std::vector<TSample> expected = SamplesOf(list);
    list.SaveToFile();
    Check(SameSamples(Reload(), expected), "a save after a take-over lost or changed samples");
    std::string aside;
    if (files.ReadWholeFile(cFile + ".damaged", aside))
        Check(aside == Bytes && expected.size() == 1, "a damaged file was not kept as it was");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
    const std::string bytes(reinterpret_cast<const char*>(Data), Size);
    if (bytes.size() > static_cast<std::size_t>(DayFileHeaderSize))
        CompareRecordReaders(std::string_view(bytes).substr(DayFileHeaderSize));
    LoadAddSave(bytes);
    AdoptSave(bytes);
    return 0;
}
