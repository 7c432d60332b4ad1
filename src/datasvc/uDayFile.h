#pragma once
// The bytes of a day file: reading a whole file in one go, parsing its header
// and records in memory, and the two ways a save reaches the disk (appending
// behind the last counted record, or replacing the file through a temporary
// file). Shared by the day-file lists and the graph renderer; the layout is
// described in uMonLogFiles.h.
#include "platform/core/DateTime.h"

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

// Reads the whole file. False when it does not exist; any other failure is
// EOSError. Takes no lock: a save never changes bytes that a reader relies on
// (see AppendDayRecords), so a read never has to wait or fail because of one.
bool ReadWholeFile(const std::string& Filename, std::string& Bytes);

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

// Appends Records (whole encoded records) at Offset, makes them durable, then
// writes NewCount into the header and makes that durable. A crash between the
// two steps leaves bytes behind the counted records, which readers ignore and
// the next append overwrites. Before writing, the file must still start with
// ExpectedHeader and hold at least Offset bytes; otherwise (or when the file
// is gone) nothing is written and the result is false, so that the caller
// writes the whole file instead. Another writer holding the file: EOSError at
// once. Write failures: EWriteError/EOSError.
bool AppendDayRecords(const std::string& Filename, const std::string& ExpectedHeader, int64_t Offset,
                      std::string_view Records, int32_t NewCount);

// Writes Bytes as the new content of Filename: into a temporary file in the
// same folder, synced, then renamed over the old file, and the folder synced.
// A reader sees the old file or the new one, never a part of either.
void ReplaceFileAtomically(const std::string& Filename, std::string_view Bytes);

// Renames a file whose header cannot be read to "<name>.damaged" (or
// ".damaged.2", ... when that exists; an existing file is never replaced).
// Returns the new name. Failure: EOSError.
std::string MoveDamagedFileAside(const std::string& Filename);

// Creates the folder and every missing level above it; false on failure.
bool ForceDirectories(const std::string& Directory);
// ForceDirectories of the folder that holds Filename.
bool ForceFolderOf(const std::string& Filename);

} // namespace vyr
