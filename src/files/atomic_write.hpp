// Whole-file writes that never leave a file half written: the new content goes to a file
// beside the target that is renamed over it, at once or after it was written in pieces.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/result.hpp"

namespace norva::files {

// The system calls of a whole-file write that can fail for reasons a test running as root
// cannot provoke (a full disk without a free inode, a file the user may not write); tests
// hand in calls that fail.
struct WriteCalls {
    // Creates and opens a new file from a mkostemp pattern, filling in its name; -1 and errno
    // on failure.
    int (*make_temporary)(std::string& pattern);
    // Whether the user may write the existing file; false and errno when not.
    bool (*may_write)(const std::string& path);
};
const WriteCalls& system_write_calls();

// Appended to a failed write's error text when the old file was left as it was.
inline constexpr std::string_view old_file_kept = "，原文件未改动";

// A file's new content written in pieces, replacing the old content only when the last piece
// is in: the pieces go to a new file in the target's folder that `commit` renames over the
// target. Until then the target stays as it was, and `abandon` (or destruction) removes the new
// file. Targets are taken as `write_file_replacing` takes them: a symbolic link is followed, an
// existing file keeps its permission bits, and a target that is not a regular file (a device,
// a pipe, the missing target of a dangling link) is written in place. Errors are the system
// error text, ending in `old_file_kept` when an old file exists and was left as it was.
class PieceWrite {
public:
    static Result<PieceWrite> begin(const std::string& path, const WriteCalls& calls = system_write_calls());
    // A write that replaces a regular file or nothing: a link at the path is replaced, never
    // written through.
    static Result<PieceWrite> begin_regular(const std::string& target, const WriteCalls& calls = system_write_calls());

    PieceWrite(PieceWrite&& other) noexcept;
    PieceWrite& operator=(PieceWrite&& other) noexcept;
    PieceWrite(const PieceWrite&) = delete;
    PieceWrite& operator=(const PieceWrite&) = delete;
    ~PieceWrite() { abandon(); }

    // Adds bytes at the end; a failure abandons the write.
    Result<void> append(std::string_view bytes);
    // Bytes written so far.
    uint64_t size() const { return m_size; }
    // Puts the content in place; a failure abandons the write. Once committed or abandoned,
    // the write takes nothing more.
    Result<void> commit();
    // Closes the write and removes what it made; the target stays as it was.
    void abandon();
    bool is_open() const { return m_fd >= 0; }

private:
    PieceWrite() = default;
    Error failed(int error_number) const;
    // Removes the note of this write (see `keep_save_notes_in`).
    void drop_note();

    int m_fd = -1;
    std::string m_target;
    // The new file renamed over the target by `commit`.
    std::string m_temp;
    // A file that writing in place created, removed when the write is abandoned.
    std::string m_created;
    bool m_old_exists = false;
    // The note that says this write is under way, locked while it runs; none when notes are
    // not kept.
    std::string m_note;
    int m_note_fd = -1;
    // Writing a new file beside the target (not the target in place).
    bool m_replacing = false;
    uint64_t m_size = 0;
};

// Saves that replace a file note each target in the given folder while they run, so that the
// temporary file of a save killed half-way can be found at the next start (a later save of the
// same file also removes it). Nothing is noted until this is called; a note that cannot be
// made never fails the save.
void keep_save_notes_in(const std::string& folder);
// Removes the temporary files that killed saves noted in the folder left, and their notes.
// A running save holds a lock on its note and its temporary file, so both stay.
void remove_temporaries_of_killed_saves(const std::string& folder);

// Replaces the file's content without ever leaving it half written: the bytes go to a new
// file in the same folder that is then renamed over the target. A symbolic link is followed
// (the link stays, its target is replaced) and an existing file keeps its permission bits.
// A file the user may not write is refused; when no new file can be made beside the target,
// the save fails and the old file stays as it was. Missing parent folders are not created.
// The error is the system error text.
Result<void> write_file_replacing(const std::string& path, std::string_view bytes,
                                  const WriteCalls& calls = system_write_calls());

// The same replacement for a path that names a regular file or nothing: a link at the path is
// replaced by the new file, never written through.
Result<void> replace_regular_file(const std::string& path, std::string_view bytes,
                                  const WriteCalls& calls = system_write_calls());

// Whether a save to path could be made now, checked before the work that makes the content:
// the folder exists and takes a new file (one is made and removed again), the target is not a
// folder and, when it exists, the user may write it. The error is the system error text.
Result<void> check_save_target(const std::string& path, const WriteCalls& calls = system_write_calls());

// Writes all bytes to a descriptor, retrying interrupted and partial writes; errno on failure.
bool write_all(int fd, std::string_view bytes);

}  // namespace norva::files
