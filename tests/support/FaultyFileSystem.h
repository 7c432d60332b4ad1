#pragma once
// An in-memory file system for tests that fails where it is told to, or loses
// power. A power cut loses what was not durable yet, the way LevelDB's
// fault-injection environment models it:
//   - a file's content falls back to what its last Sync/SyncData made durable;
//   - a name created or renamed falls back to what the last SyncFolder of its
//     folder made durable (folders themselves are durable when created, as
//     TFileSystem::CreateFolders promises);
//   - the write at the cut may be torn: a prefix of it reaches the disk.
// From the cut on every call throws EPowerCut (the machine is off) until
// Reboot. Not thread-safe: the tests drive it from one thread.
#include "platform/files/Files.h"

#include <cstddef>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace vyr::test {

// Not an EVyrError on purpose: no handler of the code under test may take
// a power cut for an ordinary failure and carry on.
class EPowerCut : public std::exception {
  public:
    const char* what() const noexcept override { return "power cut"; }
};

// The operations that change what is on the disk; only these are counted.
// foCreateFolder (a level of a folder that does not exist yet) can be made to
// fail like the others, but is neither counted nor a place for a power cut:
// folders are durable when created.
enum class TFileOp { foCreate, foWrite, foSync, foRename, foSyncFolder, foSyncFileSystem, foCreateFolder };

struct TFileOpRecord {
    TFileOp Op;
    std::string Filename;
    std::size_t Bytes; // the size of a write, 0 for the others
};

class TFaultyFileSystem : public TFileSystem {
  public:
    // The n-th (from 1) operation of this kind fails with errno Error, the way
    // the POSIX file system reports it; nothing of it happens.
    void FailNth(TFileOp Op, int N, int Error);
    // Every operation of this kind fails with errno Error from now on, until
    // StopFailing: a folder that has become unwritable, a full disk.
    void FailEvery(TFileOp Op, int Error);
    // Drops the failures set by FailNth and FailEvery; counting goes on.
    void StopFailing() { FFailures.clear(); }
    // The n-th (from 1) operation of any kind does not happen and the power
    // goes; when it is a write, its first TornBytes reach the disk.
    void CutPowerAt(int N, std::size_t TornBytes = 0);
    // Drops everything that was not durable, switches the power back on and
    // clears the faults; the operations are counted afresh.
    void Reboot();
    bool PoweredOff() const { return FPoweredOff; }
    // Every counted operation so far, in order.
    const std::vector<TFileOpRecord>& Operations() const { return FOperations; }

    // A durable file with these bytes, its folders created: what a previous
    // run left on the disk.
    void PutDurableFile(const std::string& Filename, const std::string& Bytes);

    bool ReadWholeFile(const std::string& Filename, std::string& Bytes) override;
    std::unique_ptr<TFile> OpenForUpdate(const std::string& Filename) override;
    std::unique_ptr<TFile> CreateNewFile(const std::string& Filename, const std::string& ModeOf) override;
    void Rename(const std::string& From, const std::string& To) override;
    bool RenameNoReplace(const std::string& From, const std::string& To) override;
    void RemoveFileQuietly(const std::string& Filename) noexcept override;
    void SyncFolder(const std::string& Folder) override;
    // One file system holds everything: all content and every name become durable.
    void SyncFileSystem(const std::string& Folder) override;
    void RequireFolder(const std::string& Folder) override;
    bool Exists(const std::string& Path) override;
    bool FolderExists(const std::string& Folder) override;
    int64_t FileSize(const std::string& Filename) override;
    std::vector<std::string> ListFolder(const std::string& Folder) override;

  private:
    friend class TFaultyFile;

    // The content that a file holds now and the part of it that is durable.
    struct TContent {
        std::string Now;
        std::string Durable;
    };
    using TContentRef = std::shared_ptr<TContent>;

    // Counts one operation. Throws the failure set for it, or EPowerCut when
    // the power is off. True when this operation is the cut: the caller then
    // lands its torn part (writes only) and calls PowerOff.
    bool Count(TFileOp Op, const std::string& Filename, std::size_t Bytes = 0);
    [[noreturn]] void PowerOff();
    std::size_t TornBytes() const { return FTornBytes; }
    void ThrowIfOff() const;

    struct TFailure {
        TFileOp Op;
        int N; // 0: every one
        int Error;
    };
    std::map<std::string, TContentRef> FNames;
    std::map<std::string, TContentRef> FDurableNames;
    std::set<std::string> FFolders;
    std::vector<TFileOpRecord> FOperations;
    std::map<TFileOp, int> FCountOf;
    std::vector<TFailure> FFailures;
    int FCutAt = 0;
    std::size_t FTornBytes = 0;
    bool FPoweredOff = false;

    [[noreturn]] void Fail(TFileOp Op, const std::string& Filename, int Error) const;
};

} // namespace vyr::test
