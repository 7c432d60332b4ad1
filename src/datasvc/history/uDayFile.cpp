/*
 * Decodes the bytes of a day file into samples and appends new records to it in place.
 * ParseDayRecord holds the decoding rules and reports how far it got; ReadDayRecord fetches one
 * record's bytes from a stream and lets it decide, so both ways skip and stop alike.
 * AppendDayRecords depends on the layout that EncodeDayFileHeader writes and ParseDayFileHeader
 * reads. The only state kept between calls is each thread's last encoded date.
 */
#include "datasvc/history/uDayFile.h"

#include "platform/core/Errors.h"
#include "platform/core/Regional.h"
#include "platform/files/Files.h"
#include "platform/files/Paths.h"
#include "shared/uRWStream.h"

#include <cerrno>
#include <memory>

namespace vyr {

namespace {

// Little-endian, whatever the host's byte order. There is no bounds check: the caller must have
// made sure that four bytes exist at pos.
int32_t IntAt(std::string_view bytes, std::size_t pos) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + pos);
    const uint32_t u = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                       static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    return static_cast<int32_t>(u);
}

// Plain decimal texts ("-12.5", "21,5", "7") of at most 15 digits, the
// values a day file holds almost always: the digits form an integer that a
// double holds exactly, and so does the power of ten, so one division gives
// the correctly rounded value, the same one the general parser gives.
bool TryPlainDecimal(std::string_view text, double& value) {
    static constexpr double PowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                             1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    std::size_t pos = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative)
        ++pos;
    int64_t mantissa = 0;
    int digits = 0;
    int decimals = 0;
    bool separator = false;
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c >= '0' && c <= '9') {
            // "-12.5" leaves mantissa 125, digits 3 and decimals 1, hence 125 / 10 = 12.5, negated
            // at the end. Leading zeros count as digits too.
            mantissa = mantissa * 10 + (c - '0');
            ++digits;
            decimals += separator ? 1 : 0;
        } else if ((c == '.' || c == ',') && !separator && digits > 0) {
            separator = true;
        } else {
            return false;
        }
        // Stopping here keeps the mantissa below 10^15, so it neither overflows nor exceeds what a
        // double holds exactly, and decimals stays inside the table.
        if (digits > 15)
            return false;
    }
    // Forms such as "5." are left to the general parser; value is untouched on every false return.
    if (digits == 0 || (separator && decimals == 0))
        return false;
    const double magnitude = static_cast<double>(mantissa) / PowersOfTen[decimals];
    value = negative ? -magnitude : magnitude;
    return true;
}

// The texts ReadFloat accepts: either decimal separator.
bool TryValueText(std::string_view text, double& value) {
    return TryPlainDecimal(text, value) || TryStrToFloat(text, value, '.') || TryStrToFloat(text, value, ',');
}

// Consecutive records almost always carry the same date.
bool TryEncodeDateCached(int32_t year, int32_t month, int32_t day, TDateTime& date) {
    thread_local int32_t lastYear = 0, lastMonth = 0, lastDay = 0;
    thread_local TDateTime lastDate = 0;
    // The test for year 0 keeps the initial zeros from matching: without it an all-zero date would
    // count as valid before anything was cached.
    if (year == lastYear && month == lastMonth && day == lastDay && year != 0) {
        date = lastDate;
        return true;
    }
    if (!TryEncodeDate(year, month, day, date))
        return false;
    // Reached only by a date that could be encoded, so an impossible one never enters the cache
    // and is tested anew each time.
    lastYear = year;
    lastMonth = month;
    lastDay = day;
    lastDate = date;
    return true;
}

} // namespace

TDayFileHeader ParseDayFileHeader(std::string_view Bytes) {
    if (Bytes.size() < static_cast<std::size_t>(DayFileHeaderSize))
        throw EReadError("Stream read error");
    TDayFileHeader header;
    header.Version = IntAt(Bytes, 0);
    header.Date = EncodeDate(IntAt(Bytes, 4), IntAt(Bytes, 8), IntAt(Bytes, 12));
    header.MIndex = IntAt(Bytes, 16);
    header.Count = IntAt(Bytes, 20);
    return header;
}

