/*
 * Moves bytes to and from memory or a POSIX file behind one stream interface, and builds typed
 * values on top of it. The typed functions end in ReadBuffer or WriteBuffer, which turn a short
 * transfer into an exception, so a value is complete or the call throws. Values carry no tag or
 * name: a reader has to call the Read functions in the order in which the Write functions ran.
 * Strings carry their length in front and floats travel as strings, while the other types are made
 * of 32-bit integers.
 */
#include "shared/uRWStream.h"

#include "platform/core/CodePage.h"
#include "platform/core/Errors.h"
#include "platform/core/Regional.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vyr {

// ---- TStream --------------------------------------------------------------

int64_t TStream::Remaining() {
    // A seek may leave the position past the end, where the plain difference would be negative.
    return std::max<int64_t>(0, Size() - Position());
}

void TStream::ReadBuffer(void* buffer, std::size_t count) {
    // On a short read the bytes that did arrive are already consumed, so the position has moved
    // when the exception is thrown.
    if (Read(buffer, count) != count)
        throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, std::size_t count) {
    if (Write(buffer, count) != count)
        throw EWriteError("Stream write error");
}

// ---- TMemoryStream --------------------------------------------------------

std::size_t TMemoryStream::Read(void* buffer, std::size_t count) {
    const auto size = static_cast<int64_t>(FData.size());
    if (FPos >= size || count == 0)
        return 0;
    const std::size_t n = std::min(count, static_cast<std::size_t>(size - FPos));
    std::memcpy(buffer, FData.data() + FPos, n);
    FPos += static_cast<int64_t>(n);
    return n;
}

std::size_t TMemoryStream::Write(const void* buffer, std::size_t count) {
    if (count == 0)
        return 0;
    const auto end = static_cast<std::size_t>(FPos) + count;
    // A write past the end fills the gap with zero bytes: with 3 bytes held, position 5 and count
    // 2, end is 7 and bytes 3 and 4 become zero.
    if (end > FData.size())
        FData.resize(end, '\0');
    std::memcpy(FData.data() + FPos, buffer, count);
    FPos = static_cast<int64_t>(end);
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t base = 0;
    if (origin == TSeekOrigin::soCurrent)
        base = FPos;
    else if (origin == TSeekOrigin::soEnd)
        base = static_cast<int64_t>(FData.size());
    const int64_t target = base + offset;
    // Checked before FPos changes, so a refused seek leaves the position as it was. A target past
    // the end is accepted; reads there return 0 and a write closes the gap.
    if (target < 0)
        throw EReadError("Seek before the start of a memory stream");
    FPos = target;
    return FPos;
}

void TMemoryStream::SetSize(int64_t size) {
    FData.resize(static_cast<std::size_t>(std::max<int64_t>(0, size)), '\0');
    // Shrinking pulls the position back to the new end. TFileStream::SetSize differs here, as
    // ftruncate leaves the file offset alone.
    FPos = std::min(FPos, static_cast<int64_t>(FData.size()));
}

void TMemoryStream::Clear() {
    FData.clear();
    FPos = 0;
}

// ---- TFileStream ----------------------------------------------------------

namespace {

// fmOpenOrCreate and fmCreate give the same flags; the constructor tells them apart by truncating
// for fmCreate.
int OpenFlags(TFileMode mode) {
    switch (mode) {
    case TFileMode::fmOpenRead:
        return O_RDONLY;
    case TFileMode::fmOpenReadWrite:
        return O_RDWR;
    case TFileMode::fmOpenOrCreate:
        return O_RDWR | O_CREAT;
    case TFileMode::fmCreate:
        return O_RDWR | O_CREAT;
    }
    return O_RDONLY;
}

} // namespace

TFileStream::TFileStream(const std::string& filename, TFileMode mode, bool exclusive) : FFileName(filename) {
    // O_CLOEXEC keeps the descriptor out of programs started by exec, which would otherwise hold
    // the flock beyond the life of this stream. The mode 0666 is narrowed by the process umask.
    FFd.Reset(::open(filename.c_str(), OpenFlags(mode) | O_CLOEXEC, 0666));
    if (!FFd.Valid())
        RaiseLastOSError("Cannot open file \"" + filename + "\"");
    if (exclusive && ::flock(FFd.Get(), LOCK_EX | LOCK_NB) != 0)
        RaiseLastOSError("Cannot open file \"" + filename + "\" exclusively");
    // Emptied only now, so that an exclusive create never cuts a file that
    // someone else holds.
    if (mode == TFileMode::fmCreate && ::ftruncate(FFd.Get(), 0) != 0)
        RaiseLastOSError("Cannot create file \"" + filename + "\"");
}

// The descriptor closes with FFd, which also releases the flock.
TFileStream::~TFileStream() = default;

