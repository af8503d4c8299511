#include "panel/uPanelSession.h"

#include "common/uAppException.h"
#include "common/uUtils.h"
#include "journal/uJournal.h"
#include "journal/uJournalWriter.h"
#include "link/uQuadrelLink.h"
#include "settings/uSettingsPlace.h"

TzPanelSession::TzPanelSession(QObject *aParent) : QObject(aParent), fLink(std::make_unique<TzQuadrelLink>())
{
    StartJournal();
    // A failure nobody expected is told in the log; the panel goes on.
    SetAppExceptionHandler(
        [this](QObject *, const QString &aMessage) { emit LogLine(QStringLiteral("Ошибка: ") + aMessage, false); });
}

TzPanelSession::~TzPanelSession()
{
    SetAppExceptionHandler(nullptr);
    // The journal still hears the connection end and hands its last rows to the writer, which
    // writes them before its thread ends; only then do the writer and the link go.
    CloseJournal();
    fJournal.reset();
    fJournalWriter.reset();
    fLink.reset();
}

void TzPanelSession::StartJournal()
{
    fJournalWriter = std::make_unique<TzJournalWriter>(JournalFolder());
    connect(fJournalWriter.get(), &TzJournalWriter::Note, this,
            [this](const QString &aText) { emit LogLine(aText, true); });
    connect(fJournalWriter.get(), &TzJournalWriter::Problem, this,
            [this](const QString &aText) { emit LogLine(aText, true); });
    connect(fJournalWriter.get(), &TzJournalWriter::Resumed, this,
            [this] { emit LogLine(QStringLiteral("Журнал снова записывается"), false); });
    TzJournalWriter *writer = fJournalWriter.get();
    fJournal = std::make_unique<TzJournal>(*fLink, [writer](TzJournalBatch aBatch) { writer->Append(aBatch); });
}

QString TzPanelSession::CloseJournal()
{
    if (fJournalClosed)
        return *fJournalClosed;
    if (fJournal) {
        fJournal->SetEndReason(fCloseReason.isEmpty() ? QStringLiteral("окно панели закрыто") : fCloseReason);
        if (fLink->IsConnected())
            fLink->Disconnect();
        // The journal hands what it holds to the writer as it goes.
        fJournal.reset();
    }
    const QString lost = fJournalWriter ? fJournalWriter->Close() : QString();
    if (!lost.isEmpty())
        emit LogLine(lost, true);
    fJournalClosed = lost;
    return lost;
}

TzTemplateLoad TzPanelSession::LoadTemplate(int aAddress)
{
    TzTemplateLoad load;
    load.Loaded = fLink->LoadTemplate(aAddress, &load.Exception);
    return load;
}

void TzPanelSession::SetConnected(bool aConnected)
{
    if (std::exchange(fConnected, aConnected) != aConnected)
        emit ConnectedChanged(aConnected);
}

TzStoredBridge TzPanelSession::BridgeFromFile(TzOptionsRead aState, const TzStoredHttpOptions &aStored,
                                              TzWebBridgeSettings aCurrent, bool aFileExists)
{
    TzStoredBridge result;
    if (aState == TzOptionsRead::Missing && aCurrent.AuthKey.isEmpty()) {
        // No web-bridge settings stored yet: the bridge still gets a key of its own. It is written
        // at once into an existing options file; a first start writes no file until the operator
        // saves something.
        aCurrent.AuthKey = GenerateAccessKey(6);
        result.Settings = aCurrent;
        result.SaveNow = aFileExists;
        return result;
    }
    if (aState != TzOptionsRead::Valid)
        return result;
    if (aStored.Base)
        aCurrent.Base = aStored.Base;
    if (aStored.Enabled)
        aCurrent.ProxyUse = *aStored.Enabled != 0;
    if (aStored.Basic)
        aCurrent.ProxyNeedPass = *aStored.Basic != 0;
    if (aStored.Server)
        aCurrent.ProxyServer = *aStored.Server;
    if (aStored.Port)
        aCurrent.ProxyPort = QString::number(*aStored.Port);
    if (aStored.User)
        aCurrent.ProxyUser = *aStored.User;
    if (aStored.Pass)
        aCurrent.ProxyPass = *aStored.Pass;
    aCurrent.AuthKey = aStored.Key ? *aStored.Key : GenerateAccessKey(6);
    result.Settings = aCurrent;
    result.SaveNow = !aStored.Key;
    return result;
}

TzHttpOptions TzPanelSession::FileFromBridge(const TzWebBridgeSettings &aBridge)
{
    TzHttpOptions options;
    options.ProxyEnabled = aBridge.ProxyUse;
    options.ProxyBasic = aBridge.ProxyNeedPass;
    options.Server = aBridge.ProxyServer;
    options.Port = aBridge.ProxyPort;
    options.User = aBridge.ProxyUser;
    options.Pass = aBridge.ProxyPass;
    options.Key = aBridge.AuthKey;
    options.Base = aBridge.Base;
    return options;
}
