// Tries to take a converter port as a panel's transport does, for the test that runs it under
// another account: "port_lock_probe PORT try" prints "bound" or "refused" and exits;
// "port_lock_probe PORT hold" prints the same and keeps the port until its input ends;
// "port_lock_probe PORT lock" takes only the program's port lock, and holds it likewise;
// "port_lock_probe PORT steal" binds 127.0.0.1:PORT with SO_REUSEADDR, as a program that wants
// the converter's answers would, and prints "bound" or "refused";
// "port_lock_probe PORT who" prints the program that holds the port, or "nobody".

#include "port/U_Lanvey_Ethernet.h"
#include "port/uPortLock.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <unistd.h>

int main(int argc, char **argv)
{
    const std::string mode = argc == 3 ? argv[2] : "";
    if (mode != "try" && mode != "hold" && mode != "lock" && mode != "steal" && mode != "who") {
        std::fprintf(stderr, "usage: port_lock_probe PORT try|hold|lock|steal|who\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    if (port < 1 || port > 65535) {
        std::fprintf(stderr, "port_lock_probe: bad port %s\n", argv[1]);
        return 2;
    }
    if (mode == "who") {
        const std::string holder = LocalPortHolder(uint16_t(port));
        std::printf("%s\n", holder.empty() ? "nobody" : holder.c_str());
        return 0;
    }
    bool bound = false;
    TEthernet_COM_Simulator transport;
    TzPortLock lock;
    int thief = -1;
    if (mode == "steal") {
        thief = ::socket(AF_INET, SOCK_DGRAM, 0);
        const int on = 1;
        ::setsockopt(thief, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(uint16_t(port));
        bound = ::bind(thief, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    } else if (mode == "lock") {
        bound = lock.Take(uint16_t(port));
    } else {
        transport.AddAddress(QStringLiteral("127.0.0.2"), uint16_t(port));
        bound = transport.Open() > 0;
    }
    std::printf("%s\n", bound ? "bound" : "refused");
    std::fflush(stdout);
    if (mode == "hold" || mode == "lock") {
        char buffer[64];
        while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
        }
    }
    if (thief >= 0)
        ::close(thief);
    return 0;
}
