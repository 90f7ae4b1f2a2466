// Crash-safe file replacement: readers see either the old or the new contents,
// never a half-written file, even if the machine dies mid-write.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// Where WriteFileAtomic gave up, so callers can word their message
// ("cannot create" vs. "error writing"). NotAFile: the name leads (directly or through
// links) to something other than a regular file, such as a FIFO, a device or a folder.
enum class AtomicStage { None, Create, Write, NotAFile };

// What a write does when the folder does not let it put a new file in place (no
// temporary file can be made there, or the rename is refused) but the file itself may be
// written. WriteInPlace overwrites the existing file in place, as a plain open would:
// a write that dies part-way may then leave it torn, so callers keep a copy first.
enum class WhenFolderLocked { Fail, WriteInPlace };

// Writes data to a temporary file in the same folder as path, fsyncs it, then
// rename()s it over path. The temporary has no name until just before the rename
// (O_TMPFILE, where the file system has it), so a write that dies leaves nothing
// behind; the named temporaries of earlier writes that died (path + ".tmpXXXXXX",
// ours and no longer in use) are removed first.
// On any failure the previous file at path is untouched, the temporary is removed,
// false is returned and *error (when given) gets a short cause text from strerror (e.g.
// "Permission denied", "No space left on device"). *stage (when given) is Create when
// the temporary could not be created (or the existing target is write-protected), Write
// when writing, fsync or rename failed, NotAFile when refused for what the name leads
// to, and None on success.
//
// Only a new name or a regular file is written, reached directly or through links at
// any depth; links stay in place. A dangling link's target is a new name: it is created
// where the link points.
// The new file keeps the mode of an existing target, else gets 0666 & ~umask.
bool WriteFileAtomic(const std::string& path, const void* data, std::size_t size, std::string* error = nullptr,
                     AtomicStage* stage = nullptr, WhenFolderLocked locked = WhenFolderLocked::Fail);

// What a name leads to, through links at any depth.
enum class TargetKind { NewName, RegularFile, Other, Unknown };
TargetKind WriteTargetKind(const std::string& path);

// Removes what earlier writes of path that died left behind: regular files of this user
// named path + ".tmp" and six letters or digits that no live write holds.
void RemoveLeftoverTemporaries(const std::string& path);

// Test hook, like a failing device: while set, each WriteFileAtomic fails after
// writing `bytes` bytes with errno `err` (e.g. ENOSPC). Pass bytes < 0 to clear.
void SetWriteFaultForTests(long bytes, int err);

// Test hooks: the steps of a write, for a test that kills the writer at each of them,
// and the named temporary (mkostemp) in place of the unnamed one.
enum class AtomicStep { Created, PartWritten, Synced, Named, Replaced };
using AtomicStepHook = void (*)(AtomicStep);
void SetStepHookForTests(AtomicStepHook hook);
void SetUnnamedTemporariesForTests(bool allowed);

}  // namespace platform
