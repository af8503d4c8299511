#pragma once
// For tests that pull a simulated adapter and plug it in again: a new pty behind the same link
// counts as the same device while this lives (the platform's rule would take it for a new
// terminal, which is never opened).

#include "port/uLineIdentity.h"

#include <sys/stat.h>

#include <string>

class TestSameDeviceAt : public IzLineIdentifier
{
public:
    explicit TestSameDeviceAt(std::string aLink) : fLink(std::move(aLink)), fSystem(NewSystemLineIdentifier()) {}
    TzLineIdentity Identify(const std::string &aPortName) const override
    {
        if (aPortName != fLink)
            return fSystem->Identify(aPortName);
        struct stat st{};
        if (stat(aPortName.c_str(), &st) != 0)
            return {TzLineIdentity::TKind::Absent, {}};
        return {TzLineIdentity::TKind::Device, "test adapter " + fLink};
    }

private:
    std::string fLink;
    std::unique_ptr<IzLineIdentifier> fSystem;
};

// Puts TestSameDeviceAt in place for a scope.
class TestSameDeviceScope
{
public:
    explicit TestSameDeviceScope(const std::string &aLink)
    {
        SetLineIdentifier(std::make_shared<TestSameDeviceAt>(aLink));
    }
    ~TestSameDeviceScope() { SetLineIdentifier(nullptr); }
    TestSameDeviceScope(const TestSameDeviceScope &) = delete;
    TestSameDeviceScope &operator=(const TestSameDeviceScope &) = delete;
};
