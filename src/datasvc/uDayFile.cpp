/*
 * Turns day files into headers and samples, and puts changed ones on disk. For reading,
 * ReadWholeFile fills one buffer, ParseDayFileHeader decodes its first 24 bytes, and
 * ParseDayRecord steps through the rest by an offset that the caller keeps. For saving,
 * AppendDayRecords patches an existing file under an exclusive lock, while ReplaceFileAtomically
 * builds the whole file anew under a temporary name. Both write the data, flush it, and only then
 * publish it, by the new count or by the rename. State that outlives a call is the temporary-name
 * counter shared by the threads and a date cache in each thread.
 */
#include "datasvc/uDayFile.h"

#include "platform/core/Errors.h"
#include "platform/core/Regional.h"
#include "shared/uRWStream.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vyr {

namespace {

// Closes a descriptor when the scope ends (errors of close are not reported
// here; where they matter the caller closes explicitly).
class TFdCloser {
  public:
    explicit TFdCloser(int fd) : FFd(fd) {}
    ~TFdCloser() {
        // A negative value marks a descriptor that was released, so there is nothing to close.
        if (FFd >= 0)
            ::close(FFd);
    }
    // A copy would close the same number twice, and by then it may belong to another open file.
    TFdCloser(const TFdCloser&) = delete;
    TFdCloser& operator=(const TFdCloser&) = delete;
    // Hands the descriptor to the caller, who must close it from then on; the destructor does
    // nothing afterwards.
    int Release() {
        const int fd = FFd;
        FFd = -1;
        return fd;
    }

  private:
    int FFd;
};

// Reads four bytes at pos as a little-endian signed integer on any host: 2C 01 00 00 gives 300, FF
// FF FF FF gives -1. There is no bounds check, so callers first make sure that pos + 4 lies within
// bytes.
int32_t IntAt(std::string_view bytes, std::size_t pos) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + pos);
    const uint32_t u = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                       static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    return static_cast<int32_t>(u);
}

std::string Quoted(const std::string& filename) {
    return "\"" + filename + "\"";
}

// Goes on after short writes and signals until all bytes are out. The filename serves the message
// alone: ReplaceFileAtomically passes the target's name while fd is the temporary file.
void PwriteAll(int fd, std::string_view bytes, int64_t offset, const std::string& filename) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset) + done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that takes no byte could repeat forever, so 0 ends the loop as a full disk;
        // errno is not set in that case.
        if (n <= 0)
            throw EWriteError(ErrnoMessage("Cannot write file " + Quoted(filename), n < 0 ? errno : ENOSPC));
        done += static_cast<std::size_t>(n);
    }
}

// A result below count means that the file ended first; the caller decides whether that matters.
std::size_t PreadAll(int fd, char* buffer, std::size_t count, int64_t offset, const std::string& filename) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd, buffer + done, count - done, static_cast<off_t>(offset) + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            RaiseLastOSError("Cannot read file " + Quoted(filename));
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void DataSync(int fd, const std::string& filename) {
    if (::fdatasync(fd) != 0)
        RaiseLastOSError("Cannot flush file " + Quoted(filename));
}

// An empty folder part means the current directory: "a.log" gives ".", "/x/a.log" gives "/x".
std::string FolderOf(const std::string& filename) {
    const std::string folder = std::filesystem::path(filename).parent_path().string();
    return folder.empty() ? std::string(".") : folder;
}

// The rename of a file is durable only once its folder is.
void SyncFolderOf(const std::string& filename) {
    const std::string folder = FolderOf(filename);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        RaiseLastOSError("Cannot open folder " + Quoted(folder));
    TFdCloser closer(fd);
    // EINVAL is let through: it tells that this kind of descriptor cannot be synced, not that a
    // sync failed.
    if (::fsync(fd) != 0 && errno != EINVAL)
        RaiseLastOSError("Cannot flush folder " + Quoted(folder));
}

// A new file next to `filename` that no one else uses.
int CreateTempBeside(const std::string& filename, std::string& tempName) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The process id keeps processes apart, the shared counter the threads of one process. A
        // leftover file with the same name makes O_EXCL fail with EEXIST, and the next number is
        // tried.
        tempName = filename + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
        const int fd = ::open(tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST)
            RaiseLastOSError("Cannot create file " + Quoted(filename));
    }
    throw EOSError("Cannot create a temporary file for " + Quoted(filename), EEXIST);
}

