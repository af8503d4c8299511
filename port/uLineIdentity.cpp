#include "port/uLineIdentity.h"

#include <mutex>

namespace {

std::mutex gIdentifierMutex;
std::shared_ptr<const IzLineIdentifier> gIdentifier;

} // namespace

std::shared_ptr<const IzLineIdentifier> LineIdentifier()
{
    std::lock_guard lock(gIdentifierMutex);
    if (!gIdentifier)
        gIdentifier = NewSystemLineIdentifier();
    return gIdentifier;
}

void SetLineIdentifier(std::shared_ptr<const IzLineIdentifier> aIdentifier)
{
    std::lock_guard lock(gIdentifierMutex);
    gIdentifier = std::move(aIdentifier);
}
