// Windows backend of the line identity: a COM port's number stays with its device (the driver
// gives a USB adapter the same number each time it is plugged in), so the name is the identity.

#include "port/uLineIdentity.h"

namespace {

class TzWindowsLineIdentifier : public IzLineIdentifier
{
public:
    TzLineIdentity Identify(const std::string &aPortName) const override
    {
        return {TzLineIdentity::TKind::Device, "port " + aPortName};
    }
};

} // namespace

std::unique_ptr<IzLineIdentifier> NewSystemLineIdentifier()
{
    return std::make_unique<TzWindowsLineIdentifier>();
}
