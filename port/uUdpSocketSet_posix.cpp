// POSIX backend of the transport's sockets: poll() with millisecond time-outs and an eventfd that
// CloseAll() raises so a pending wait ends at once.
//
// One socket per local port in the whole program: converters have the same port number by
// factory default, and each transport binds the converter's port number, so two transports for
// two converters share that socket. Whichever of them reads a datagram hands it to the transport
// whose converter sent it (a queue and an eventfd per transport); a datagram from nobody's
// converter stays with the reader, which refuses it as foreign. Two transports for the same
// converter would take each other's answers: the second is refused as if another program held
// the port.

#include "port/uUdpSocketSet.h"

#include "port/uPortLock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace {

struct TDatagram
{
    std::vector<uint8_t> Bytes;
    uint32_t Sender = 0;
    uint16_t SenderPort = 0;
    int64_t ArrivedUs = 0;
};

int64_t SteadyNowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The kernel stamps each datagram on the wall clock as it arrives: how long ago that was, taken
// from the monotonic clock now, is when it came there.
int64_t ArrivedUs(const msghdr &aMessage)
{
    const int64_t now = SteadyNowUs();
    for (cmsghdr *c = CMSG_FIRSTHDR(&aMessage); c; c = CMSG_NXTHDR(const_cast<msghdr *>(&aMessage), c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS)
            continue;
        timespec stamp{};
        std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
        timespec wall{};
        clock_gettime(CLOCK_REALTIME, &wall);
        const int64_t ageUs = (int64_t(wall.tv_sec) - stamp.tv_sec) * 1000000 + (wall.tv_nsec - stamp.tv_nsec) / 1000;
        // A clock set meanwhile makes the age meaningless: then it came now.
        return ageUs >= 0 && ageUs < 60 * 1000000 ? now - ageUs : now;
    }
    return now;
}

// One transport's share of a local port: the converters it talks to, and the datagrams another
// transport read for it.
struct TSubscriber
{
    std::vector<uint32_t> Peers;
    std::deque<TDatagram> Inbox; // under the port's mutex
    int InboxFd = -1;            // readable while Inbox holds something
};

// At most this many datagrams wait for a transport that does not read them.
constexpr size_t InboxLimit = 256;

struct TSharedPort
{
    uint16_t Port = 0;
    int Fd = -1;
    TzPortLock Lock;
    std::mutex Mutex;
    std::vector<TSubscriber *> Subscribers;

    ~TSharedPort()
    {
        if (Fd >= 0)
            ::close(Fd);
    }

    TSubscriber *OwnerOf(uint32_t aSender)
    {
        for (TSubscriber *subscriber : Subscribers)
            if (std::find(subscriber->Peers.begin(), subscriber->Peers.end(), aSender) != subscriber->Peers.end())
                return subscriber;
        return nullptr;
    }
};

// The program's local ports; an entry lives while a transport uses it. Joining, leaving and the
// last release all happen under gPortsMutex, so a port released by one transport can be taken by
// the next at once.
std::mutex gPortsMutex;
std::map<uint16_t, std::weak_ptr<TSharedPort>> gPorts;

