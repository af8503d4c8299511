#include "settings/uSettingsPlace.h"

#include "VelorCommonUtils/PathUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace {

const QString AppFolder = QStringLiteral("quadrel-panel");
const QString OptionsName = QStringLiteral("Options.xml");
const QString ProjectsName = QStringLiteral("Projects");
const QString JournalName = QStringLiteral("Journal.sqlite");

// Copies a file or a whole folder; false (with what was copied left in place) on any failure.
bool CopyAll(const QString &aFrom, const QString &aTo)
{
    if (!QFileInfo(aFrom).isDir())
        return QFile::copy(aFrom, aTo);
    if (!QDir().mkpath(aTo))
        return false;
    const QDir from(aFrom);
    for (const QFileInfo &entry : from.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        if (!CopyAll(entry.filePath(), QDir(aTo).filePath(entry.fileName())))
            return false;
    return true;
}

bool RemoveAll(const QString &aPath)
{
    return QFileInfo(aPath).isDir() ? QDir(aPath).removeRecursively() : QFile::remove(aPath);
}

// Moves a group of entries that belong together (the journal and its -wal and -shm) from one
// folder to another: renamed where the folders share a disk, else copied and the originals
// removed. A line for the log.
QString MoveGroup(const QString &aFromDir, const QString &aToDir, const QStringList &aNames)
{
    const QString what = QDir::toNativeSeparators(QDir(aFromDir).filePath(aNames.front()));
    const QString to = QDir::toNativeSeparators(QDir(aToDir).filePath(aNames.front()));
    if (!QDir().mkpath(aToDir))
        return QStringLiteral("%1 не перенесён: папку %2 нельзя создать").arg(what, QDir::toNativeSeparators(aToDir));
    QStringList present;
    for (const QString &name : aNames)
        if (QFileInfo::exists(QDir(aFromDir).filePath(name)))
            present << name;
    bool renamed = true;
    for (const QString &name : present)
        renamed = renamed && QDir().rename(QDir(aFromDir).filePath(name), QDir(aToDir).filePath(name));
    if (renamed)
        return QStringLiteral("%1 перенесён в %2").arg(what, to);
    // Another disk, or a folder the user may not change: copied whole first, so that nothing is
    // lost whatever happens next, then the originals removed where they may be.
    for (const QString &name : present) {
        const QString from = QDir(aFromDir).filePath(name), copy = QDir(aToDir).filePath(name);
        if (QFileInfo::exists(from) && !QFileInfo::exists(copy) && !CopyAll(from, copy)) {
            for (const QString &undo : present)
                if (QFileInfo::exists(QDir(aFromDir).filePath(undo)))
                    RemoveAll(QDir(aToDir).filePath(undo));
            return QStringLiteral("%1 не перенесён: копия в %2 не записана").arg(what, to);
        }
    }
    bool removed = true;
    for (const QString &name : present)
        if (QFileInfo::exists(QDir(aFromDir).filePath(name)))
            removed = RemoveAll(QDir(aFromDir).filePath(name)) && removed;
    return removed
               ? QStringLiteral("%1 перенесён в %2").arg(what, to)
               : QStringLiteral("%1 скопирован в %2; в папке программы он остался, его можно удалить").arg(what, to);
}

} // namespace

TzSettingsPlaces SettingsPlacesFor(const QString &aProgramDir, const QString &aOverride, const QString &aConfigHome,
                                   const QString &aDataHome)
{
    const QChar separator = NativePathSeparator();
    TzSettingsPlaces places;
    if (!aOverride.isEmpty()) {
        places.Settings = places.Journal = WithTrailingSeparator(aOverride, separator);
        places.Chosen = true;
        return places;
    }
    const QString programDir = WithTrailingSeparator(aProgramDir, separator);
    if (QFileInfo(programDir + PortableMarkerName).isFile()) {
        places.Settings = places.Journal = programDir;
        places.Portable = true;
        return places;
    }
    places.Settings = WithTrailingSeparator(aConfigHome, separator) + AppFolder + separator;
    places.Journal = WithTrailingSeparator(aDataHome, separator) + AppFolder + separator;
    return places;
}

QString UserDataHome()
{
    const QChar separator = NativePathSeparator();
#ifdef Q_OS_WIN
    return UserConfigHome();
#else
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is invalid and ignored.
    if (dataHome.startsWith(separator))
        return WithTrailingSeparator(dataHome, separator);
    return WithTrailingSeparator(QDir::homePath(), separator) + QStringLiteral(".local/share/");
#endif
}

TzSettingsPlaces SettingsPlaces()
{
    const QString chosen = qEnvironmentVariable("QUADREL_SETTINGS_DIR");
    return SettingsPlacesFor(QDir::toNativeSeparators(QCoreApplication::applicationDirPath()),
                             chosen.isEmpty() ? QString() : QDir::toNativeSeparators(chosen), UserConfigHome(),
                             UserDataHome());
}

QString SettingsFolder()
{
    return SettingsPlaces().Settings;
}

QString JournalFolder()
{
    return SettingsPlaces().Journal;
}

QString OptionsFileName()
{
    return SettingsFolder() + OptionsName;
}

QString ProjectFolder()
{
    return SettingsFolder() + ProjectsName + NativePathSeparator();
}

QStringList MoveFilesFromProgramFolder(const QString &aProgramDir, const TzSettingsPlaces &aPlaces)
{
    QStringList lines;
    if (aPlaces.Portable || aPlaces.Chosen)
        return lines;
    const QDir program(aProgramDir);
    const struct
    {
        QStringList Names;
        QString To;
    } groups[] = {{{OptionsName}, aPlaces.Settings},
                  {{ProjectsName}, aPlaces.Settings},
                  {{JournalName, JournalName + QStringLiteral("-wal"), JournalName + QStringLiteral("-shm")},
                   aPlaces.Journal}};
    for (const auto &group : groups) {
        if (!QFileInfo::exists(program.filePath(group.Names.front())))
            continue;
        if (QDir::cleanPath(program.absolutePath()) == QDir::cleanPath(QDir(group.To).absolutePath()))
            continue;
        if (QFileInfo::exists(QDir(group.To).filePath(group.Names.front()))) {
            lines << QStringLiteral("%1 остался в папке программы: в %2 уже есть свой")
                         .arg(QDir::toNativeSeparators(program.filePath(group.Names.front())),
                              QDir::toNativeSeparators(group.To));
            continue;
        }
        lines << MoveGroup(program.absolutePath(), group.To, group.Names);
    }
    return lines;
}

QStringList MoveFilesFromProgramFolder()
{
    return MoveFilesFromProgramFolder(QDir::toNativeSeparators(QCoreApplication::applicationDirPath()),
                                      SettingsPlaces());
}
