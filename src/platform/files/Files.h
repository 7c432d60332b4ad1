#pragma once
// Every access to files and folders goes through one TFileSystem: the real
// one over POSIX calls, or a test double that fails or loses what a power cut
// would lose. The compositions that make data durable (ReplaceFile) are
// written once here, on top of the primitives, so that every implementation
// runs the same sequence of steps.
//
// Errors: a failed write is EWriteError, any other failed call EOSError; the
// message names the file ("Cannot write file \"<name>\": <reason>").
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vyr {

// One open file, read and written at explicit offsets. Closed by the
// destructor without reporting errors; a writer that must know calls Close.
class TFile {
  public:
    virtual ~TFile() = default;
    // Up to Count bytes from Offset; fewer only where the file ends.
    virtual std::size_t ReadAt(char* Buffer, std::size_t Count, int64_t Offset) = 0;
    // All of Bytes at Offset (the file grows as needed), or an error.
    virtual void WriteAt(std::string_view Bytes, int64_t Offset) = 0;
    virtual int64_t Size() = 0;
    // The content written so far is durable (fdatasync): enough for data
    // whose name is already durable.
    virtual void SyncData() = 0;
    // Content and metadata are durable (fsync).
    virtual void Sync() = 0;
    // Closes now; a failure (possibly lost data) is EWriteError.
    virtual void Close() = 0;
};

// What tells one version of a file from another: a file that is written
// changes its size or its modification time, one that is replaced its Id.
struct TFileStamp {
    int64_t Size = 0;
    int64_t ModifiedNs = 0; // since the Unix epoch; 0 when the file system keeps no times
    uint64_t Id = 0;        // device and inode together; 0 when unknown
};

class TFileSystem {
  public:
    virtual ~TFileSystem() = default;

    // The whole file in Bytes. False (Bytes empty) when it does not exist.
    virtual bool ReadWholeFile(const std::string& Filename, std::string& Bytes) = 0;
    // The first Count bytes of the file (fewer where it ends) in Bytes, read
    // without a lock like ReadWholeFile. False (Bytes empty) when it does not
    // exist. This one reads the whole file; a file system that can read a
    // part alone does so.
    virtual bool ReadFileStart(const std::string& Filename, std::size_t Count, std::string& Bytes);
    // The last Count bytes of the file (all of it when it is shorter) in
    // Bytes, read without a lock like ReadWholeFile: a bounded read of a file
    // that only grows at its end. False (Bytes empty) when it does not exist.
    // This one reads the whole file; a file system that can read a part
    // alone does so.
    virtual bool ReadFileEnd(const std::string& Filename, std::size_t Count, std::string& Bytes);
    // An existing file for reading and writing, locked exclusively for the
    // life of the result (flock, non-blocking: a file that another holds
    // fails at once with EOSError). nullptr when the file does not exist.
    virtual std::unique_ptr<TFile> OpenForUpdate(const std::string& Filename) = 0;
    // A new, empty file; nullptr when the name exists already. Its permission
    // bits are those of ModeOf when that file exists (a replacement keeps the
    // mode of what it replaces), otherwise 0666 less the umask.
    virtual std::unique_ptr<TFile> CreateNewFile(const std::string& Filename, const std::string& ModeOf) = 0;
    // Renames From over To (an existing To is replaced in one step).
    virtual void Rename(const std::string& From, const std::string& To) = 0;
    // Renames From to To unless To exists: false then, and nothing changes.
    virtual bool RenameNoReplace(const std::string& From, const std::string& To) = 0;
    // Removes a file, ignoring every failure: for clean-up on error paths.
    virtual void RemoveFileQuietly(const std::string& Filename) noexcept = 0;
    // Makes the names in Folder durable: a file created or renamed there
    // survives a power cut only after this.
    virtual void SyncFolder(const std::string& Folder) = 0;
    // Makes everything written so far to the file system that holds Folder
    // durable, content and names (syncfs): one flush for many files, where
    // flushing each would cost a commit of the disk's journal apiece.
    virtual void SyncFileSystem(const std::string& Folder) = 0;
    // Creates Folder and every missing level above it; each level created is
    // durable when this returns. A level that cannot be created raises
    // EOSError naming that level with the system's reason ("Cannot create
    // folder \"<level>\": Permission denied"), the same text for every file
    // that waits for the folder, so that a caller tells the cause once.
    virtual void RequireFolder(const std::string& Folder) = 0;
    // RequireFolder, with false for a folder that cannot be had: for callers
    // to whom a missing folder is nothing to do.
    bool CreateFolders(const std::string& Folder);
    // True when something exists at Path; false when it does not (or a folder
    // on the way is missing); any other failure (no access) raises EOSError.
    virtual bool Exists(const std::string& Path) = 0;
    virtual bool FolderExists(const std::string& Folder) = 0;
    // The size of a file, -1 when it cannot be found.
    virtual int64_t FileSize(const std::string& Filename) = 0;
    // The stamp of a file; false when it cannot be found. This one knows the
    // size alone; a file system that keeps times gives them too.
    virtual bool FileStamp(const std::string& Filename, TFileStamp& Stamp);
    // The names (without folder) of the entries of Folder; empty when it
    // cannot be read.
    virtual std::vector<std::string> ListFolder(const std::string& Folder) = 0;

    // The whole file; a missing file is EOSError (ENOENT) too.
    std::string ReadExistingFile(const std::string& Filename);
    // Bytes as the new content of Filename: written to a temporary file in the
    // same folder, synced, closed, renamed over Filename, and the folder
    // synced. A reader or a power cut sees the old file or the new one, never
    // a part of either. On failure the temporary file is removed.
    void ReplaceFile(const std::string& Filename, std::string_view Bytes);
    // RequireFolder of the folder that holds Filename (nothing when it has none).
    void RequireFolderOf(const std::string& Filename);
};

// The process-wide file system: the POSIX one unless a test put another in
// place with TScopedFileSystem.
TFileSystem& FileSystem();

// Puts a file system in place for the life of this object, then restores the
// previous one. Meant for tests, which set it up before any thread uses files.
class TScopedFileSystem {
  public:
    explicit TScopedFileSystem(TFileSystem& FileSystem);
    ~TScopedFileSystem();
    TScopedFileSystem(const TScopedFileSystem&) = delete;
    TScopedFileSystem& operator=(const TScopedFileSystem&) = delete;

  private:
    TFileSystem* FPrevious;
};

// The temporary file ReplaceFile writes beside Filename: "<Filename>.tmp<Pid>_<N>".
std::string TempFileName(const std::string& Filename, int Pid, unsigned N);
// The process id in a name of that form (with or without a folder), or -1
// when the name is none: how a process that starts finds the leftovers of
// one that died in the middle of a replace.
int TempFileOwner(const std::string& Name);

// "\"<name>\"": how messages name a file.
std::string QuotedName(const std::string& Filename);

} // namespace vyr
