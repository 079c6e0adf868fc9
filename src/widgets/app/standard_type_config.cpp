// The standard TypeConfig.dll travels inside the program, so any program
// folder can be given its sensor profiles, wherever the tool was started.
#include "app/settings.h"

#include "platform/paths.h"

#include <QFile>

namespace dactyl::app {

bool InstallStandardTypeConfig(const std::string& programFolder, std::string& error) {
    const QString target =
        QString::fromStdString(platform::joinPath(programFolder, "TypeConfig.dll"));
    if (QFile::exists(target))
        return true;
    QFile standard(QStringLiteral(":/standard/TypeConfig.dll"));
    if (!standard.open(QIODevice::ReadOnly)) {
        error = "the standard TypeConfig.dll is missing from the program";
        return false;
    }
    const QByteArray bytes = standard.readAll();
    // NewOnly: a file that appeared meanwhile is kept, not overwritten.
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        if (out.exists())
            return true;
        error = "cannot write " + target.toStdString() + ": " + out.errorString().toStdString();
        return false;
    }
    if (out.write(bytes) != bytes.size() || !out.flush()) {
        error = "cannot write " + target.toStdString() + ": " + out.errorString().toStdString();
        out.close();
        out.remove(); // a cut file would read as a broken profile table
        return false;
    }
    return true;
}

bool PrepareProgramFolder(const std::string& programFolder, bool createMissing,
                          std::string& error) {
    if (createMissing && !platform::createFolder(programFolder)) {
        error = "cannot create the program folder " + programFolder;
        return false;
    }
    return InstallStandardTypeConfig(programFolder, error);
}

} // namespace dactyl::app
