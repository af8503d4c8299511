#include "port/uPortLock.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool OwnedFolder(const std::string &aPath)
{
    struct stat st{};
    return lstat(aPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid()
           && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Where this account keeps its locks: its runtime folder, else its cache folder (made where
// needed), else, for an account without a home, a folder under the temporary one. Only the
// last can be taken first by another account, and only for an account without the other two.
std::string PrivateFolder()
{
    if (const char *runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime && OwnedFolder(runtime))
        return std::string(runtime) + "/quadrel-panel";
    std::string cache;
    if (const char *xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg)
        cache = xdg;
    else if (const char *home = std::getenv("HOME"); home && *home)
        cache = std::string(home) + "/.cache";
    if (!cache.empty()) {
        mkdir(cache.c_str(), 0700);
        if (OwnedFolder(cache))
            return cache + "/quadrel-panel-locks";
    }
    const char *temp = std::getenv("TMPDIR");
    const std::string base = temp && *temp ? temp : "/tmp";
    return base + "/quadrel-panel-" + std::to_string(geteuid());
}

std::string LockPath(uint16_t aPort, bool aMakeFolder)
{
    const std::string folder = PrivateFolder();
    if (aMakeFolder && mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat st{};
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()
        || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return {};
    return folder + "/udp-" + std::to_string(aPort) + ".lock";
}

std::string ProgramName()
{
    std::ifstream comm("/proc/self/comm");
    std::string name;
    std::getline(comm, name);
    return name.empty() ? std::string("?") : name;
}

} // namespace

bool TzPortLock::Take(uint16_t aPort)
{
    Release();
    // A file (or the folder) removed by its last holder between our open and our lock is not the
    // lock any more: try again with the one now under the name.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::string path = LockPath(aPort, true);
        if (path.empty())
            return false;
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno == ENOENT)
            continue;
        if (fd < 0)
            return false;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            return false;
        }
        struct stat held{}, named{};
        if (fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino
            && held.st_dev == named.st_dev) {
            const std::string holder = ProgramName() + ", pid " + std::to_string(getpid()) + "\n";
            if (ftruncate(fd, 0) == 0) {
                [[maybe_unused]] const ssize_t n = pwrite(fd, holder.data(), holder.size(), 0);
            }
            fFd = fd;
            fPath = path;
            return true;
        }
        close(fd);
    }
    return false;
}

void TzPortLock::Release()
{
    if (fFd < 0)
        return;
    // Removed while still locked, so nobody locks a file that is about to go; the folder goes
    // too once no other lock is in it (rmdir refuses otherwise), so nothing is left behind.
    unlink(fPath.c_str());
    rmdir(fPath.substr(0, fPath.rfind('/')).c_str());
    close(fFd);
    fFd = -1;
    fPath.clear();
}

std::string LocalPortHolder(uint16_t aPort)
{
    const std::string path = LockPath(aPort, false);
    if (path.empty())
        return {};
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return {};
    // Left by a program that was killed: nobody holds it.
    if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
        close(fd);
        return {};
    }
    char text[256] = {};
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    close(fd);
    std::string holder(text, n > 0 ? size_t(n) : 0);
    while (!holder.empty() && (holder.back() == '\n' || holder.back() == '\r'))
        holder.pop_back();
    return holder;
}
