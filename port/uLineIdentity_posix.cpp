// POSIX backend of the line identity: the device node behind the name, and on Linux what sysfs
// says of it. Pseudo-terminals never come back; a USB adapter is known by its vendor, product and
// serial number (or by the USB port it sits in, when it has no serial number), like its
// /dev/serial/by-id link; any other device by its path.

#include "port/uLineIdentity.h"

#include <cstdio>
#include <fstream>
#include <string>

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

std::string ReadFirstLine(const std::string &aPath)
{
    std::ifstream file(aPath);
    std::string line;
    std::getline(file, line);
    return line;
}

std::string RealPath(const std::string &aPath)
{
    char resolved[PATH_MAX];
    return realpath(aPath.c_str(), resolved) ? std::string(resolved) : aPath;
}

#ifdef __linux__
// The USB device a tty belongs to, from /sys/dev/char/MAJOR:MINOR upwards; empty when none.
std::string UsbKey(unsigned aMajor, unsigned aMinor)
{
    char node[64];
    std::snprintf(node, sizeof node, "/sys/dev/char/%u:%u", aMajor, aMinor);
    std::string dir = RealPath(node);
    if (dir == node)
        return {};
    while (dir.size() > 1) {
        struct stat vendor{};
        if (stat((dir + "/idVendor").c_str(), &vendor) == 0) {
            const std::string serial = ReadFirstLine(dir + "/serial");
            const std::string where = serial.empty() ? "port " + dir.substr(dir.rfind('/') + 1) : "serial " + serial;
            return "usb " + ReadFirstLine(dir + "/idVendor") + ":" + ReadFirstLine(dir + "/idProduct") + " " + where;
        }
        dir.erase(dir.rfind('/'));
    }
    return {};
}
#endif

class TzPosixLineIdentifier : public IzLineIdentifier
{
public:
    TzLineIdentity Identify(const std::string &aPortName) const override
    {
        struct stat st{};
        if (stat(aPortName.c_str(), &st) != 0)
            return {TzLineIdentity::TKind::Absent, {}};
        if (!S_ISCHR(st.st_mode))
            return {TzLineIdentity::TKind::Transient, {}};
        const unsigned majorNumber = major(st.st_rdev), minorNumber = minor(st.st_rdev);
#ifdef __linux__
        // Unix98 pseudo-terminal slaves (136..143) and the old BSD ones (3).
        if ((majorNumber >= 136 && majorNumber <= 143) || majorNumber == 3)
            return {TzLineIdentity::TKind::Transient, {}};
        const std::string usb = UsbKey(majorNumber, minorNumber);
        if (!usb.empty())
            return {TzLineIdentity::TKind::Device, usb};
#else
        (void)minorNumber;
#endif
        return {TzLineIdentity::TKind::Device, "path " + RealPath(aPortName)};
    }
};

} // namespace

std::unique_ptr<IzLineIdentifier> NewSystemLineIdentifier()
{
    return std::make_unique<TzPosixLineIdentifier>();
}