// Renames without ever replacing an existing target; false when it exists.
bool RenameNoReplace(const std::string& from, const std::string& to) {
    // The kernel checks and renames in one step, so no other process can create the target in
    // between.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    if (errno != EINVAL && errno != ENOSYS)
        RaiseLastOSError("Cannot rename file " + Quoted(from));
    // File systems without RENAME_NOREPLACE: a hard link fails on an existing target too.
    if (::link(from.c_str(), to.c_str()) != 0) {
        if (errno == EEXIST)
            return false;
        RaiseLastOSError("Cannot rename file " + Quoted(from));
    }
    if (::unlink(from.c_str()) != 0) {
        // Saved first, because the next unlink may overwrite errno. Taking the new name away again
        // leaves the file under its old name, as before the call.
        const int err = errno;
        ::unlink(to.c_str());
        throw EOSError(ErrnoMessage("Cannot rename file " + Quoted(from), err), err);
    }
    return true;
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
    // For "-12.5" the loop ends with mantissa 125 and one decimal, so the result is 125 / 10 =
    // 12.5 with the sign put back.
    int64_t mantissa = 0;
    int digits = 0;
    int decimals = 0;
    bool separator = false;
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c >= '0' && c <= '9') {
            mantissa = mantissa * 10 + (c - '0');
            ++digits;
            decimals += separator ? 1 : 0;
        } else if ((c == '.' || c == ',') && !separator && digits > 0) {
            separator = true;
        } else {
            return false;
        }
        // Checked after each digit, so the mantissa never gets past 16 digits and cannot overflow
        // 64 bits. Leading zeros count as digits too.
        if (digits > 15)
            return false;
    }
    // An empty text, "-" or "12," is not decided here; TryValueText passes it on to the general
    // parser.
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
    // The test for year 0 keeps the initial zeros of the cache from passing as a date that was
    // once encoded.
    if (year == lastYear && month == lastMonth && day == lastDay && year != 0) {
        date = lastDate;
        return true;
    }
    // An impossible date leaves the cache as it was, so a damaged record does not cost the next
    // good one its hit.
    if (!TryEncodeDate(year, month, day, date))
        return false;
    lastYear = year;
    lastMonth = month;
    lastDay = day;
    lastDate = date;
    return true;
}

} // namespace

