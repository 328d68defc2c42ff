// The only way the update engine names, tests, creates, moves, writes and
// deletes files. Every path handed to Windows is in extended-length form,
// every path inside the install directory is built by safePath, and every
// Windows error becomes a Failure with its code.
#pragma once

#include "common/unique_resource.h"
#include "update/core/failure.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace aw::update {

// Absolute, "." and ".." removed, backslashes, no trailing separator unless
// the path is a bare root. Throws Failure when the path cannot be resolved.
std::wstring normalizeInstallRoot(const std::wstring& installDir);

// "\\?\" form of an absolute path; "\\server\share" becomes "\\?\UNC\server\share".
// Made only at the moment of a Windows call, never stored.
std::wstring toLongPath(const std::wstring& path);

// folder joined with one more component; a folder that already ends in a
// separator (a bare root such as "C:\") gets no second one, which would name
// a different object in the extended-length form.
std::wstring joinPath(std::wstring folder, std::wstring_view component);

// Attributes, or INVALID_FILE_ATTRIBUTES when the path (or a folder on the
// way) does not exist. Any other error throws.
DWORD fileAttributes(const std::wstring& path);

// fileAttributes found something there.
bool pathExists(const std::wstring& path);

// base joined with relative ('\' or '/' separated). The base must be a real
// directory; on the way every component must be a real folder and the last
// one, when present, an ordinary file. With create, missing folders on the
// way are made; the last component is never created.
std::wstring safePath(const std::wstring& base, std::wstring_view relative, bool create);

// A manifest path (ASCII bytes, '/' separated) inside the install root.
std::wstring installFilePath(const std::wstring& installRoot, std::string_view manifestPath, bool create);

// A write-through rename of a file or folder.
void moveFile(const std::wstring& source, const std::wstring& target, bool replace);

// A file the engine writes or moves must have no other name: writes through
// a hard link planted at its name would land in the link's other file,
// wherever that is on the volume, and a moved file would stay writable there.
// Throws Failure.
void requireSingleLink(HANDLE file);

// Opens an existing file to read it and then move it through the same handle
// (moveHeldFile). Others may still open it to read it (sharing its deletion,
// as a program's start does), but nobody may write, rename or delete it by
// any of its names while the handle is held: what was read through it is
// what moves. A missing file gives an empty handle; a file with more than
// one link is refused. Throws Failure.
aw::UniqueHandle holdFile(const std::wstring& path);

// Opens `path` to write it, made when missing; the open never truncates. A
// file already there is refused when it has another name, before a byte of
// it changes. Nobody else may open it while the handle is held, and the
// handle may rename it (moveHeldFile). `flags` as CreateFileW takes them.
// Throws Failure.
aw::UniqueHandle openForWriting(const std::wstring& path, DWORD flags);

// Writes all `count` bytes at the file position; a short write that
// reports success counts as a failure (ERROR_WRITE_FAULT). Throws Failure.
void writeAll(HANDLE file, const void* bytes, DWORD count);

// Opens an existing file to read it from the start, in order; others may
// read, rename or delete it meanwhile. A failure to open throws Failure of
// `kind`, which names what the caller was doing.
aw::UniqueHandle openForReading(const std::wstring& path, FailureKind kind);

// Writes what is left of `from` to `to` at its position, 1 MiB at a time. A
// read that fails throws Failure of `readKind`, a write that fails WriteFile.
void copyContent(HANDLE from, HANDLE to, FailureKind readKind);

// Flushes what was written through `file` to the disk, before a rename
// makes it count. Throws Failure.
void flushToDisk(HANDLE file);

// Renames the held file itself, whatever its old name may name by now, as
// moveFile renames: written through, one durable step. Throws Failure.
void moveHeldFile(HANDLE file, const std::wstring& target, bool replace);

// A missing file, or a missing folder above it, counts as deleted.
void deleteFileIfPresent(const std::wstring& path);

// `target` ends up holding exactly `bytes`, or keeps what it held: the
// content goes to `temporary`, is flushed and renamed over the target.
void writeFileThrough(const std::wstring& target, const std::wstring& temporary, std::string_view bytes);

// `target` becomes a flushed copy of `source`, placed the same way.
void copyFileThrough(const std::wstring& source, const std::wstring& target, const std::wstring& temporary);

// The state-directory file ends up holding exactly `bytes`, or keeps what it
// held: the content goes to "<name>.tmp", is flushed and renamed over it.
void writeStateFile(const std::wstring& installRoot, const std::wstring& name, std::string_view bytes);

// A flushed copy of `source` under the state-directory name, placed the same way.
void copyIntoStateDir(const std::wstring& installRoot, const std::wstring& source, const std::wstring& name);

// Gives an existing folder the hidden attribute; best effort.
void hideStateDir(const std::wstring& folder);

}  // namespace aw::update
