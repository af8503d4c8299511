// Windows: the converter's port is marked by a named mutex of the socket layer
// (uUdpSocketSet_win.cpp), which does not name its holder.

#include "port/uPortLock.h"

std::string LocalPortHolder(uint16_t)
{
    return {};
}