// read may deliver less than asked, so the loop goes on until count is reached or a read gives 0,
// the end of the file. A call interrupted by a signal before any data came is repeated.
std::size_t TFileStream::Read(void* buffer, std::size_t count) {
    auto* p = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(FFd.Get(), p + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            RaiseLastOSError("Cannot read file \"" + FFileName + "\"");
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

std::size_t TFileStream::Write(const void* buffer, std::size_t count) {
    const auto* p = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(FFd.Get(), p + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that takes no bytes is reported as a full disk; repeating it could keep the loop
        // running forever.
        if (n <= 0)
            throw EWriteError(
                ErrnoMessage("Cannot write file \"" + FFileName + "\"", n < 0 ? errno : ENOSPC));
        done += static_cast<std::size_t>(n);
    }
    return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    int whence = SEEK_SET;
    if (origin == TSeekOrigin::soCurrent)
        whence = SEEK_CUR;
    else if (origin == TSeekOrigin::soEnd)
        whence = SEEK_END;
    const off_t pos = ::lseek(FFd.Get(), static_cast<off_t>(offset), whence);
    if (pos < 0)
        RaiseLastOSError("Cannot seek in file \"" + FFileName + "\"");
    return static_cast<int64_t>(pos);
}

int64_t TFileStream::Size() {
    struct stat st {};
    if (::fstat(FFd.Get(), &st) != 0)
        RaiseLastOSError("Cannot read the size of file \"" + FFileName + "\"");
    return static_cast<int64_t>(st.st_size);
}

void TFileStream::SetSize(int64_t size) {
    if (::ftruncate(FFd.Get(), static_cast<off_t>(size)) != 0)
        RaiseLastOSError("Cannot set the size of file \"" + FFileName + "\"");
}

void TFileStream::Sync() {
    if (::fsync(FFd.Get()) != 0)
        RaiseLastOSError("Cannot flush file \"" + FFileName + "\"");
}

// ---- primitives -----------------------------------------------------------

int32_t BoolToInt(bool b) {
    // True is stored with all 32 bits set, as the bytes FF FF FF FF.
    return b ? -1 : 0;
}

bool IntToBool(int32_t i) {
    return i != 0;
}

void WriteInteger(TStream& st, int32_t value) {
    // The unsigned copy makes the shifts independent of the sign and of the machine's byte order:
    // 258 becomes 02 01 00 00.
    const auto u = static_cast<uint32_t>(value);
    const unsigned char bytes[4] = {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8),
                                    static_cast<unsigned char>(u >> 16), static_cast<unsigned char>(u >> 24)};
    st.WriteBuffer(bytes, sizeof bytes);
}

int32_t ReadInteger(TStream& st) {
    unsigned char bytes[4];
    st.ReadBuffer(bytes, sizeof bytes);
    // Each byte is widened to uint32_t before its shift; as a plain int, a top byte of 80 or more
    // would be shifted into the sign bit.
    const uint32_t u = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                       static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    return static_cast<int32_t>(u);
}

void WriteBoolean(TStream& st, bool value) {
    WriteInteger(st, BoolToInt(value));
}

bool ReadBoolean(TStream& st) {
    return IntToBool(ReadInteger(st));
}

void WriteString(TStream& st, std::string_view bytes) {
    // The length field is a signed 32-bit integer, so a longer text would come back as a negative
    // or wrong count.
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX))
        throw EWriteError("String too long for a stream");
    WriteInteger(st, static_cast<int32_t>(bytes.size()));
    st.WriteBuffer(bytes.data(), bytes.size());
}

std::string ReadString(TStream& st) {
    const int32_t count = ReadInteger(st);
    if (count < 0)
        throw EReadError("Negative string length " + std::to_string(count) + " in stream");
    // Compared before the buffer is made, so a damaged count cannot ask for up to 2 GB. A count
    // equal to the bytes left passes.
    if (count > st.Remaining())
        throw EReadError("String length " + std::to_string(count) + " beyond the end of the stream");
    std::string bytes(static_cast<std::size_t>(count), '\0');
    st.ReadBuffer(bytes.data(), bytes.size());
    return bytes;
}

void WriteFloat(TStream& st, double value) {
    // With a comma as separator 21.5 is stored as "21,5": the count 4 in four bytes, then four
    // characters.
    WriteString(st, Utf8ToCp1252(FloatToStrGeneral(value, DecimalSeparator())));
}

double ReadFloat(TStream& st) {
    const std::string text = ReadString(st);
    double value = 0.0;
    // The separator used by the writer is not stored, so the point is tried first and the comma
    // only when that fails.
    if (TryStrToFloat(text, value, '.') || TryStrToFloat(text, value, ','))
        return value;
    throw EConvertError("'" + Cp1252ToUtf8(text) + "' is not a valid floating point value");
}

void WriteDate(TStream& st, TDateTime date) {
    int year, month, day;
    DecodeDate(date, year, month, day);
    WriteInteger(st, year);
    WriteInteger(st, month);
    WriteInteger(st, day);
}

TDateTime ReadDate(TStream& st) {
    // Read in separate statements because C++ does not fix the order in which call arguments are
    // evaluated; nested in the EncodeDate call, year and day could change places.
    const int32_t year = ReadInteger(st);
    const int32_t month = ReadInteger(st);
    const int32_t day = ReadInteger(st);
    return EncodeDate(year, month, day);
}

void WriteTime(TStream& st, TDateTime time) {
    int hour, min, sec, msec;
    DecodeTime(time, hour, min, sec, msec);
    WriteInteger(st, hour);
    WriteInteger(st, min);
    WriteInteger(st, sec);
    WriteInteger(st, msec);
}

TDateTime ReadTime(TStream& st) {
    const int32_t hour = ReadInteger(st);
    const int32_t min = ReadInteger(st);
    const int32_t sec = ReadInteger(st);
    const int32_t msec = ReadInteger(st);
    return EncodeTime(hour, min, sec, msec);
}

// Takes 28 bytes: three integers for the date and four for the time. ReadDateTime has to take them
// in the same order.
void WriteDateTime(TStream& st, TDateTime dt) {
    WriteDate(st, dt);
    WriteTime(st, dt);
}

TDateTime ReadDateTime(TStream& st) {
    const TDateTime date = ReadDate(st);
    const TDateTime time = ReadTime(st);
    return ComposeDateTime(date, time);
}

} // namespace vyr
