#pragma once
// The converter's host as the sockets need it: a dotted-decimal IPv4 address. A name is resolved
// when connecting, so a converter known by name follows its name's current address.

#include <QString>

// The address of aHost (written as ConverterHostForm allows): the address itself, or the first
// IPv4 address its name resolves to. Empty when the text is not a host or the name does not
// resolve to IPv4.
QString ResolveIPv4Host(const QString &aHost);
