#pragma once
// Where the panel keeps its files. A portable copy (a marker file "quadrel-panel.portable" beside
// the program, as in the build folder) keeps Options.xml, Projects/ and Journal.sqlite beside the
// program. An installed copy keeps the settings in the user's configuration folder
// ($XDG_CONFIG_HOME/quadrel-panel/, default ~/.config/quadrel-panel/) and the journal in the
// user's data folder ($XDG_DATA_HOME/quadrel-panel/, default ~/.local/share/quadrel-panel/): a
// writable program folder proves nothing (~/.local/bin is writable). QUADREL_SETTINGS_DIR, when
// set, names one folder for all of them (a second set of settings, or a test's own folder).

#include <QString>
#include <QStringList>

// The marker's file name.
inline const QString PortableMarkerName = QStringLiteral("quadrel-panel.portable");

struct TzSettingsPlaces
{
    QString Settings;      // Options.xml and Projects/
    QString Journal;       // Journal.sqlite
    bool Portable = false; // beside the program, by its marker
    bool Chosen = false;   // named by QUADREL_SETTINGS_DIR
};

// The rule itself, the one place that decides: aOverride when not empty; aProgramDir when it holds
// the marker; else aConfigHome + "quadrel-panel/" and aDataHome + "quadrel-panel/". Every folder
// given and returned ends with a separator.
TzSettingsPlaces SettingsPlacesFor(const QString &aProgramDir, const QString &aOverride, const QString &aConfigHome,
                                   const QString &aDataHome);
// The places of this process.
TzSettingsPlaces SettingsPlaces();

// $XDG_DATA_HOME, default ~/.local/share/ (Windows: %APPDATA%), with a trailing separator.
QString UserDataHome();

// The folder for this process, with a trailing separator.
QString SettingsFolder();
QString JournalFolder();
QString OptionsFileName();
QString ProjectFolder();

// An installed copy that once wrote its files beside itself: Options.xml, Projects/ and the
// journal (with its -wal and -shm) are moved from aProgramDir to aPlaces, each once. A file that
// already exists at the new place is never written over, and a file that cannot be removed from
// the program's folder (a folder of root's) stays there as a copy, so nothing is lost either way.
// Nothing happens for a portable copy or an override. One Russian line per file moved or left,
// for the log.
QStringList MoveFilesFromProgramFolder(const QString &aProgramDir, const TzSettingsPlaces &aPlaces);
// The same for this process.
QStringList MoveFilesFromProgramFolder();
