// A private print system for tests: cupsd on its own socket in a fresh folder, with one
// file-device queue ("testpdf") whose filter passes PDF through, so what the printer wrote can
// be compared with the document sent. CUPS_SERVER names the socket while it runs.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

namespace quorvane::testing {

class PrivateCups {
public:
    static constexpr const char* kQueue = "testpdf";

    PrivateCups() = default;
    PrivateCups(const PrivateCups&) = delete;
    PrivateCups& operator=(const PrivateCups&) = delete;
    ~PrivateCups() { stop(); }

    // Why this machine cannot run one (not root, cupsd or lpadmin missing), or "" when it can.
    static QString unavailableReason();
    // Starts cupsd and adds the queue; "" on success, else what went wrong.
    QString start();
    void stop();

    QString socket() const { return _root + "/run/cups.sock"; }
    // The file the printer writes each job to, and what it holds now.
    QString outputPath() const { return _root + "/out/job.pdf"; }
    QByteArray output() const;
    // Waits until the queue holds no pending or processing job (bounded); false when it still does.
    bool drained() const;
    // The titles of the queue's completed jobs, oldest first.
    QStringList completedTitles() const;

private:
    QString _root;
    QProcess _cupsd;
};

}  // namespace quorvane::testing
