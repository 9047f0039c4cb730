#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/Uuid.h"
#include "storage/CryptoVault.h"
#include "storage/TakeJournalContents.h"

namespace tolvane {

// The folder of take journals (the data folder's "Takes"), or its "Set aside" sibling, held by
// its descriptor: whatever is made, moved or removed in it is named relative to it, and nothing
// inside it is followed when it is a link. Where a start claims the journals whose writers are
// gone, sets aside those it cannot read, prunes what it set aside, and where signing out removes
// what Tolvane wrote. Only what Tolvane wrote is ever removed: a file's name and its first line
// say so, and it goes only while its name is still the file that was checked.
class TakeJournalFolder {
public:
    static constexpr std::string_view folderName = "Takes";
    static constexpr std::string_view fileSuffix = ".take";
    // Where settling moves the files it cannot read, so they are dealt with once and stay out of
    // the way of every later start: a sibling of the journals, never claimed itself.
    static constexpr std::string_view setAsideFolderName = "Set aside";
    // How many files that hold no audio `Set aside/` keeps; older ones go.
    static constexpr std::size_t setAsideKept = 100;

    // The journals' folder under the data folder that holds the database.
    static std::filesystem::path pathIn(const std::filesystem::path& dataFolder);
    static std::filesystem::path fileFor(const std::filesystem::path& folder, const Uuid& sessionID);
    // Whether `name` is one Tolvane gives a journal, in the take folder or when it sets one
    // aside: "<id>.take", "<id>.<n>.take".
    static bool isJournalName(std::string_view name);
    // Whether `bytes` (the start of a file) may hold a recording: a journal's first line, or
    // a first chunk framed as one. A file of neither holds no audio.
    static bool mayHoldAudio(std::span<const std::uint8_t> bytes);
    // How many journals a pass holds open at once: a small share of the process's limit.
    static std::size_t openLimit();

    // Opens the folder at `path`, following a link by that name (the take folder may be one
    // the user made to another disk). Throws TakeJournalError when it is not a folder or
    // cannot be opened.
    static TakeJournalFolder open(const std::filesystem::path& path);
    // The same; none, with the system's error, where it cannot be opened.
    static std::optional<TakeJournalFolder> open(const std::filesystem::path& path, int& error);
    // The folder `name` inside this one, made 0700 when missing and `create` is set. Never
    // through a link: none, and `linked` set, when `name` is a link (or not a folder).
    // Throws TakeJournalError for any other refusal.
    std::optional<TakeJournalFolder> inside(std::string_view name, bool create, bool& linked) const;
    ~TakeJournalFolder();
    TakeJournalFolder(TakeJournalFolder&& other) noexcept;
    TakeJournalFolder& operator=(TakeJournalFolder&& other) noexcept;
    TakeJournalFolder(const TakeJournalFolder&) = delete;

    int fd() const { return fd_; }
    const std::filesystem::path& path() const { return path_; }
    // Its entries' names, "." and ".." left out; empty when it cannot be read.
    std::vector<std::string> names(std::error_code& error) const;

    // A journal whose writer is gone, locked now by whoever claimed it.
    class Claimed {
    public:
        Claimed(const TakeJournalFolder& folder, std::string name, Uuid sessionID, int fd);
        ~Claimed();
        Claimed(Claimed&& other) noexcept;
        Claimed& operator=(Claimed&&) = delete;
        Claimed(const Claimed&) = delete;

        const Uuid& sessionID() const { return sessionID_; }
        std::filesystem::path path() const { return folder_->path() / name_; }
        // The file's size in bytes; 0 when it cannot be told.
        std::uint64_t size() const;
        // Whether the file may be read as a journal at all: larger than any journal, or of a
        // size that cannot be told, it is not read.
        bool fitsAJournal() const;
        // What `TakeJournalReader` makes of it as the journal of the take its file names, read a
        // chunk at a time. A header with a changed byte is read past, since the name still says
        // whose chunks follow and they open only for that take (`headerMended`). Throws
        // TakeJournalError when it is not that take's journal at all (not a journal, another
        // version, a copy of another take's), too large to be one, or cannot be read.
        struct Reading {
            TakeJournalContents contents;
            bool headerMended = false;
        };
        Reading read(const CryptoVault& vault) const;
        // Removes the file; false (and it stays) when that failed.
        bool remove();
        // Moves the file into `folder` under its own name, or a numbered one beside a namesake
        // ("<id>.2.take"), a name a start still reads as that take's once the file is moved
        // back; false (and it stays) when that failed.
        bool setAside(const TakeJournalFolder& folder);

    private:
        const TakeJournalFolder* folder_;
        std::string name_;
        Uuid sessionID_;
        int fd_ = -1;
    };
    // A file named like a journal that a pass could not claim, and why.
    struct Unclaimed {
        std::string name;
        std::string why;
    };
    using Settle = std::function<void(Claimed&)>;
    using BeforeLock = std::function<void(const std::filesystem::path&)>;
    // Hands every journal in this folder whose lock is free to `settle`, locked for it, which
    // removes it, sets it aside or leaves it; it is let go once `settle` returns. A journal
    // another process (or this one) is writing is left out. Files of other names are left
    // alone, except the traces of a journal that died while it was being made, which go.
    // At most `openLimit()` files are open at once, so a crowded folder never takes the
    // descriptors the rest of the program needs; an open refused for want of descriptors is
    // tried again once the pass's own are closed. What could still not be opened is answered,
    // never skipped in silence. A journal whose writer discarded it between its open here and
    // its lock (no longer linked once locked) is left out: its fate was decided. Linear in the
    // number of files. `beforeLock`, for tests, runs between a file's open and its lock.
    // Only regular files are claimed: a link by a journal's name is not followed.
    std::vector<Unclaimed> claimAbandoned(const Settle& settle, const BeforeLock& beforeLock = {}) const;
    // The same in the folder at `path`; none when there is no such folder.
    static std::vector<Unclaimed> claimAbandoned(const std::filesystem::path& path, const Settle& settle,
                                                 const BeforeLock& beforeLock = {});

    struct Pruned {
        std::size_t removed = 0;
        // Files in it of names Tolvane never gives: left where they are.
        std::vector<std::string> notOurs;
    };
    // Of a "Set aside" folder: removes the oldest files Tolvane set aside here that hold no
    // audio, past the newest `setAsideKept` of them; a file that may hold audio always stays, and
    // so does any file of a name Tolvane does not give (named in `notOurs`) and anything that is
    // not a regular file.
    Pruned pruneSetAside() const;
    // Removes the journal of `sessionID` from this folder where it is a regular file Tolvane wrote
    // (its name and a journal's first line); a link or another file of that name stays. False
    // when something of that name stays.
    bool removeJournal(const Uuid& sessionID) const;
    // Removes what Tolvane wrote here: its journals, and in its "Set aside" (never through a
    // link) the files it moved there. Anything else stays. The first problem, if any.
    std::optional<std::string> removeAllOurs() const;

private:
    TakeJournalFolder(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
    std::filesystem::path path_;
    int fd_ = -1;
};

} // namespace tolvane
