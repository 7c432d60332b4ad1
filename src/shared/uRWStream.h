#pragma once
// Byte streams and the binary primitives of our files (settings.dat, day
// files): a file is the plain concatenation of values written by these
// functions; integers are 32-bit little-endian.
#include "platform/core/DateTime.h"
#include "platform/core/FileDescriptor.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vyr {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
  public:
    virtual ~TStream() = default;
    // Reads up to `count` bytes; returns how many were read (0 at the end).
    virtual std::size_t Read(void* buffer, std::size_t count) = 0;
    // Writes up to `count` bytes; returns how many were written.
    virtual std::size_t Write(const void* buffer, std::size_t count) = 0;
    // Returns the new position.
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
    virtual int64_t Size() = 0;
    virtual void SetSize(int64_t size) = 0;

    int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }
    // Bytes between the position and the end (0 when past the end).
    int64_t Remaining();

    // All `count` bytes or EReadError.
    void ReadBuffer(void* buffer, std::size_t count);
    // All `count` bytes or EWriteError.
    void WriteBuffer(const void* buffer, std::size_t count);
};

// Bytes in memory.
class TMemoryStream : public TStream {
  public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::string bytes) : FData(std::move(bytes)) {}

    std::size_t Read(void* buffer, std::size_t count) override;
    std::size_t Write(const void* buffer, std::size_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return static_cast<int64_t>(FData.size()); }
    void SetSize(int64_t size) override;

    const std::string& Bytes() const { return FData; }
    void Clear();

  private:
    std::string FData;
    int64_t FPos = 0;
};

enum class TFileMode {
    fmOpenRead,      // existing file, read only
    fmOpenReadWrite, // existing file, read and write
    fmOpenOrCreate,  // read and write, created when missing, never truncated
    fmCreate         // read and write, created or emptied
};

// A file through a POSIX descriptor. With `exclusive` the file is locked with
// flock(LOCK_EX | LOCK_NB) for the life of the stream: a file that someone
// else holds locked fails at once with EOSError (EWOULDBLOCK), nothing waits.
// fmCreate with `exclusive` empties the file only after the lock is held.
class TFileStream : public TStream {
  public:
    TFileStream(const std::string& filename, TFileMode mode, bool exclusive = false);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    std::size_t Read(void* buffer, std::size_t count) override;
    std::size_t Write(const void* buffer, std::size_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override;
    void SetSize(int64_t size) override;

    // fsync: the bytes written so far are on the disk when this returns.
    void Sync();
    int Handle() const { return FFd.Get(); }
    const std::string& FileName() const { return FFileName; }

  private:
    std::string FFileName;
    TFileDescriptor FFd;
};

int32_t BoolToInt(bool b); // true -1, false 0
bool IntToBool(int32_t i); // any non-zero value is true

void WriteInteger(TStream& st, int32_t value);
int32_t ReadInteger(TStream& st);
void WriteBoolean(TStream& st, bool value);
bool ReadBoolean(TStream& st);
// Count of bytes, then the bytes (8-bit text, no conversion here).
void WriteString(TStream& st, std::string_view bytes);
// A negative count or one beyond the bytes left is EReadError (nothing is allocated).
std::string ReadString(TStream& st);
// The number as general text with the regional decimal separator.
void WriteFloat(TStream& st, double value);
// Accepts "." as well as "," as separator, so files written under another
// locale stay readable; text that is no number is EConvertError.
double ReadFloat(TStream& st);
// Year, month, day.
void WriteDate(TStream& st, TDateTime date);
// Midnight of the date read; an invalid date is EConvertError.
TDateTime ReadDate(TStream& st);
// Hour, minute, second, millisecond (time of day rounded to whole milliseconds).
void WriteTime(TStream& st, TDateTime time);
// The time of day read (day 0); an invalid time is EConvertError.
TDateTime ReadTime(TStream& st);
void WriteDateTime(TStream& st, TDateTime dt);
TDateTime ReadDateTime(TStream& st);

} // namespace vyr
