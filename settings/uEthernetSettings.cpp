#include "settings/uEthernetSettings.h"

QString EthernetHost = QString::fromLatin1(EthernetFactoryHost);
int32_t EthernetPort = EthernetFactoryPort;
int32_t EthernetWaitTime = EthernetDefaultWaitTime;
int32_t EthernetTries = EthernetDefaultTries;
int32_t EthernetFindTries = EthernetDefaultFindTries;
AnswerEnd DefaultAnswerEnd = AnswerEnd::Length;

TzConverterSettings ConverterSettingsNow()
{
    TzConverterSettings settings;
    settings.Host = EthernetHost;
    settings.UdpPort = EthernetPort;
    settings.WaitTime = EthernetWaitTime;
    settings.Tries = EthernetTries;
    settings.FindTries = EthernetFindTries;
    return settings;
}
