/*
 * Starts a throwaway print scheduler for tests and later removes it. start() builds a fresh folder
 * named by the process id and writes the cupsd configuration, a filter script that copies its
 * input unchanged, and a printer description that routes PDF to that script. It then launches
 * cupsd, waits for its socket, points libcups at it, and adds the queue with lpadmin as a file
 * device writing to out/job.pdf. drained() and completedTitles() ask the scheduler through
 * libcups's default connection, so they work only after start() has set the server. stop(), also
 * run by the destructor, ends cupsd and deletes the folder.
 */
#include "pdf/private_cups.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>
#include <QThread>

#include <cups/cups.h>
#include <algorithm>
#include <utility>
#include <vector>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace quorvane::testing {

namespace {

// Writes the text as UTF-8, replacing any earlier content. It fails when the open fails, when
// fewer bytes are written than were encoded, or when permissions were asked for and could not be
// set. Empty perms leaves the file's default mode.
bool writeText(const QString& path, const QString& text, QFileDevice::Permissions perms = {}) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    const QByteArray bytes = text.toUtf8();
    const bool written = f.write(bytes) == bytes.size();
    f.close();
    return written && (!perms || f.setPermissions(perms));
}

// Printer description whose cupsFilter line sends application/pdf, at cost 0, to
// %1/bin/pdfpassthru. start() fills %1 with the root folder through arg(). The page-size entries
// offer A4 and Letter.
const char* const kPassthruPpd =
    "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n*LanguageVersion: English\n"
    "*LanguageEncoding: ISOLatin1\n*PCFileName: \"PASSTHRU.PPD\"\n*Manufacturer: \"Test\"\n"
    "*Product: \"(Passthru)\"\n*ModelName: \"Passthru\"\n*ShortNickName: \"Passthru\"\n"
    "*NickName: \"Passthru\"\n*PSVersion: \"(3010.000) 0\"\n*LanguageLevel: \"3\"\n*ColorDevice: True\n"
    "*DefaultColorSpace: RGB\n*FileSystem: False\n*Throughput: \"1\"\n*TTRasterizer: Type42\n"
    "*cupsVersion: 2.4\n*cupsFilter: \"application/pdf 0 %1/bin/pdfpassthru\"\n"
    "*OpenUI *PageSize/Page Size: PickOne\n*OrderDependency: 10 AnySetup *PageSize\n"
    "*DefaultPageSize: A4\n*PageSize A4/A4: \"<</PageSize[595 842]>>setpagedevice\"\n"
    "*PageSize Letter/Letter: \"<</PageSize[612 792]>>setpagedevice\"\n*CloseUI: *PageSize\n"
    "*OpenUI *PageRegion: PickOne\n*OrderDependency: 10 AnySetup *PageRegion\n*DefaultPageRegion: A4\n"
    "*PageRegion A4/A4: \"<</PageSize[595 842]>>setpagedevice\"\n"
    "*PageRegion Letter/Letter: \"<</PageSize[612 792]>>setpagedevice\"\n*CloseUI: *PageRegion\n"
    "*DefaultImageableArea: A4\n*ImageableArea A4/A4: \"0 0 595 842\"\n"
    "*ImageableArea Letter/Letter: \"0 0 612 792\"\n*DefaultPaperDimension: A4\n"
    "*PaperDimension A4/A4: \"595 842\"\n*PaperDimension Letter/Letter: \"612 792\"\n";

}  // namespace

// Checks the effective user first, then looks for both tools only in /usr/sbin. The text returned
// is meant as a skip message; empty means usable.
QString PrivateCups::unavailableReason() {
    if (::geteuid() != 0) return "the print system runs filters only when started as root";
    if (QStandardPaths::findExecutable("cupsd", {"/usr/sbin"}).isEmpty() ||
        QStandardPaths::findExecutable("lpadmin", {"/usr/sbin"}).isEmpty()) {
        return "cupsd or lpadmin is not installed (scripts/install-deps installs them)";
    }
    return {};
}

