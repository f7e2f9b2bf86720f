#pragma once
// The Windows directory and file names written the Windows way.
#include <string>

namespace qbx::plat {

// $WINDIR when set (tests, demo), else /etc/rp1210. Every piece of machine
// state the system touches lives below it.
std::string WindowsDirectory();

// Folder of the lock files behind named system-wide mutexes:
// <Windows directory>/lock when $WINDIR is set; else /run/lock/qbx for root,
// and for other users $XDG_RUNTIME_DIR/qbx, or /run/lock/qbx-<uid> without it.
std::string LockDirectory();

// Turns a Windows-style name into a Linux path: '\' becomes '/', a leading
// drive ("C:") is dropped, and each component that does not exist as written is
// matched case-insensitively against what is there ("VH121032.INI" finds
// "vh121032.ini"). Components that match nothing are kept as written, so the
// result can name a file still to be made.
std::string TranslatePath(const std::string& windowsPath);

// A bare file name (no separator) resolves in the Windows directory, as the
// private-profile functions do; anything else goes through TranslatePath.
std::string ResolveProfilePath(const std::string& fileName);

// Joins a folder and a name with one '/'.
std::string JoinPath(const std::string& dir, const std::string& name);

// The process's current folder as an absolute path, for the files a program
// finds "in the current folder" (resolved once at start-up). "." when the
// folder cannot be named (it was removed): that still means the same folder,
// never another one.
std::string CurrentFolder();

}  // namespace qbx::plat