std::shared_ptr<TSharedPort> OpenPort(uint16_t aPort)
{
    auto port = std::make_shared<TSharedPort>();
    port->Port = aPort;
    if (!port->Lock.Take(aPort))
        return nullptr;
    port->Fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (port->Fd < 0)
        return nullptr;
    // Shared only within this account (the simulated converter of the same account binds its own
    // address on the same port); without SO_REUSEADDR no other account can bind a more specific
    // address on it and take the answers.
    const int on = 1;
    ::setsockopt(port->Fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    ::setsockopt(port->Fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(aPort);
    if (::bind(port->Fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        return nullptr;
    return port;
}

std::shared_ptr<TSharedPort> JoinPort(uint16_t aPort, TSubscriber *aSubscriber)
{
    std::lock_guard ports(gPortsMutex);
    std::shared_ptr<TSharedPort> port = gPorts[aPort].lock();
    if (!port) {
        port = OpenPort(aPort);
        if (!port) {
            gPorts.erase(aPort);
            return nullptr;
        }
        gPorts[aPort] = port;
    }
    std::lock_guard lock(port->Mutex);
    for (const uint32_t peer : aSubscriber->Peers)
        if (port->OwnerOf(peer))
            return nullptr;
    port->Subscribers.push_back(aSubscriber);
    return port;
}

void LeavePort(std::shared_ptr<TSharedPort> &aPort, TSubscriber *aSubscriber)
{
    if (!aPort)
        return;
    std::lock_guard ports(gPortsMutex);
    {
        std::lock_guard lock(aPort->Mutex);
        std::erase(aPort->Subscribers, aSubscriber);
    }
    const uint16_t number = aPort->Port;
    aPort.reset();
    if (gPorts.count(number) && gPorts[number].expired())
        gPorts.erase(number);
}

struct TSlot
{
    bool Open = false;
    std::unique_ptr<TSubscriber> Subscriber;
    std::shared_ptr<TSharedPort> Port; // set while bound
};

} // namespace

struct TzUdpSocketSet::TImpl
{
    // Held while a socket is used, so CloseAll() never closes a descriptor under a pending call;
    // CloseAll() raises WakeFd first to end a pending wait.
    mutable std::mutex Mutex;
    std::vector<TSlot> Slots;
    int WakeFd = -1;

    bool Valid(int aSlot) const { return aSlot >= 0 && aSlot < int(Slots.size()); }

    void CloseLocked()
    {
        for (TSlot &slot : Slots) {
            if (slot.Subscriber) {
                LeavePort(slot.Port, slot.Subscriber.get());
                if (slot.Subscriber->InboxFd >= 0)
                    ::close(slot.Subscriber->InboxFd);
                slot.Subscriber.reset();
            }
            slot.Open = false;
        }
        uint64_t value;
        while (::read(WakeFd, &value, sizeof value) > 0) {
        }
    }

    void Wake()
    {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(WakeFd, &one, sizeof one);
    }
};

TzUdpSocketSet::TzUdpSocketSet() : fImpl(std::make_unique<TImpl>())
{
    fImpl->WakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

TzUdpSocketSet::~TzUdpSocketSet()
{
    Clear();
    if (fImpl->WakeFd >= 0)
        ::close(fImpl->WakeFd);
}

bool TzUdpSocketSet::Ready() const
{
    return fImpl->WakeFd >= 0;
}

int TzUdpSocketSet::AddSlot()
{
    std::lock_guard lock(fImpl->Mutex);
    fImpl->Slots.push_back(TSlot());
    return int(fImpl->Slots.size()) - 1;
}

int TzUdpSocketSet::SlotCount() const
{
    std::lock_guard lock(fImpl->Mutex);
    return int(fImpl->Slots.size());
}

void TzUdpSocketSet::Clear()
{
    fImpl->Wake();
    std::lock_guard lock(fImpl->Mutex);
    fImpl->CloseLocked();
    fImpl->Slots.clear();
}

bool TzUdpSocketSet::Create(int aSlot)
{
    std::lock_guard lock(fImpl->Mutex);
    if (!fImpl->Valid(aSlot) || fImpl->Slots[aSlot].Open)
        return false;
    auto subscriber = std::make_unique<TSubscriber>();
    subscriber->InboxFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (subscriber->InboxFd < 0)
        return false;
    fImpl->Slots[aSlot].Subscriber = std::move(subscriber);
    fImpl->Slots[aSlot].Open = true;
    return true;
}

bool TzUdpSocketSet::Bind(int aSlot, uint16_t aPort, const std::vector<uint32_t> &aPeers)
{
    std::lock_guard lock(fImpl->Mutex);
    if (!fImpl->Valid(aSlot) || !fImpl->Slots[aSlot].Open)
        return false;
    TSlot &slot = fImpl->Slots[aSlot];
    if (slot.Port)
        return true;
    slot.Subscriber->Peers = aPeers;
    slot.Port = JoinPort(aPort, slot.Subscriber.get());
    return bool(slot.Port);
}

bool TzUdpSocketSet::IsOpen(int aSlot) const
{
    std::lock_guard lock(fImpl->Mutex);
    return fImpl->Valid(aSlot) && fImpl->Slots[aSlot].Open;
}

bool TzUdpSocketSet::IsBound(int aSlot) const
{
    std::lock_guard lock(fImpl->Mutex);
    return fImpl->Valid(aSlot) && bool(fImpl->Slots[aSlot].Port);
}

bool TzUdpSocketSet::AnyOpen() const
{
    std::lock_guard lock(fImpl->Mutex);
    return std::any_of(fImpl->Slots.begin(), fImpl->Slots.end(), [](const TSlot &aSlot) { return aSlot.Open; });
}

void TzUdpSocketSet::CloseAll()
{
    fImpl->Wake();
    std::lock_guard lock(fImpl->Mutex);
    fImpl->CloseLocked();
}

void TzUdpSocketSet::SendTo(int aSlot, const char *aIP, uint16_t aPort, const uint8_t *aData, size_t aCount)
{
    std::lock_guard lock(fImpl->Mutex);
    if (!fImpl->Valid(aSlot) || !fImpl->Slots[aSlot].Port)
        return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = ::inet_addr(aIP);
    address.sin_port = htons(aPort);
    ::sendto(fImpl->Slots[aSlot].Port->Fd, aData, aCount, 0, reinterpret_cast<const sockaddr *>(&address),
             sizeof address);
}

int TzUdpSocketSet::RecvFrom(int aSlot, uint8_t *aBuffer, size_t aCapacity, uint32_t &aSender, uint16_t &aSenderPort,
                             int64_t *aArrivedUs)
{
    std::lock_guard lock(fImpl->Mutex);
    if (!fImpl->Valid(aSlot) || !fImpl->Slots[aSlot].Port)
        return -1;
    TSlot &slot = fImpl->Slots[aSlot];
    TSharedPort &port = *slot.Port;
    std::lock_guard shared(port.Mutex);
    TSubscriber &self = *slot.Subscriber;
    // What another transport read for this one comes first.
    if (!self.Inbox.empty()) {
        TDatagram datagram = std::move(self.Inbox.front());
        self.Inbox.pop_front();
        if (self.Inbox.empty()) {
            uint64_t value;
            [[maybe_unused]] const ssize_t n = ::read(self.InboxFd, &value, sizeof value);
        }
        const size_t size = std::min(aCapacity, datagram.Bytes.size());
        std::memcpy(aBuffer, datagram.Bytes.data(), size);
        aSender = datagram.Sender;
        aSenderPort = datagram.SenderPort;
        if (aArrivedUs)
            *aArrivedUs = datagram.ArrivedUs;
        return int(size);
    }
    sockaddr_in from{};
    iovec data{aBuffer, aCapacity};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(port.Fd, &message, 0);
    if (n < 0)
        return -1;
    const int64_t arrived = ArrivedUs(message);
    if (aArrivedUs)
        *aArrivedUs = arrived;
    const auto *bytes = reinterpret_cast<const uint8_t *>(&from.sin_addr.s_addr);
    aSender = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    aSenderPort = ntohs(from.sin_port);
    // Another transport's converter: handed over, and this one reads on.
    TSubscriber *owner = port.OwnerOf(aSender);
    if (owner && owner != &self) {
        if (owner->Inbox.size() >= InboxLimit)
            owner->Inbox.pop_front();
        owner->Inbox.push_back({std::vector<uint8_t>(aBuffer, aBuffer + n), aSender, aSenderPort, arrived});
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t w = ::write(owner->InboxFd, &one, sizeof one);
        return -1;
    }
    return int(n);
}

TzUdpSocketSet::TWait TzUdpSocketSet::Wait(int aTimeoutMs, int &aSlot)
{
    std::lock_guard lock(fImpl->Mutex);
    std::vector<pollfd> fds;
    std::vector<int> slots;
    for (int i = 0; i < int(fImpl->Slots.size()); ++i) {
        const TSlot &slot = fImpl->Slots[i];
        if (!slot.Open)
            continue;
        fds.push_back({slot.Subscriber->InboxFd, POLLIN, 0});
        slots.push_back(i);
        if (slot.Port) {
            fds.push_back({slot.Port->Fd, POLLIN, 0});
            slots.push_back(i);
        }
    }
    if (fds.empty())
        return TWait::Closed;
    fds.push_back({fImpl->WakeFd, POLLIN, 0});
    int n;
    do
        n = ::poll(fds.data(), nfds_t(fds.size()), aTimeoutMs < 0 ? 0 : aTimeoutMs);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return TWait::Failed;
    if (n == 0)
        return TWait::TimedOut;
    if (fds.back().revents)
        return TWait::Closed;
    for (size_t i = 0; i + 1 < fds.size(); ++i)
        if (fds[i].revents) {
            aSlot = slots[i];
            return (fds[i].revents & POLLIN) ? TWait::Readable : TWait::Other;
        }
    return TWait::Failed;
}

void TzUdpSocketSet::Sleep(int aMs)
{
    pollfd wake{fImpl->WakeFd, POLLIN, 0};
    ::poll(&wake, 1, aMs);
}

void TzUdpSocketSet::RaiseThreadPriority()
{
    thread_local bool raised = false;
    if (raised)
        return;
    raised = true;
    // A lower nice value for this thread alone; unprivileged users are refused, which is fine.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), -5);
}
