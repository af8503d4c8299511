#pragma once
// Which device a serial line's name stands for. A line that went away is opened again only when
// the same device is back under its name: the name of a pseudo-terminal or a virtual port is soon
// given to an unrelated terminal, which must never be set raw, written to or read.
// Plain C++ (no Qt), so the Windows backend builds on its own.

#include <memory>
#include <string>

struct TzLineIdentity
{
    enum class TKind {
        Absent,    // nothing under the name now
        Transient, // a device that never comes back once gone: a pseudo-terminal (a new one with
                   // the same name, even the same number, is someone else's), or not a device
        Device,    // a device known again by Key: a USB adapter by its serial number (or the USB
                   // port it sits in, when it has none), a fixed port by its path
    };
    TKind Kind = TKind::Absent;
    std::string Key;

    bool SameDevice(const TzLineIdentity &aOther) const
    {
        return Kind == TKind::Device && aOther.Kind == TKind::Device && Key == aOther.Key;
    }
};

class IzLineIdentifier
{
public:
    virtual ~IzLineIdentifier() = default;
    virtual TzLineIdentity Identify(const std::string &aPortName) const = 0;
};

// The platform's way of telling devices apart.
std::unique_ptr<IzLineIdentifier> NewSystemLineIdentifier();

// The identifier every serial transport asks; tests put their own in place (null puts the
// platform's back).
std::shared_ptr<const IzLineIdentifier> LineIdentifier();
void SetLineIdentifier(std::shared_ptr<const IzLineIdentifier> aIdentifier);
