#pragma once
// The bytes of a day file: parsing its header and records in memory, and the
// append that a save uses while the file is the one it knows (the other way,
// replacing the whole file, is TFileSystem::ReplaceFile). Files are read in
// one go with TFileSystem::ReadWholeFile, without a lock: a save never changes
// bytes that a reader relies on (see AppendDayRecords), so a read never has to
// wait or fail because of one. Shared by the day-file lists and the graph
// renderer; the format is described in docs/day-files.md.
#include "platform/core/DateTime.h"
#include "shared/uRWStream.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vyr {

inline constexpr int64_t DayFileHeaderSize = 24;
inline constexpr int64_t DayFileCountOffset = 20;
inline constexpr int32_t DayFileVersion = 1;
// Year .. MIndex and the text length of a record, before the value text.
inline constexpr std::size_t DayRecordFixedSize = 36;

struct TDayFileHeader {
    int32_t Version = 0;
    TDateTime Date = 0;
    int32_t MIndex = 0;
    int32_t Count = 0;
};

struct TDaySample {
    TDateTime DateTime = 0;
    int32_t MIndex = 0;
    double Wert = 0;
};

// Where the records of a file end: the records that are wholly present (read
// or skipped) among the first Count, and the offset behind the last of them.
// Bytes after End are either a record cut short or bytes appended by a save
// that did not get to update the count; readers ignore them.
struct TDayFileExtent {
    int32_t Records = 0;
    int64_t End = DayFileHeaderSize;
};

// The header; a file shorter than a header is EReadError, an impossible date
// EConvertError. Any version is accepted.
TDayFileHeader ParseDayFileHeader(std::string_view Bytes);

enum class TDayRecordResult {
    drSample,  // a readable record
    drSkipped, // a whole record that is no sample (impossible date or time, value text no number)
    drCut      // the bytes end inside the record
};

// Parses the record at Pos and moves Pos behind the bytes it consumed. A
// skipped record consumes what the stream primitives would have consumed
// before failing (12 bytes for a bad date, 28 for a bad time, 36 for a
// negative text length, the whole record for a value text that is no number),
// so that the next attempt starts where a stream reader would start it.
TDayRecordResult ParseDayRecord(std::string_view Bytes, std::size_t& Pos, TDaySample& Sample);

// The record at the stream's position, read as ParseDayRecord reads it; the
// stream then stands behind the bytes consumed.
TDayRecordResult ReadDayRecord(TStream& st, TDaySample& Sample);

// Walks the header's Count records, calling OnSample(const TDaySample&) for
// every readable one. Stops early where the bytes run out, so a damaged count
// costs at most one step per byte present.
template <class OnSampleFn>
TDayFileExtent ParseDayFileRecords(std::string_view Bytes, const TDayFileHeader& Header,
                                   OnSampleFn&& OnSample) {
    TDayFileExtent extent;
    std::size_t pos = static_cast<std::size_t>(DayFileHeaderSize);
    TDaySample sample;
    while (extent.Records < Header.Count && pos < Bytes.size()) {
        std::size_t next = pos;
        const TDayRecordResult result = ParseDayRecord(Bytes, next, sample);
        if (result == TDayRecordResult::drCut)
            break;
        if (result == TDayRecordResult::drSample)
            OnSample(sample);
        pos = next;
        ++extent.Records;
        extent.End = static_cast<int64_t>(pos);
    }
    return extent;
}

// The 24 header bytes as a save writes them (version 1).
std::string EncodeDayFileHeader(TDateTime Date, int32_t MIndex, int32_t Count);

// When an append to a day file is durable: before it returns (two flushes,
// see AppendDayRecords), or with the caller's next flush of the whole file
// system, for samples that are durable elsewhere meanwhile (the poll journal).
enum class TDayFileFlush { dfNow, dfLater };

// Appends Records (whole encoded records) at Offset, makes them durable, then
// writes NewCount into the header and makes that durable. A crash between the
// two steps leaves bytes behind the counted records, which readers ignore and
// the next append overwrites. Before writing, the file must still start with
// ExpectedHeader and hold at least Offset bytes; otherwise (or when the file
// is gone) nothing is written and the result is false, so that the caller
// writes the whole file instead. Another writer holding the file: EOSError at
// once. Write failures: EWriteError/EOSError. With dfLater nothing is flushed:
// a crash may then keep the count without the records (readers stop where the
// bytes end) or neither; the caller must hold the records durably elsewhere
// until it has flushed the file system.
bool AppendDayRecords(const std::string& Filename, const std::string& ExpectedHeader, int64_t Offset,
                      std::string_view Records, int32_t NewCount, TDayFileFlush Flush = TDayFileFlush::dfNow);

// Renames a file whose header cannot be read to "<name>.damaged" (or
// ".damaged.2", ... when that exists; an existing file is never replaced),
// durably. Returns the new name. Failure: EOSError.
std::string MoveDamagedFileAside(const std::string& Filename);

} // namespace vyr
