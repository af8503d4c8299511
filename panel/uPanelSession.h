#pragma once
// TzPanelSession: what the panel keeps of its module without a widget. It owns the link, the
// journal's writer and collector and the order they end in, loads the register template,
// turns the web bridge's stored settings into the bridge's (with a key of its own), installs the
// handler of unexpected failures, and keeps whether the module is connected. The window lays out
// its controls and binds them to the session and its link; what the session has to say goes out
// through its signals.

#include "panel/uWebBridgePanel.h"
#include "settings/uOptionsFile.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class TzJournal;
class TzJournalWriter;
class TzQuadrelLink;

// How loading the register template went: loaded; failed with an exception's text; or failed
// without one (the template could not be read).
struct TzTemplateLoad
{
    bool Loaded = false;
    QString Exception;
};

// The web bridge's settings as the options file gives them: the settings to show, and whether
// they must be written back at once (a key was made for a bridge that had none). Nothing to take
// when the file could not be read.
struct TzStoredBridge
{
    std::optional<TzWebBridgeSettings> Settings;
    bool SaveNow = false;
};

class TzPanelSession : public QObject
{
    Q_OBJECT

public:
    explicit TzPanelSession(QObject *aParent = nullptr);
    ~TzPanelSession() override;

    TzQuadrelLink &Link() const { return *fLink; }

    // --- the journal ---
    // Its writer (a thread of its own, Journal.sqlite beside Options.xml): for the journal
    // window and for tests.
    TzJournalWriter *JournalWriter() const { return fJournalWriter.get(); }
    // Why the panel closes, for the journal's last "connection_ended"; the window closed when
    // nothing else is said.
    void SetCloseReason(const QString &aWhy) { fCloseReason = aWhy; }
    // Ends the connection (journalled with the close reason), writes the journal's last rows and
    // closes it. Empty when everything was written, else what was lost (also told by LogLine).
    // Once: later calls give the same answer. The destructor calls it too.
    QString CloseJournal();
    bool JournalClosed() const { return fJournalClosed.has_value(); }

    // --- the register template ---
    TzTemplateLoad LoadTemplate(int aAddress);

    // --- the web bridge's settings in the options file ---
    // aCurrent is what the bridge holds now; aFileExists whether an options file is there.
    static TzStoredBridge BridgeFromFile(TzOptionsRead aState, const TzStoredHttpOptions &aStored,
                                         TzWebBridgeSettings aCurrent, bool aFileExists);
    static TzHttpOptions FileFromBridge(const TzWebBridgeSettings &aBridge);

    // --- the connection ---
    bool Connected() const { return fConnected; }
    void SetConnected(bool aConnected);

signals:
    // A line for the log: a note, or a failure.
    void LogLine(const QString &aText, bool aFailure);
    void ConnectedChanged(bool aConnected);

private:
    void StartJournal();

    std::unique_ptr<TzQuadrelLink> fLink;
    std::unique_ptr<TzJournalWriter> fJournalWriter;
    std::unique_ptr<TzJournal> fJournal;
    QString fCloseReason;
    std::optional<QString> fJournalClosed;
    bool fConnected = false;
};
