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
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempName = filename + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
        if (std::unique_ptr<TFile> file = fs.CreateNewFile(tempName, filename))
            return file;
    }
    throw EOSError("Cannot create a temporary file for " + QuotedName(filename), EEXIST);
}

} // namespace

std::string QuotedName(const std::string& Filename) {
    return "\"" + Filename + "\"";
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
        temp->Sync();
        temp->Close();
        Rename(tempName, Filename);
    } catch (...) {
        temp.reset();
        RemoveFileQuietly(tempName);
        throw;
    }
    SyncFolder(FolderOf(Filename));
}

bool TFileSystem::CreateFolderOf(const std::string& Filename) {
    const std::size_t slash = Filename.rfind('/');
    return slash == std::string::npos || CreateFolders(Filename.substr(0, slash + 1));
}

TFileSystem& FileSystem() {
    TFileSystem* current = CurrentFileSystem.load(std::memory_order_acquire);
    return current ? *current : PosixFileSystem();
}

TScopedFileSystem::TScopedFileSystem(TFileSystem& FileSystem)
    : FPrevious(CurrentFileSystem.exchange(&FileSystem, std::memory_order_acq_rel)) {}

TScopedFileSystem::~TScopedFileSystem() {
    CurrentFileSystem.store(FPrevious, std::memory_order_release);
}

} // namespace vyr