// Each failure returns its message at once. Whatever was already made stays in place, because
// _root is set first and stop() removes the folder.
QString PrivateCups::start() {
    // A fresh, world-readable folder: job ids carry on in an old one, and filters run as an
    // unprivileged user that must reach bin/ and out/.
    _root = QDir::temp().filePath(QStringLiteral("quorvane-cups-%1").arg(::getpid()));
    // The path depends only on the process id, so a folder left by an earlier run under the same
    // id is cleared here.
    QDir(_root).removeRecursively();
    for (const char* sub : {"etc", "spool/tmp", "cache", "state", "log", "run", "out", "bin"}) {
        // mkpath also creates missing parents, so "spool/tmp" creates spool as well.
        if (!QDir().mkpath(_root + "/" + sub)) return "cannot make " + _root + "/" + sub;
    }
    const auto open = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                      QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
    // The empty entry applies the mode to the root itself. bin gets the same mode so other users
    // can run the filter script. Failures are ignored here.
    for (const char* sub : {"", "/bin"}) QFile::setPermissions(_root + sub, open);
    // out is also writable by group and others, so the file device can create job.pdf there.
    QFile::setPermissions(_root + "/out", open | QFileDevice::WriteGroup | QFileDevice::WriteOther);
    const QString& r = _root;
    if (!writeText(r + "/etc/cupsd.conf", "Listen " + socket() +
                                              "\nBrowsing No\nBrowseLocalProtocols none\nWebInterface No\n"
                                              "DefaultShared No\n<Location />\nOrder allow,deny\n</Location>\n") ||
        !writeText(r + "/etc/cups-files.conf",
                   "ServerRoot " + r + "/etc\nRequestRoot " + r + "/spool\nTempDir " + r + "/spool/tmp\n" +
                       "CacheDir " + r + "/cache\nStateDir " + r + "/state\nErrorLog " + r + "/log/error_log\n" +
                       "AccessLog " + r + "/log/access_log\nPageLog " + r + "/log/page_log\nPrintcap " + r +
                       "/state/printcap\nFileDevice Yes\n") ||
        !writeText(r + "/bin/pdfpassthru", "#!/bin/sh\nexec cat -- \"${6:-/dev/stdin}\"\n", open) ||
        !writeText(r + "/passthru.ppd", QString::fromLatin1(kPassthruPpd).arg(r))) {
        return "cannot write the print system's files under " + r;
    }
    // cupsd stops with the test program even when that dies early (a failed check, a sanitizer).
    _cupsd.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // -f keeps cupsd in the foreground so QProcess owns it. -c and -s name the two configuration
    // files.
    _cupsd.start("/usr/sbin/cupsd", {"-f", "-c", r + "/etc/cupsd.conf", "-s", r + "/etc/cups-files.conf"});
    if (!_cupsd.waitForStarted()) return "cupsd did not start: " + _cupsd.errorString();
    // cupsd makes its socket in a few milliseconds; nothing signals it.
    for (int i = 0; i < 1000 && !QFileInfo::exists(socket()); ++i) QThread::msleep(10);
    if (!QFileInfo::exists(socket())) return "cupsd made no socket";
    // libcups reads the server from the environment in every new thread.
    qputenv("CUPS_SERVER", socket().toUtf8());
    // Also sets the server for this thread, which has already started.
    cupsSetServer(socket().toUtf8().constData());
    QProcess lpadmin;
    lpadmin.start("/usr/sbin/lpadmin",
                  {"-h", socket(), "-p", kQueue, "-E", "-v", "file://" + outputPath(), "-P", r + "/passthru.ppd"});
    // A 30-second timeout and a non-zero exit both report lpadmin's standard error.
    if (!lpadmin.waitForFinished(30'000) || lpadmin.exitCode() != 0) {
        return "lpadmin failed: " + QString::fromUtf8(lpadmin.readAllStandardError());
    }
    return {};
}

void PrivateCups::stop() {
    if (_cupsd.state() != QProcess::NotRunning) {
        _cupsd.terminate();
        _cupsd.waitForFinished(10'000);
    }
    // An empty root means start() never ran or stop() already did; in that case the environment
    // and the libcups server are left untouched. A repeated call therefore returns here.
    if (_root.isEmpty()) return;
    qunsetenv("CUPS_SERVER");
    cupsSetServer(nullptr);
    QDir(_root).removeRecursively();
    _root.clear();
}

// Returns an empty array while no job has written the file.
QByteArray PrivateCups::output() const {
    QFile out(outputPath());
    return out.open(QIODevice::ReadOnly) ? out.readAll() : QByteArray();
}

bool PrivateCups::drained() const {
    // A job takes some tens of milliseconds; the print system has no notice to wait on here.
    for (int i = 0; i < 3000; ++i) {
        cups_job_t* jobs = nullptr;
        const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, kQueue, 0, CUPS_WHICHJOBS_ACTIVE);
        // The list is freed before n is tested, so every pass releases it.
        cupsFreeJobs(n, jobs);
        if (n == 0) return true;
        QThread::msleep(10);
    }
    return false;
}

QStringList PrivateCups::completedTitles() const {
    cups_job_t* jobs = nullptr;
    const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, kQueue, 0, CUPS_WHICHJOBS_COMPLETED);
    std::vector<std::pair<int, QString>> byId;
    for (int i = 0; i < n; ++i) byId.emplace_back(jobs[i].id, QString::fromUtf8(jobs[i].title));
    cupsFreeJobs(n, jobs);
    // Pairs sort by job id first, so the titles come out in the order the jobs were created.
    std::sort(byId.begin(), byId.end());
    QStringList titles;
    for (const auto& [id, title] : byId) titles << title;
    return titles;
}

}  // namespace quorvane::testing
