/*
 * Keeps files in memory twice over, as programs see them and as they would survive a power cut.
 * Names live in FNames and FDurableNames, bytes in the Now and Durable halves of a shared content;
 * writes and renames change the first of each pair, and the sync calls copy it to the second.
 * Mutating calls go through Count, which records them and decides whether they succeed, fail with
 * a chosen error or lose power. After a power cut, calls throw EPowerCut until Reboot brings back
 * the durable state.
 */
#include "support/FaultyFileSystem.h"

#include "platform/core/Errors.h"
#include "platform/files/Paths.h"

#include <algorithm>
#include <cerrno>

namespace vyr::test {

namespace {

std::string WithoutTrailingSlashes(std::string path) {
    // The root folder "/" keeps its slash.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

void Overwrite(std::string& content, std::string_view bytes, int64_t offset) {
    const std::size_t at = static_cast<std::size_t>(offset);
    // A write past the end fills the gap with zero bytes: "xy" at offset 5 of "abc" gives 7 bytes,
    // of which numbers 3 and 4 are zero.
    if (content.size() < at + bytes.size())
        content.resize(at + bytes.size(), '\0');
    content.replace(at, bytes.size(), bytes);
}

// True when the name lies directly in the folder.
bool InFolder(const std::string& name, const std::string& folder) {
    return FolderOf(name) == folder;
}

} // namespace

// An open file holds the content itself, not its name, so it goes on reading and writing the same
// bytes after a rename or removal.
class TFaultyFile : public TFile {
  public:
    TFaultyFile(TFaultyFileSystem& fs, TFaultyFileSystem::TContentRef content, std::string filename)
        : FFs(fs), FContent(std::move(content)), FFilename(std::move(filename)) {}

    std::size_t ReadAt(char* Buffer, std::size_t Count, int64_t Offset) override {
        FFs.ThrowIfOff();
        const std::string& now = FContent->Now;
        // Clamped to the size, so a read at or past the end returns 0. From 10 bytes, 5 wanted at
        // offset 8 give 2.
        const std::size_t at = std::min(static_cast<std::size_t>(Offset), now.size());
        const std::size_t n = std::min(Count, now.size() - at);
        std::copy_n(now.data() + at, n, Buffer);
        return n;
    }

    void WriteAt(std::string_view Bytes, int64_t Offset) override {
        // On a power cut the first TornBytes bytes still reach the durable half: with 3 set, a
        // write of 8 bytes leaves its first 3. This must precede PowerOff, which throws and so
        // keeps the write below from happening.
        if (FFs.Count(TFileOp::foWrite, FFilename, Bytes.size())) {
            Overwrite(FContent->Durable, Bytes.substr(0, std::min(FFs.TornBytes(), Bytes.size())), Offset);
            FFs.PowerOff();
        }
        Overwrite(FContent->Now, Bytes, Offset);
    }

    int64_t Size() override {
        FFs.ThrowIfOff();
        return static_cast<int64_t>(FContent->Now.size());
    }

    // Counted as foSync too, so a failure set for that operation hits either call.
    void SyncData() override { Sync(); }

    void Sync() override {
        if (FFs.Count(TFileOp::foSync, FFilename))
            FFs.PowerOff();
        // Reached only when Count neither threw nor asked for a power cut; a failed sync makes
        // nothing durable.
        FContent->Durable = FContent->Now;
    }

    void Close() override { FFs.ThrowIfOff(); }