bool ReadWholeFile(const std::string& Filename, std::string& Bytes) {
    Bytes.clear();
    const int fd = ::open(Filename.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // ENOTDIR means that a part of the path is a file rather than a folder, so the named file
        // cannot exist either.
        if (errno == ENOENT || errno == ENOTDIR)
            return false;
        RaiseLastOSError("Cannot open file " + Quoted(Filename));
    }
    TFdCloser closer(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        RaiseLastOSError("Cannot read the size of file " + Quoted(Filename));
    // Room for what a save appends meanwhile, so that one read usually suffices.
    std::size_t capacity = static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)) + 4096;
    Bytes.resize(capacity);
    std::size_t done = 0;
    for (;;) {
        // A full buffer must grow before the next read, since a read of zero bytes returns 0 and
        // would look like the end of the file. A file of 10000 bytes starts with room for 14096,
        // so this happens only when it has grown by at least 4096 bytes since fstat.
        if (done == capacity) {
            capacity *= 2;
            Bytes.resize(capacity);
        }
        const ssize_t n = ::read(fd, Bytes.data() + done, capacity - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            RaiseLastOSError("Cannot read file " + Quoted(Filename));
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    // Cuts off the spare room, since the parsers take the size of Bytes as the end of the file.
    Bytes.resize(done);
    return true;
}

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

// Checks the length before each group of fields, in the order date, time, index and text length,
// text. Sample is written only for drSample. A record with the text "21,5" takes 36 + 4 = 40
// bytes.
TDayRecordResult ParseDayRecord(std::string_view Bytes, std::size_t& Pos, TDaySample& Sample) {
    const std::size_t start = Pos;
    const std::size_t avail = start < Bytes.size() ? Bytes.size() - start : 0;
    const auto skipAfter = [&](std::size_t consumed) {
        Pos = start + consumed;
        return TDayRecordResult::drSkipped;
    };
    // Set in advance for the drCut returns: a cut record uses up the rest of the bytes. The other
    // returns set Pos again.
    Pos = Bytes.size();
    if (avail < 12)
        return TDayRecordResult::drCut;
    TDateTime date = 0;
    // Judged before the next length check, so with 20 bytes left a bad date is skipped after 12
    // bytes, while a good date makes the record drCut.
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
    // The cast needs the negative lengths gone, and avail is at least 36 here, so the subtraction
    // cannot wrap around.
    if (static_cast<std::size_t>(length) > avail - DayRecordFixedSize)
        return TDayRecordResult::drCut;
    const std::string_view text = Bytes.substr(start + DayRecordFixedSize, static_cast<std::size_t>(length));
    // Moved before the text is judged, so a value that is no number still consumes its whole
    // record.
    Pos = start + DayRecordFixedSize + text.size();
    double wert = 0;
    if (!TryValueText(text, wert))
        return TDayRecordResult::drSkipped;
    Sample.DateTime = ComposeDateTime(date, time);
    Sample.MIndex = mIndex;
    Sample.Wert = wert;
    return TDayRecordResult::drSample;
}

// The order must match the offsets in ParseDayFileHeader; the count comes last, at
// DayFileCountOffset, where AppendDayRecords overwrites it alone.
std::string EncodeDayFileHeader(TDateTime Date, int32_t MIndex, int32_t Count) {
    TMemoryStream st;
    WriteInteger(st, DayFileVersion);
    WriteDate(st, Date);
    WriteInteger(st, MIndex);
    WriteInteger(st, Count);
    return st.Bytes();
}

bool AppendDayRecords(const std::string& Filename, const std::string& ExpectedHeader, int64_t Offset,
                      std::string_view Records, int32_t NewCount) {
    const int fd = ::open(Filename.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return false;
        RaiseLastOSError("Cannot open file " + Quoted(Filename));
    }
    TFdCloser closer(fd);
    // LOCK_NB makes a second writer fail at once instead of waiting. The lock goes away when
    // closer closes the descriptor, so it covers every check and write below.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        RaiseLastOSError("Cannot open file " + Quoted(Filename) + " exclusively");

    // The file must still be the one this list knows; anything else is
    // written whole by the caller.
    char header[DayFileHeaderSize];
    if (PreadAll(fd, header, sizeof header, 0, Filename) != sizeof header ||
        std::string_view(header, sizeof header) != ExpectedHeader)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        RaiseLastOSError("Cannot read the size of file " + Quoted(Filename));
    if (st.st_size < Offset)
        return false;
    // Nothing to append and the same count: the file already holds the wanted state, so both syncs
    // are spared. With a different count the function goes on and rewrites the count alone.
    if (Records.empty() && IntAt(ExpectedHeader, DayFileCountOffset) == NewCount)
        return true;

    PwriteAll(fd, Records, Offset, Filename);
    // Must come before the count is written; otherwise the disk could receive the new count first
    // and, after a crash, count records that are not there.
    DataSync(fd, Filename);
    TMemoryStream count;
    WriteInteger(count, NewCount);
    PwriteAll(fd, count.Bytes(), DayFileCountOffset, Filename);
    DataSync(fd, Filename);
    return true;
}

void ReplaceFileAtomically(const std::string& Filename, std::string_view Bytes) {
    if (Filename.empty())
        throw EWriteError("Cannot create a file without a name");
    std::string tempName;
    const int fd = CreateTempBeside(Filename, tempName);
    try {
        // Lives inside the try block, so the descriptor is closed before the handler removes the
        // temporary file.
        TFdCloser closer(fd);
        PwriteAll(fd, Bytes, 0, Filename);
        if (::fsync(fd) != 0)
            RaiseLastOSError("Cannot flush file " + Quoted(Filename));
        // Released before the close, so the destructor does not close it a second time when this
        // close fails. Checked because some file systems report a failed write only here.
        if (::close(closer.Release()) != 0)
            RaiseLastOSError("Cannot write file " + Quoted(Filename));
        // Only after the sync, or a crash could leave the final name on a file whose content never
        // reached the disk.
        if (::rename(tempName.c_str(), Filename.c_str()) != 0)
            RaiseLastOSError("Cannot replace file " + Quoted(Filename));
    } catch (...) {
        ::unlink(tempName.c_str());
        throw;
    }
    // Outside the try block, as the temporary name is gone by now. If this raises, the new content
    // is already in place.
    SyncFolderOf(Filename);
}

std::string MoveDamagedFileAside(const std::string& Filename) {
    for (int i = 1; i <= 1000; ++i) {
        // The first try has no number, the later ones run from ".damaged.2" to ".damaged.1000"; a
        // taken name just leads to the next.
        const std::string target = Filename + ".damaged" + (i == 1 ? std::string() : "." + std::to_string(i));
        if (RenameNoReplace(Filename, target))
            return target;
    }
    throw EOSError("Cannot move the damaged file " + Quoted(Filename) + " aside", EEXIST);
}

bool ForceDirectories(const std::string& Directory) {
    std::string folder = Directory;
    // Drops trailing slashes, "a/b//" becoming "a/b", but keeps a lone "/" as the root.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (folder.empty())
        return false;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // Asks for the state instead of using the result of create_directories, which is false also
    // when the folder already existed.
    return std::filesystem::is_directory(folder, ec);
}

// A name without a folder part refers to the current directory, so there is nothing to create.
bool ForceFolderOf(const std::string& Filename) {
    const std::string folder = std::filesystem::path(Filename).parent_path().string();
    return folder.empty() || ForceDirectories(folder);
}

} // namespace vyr
