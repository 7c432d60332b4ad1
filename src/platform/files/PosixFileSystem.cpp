/*
 * Carries out the file primitives with system calls and turns their results into return values or
 * errors. A missing file is an ordinary result (false, nullptr or -1), while most other failures
 * raise an error that names the file. The three reading methods share OpenToRead and ReadInto;
 * OpenForUpdate and CreateNewFile hand their descriptor to a TPosixFile, which owns it from then
 * on. The file system object has no fields, so its methods share no state in memory.
 */
#include "platform/files/PosixFileSystem.h"

#include "platform/core/Errors.h"
#include "platform/core/FileDescriptor.h"
#include "platform/files/Paths.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vyr {

namespace {

// Being noreturn, it lets a caller such as Exists end with this call and no return value.
[[noreturn]] void RaiseFileError(const std::string& what, const std::string& filename) {
    RaiseLastOSError(what + " " + QuotedName(filename));
}

// Reads and writes with pread and pwrite, which take the offset as an argument, so no call depends
// on a file position left by another. The name is kept for error messages only.
class TPosixFile : public TFile {
  public:
    TPosixFile(TFileDescriptor fd, std::string filename)
        : FFd(std::move(fd)), FFilename(std::move(filename)) {}

    std::size_t ReadAt(char* Buffer, std::size_t Count, int64_t Offset) override {
        std::size_t done = 0;
        while (done < Count) {
            // One call may deliver less than asked, so the loop continues at Offset + done: after
            // 3000 of 4096 bytes it asks for the remaining 1096.
            const ssize_t n =
                ::pread(FFd.Get(), Buffer + done, Count - done, static_cast<off_t>(Offset) + done);
            // A signal that arrives before any byte was transferred is no failure; the same
            // request is made again.
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                RaiseFileError("Cannot read file", FFilename);
            if (n == 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        return done;
    }

    void WriteAt(std::string_view Bytes, int64_t Offset) override {
        std::size_t done = 0;
        while (done < Bytes.size()) {
            const ssize_t n = ::pwrite(FFd.Get(), Bytes.data() + done, Bytes.size() - done,
                                       static_cast<off_t>(Offset) + done);
            if (n < 0 && errno == EINTR)
                continue;
            // A result of 0 sets no errno, so it is reported as a full disk; repeating the call
            // instead could loop forever.
            if (n <= 0)
                throw EWriteError(
                    ErrnoMessage("Cannot write file " + QuotedName(FFilename), n < 0 ? errno : ENOSPC));
            done += static_cast<std::size_t>(n);
        }
    }

    int64_t Size() override {
        struct stat st {};
        if (::fstat(FFd.Get(), &st) != 0)
            RaiseFileError("Cannot read the size of file", FFilename);
        return static_cast<int64_t>(st.st_size);
    }

    void SyncData() override {
        if (::fdatasync(FFd.Get()) != 0)
            RaiseFileError("Cannot flush file", FFilename);
    }

    void Sync() override {
        if (::fsync(FFd.Get()) != 0)
            RaiseFileError("Cannot flush file", FFilename);
    }

    void Close() override {
        // Some file systems report a delayed write failure only at close, so the result counts as
        // a write error.
        if (const int err = FFd.Close(); err != 0)
            throw EWriteError(ErrnoMessage("Cannot write file " + QuotedName(FFilename), err));
    }

  private:
    TFileDescriptor FFd;
    std::string FFilename;
};

// Permission bits for a new file: those of ModeOf, or 0666 less the umask
// (what open applies by itself).
bool ModeOfExisting(const std::string& modeOf, mode_t& mode) {
    struct stat st {};
    // An existing file whose mode cannot be read is treated like a missing one: the new file then
    // keeps the mode open gave it.
    if (modeOf.empty() || ::stat(modeOf.c_str(), &st) != 0)
        return false;
    // Drops the file type bits and keeps the permissions together with the set-id and sticky bits.
    mode = st.st_mode & 07777;
    return true;
}

// Renames through a hard link where the file system has no RENAME_NOREPLACE:
// a link fails on an existing target too.
bool LinkThenUnlink(const std::string& from, const std::string& to) {
    // Creating the link is the step that checks and claims the target name; until the unlink
    // below, the file has both names.
    if (::link(from.c_str(), to.c_str()) != 0) {
        if (errno == EEXIST)
            return false;
        RaiseFileError("Cannot rename file", from);
    }
    // If the old name cannot be removed, the new one is taken away again, so that the file does
    // not stay under two names.
    if (::unlink(from.c_str()) != 0) {
        // Saved first, because the clean-up unlink may overwrite errno.
        const int err = errno;
        ::unlink(to.c_str());
        throw EOSError(ErrnoMessage("Cannot rename file " + QuotedName(from), err), err);
    }
    return true;
}

// The file opened for reading; an invalid descriptor when there is no such
// file (or a part of its path is no folder). Other failures raise.
TFileDescriptor OpenToRead(const std::string& Filename) {
    TFileDescriptor fd(::open(Filename.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid() && errno != ENOENT && errno != ENOTDIR)
        RaiseFileError("Cannot open file", Filename);
    return fd;
}

// Reads on into Bytes from offset `done` until the file ends or Bytes is
// full; returns how far Bytes is filled.
std::size_t ReadInto(const TFileDescriptor& fd, std::string& Bytes, std::size_t done,
                     const std::string& Filename) {
    // Reads at the descriptor's own position, so the caller must have placed it where the byte for
    // Bytes[done] stands. A result below Bytes.size() means the file ended; an equal one leaves
    // open whether more follows.
    while (done < Bytes.size()) {
        const ssize_t n = ::read(fd.Get(), Bytes.data() + done, Bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            RaiseFileError("Cannot read file", Filename);
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

// Keeps one character, so "/" stays "/" while "a//" becomes "a"; an empty name stays empty.
std::string WithoutTrailingSlashes(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

class TPosixFileSystem : public TFileSystem {
  public:
    bool ReadWholeFile(const std::string& Filename, std::string& Bytes) override {
        Bytes.clear();
        const TFileDescriptor fd = OpenToRead(Filename);
        if (!fd.Valid())
            return false;
        struct stat st {};
        if (::fstat(fd.Get(), &st) != 0)
            RaiseFileError("Cannot read the size of file", Filename);
        // Room for what a writer appends meanwhile, so that one read usually suffices.
        Bytes.resize(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)) + 4096);
        std::size_t done = 0;
        // A full buffer may mean there is more, so it is doubled and reading goes on at done. A
        // file of 100 bytes gets 4196 and ends in the first round; one that reports size 0 yet has
        // content starts with 4096 and grows as needed.
        while ((done = ReadInto(fd, Bytes, done, Filename)) == Bytes.size())
            Bytes.resize(Bytes.size() * 2);
        Bytes.resize(done);
        return true;
    }

    bool ReadFileStart(const std::string& Filename, std::size_t Count, std::string& Bytes) override {
        Bytes.clear();
        const TFileDescriptor fd = OpenToRead(Filename);
        if (!fd.Valid())
            return false;
        // The buffer takes Count bytes even when the file is shorter, so Count should be a modest
        // bound; the next line trims it to what was read.
        Bytes.resize(Count);
        Bytes.resize(ReadInto(fd, Bytes, 0, Filename));
        return true;
    }

    bool ReadFileEnd(const std::string& Filename, std::size_t Count, std::string& Bytes) override {
        Bytes.clear();
        const TFileDescriptor fd = OpenToRead(Filename);
        if (!fd.Valid())
            return false;
        struct stat st {};
        if (::fstat(fd.Get(), &st) != 0)
            RaiseFileError("Cannot read the size of file", Filename);
        const auto size = static_cast<std::size_t>(std::max<off_t>(st.st_size, 0));
        // With 1000 bytes and a Count of 100 reading starts at 900; a file no longer than Count is
        // read from its beginning.
        if (size > Count && ::lseek(fd.Get(), static_cast<off_t>(size - Count), SEEK_SET) < 0)
            RaiseFileError("Cannot read file", Filename);
        // What a writer appends meanwhile is left for the next read.
        Bytes.resize(std::min(size, Count));
        // Trims the buffer if the file shrank after its size was taken.
        Bytes.resize(ReadInto(fd, Bytes, 0, Filename));
        return true;
    }

    std::unique_ptr<TFile> OpenForUpdate(const std::string& Filename) override {
        TFileDescriptor fd(::open(Filename.c_str(), O_RDWR | O_CLOEXEC));
        if (!fd.Valid()) {
            if (errno == ENOENT)
                return nullptr;
            RaiseFileError("Cannot open file", Filename);
        }
        // The lock belongs to the open file and ends when its descriptor is closed. O_CLOEXEC
        // above keeps a program started by this process from inheriting the descriptor and holding
        // the lock on.
        if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0)
            RaiseLastOSError("Cannot open file " + QuotedName(Filename) + " exclusively");
        return std::make_unique<TPosixFile>(std::move(fd), Filename);
    }

    std::unique_ptr<TFile> CreateNewFile(const std::string& Filename, const std::string& ModeOf) override {
        // O_EXCL makes the existence check and the creation one step, so two callers can never
        // both get the same new file.
        TFileDescriptor fd(::open(Filename.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (!fd.Valid()) {
            if (errno == EEXIST)
                return nullptr;
            RaiseFileError("Cannot create file", Filename);
        }
        mode_t mode = 0;
        // The umask trims the mode given to open but not the one given to fchmod. With umask 022
        // the new file starts as 0644, and a ModeOf file of 0664 is still matched exactly.
        if (ModeOfExisting(ModeOf, mode) && ::fchmod(fd.Get(), mode) != 0) {
            const int err = errno;
            ::unlink(Filename.c_str());
            throw EOSError(ErrnoMessage("Cannot set the mode of file " + QuotedName(Filename), err), err);
        }
        return std::make_unique<TPosixFile>(std::move(fd), Filename);
    }

    void Rename(const std::string& From, const std::string& To) override {
        // The message names To, the file the caller wants replaced; From is often just a temporary
        // name.
        if (::rename(From.c_str(), To.c_str()) != 0)
            RaiseFileError("Cannot replace file", To);
    }

    bool RenameNoReplace(const std::string& From, const std::string& To) override {
        if (::renameat2(AT_FDCWD, From.c_str(), AT_FDCWD, To.c_str(), RENAME_NOREPLACE) == 0)
            return true;
        if (errno == EEXIST)
            return false;
        // EINVAL comes from a file system without this flag and ENOSYS from a kernel without the
        // call; both lead to the hard link way.
        if (errno != EINVAL && errno != ENOSYS)
            RaiseFileError("Cannot rename file", From);
        return LinkThenUnlink(From, To);
    }

    void RemoveFileQuietly(const std::string& Filename) noexcept override { ::unlink(Filename.c_str()); }

    void SyncFolder(const std::string& Folder) override {
        TFileDescriptor fd(::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd.Valid())
            RaiseFileError("Cannot open folder", Folder);
        // Some file systems cannot sync a folder (EINVAL); their renames are
        // as durable as they get.
        if (::fsync(fd.Get()) != 0 && errno != EINVAL)
            RaiseFileError("Cannot flush folder", Folder);
    }

    void SyncFileSystem(const std::string& Folder) override {
        TFileDescriptor fd(::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd.Valid())
            RaiseFileError("Cannot open folder", Folder);
        // The descriptor only selects the file system; the flush covers all of it, not just this
        // folder.
        if (::syncfs(fd.Get()) != 0)
            RaiseFileError("Cannot flush the file system of folder", Folder);
    }

    void RequireFolder(const std::string& Folder) override {
        const std::string folder = WithoutTrailingSlashes(Folder);
        if (folder.empty())
            throw EOSError("Cannot create a folder without a name", ENOENT);
        // Ends the recursion: for "a/b/c" the calls go up until a level exists, then create the
        // missing ones from the top down, each synced into its parent before the next.
        if (FolderExists(folder))
            return;
        const std::size_t slash = folder.rfind('/');
        // A slash at position 0 means the parent is the root, which needs no creating.
        if (slash != std::string::npos && slash > 0)
            RequireFolder(folder.substr(0, slash));
        // EEXIST is accepted because another process may have created the folder since the check;
        // the test after it rejects a name taken by something other than a folder.
        if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST)
            RaiseFileError("Cannot create folder", folder);
        if (!FolderExists(folder))
            throw EOSError("Cannot create folder " + QuotedName(folder), ENOTDIR);
        // The new folder's name is durable once the folder holding it is.
        SyncFolder(FolderOf(folder));
    }

    bool Exists(const std::string& Path) override {
        struct stat st {};
        // stat follows links, so a link whose target is missing counts as not existing.
        if (::stat(Path.c_str(), &st) == 0)
            return true;
        if (errno == ENOENT || errno == ENOTDIR)
            return false;
        RaiseFileError("Cannot access file", Path);
    }

    bool FolderExists(const std::string& Folder) override {
        struct stat st {};
        // Any failure of stat, lack of access included, reads as false; RequireFolder then gets
        // the reason from mkdir.
        return ::stat(Folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }

    int64_t FileSize(const std::string& Filename) override {
        struct stat st {};
        if (::stat(Filename.c_str(), &st) != 0)
            return -1;
        return static_cast<int64_t>(st.st_size);
    }

    bool FileStamp(const std::string& Filename, TFileStamp& Stamp) override {
        struct stat st {};
        if (::stat(Filename.c_str(), &st) != 0)
            return false;
        Stamp.Size = static_cast<int64_t>(st.st_size);
        // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005.
        Stamp.ModifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        // The product is formed before the XOR. On one device different inodes always give
        // different Ids; across devices a clash is possible but unlikely.
        Stamp.Id =
            static_cast<uint64_t>(st.st_dev) * 0x9E3779B97F4A7C15ULL ^ static_cast<uint64_t>(st.st_ino);
        return true;
    }

    std::vector<std::string> ListFolder(const std::string& Folder) override {
        std::vector<std::string> names;
        // The unique_ptr closes the folder on every way out, also when adding a name throws.
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(Folder.c_str()), &::closedir);
        if (!dir)
            return names;
        // A null entry ends the list, whether the folder is finished or reading failed. The name
        // is copied into the vector because the entry may be overwritten by the next readdir.
        while (const dirent* entry = ::readdir(dir.get())) {
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..")
                names.emplace_back(name);
        }
        return names;
    }
};

} // namespace

TFileSystem& PosixFileSystem() {
    // Built on the first call, which the language makes safe when several threads arrive together.
    static TPosixFileSystem instance;
    return instance;
}

} // namespace vyr