  private:
    TFaultyFileSystem& FFs;
    TFaultyFileSystem::TContentRef FContent;
    std::string FFilename;
};

// N starts at 1 and counts operations of this kind since construction or the last Reboot, not
// since this call. After five writes, 6 stands for the next one.
void TFaultyFileSystem::FailNth(TFileOp Op, int N, int Error) {
    FFailures.push_back({Op, N, Error});
}

void TFaultyFileSystem::FailEvery(TFileOp Op, int Error) {
    // 0 matches every operation of the kind, as the real counts start at 1.
    FFailures.push_back({Op, 0, Error});
}

// N is a position in the list of recorded operations of all kinds: in create, write, sync the sync
// is 3. With 0 no cut happens.
void TFaultyFileSystem::CutPowerAt(int N, std::size_t TornBytes) {
    FCutAt = N;
    FTornBytes = TornBytes;
}

void TFaultyFileSystem::Reboot() {
    // Names that were never synced disappear here, and removed or renamed ones return if their
    // folder was not synced since. Folders are kept as they are.
    FNames = FDurableNames;
    for (auto& [name, content] : FNames)
        content->Now = content->Durable;
    FPoweredOff = false;
    FFailures.clear();
    FCutAt = 0;
    FOperations.clear();
    FCountOf.clear();
}

// Both maps share one content, so later writes through the file and a Reboot work on the same
// object. The file itself is not counted as an operation, though missing folders are.
void TFaultyFileSystem::PutDurableFile(const std::string& Filename, const std::string& Bytes) {
    RequireFolder(FolderOf(Filename));
    auto content = std::make_shared<TContent>(TContent{Bytes, Bytes});
    FNames[Filename] = content;
    FDurableNames[Filename] = content;
}

// Returns true when the power goes at this operation, leaving it to the caller to apply any
// partial effect and then call PowerOff. A set failure is thrown from here instead. The operation
// is recorded first, so failed ones take a number too, and a cut wins over a failure due at the
// same moment.
bool TFaultyFileSystem::Count(TFileOp Op, const std::string& Filename, std::size_t Bytes) {
    ThrowIfOff();
    FOperations.push_back({Op, Filename, Bytes});
    const int nthOfOp = ++FCountOf[Op];
    if (static_cast<int>(FOperations.size()) == FCutAt)
        return true;
    for (const TFailure& failure : FFailures)
        if (failure.Op == Op && (failure.N == nthOfOp || failure.N == 0))
            Fail(Op, Filename, failure.Error);
    return false;
}

void TFaultyFileSystem::PowerOff() {
    FPoweredOff = true;
    throw EPowerCut();
}

void TFaultyFileSystem::ThrowIfOff() const {
    if (FPoweredOff)
        throw EPowerCut();
}

// The exception and message the POSIX file system gives for the same failure.
void TFaultyFileSystem::Fail(TFileOp Op, const std::string& Filename, int Error) const {
    switch (Op) {
    case TFileOp::foWrite:
        throw EWriteError(ErrnoMessage("Cannot write file " + QuotedName(Filename), Error));
    case TFileOp::foCreate:
        throw EOSError("Cannot create file " + QuotedName(Filename), Error);
    case TFileOp::foSync:
        throw EOSError("Cannot flush file " + QuotedName(Filename), Error);
    case TFileOp::foRename:
        throw EOSError("Cannot replace file " + QuotedName(Filename), Error);
    case TFileOp::foSyncFolder:
        throw EOSError("Cannot flush folder " + QuotedName(Filename), Error);
    case TFileOp::foSyncFileSystem:
        throw EOSError("Cannot flush the file system of folder " + QuotedName(Filename), Error);
    case TFileOp::foCreateFolder:
        throw EOSError("Cannot create folder " + QuotedName(Filename), Error);
    }
    throw EOSError(Filename, Error);
}

bool TFaultyFileSystem::ReadWholeFile(const std::string& Filename, std::string& Bytes) {
    ThrowIfOff();
    // Cleared before the lookup, so a missing file leaves no old bytes with the caller.
    Bytes.clear();
    const auto found = FNames.find(Filename);
    if (found == FNames.end())
        return false;
    Bytes = found->second->Now;
    return true;
}

std::unique_ptr<TFile> TFaultyFileSystem::OpenForUpdate(const std::string& Filename) {
    ThrowIfOff();
    const auto found = FNames.find(Filename);
    if (found == FNames.end())
        return nullptr;
    return std::make_unique<TFaultyFile>(*this, found->second, Filename);
}

std::unique_ptr<TFile> TFaultyFileSystem::CreateNewFile(const std::string& Filename, const std::string&) {
    // Counted before the name is checked, so a creation refused because the file exists also uses
    // up a number.
    if (Count(TFileOp::foCreate, Filename))
        PowerOff();
    if (FNames.count(Filename))
        return nullptr;
    if (!FFolders.count(FolderOf(Filename)))
        Fail(TFileOp::foCreate, Filename, ENOENT);
    auto content = std::make_shared<TContent>();
    // Entered among the visible names alone; without a sync of its folder the file is gone after a
    // Reboot, even if its bytes were synced.
    FNames[Filename] = content;
    return std::make_unique<TFaultyFile>(*this, content, Filename);
}

void TFaultyFileSystem::Rename(const std::string& From, const std::string& To) {
    if (Count(TFileOp::foRename, To))
        PowerOff();
    const auto found = FNames.find(From);
    if (found == FNames.end())
        Fail(TFileOp::foRename, To, ENOENT);
    // An existing target is replaced. The durable names still show the state before the rename
    // until the folder is synced.
    FNames[To] = found->second;
    FNames.erase(From);
}

bool TFaultyFileSystem::RenameNoReplace(const std::string& From, const std::string& To) {
    if (FNames.count(To)) {
        // Rename is not reached on this path, so the power has to be checked here. A refused
        // rename is not counted.
        ThrowIfOff();
        return false;
    }
    Rename(From, To);
    return true;
}

// Being noexcept, it does nothing after a power cut instead of throwing.
void TFaultyFileSystem::RemoveFileQuietly(const std::string& Filename) noexcept {
    if (!FPoweredOff)
        FNames.erase(Filename);
}

void TFaultyFileSystem::SyncFolder(const std::string& Folder) {
    const std::string folder = WithoutTrailingSlashes(Folder);
    if (Count(TFileOp::foSyncFolder, folder))
        PowerOff();
    // The old entries go first, so that names removed or renamed away also vanish from the durable
    // state. Only names are made durable here: a file whose bytes were not synced comes back with
    // its older content, or empty.
    std::erase_if(FDurableNames, [&](const auto& entry) { return InFolder(entry.first, folder); });
    for (const auto& [name, content] : FNames)
        if (InFolder(name, folder))
            FDurableNames[name] = content;
}

void TFaultyFileSystem::SyncFileSystem(const std::string& Folder) {
    if (Count(TFileOp::foSyncFileSystem, WithoutTrailingSlashes(Folder)))
        PowerOff();
    // Covers names and bytes of all folders; Folder serves just for the record and the error
    // message.
    FDurableNames = FNames;
    for (const auto& [name, content] : FNames)
        content->Durable = content->Now;
}

// Like mkdir -p: the missing levels are created from the top down, and the
// first that fails names itself.
void TFaultyFileSystem::RequireFolder(const std::string& Folder) {
    ThrowIfOff();
    std::string folder = WithoutTrailingSlashes(Folder);
    if (folder.empty())
        throw EOSError("Cannot create a folder without a name", ENOENT);
    std::vector<std::string> missing;
    // Collects from the bottom up: for /a/b/c with only /a present, missing holds /a/b/c and then
    // /a/b, which the reverse loop below creates in the right order. Above "/" the name becomes
    // empty, which ends the climb.
    while (!folder.empty() && folder != "." && !FFolders.count(folder)) {
        missing.push_back(folder);
        folder = folder == "/" ? std::string() : FolderOf(folder);
    }
    for (auto level = missing.rbegin(); level != missing.rend(); ++level) {
        // Folder creations have a count of their own but are not recorded as operations, so
        // CutPowerAt does not number them. Levels made before a failing one remain.
        const int nth = ++FCountOf[TFileOp::foCreateFolder];
        for (const TFailure& failure : FFailures)
            if (failure.Op == TFileOp::foCreateFolder && (failure.N == nth || failure.N == 0))
                Fail(TFileOp::foCreateFolder, *level, failure.Error);
        FFolders.insert(*level);
    }
}

bool TFaultyFileSystem::Exists(const std::string& Path) {
    ThrowIfOff();
    return FNames.count(Path) > 0 || FolderExists(Path);
}

bool TFaultyFileSystem::FolderExists(const std::string& Folder) {
    ThrowIfOff();
    return FFolders.count(WithoutTrailingSlashes(Folder)) > 0;
}

int64_t TFaultyFileSystem::FileSize(const std::string& Filename) {
    ThrowIfOff();
    const auto found = FNames.find(Filename);
    return found == FNames.end() ? -1 : static_cast<int64_t>(found->second->Now.size());
}

std::vector<std::string> TFaultyFileSystem::ListFolder(const std::string& Folder) {
    ThrowIfOff();
    const std::string folder = WithoutTrailingSlashes(Folder);
    std::vector<std::string> names;
    // Lists files, not subfolders. For a name without a slash rfind gives npos, and adding 1 wraps
    // to 0, which keeps the whole name.
    for (const auto& [name, content] : FNames)
        if (InFolder(name, folder))
            names.push_back(name.substr(name.rfind('/') + 1));
    return names;
}

} // namespace vyr::test
