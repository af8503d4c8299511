#pragma once
// The mark that a converter's local UDP port is taken by one program of this account. The port is
// bound with SO_REUSEPORT, which the kernel shares only within one account, so another account
// can neither bind it nor take its answers; this lock keeps a second program of the same account
// off it (two sockets sharing the port would split the answers between them).
// The lock is a file in a folder only this account can write ($XDG_RUNTIME_DIR, else its cache
// folder), locked with flock: the kernel frees it when the program ends, however it ends, and a
// release removes it. The file names the program that holds it.
// Plain C++ (no Qt).

#include <cstdint>
#include <string>

class TzPortLock
{
public:
    TzPortLock() = default;
    ~TzPortLock() { Release(); }
    TzPortLock(const TzPortLock &) = delete;
    TzPortLock &operator=(const TzPortLock &) = delete;

    // False when another program of this account holds the port (or no private folder could be
    // had for the lock).
    bool Take(uint16_t aPort);
    void Release();
    bool Held() const { return fFd >= 0; }

private:
    int fFd = -1;
    std::string fPath;
};

// Who holds the lock of aPort in this account: "quadrelctl, pid 1234"; empty when nobody does
// or it cannot be told.
std::string LocalPortHolder(uint16_t aPort);