TDayRecordResult ParseDayRecord(std::string_view Bytes, std::size_t& Pos, TDaySample& Sample) {
    const std::size_t start = Pos;
    // A Pos beyond the end counts as nothing available; the plain subtraction would wrap to a huge
    // unsigned number.
    const std::size_t avail = start < Bytes.size() ? Bytes.size() - start : 0;
    const auto skipAfter = [&](std::size_t consumed) {
        Pos = start + consumed;
        return TDayRecordResult::drSkipped;
    };
    // Set in advance for the drCut returns, which consume all the bytes; every other way out sets
    // Pos again.
    Pos = Bytes.size();
    if (avail < 12)
        return TDayRecordResult::drCut;
    TDateTime date = 0;
    // The date is judged as soon as its 12 bytes are there, before asking for more: a bad date
    // near the end of the file is therefore skipped, not cut. The time gets the same treatment at
    // 28 bytes.
    if (!TryEncodeDateCached(IntAt(Bytes, start), IntAt(Bytes, start + 4), IntAt(Bytes, start + 8), date))
        return skipAfter(12);
    if (avail < 28)
        return TDayRecordResult::drCut;
    TDateTime time = 0;
    if (!TryEncodeTime(IntAt(Bytes, start + 12), IntAt(Bytes, start + 16), IntAt(Bytes, start + 20),
                       IntAt(Bytes, start + 24), time))
        return skipAfter(28);
    if (avail < DayRecordFixedSize)
        return TDayRecordResult::drCut;
    const int32_t mIndex = IntAt(Bytes, start + 28);
    const int32_t length = IntAt(Bytes, start + 32);
    if (length < 0)
        return skipAfter(DayRecordFixedSize);
    // At least 36 bytes are known to be available here, so the subtraction cannot wrap. With 40
    // available, a length of 4 fits and 5 is cut.
    if (static_cast<std::size_t>(length) > avail - DayRecordFixedSize)
        return TDayRecordResult::drCut;
    const std::string_view text = Bytes.substr(start + DayRecordFixedSize, static_cast<std::size_t>(length));
    // Moved before the value is parsed, so that a text that is no number still consumes its whole
    // record.
    Pos = start + DayRecordFixedSize + text.size();
    double wert = 0;
    if (!TryValueText(text, wert))
        return TDayRecordResult::drSkipped;
    // Sample is filled only now, so a skipped or cut record leaves the caller's previous contents
    // as they were.
    Sample.DateTime = ComposeDateTime(date, time);
    Sample.MIndex = mIndex;
    Sample.Wert = wert;
    return TDayRecordResult::drSample;
}

TDayRecordResult ReadDayRecord(TStream& st, TDaySample& Sample) {
    const int64_t start = st.Position();
    std::string bytes(DayRecordFixedSize, '\0');
    bytes.resize(st.Read(bytes.data(), bytes.size()));
    if (bytes.size() == DayRecordFixedSize) {
        const int32_t length = IntAt(bytes, DayRecordFixedSize - 4);
        // A length larger than what the stream still holds is never allocated or read;
        // ParseDayRecord then sees only the 36 bytes and answers drCut.
        if (length > 0 && length <= st.Remaining()) {
            bytes.resize(DayRecordFixedSize + static_cast<std::size_t>(length));
            st.ReadBuffer(bytes.data() + DayRecordFixedSize, static_cast<std::size_t>(length));
        }
    }
    std::size_t pos = 0;
    const TDayRecordResult result = ParseDayRecord(bytes, pos, Sample);
    // More may have been read than was consumed: a bad date uses 12 of the 36 or more bytes, and
    // the stream has to go back to start + 12.
    st.SetPosition(start + static_cast<int64_t>(pos));
    return result;
}

std::string EncodeDayFileHeader(TDateTime Date, int32_t MIndex, int32_t Count) {
    TMemoryStream st;
    WriteInteger(st, DayFileVersion);
    WriteDate(st, Date);
    WriteInteger(st, MIndex);
    WriteInteger(st, Count);
    return st.Bytes();
}

bool AppendDayRecords(const std::string& Filename, const std::string& ExpectedHeader, int64_t Offset,
                      std::string_view Records, int32_t NewCount, TDayFileFlush Flush) {
    const std::unique_ptr<TFile> file = FileSystem().OpenForUpdate(Filename);
    if (!file)
        return false;
    // The file must still be the one this list knows; anything else is
    // written whole by the caller.
    char header[DayFileHeaderSize];
    // The comparison includes the count, so a file that has been appended to since is refused as
    // well. After a successful append with a new count, the caller's next ExpectedHeader must
    // carry that count.
    if (file->ReadAt(header, sizeof header, 0) != sizeof header ||
        std::string_view(header, sizeof header) != ExpectedHeader)
        return false;
    // Writing behind the end would leave a gap that readers would take for records.
    if (file->Size() < Offset)
        return false;
    if (Records.empty() && IntAt(ExpectedHeader, DayFileCountOffset) == NewCount)
        return true;

    // Records first and durable, only then the count that makes them part of
    // the file: a power cut in between leaves uncounted bytes, never a count
    // that claims bytes which are not there.
    const bool flushNow = Flush == TDayFileFlush::dfNow;
    file->WriteAt(Records, Offset);
    if (flushNow)
        file->SyncData();
    TMemoryStream count;
    WriteInteger(count, NewCount);
    // Only the four count bytes change; the rest of the header stays as compared above.
    file->WriteAt(count.Bytes(), DayFileCountOffset);
    if (flushNow)
        file->SyncData();
    return true;
}

std::string MoveDamagedFileAside(const std::string& Filename) {
    for (int i = 1; i <= 1000; ++i) {
        const std::string target = Filename + ".damaged" + (i == 1 ? std::string() : "." + std::to_string(i));
        if (FileSystem().RenameNoReplace(Filename, target)) {
            // The rename is durable only once its folder is flushed.
            FileSystem().SyncFolder(FolderOf(Filename));
            return target;
        }
    }
    throw EOSError("Cannot move the damaged file " + QuotedName(Filename) + " aside", EEXIST);
}

} // namespace vyr
