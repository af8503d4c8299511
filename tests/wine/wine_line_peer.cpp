// A scripted device on a new pseudo-terminal for the Wine test of the Win32 serial line: it prints
// the path of the pty's slave side (the COM port Wine maps to it), then reads each request (bytes
// until a 20 ms gap) and acts as the request's first byte says:
//   'E' ...        echoes the whole request
//   'S' hi lo      writes "abc", waits hi * 256 + lo ms, writes "def" (a split answer)
//   'T' n ms       writes n bytes 'x', one every ms milliseconds (a trickle)
//   'B' hi lo      writes hi * 256 + lo bytes 0x55 at once (a burst)
//   'D' hi lo      waits hi * 256 + lo ms, then writes "abc" (a late answer)
//   'Q'            closes the pty: the line is unplugged
// and stays silent for anything else. It ends with a signal, or when its parent ends.
// The pty is left at a speed of the POSIX table: Wine reads a tty's speed with cfgetospeed(),
// which knows no other.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

void Pause(int aMs)
{
    ::usleep(useconds_t(aMs) * 1000);
}

bool WriteAll(int aFd, const void *aData, size_t aCount)
{
    const auto *bytes = static_cast<const uint8_t *>(aData);
    while (aCount > 0) {
        const ssize_t n = ::write(aFd, bytes, aCount);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            Pause(1);
            continue;
        }
        if (n <= 0)
            return false;
        bytes += n;
        aCount -= size_t(n);
    }
    return true;
}

// Bytes until the line has been silent for 20 ms.
std::vector<uint8_t> ReadRequest(int aMaster)
{
    std::vector<uint8_t> request;
    for (;;) {
        pollfd fds[1] = {{aMaster, POLLIN, 0}};
        const int n = ::poll(fds, 1, request.empty() ? -1 : 20);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return request;
        if (fds[0].revents & POLLIN) {
            uint8_t buffer[512];
            const ssize_t got = ::read(aMaster, buffer, sizeof buffer);
            if (got > 0)
                request.insert(request.end(), buffer, buffer + got);
        } else if (fds[0].revents & (POLLHUP | POLLERR)) {
            // Nobody holds the slave side just now (between two opens): look again shortly.
            Pause(5);
        }
    }
}

int Word(const std::vector<uint8_t> &aRequest)
{
    return aRequest.size() >= 3 ? aRequest[1] * 256 + aRequest[2] : 0;
}

} // namespace

int main()
{
    // Left behind by a test run that was killed, it would hold its pty for ever.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        std::perror("wine_line_peer: pty");
        return 1;
    }
    const std::string slavePath = ::ptsname(master);
    // Holding the slave open keeps the master readable between the test's opens.
    const int hold = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY);
    termios tio{};
    if (hold < 0 || ::tcgetattr(hold, &tio) != 0) {
        std::perror("wine_line_peer: slave");
        return 1;
    }
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B9600);
    ::cfsetospeed(&tio, B9600);
    ::tcsetattr(hold, TCSANOW, &tio);
    std::printf("%s\n", slavePath.c_str());
    std::fflush(stdout);

    for (;;) {
        const std::vector<uint8_t> request = ReadRequest(master);
        if (request.empty())
            continue;
        switch (request[0]) {
        case 'E': WriteAll(master, request.data(), request.size()); break;
        case 'S':
            WriteAll(master, "abc", 3);
            Pause(Word(request));
            WriteAll(master, "def", 3);
            break;
        case 'T':
            for (int i = 0; request.size() >= 3 && i < request[1]; ++i) {
                WriteAll(master, "x", 1);
                Pause(request[2]);
            }
            break;
        case 'B': WriteAll(master, std::string(size_t(Word(request)), '\x55').data(), size_t(Word(request))); break;
        case 'D':
            Pause(Word(request));
            WriteAll(master, "abc", 3);
            break;
        case 'Q':
            ::close(hold);
            ::close(master);
            // Stay until the test ends, so the script's clean-up finds the process it started.
            for (;;)
                ::pause();
        default: break;
        }
    }
}
