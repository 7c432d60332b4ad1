/*
 * Builds the shared file operations on the primitives a TFileSystem provides, and picks the file
 * system the process uses. ReplaceFile writes through a temporary file from CreateTempBeside;
 * TempFileName forms its name and TempFileOwner takes it apart, so the two must agree on the
 * format. The virtual defaults lean on ReadWholeFile and FileSize, so an implementation without
 * partial reads still works. CurrentFileSystem is the state that TScopedFileSystem sets and
 * FileSystem reads; null there stands for the POSIX one.
 */
#include "platform/files/Files.h"

#include "platform/core/Errors.h"
#include "platform/files/Paths.h"
#include "platform/files/PosixFileSystem.h"

#include <atomic>
#include <cerrno>
#include <unistd.h>

namespace vyr {

namespace {

std::atomic<TFileSystem*> CurrentFileSystem{nullptr};

// A new file beside Filename that no one else uses.
std::unique_ptr<TFile> CreateTempBeside(TFileSystem& fs, const std::string& filename, std::string& tempName) {
    // Atomic, so threads that replace files at once draw different numbers; a name left over by an
    // earlier process with the same id costs one attempt.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempName = TempFileName(filename, ::getpid(), counter++);
        if (std::unique_ptr<TFile> file = fs.CreateNewFile(tempName, filename))
            return file;
    }
    throw EOSError("Cannot create a temporary file for " + QuotedName(filename), EEXIST);
}

} // namespace

std::string TempFileName(const std::string& Filename, int Pid, unsigned N) {
    return Filename + ".tmp" + std::to_string(Pid) + "_" + std::to_string(N);
}

int TempFileOwner(const std::string& Name) {
    const std::size_t tmp = Name.rfind(".tmp");
    if (tmp == std::string::npos || tmp == 0)
        return -1;
    const std::string rest = Name.substr(tmp + 4);
    const std::size_t underscore = rest.find('_');
    // Nine digits at most keep std::stoi below within int. Example: "a.tmp12_3" splits into "12"
    // and "3" and gives 12.
    const auto allDigits = [](const std::string& text) {
        return !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos;
    };
    if (underscore == std::string::npos || !allDigits(rest.substr(0, underscore)) ||
        !allDigits(rest.substr(underscore + 1)))
        return -1;
    return std::stoi(rest.substr(0, underscore));
}

std::string QuotedName(const std::string& Filename) {
    return "\"" + Filename + "\"";
}

bool TFileSystem::FileStamp(const std::string& Filename, TFileStamp& Stamp) {
    const int64_t size = FileSize(Filename);
    if (size < 0)
        return false;
    // Time and Id stay 0, so a rewrite of equal size leaves this stamp unchanged.
    Stamp = TFileStamp{size, 0, 0};
    return true;
}

bool TFileSystem::ReadFileStart(const std::string& Filename, std::size_t Count, std::string& Bytes) {
    if (!ReadWholeFile(Filename, Bytes))
        return false;
    if (Bytes.size() > Count)
        Bytes.resize(Count);
    return true;
}

bool TFileSystem::ReadFileEnd(const std::string& Filename, std::size_t Count, std::string& Bytes) {
    if (!ReadWholeFile(Filename, Bytes))
        return false;
    if (Bytes.size() > Count)
        Bytes.erase(0, Bytes.size() - Count);
    return true;
}

std::string TFileSystem::ReadExistingFile(const std::string& Filename) {
    std::string bytes;
    if (!ReadWholeFile(Filename, bytes))
        throw EOSError("Cannot open file " + QuotedName(Filename), ENOENT);
    return bytes;
}

void TFileSystem::ReplaceFile(const std::string& Filename, std::string_view Bytes) {
    if (Filename.empty())
        throw EWriteError("Cannot create a file without a name");
    std::string tempName;
    std::unique_ptr<TFile> temp = CreateTempBeside(*this, Filename, tempName);
    try {
        temp->WriteAt(Bytes, 0);
        // Synced before the rename: otherwise a power cut could leave the final name on content
        // that never reached the disk.
        temp->Sync();
        temp->Close();
        Rename(tempName, Filename);
    } catch (...) {
        temp.reset();
        RemoveFileQuietly(tempName);
        throw;
    }
    // Outside the try: the temporary name is gone by now, and a failure here leaves the new
    // content in place.
    SyncFolder(FolderOf(Filename));
}

bool TFileSystem::CreateFolders(const std::string& Folder) {
    try {
        RequireFolder(Folder);
        return true;
    } catch (const EOSError&) {
        return false;
    }
}

void TFileSystem::RequireFolderOf(const std::string& Filename) {
    const std::size_t slash = Filename.rfind('/');
    if (slash != std::string::npos)
        RequireFolder(Filename.substr(0, slash + 1));
}

TFileSystem& FileSystem() {
    TFileSystem* current = CurrentFileSystem.load(std::memory_order_acquire);
    return current ? *current : PosixFileSystem();
}

// Scopes must end in reverse order, since each destructor restores what its constructor found.
TScopedFileSystem::TScopedFileSystem(TFileSystem& FileSystem)
    : FPrevious(CurrentFileSystem.exchange(&FileSystem, std::memory_order_acq_rel)) {}

TScopedFileSystem::~TScopedFileSystem() {
    CurrentFileSystem.store(FPrevious, std::memory_order_release);
}

} // namespace vyr
